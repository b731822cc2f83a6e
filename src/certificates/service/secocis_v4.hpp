#pragma once

// Version 4 of the SecOC-IS search, KAVRO generation: one certificate for the VSM, held by the
// diagnostic certificate with the serial under the issuer of the target ECU's certificate; from
// the store, else from the PKI backend.
//
//   SecOcKAVROCertificatesService kavro({frame, errors, steps, logger, messages, ...});
//   auto answer = kavro.getSecOcKAVROCert(request, "KAVRO");

#include <functional>
#include <optional>
#include <string>

#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/integration/pki_records.hpp"
#include "users/session.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::certificates::control::search {
class CertificateSelection;
}

namespace mervane::certificates::service {

class SecOcIsV4Steps;
class StoreErrors;
class StoreFrame;

class SecOcKAVROCertificatesService {
public:
    struct Collaborators {
        StoreFrame& frame;
        StoreErrors& errors;
        SecOcIsV4Steps& steps;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        users::Session& session;
        control::search::CertificateSelection& selection;
        control::importing::AbstractCertificateFactory& factory;
        // Marks the database for the next scheduled backup.
        std::function<void()> scheduleBackup;
    };

    explicit SecOcKAVROCertificatesService(Collaborators collaborators) : c_(std::move(collaborators)) {}

    // The certificate for the current user; marks a backup unless it raises.
    std::optional<integration::PkiETMResponse> getSecOcKAVROCert(const entity::SecOcKAVROETMInput& request,
                                                                 const std::string& generation);
    std::optional<integration::PkiETMResponse> getPkiETMResponseTypeKAVRO(
        const users::UserPtr& user, const entity::SecOcKAVROETMInput& request, const std::string& generation);

private:
    void logWithVsmAndEcuCertificateSKIAndPublicKey(const entity::Certificate& vsm,
                                                    const entity::Certificate& ecu);

    Collaborators c_;
};

}  // namespace mervane::certificates::service
