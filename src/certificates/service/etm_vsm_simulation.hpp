#pragma once

// The VSM simulation of ETM vehicles: the current user's ETM ECU certificate under an ETM CA
// (from the store while it is valid, else issued by the ETM backend for a new CSR) and the
// signatures of challenges with its key.
//
//   EtmVsmSimulationService vsm({frame, errors, logger, messages, ...});
//   auto answer = vsm.getETMEcuVsmSimuCertificate(aki);   // its own transaction

#include <optional>
#include <string>

#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_results.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/integration/pki_records.hpp"
#include "certificates/repository/certificate_lookups.hpp"
#include "certificates/service/service_ports.hpp"
#include "users/authentificator.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::service {

class OnDemandCertificatesEngine;
class StoreErrors;
class StoreFrame;

class EtmVsmSimulationService {
public:
    struct Collaborators {
        StoreFrame& frame;
        StoreErrors& errors;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        // The search engine, and the signing engine as the composition root set it.
        control::tools::CertificateToolsProvider& tools;
        repository::CertificateLookups& lookups;
        const users::BackendLoginCheck& backendLogin;
        UpdateTasksOnDemand& updateTasks;
        // The CSR row of the ETM ECU certificate.
        OnDemandCertificatesEngine& onDemand;
    };

    explicit EtmVsmSimulationService(Collaborators collaborators) : c_(collaborators) {}

    // The current user's VSM simulation certificate under the ETM CA named by its key
    // identifier (hex, any case, "-" and blanks allowed): the stored one while it is valid,
    // otherwise one issued now for a new plain-Ed25519 CSR. Always in a transaction of its own,
    // so a failure leaves no CSR row, key pair row or import behind. Nothing obtained:
    // CertificateNotFoundException "certificateNotAvailable".
    integration::ETMECUResponse getETMEcuVsmSimuCertificate(const std::optional<std::string>& aki);
    // The challenge (Base64) signed with the key of the user's certificate with that entity id,
    // by the algorithm of its type. A blank challenge is refused before any lookup (000275X).
    entity::ExtendedEcuSignRequestResult getVSMSimuCertrSignedByEcuPrivateKey(
        const std::optional<entity::SignETMVSMSimuRequest>& request, const std::string& entityId);

    // ---- steps
    // The stored VSM simulation certificate with the latest valid-to (000730 when there is none);
    // KAVROException 000541X for a key identifier that is no hex.
    std::optional<entity::CertificatePtr> searchETMEcuCertificateInDB(const std::optional<std::string>& aki);
    // None without a valid backend login (000356); a refusal for missing rights becomes
    // CertificateNotFoundOnDownloadException.
    std::optional<integration::ETMECUResponse> downloadETMEcuCertificate(
        const integration::ETMECURequest& request);
    entity::CertificatePtr findETMVSMSimuCertificateForSigning(const std::string& entityId);

private:
    Collaborators c_;
};

}  // namespace mervane::certificates::service
