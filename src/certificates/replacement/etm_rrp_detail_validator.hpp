#pragma once

// The content check of an ETM root replacement package, for its import, the version-3 import,
// the package search and the catalogue download: the holder's backend CA must be there, the EHR
// certificate and the target root (as a root CA) pass the basic validation, the root
// replacement authority signed the target root (pure Ed25519 under its raw 32-byte key), and
// the signing backend signed EHR certificate, target root and root signature (Ed25519ph with
// the backend CA's key). Every failure, including a failure of the signature code itself, is
// an InvalidETMRRPDetailException.

#include <string>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/etm_root_replacement_package.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::certificates::control::importing {
class AbstractCertificateFactory;
}

namespace mervane::certificates::replacement {

using entity::ETMRootReplacementPackage;

class ETMRRPDetailValidator {
public:
    // The environment gives the expiry checks their time, tolerance and clock alert.
    ETMRRPDetailValidator(const common::control::MetadataManager& messages,
                          control::importing::AbstractCertificateFactory& factory,
                          const entity::EntityEnvironment& environment)
        : messages_(messages), factory_(factory), environment_(environment) {}

    void validateETMRRPDetail(const ETMRootReplacementPackage& package);
    // Basic validation with the expiry check; any finding refuses the package.
    void validateETMRRPChildCert(const entity::Certificate& certificate,
                                 const ETMRootReplacementPackage& package);
    void validateRootSignature(const ETMRootReplacementPackage& package);
    // The backend CA's SubjectPublicKeyInfo as hex text.
    void validateKavroRRPSignature(const ETMRootReplacementPackage& package,
                                   const std::string& backendPublicKeyHex);

private:
    entity::CertificatePtr packageCertificate(const std::optional<std::string>& text,
                                              entity::CertificateType type,
                                              const ETMRootReplacementPackage& package);

    const common::control::MetadataManager& messages_;
    control::importing::AbstractCertificateFactory& factory_;
    const entity::EntityEnvironment& environment_;
};

}  // namespace mervane::certificates::replacement
