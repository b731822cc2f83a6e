#pragma once

// What both generations of the version-4 SecOC-IS search (KAVRO and ETM) share: the stored
// certificates of the one diagnostic certificate that holds them, the check that the chosen one
// is issued, and the download of what the store lacks on the shared pool.
//
//   SecOcIsV4Steps steps({frame, errors, logger, messages, enhancedRights, backendLogin, tasks});
//   auto stored = steps.getSecOCISCertificates(user, ecuId, vin, ecu, diagnostics);

#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "certificates/integration/pki_records.hpp"
#include "certificates/service/service_ports.hpp"
#include "certificates/service/store_frame.hpp"
#include "users/authentificator.hpp"
#include "users/session.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::certificates::control::search {
class EnhancedRightsSelection;
}

namespace mervane::certificates::service {

class StoreErrors;

class SecOcIsV4Steps {
public:
    struct Collaborators {
        StoreFrame& frame;
        StoreErrors& errors;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        control::search::EnhancedRightsSelection& enhancedRights;
        const users::BackendLoginCheck& backendLogin;
        UpdateTasksOnDemand& updateTasks;
    };

    explicit SecOcIsV4Steps(Collaborators collaborators) : c_(collaborators) {}

    // KAVROCertificateException "noTimeCertFoundMatchingFilter" for none or a record not issued.
    void checkCertificateStateIssued(const entity::CertificatePtr& certificate);
    // The stored certificates of the one diagnostic certificate (none: the logged not-found error,
    // several: CertificateMoreResultsFoundException 000500X).
    std::vector<entity::CertificatePtr> getSecOCISCertificates(
        const users::UserPtr& user, const std::optional<std::string>& targetECU,
        const std::optional<std::string>& targetVIN, const entity::CertificatePtr& ecuCertificate,
        const std::vector<entity::CertificatePtr>& diagnostics);
    // The download on the shared pool, entered through downloadETMSecOCISCertificate;
    // `className` names the asking service in the records.
    std::optional<integration::PkiETMResponse> downloadSecocisETM(
        const integration::PkiVSMETMRequest& request, const std::string& generation,
        const entity::CertificatePtr& vsm, const entity::CertificatePtr& ecu,
        const std::string& className = kService);
    // Without a valid backend login: WARNING 000356 and CertificateNotFoundException
    // "userNotOnline" (an empty answer would read as success).
    std::optional<integration::PkiETMResponse> downloadETMSecOCISCertificate(
        const integration::PkiVSMETMRequest& request, const std::string& generation,
        const entity::CertificatePtr& vsm, const entity::CertificatePtr& ecu,
        const std::string& className = kService);

private:
    Collaborators c_;
};

}  // namespace mervane::certificates::service
