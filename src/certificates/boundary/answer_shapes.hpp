#pragma once

// The shapes of the certificate resources' answers in the interface document, each made from what
// the answer's own writer writes: once for an example record with every member set (the member's
// type) and once for an empty record (a member that is null there may be null in an answer). A
// member added to a writer is in the document the next time it is built.

#include "certificates/entity/certificate.hpp"
#include "common/control/json_shape.hpp"

namespace mervane::certificates::boundary::answer_shapes {

using common::control::JsonShape;

// A stored certificate in one of its views; a row of the browser's table is one of these, an ECU
// folder or an ETM root replacement package node.
JsonShape certificate(entity::CertificatesView view);
JsonShape tableRow();
JsonShape summary();

// The lookups of versions 3 and 4 and, `plain`, the forms versions 1 and 2 answer with (without
// the backend's ZK number).
JsonShape certificateResult(bool plain = false);
JsonShape certificateWithSerial(bool plain = false);
JsonShape certificateWithRole(bool plain = false);
JsonShape certificateWithIssuerSerial(bool plain = false);
JsonShape userRole();
JsonShape enhancedRightIds();
JsonShape variantCoding(bool plain = false);
JsonShape ownership();
JsonShape ecuCertificate();
JsonShape rootOrBackend();
JsonShape zkNoMapping();

// Imports, signatures, deletion, packages, update.
JsonShape importResult();
JsonShape encryptedImport();
JsonShape encryptedEtmImport();
JsonShape rrpImport();
JsonShape ecuSignature(bool plain = false);
JsonShape codingSignature();
JsonShape deletion(bool plain = false);
JsonShape replacementPackage();
JsonShape replacementPackageV1();
JsonShape chainReplacementPackage();
JsonShape rootReplacementPackageDetails();
JsonShape updateStarted();
JsonShape updateRefused();
JsonShape updateMetrics();

// The browser's own.
JsonShape exportForms();
JsonShape activeForTesting();
JsonShape useCaseHolder();
JsonShape integrityReport();

// Version 4.
JsonShape secOcPair();
JsonShape secOcFailure();
JsonShape manifestImport();
JsonShape manifestData();
JsonShape manifestImportResult();
JsonShape etmEcuCertificate();

}  // namespace mervane::certificates::boundary::answer_shapes
