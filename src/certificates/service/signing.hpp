#pragma once

// Signatures with the current user's stored keys: the ownership proof of a diagnostic (or time)
// certificate, the coding-data signatures of variant-coding user certificates, secure variant
// coding, and the payload signature with the workstation's coupling key.
//
//   SigningService signing({frame, errors, store, logger, messages, ...});
//   auto coding = signing.secureVariantCoding(input);
//
// Every Base64 input that does not decode is refused with InvalidInputException
// "invalidInputNotBase64EncodedNoPlaceholder".

#include <string>
#include <vector>

#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_results.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "certificates/service/service_ports.hpp"
#include "users/session.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::service {

class OnDemandCertificatesEngine;
class StoreErrors;
class StoreFrame;

class SigningService {
public:
    struct Collaborators {
        StoreFrame& frame;
        StoreErrors& errors;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        // The search engine, and the signing engine as the composition root set it.
        control::tools::CertificateToolsProvider& tools;
        repository::CertificateRepository& certificates;
        repository::PermissionRepository& permissions;
        // A variant-coding certificate obtained through a dynamic permission.
        OnDemandCertificatesEngine& onDemand;
        CouplingKeys& couplingKeys;
    };

    explicit SigningService(Collaborators collaborators) : c_(collaborators) {}

    // The diagnostic (else time) certificate of the backend key and serial signs the challenge.
    entity::Ownership checkOwnership(const entity::CheckOwnershipInput& input);
    // One signature of the coding data per backend that has a fitting variant-coding user
    // certificate, in backend order (or with the one marked for testing).
    std::vector<entity::MervaneCreateSignatureResult> computeSignatures(
        const entity::MervaneCreateSignatureInput& input);
    entity::ExtendedVariantCoding secureVariantCoding(const entity::SecureVariantCodingInput& input);
    // ECDSA SHA-256 over the UTF-8 text with the coupling key, Base64 of the DER signature. A
    // signature that fails is recorded (SEVERE 000074X) and raised as CertificateSigningException.
    std::string signPayload(const std::string& text);

    // ---- steps
    entity::CertificatePtr getSecureVariantCodingAutomaticSelection(
        const entity::SecureVariantCodingInput& input, const users::UserPtr& user);
    entity::CertificatePtr searchVarCodUsrCertificateUnderBackendForAutomaticSelection(
        const entity::CertificatePtr& backend, const users::UserPtr& user,
        const entity::MervaneCreateSignatureInput& input);

private:
    [[noreturn]] void signPayloadFailed(const std::exception& error);

    Collaborators c_;
};

}  // namespace mervane::certificates::service
