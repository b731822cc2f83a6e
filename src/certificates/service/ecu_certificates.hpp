#pragma once

// ECU certificates of the current user and the challenges they sign, the signature check of a
// message with an ECU certificate, and the certificate by key identifier and serial number or by
// identifier.
//
//   EcuCertificatesService ecus({frame, errors, store, logger, messages, session, ...});
//   auto response = ecus.getECUCertificate(backendAki, "ECU1,ECU2");
//
// Every Base64 input that does not decode is refused with InvalidInputException
// "invalidInputNotBase64EncodedNoPlaceholder".

#include <optional>
#include <string>
#include <vector>

#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_results.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/repository/certificate_lookups.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "users/session.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::service {

class StoreErrors;
class StoreFrame;
class UserStore;

// For each requested id ("," between them, trimmed) in request order, the certificates whose
// whole unique ECU id equals it ignoring case, in list order.
std::vector<entity::CertificatePtr> getMatchingCertificatesByUniqueEcuId(
    const std::optional<std::string>& requestedIds, const std::vector<entity::CertificatePtr>& certificates);

class EcuCertificatesService {
public:
    struct Collaborators {
        StoreFrame& frame;
        StoreErrors& errors;
        // The extended validation of a certificate handed out.
        UserStore& store;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        users::Session& session;
        repository::CertificateRepository& certificates;
        repository::CertificateLookups& lookups;
        // The search engine, the factory, the import's chain check, and the signing engine as the
        // composition root set it.
        control::tools::CertificateToolsProvider& tools;
    };

    explicit EcuCertificatesService(Collaborators collaborators) : c_(collaborators) {}

    // The latest valid ECU certificate under the backend (stored hex) with one of the requested
    // ids; expired ones are answered too. None: CertificateNotFoundException in English.
    entity::ECUCertificateResponse getECUCertificate(const std::optional<std::string>& backendAki,
                                                     const std::optional<std::string>& requestedIds);
    // An ECU certificate (by serial, by ECU id or the one marked for testing) signs the challenge.
    entity::ExtendedEcuSignRequestResult getDataSignedByEcuPrivateKey(
        const entity::EcuSignRequestInput& input);
    // A certificate outside the user's chain of trust answers false (record 000102X).
    bool signatureCheck(const entity::SignatureCheckHolder& holder);
    // Versions 1 to 3: the certificate by authority key identifier and serial (stored hex).
    entity::ExtendedCertificateResult getCertificate(const std::optional<std::string>& aki,
                                                     const std::optional<std::string>& serial);
    // The current user's certificate with the identifier (000020X when there is none).
    entity::CertificatePtr getCertificateFromCSRId(const std::optional<std::string>& id);

    // ---- steps
    std::optional<entity::CertificatePtr> getECUCertificateFromDB(
        const std::optional<std::string>& backendAki, const std::optional<std::string>& requestedIds);
    // The first valid ECU certificate of the current user under the backend with that unique ECU
    // id, or none.
    std::optional<entity::CertificatePtr> findCertificateInDatabase(
        const std::optional<std::string>& backendAki, const std::optional<std::string>& uniqueEcuId);
    entity::CertificatePtr findEcuCertificateForSigning(const entity::EcuSignRequestInput& input);
    entity::CertificatePtr findEcuByAKIAndSN(const std::optional<std::string>& aki,
                                             const std::optional<std::string>& serial);
    entity::CertificatePtr findEcuUnderBackendByECUId(const std::optional<std::string>& aki,
                                                      const std::optional<std::string>& ecuId);
    entity::CertificatePtr getCertByAuthKeyIdentAndSerialNo(const std::optional<std::string>& aki,
                                                            const std::optional<std::string>& serial);

private:
    Collaborators c_;
};

}  // namespace mervane::certificates::service
