#pragma once

// Version 4 of the SecOC-IS search for the ETM generation: two certificates, one for the VSM and
// one for the target ECU, each held by a diagnostic certificate found by its serial number alone
// (under any backend). Answered from the store when both are stored, otherwise both are asked
// of the PKI backend, whatever the user (no default-user or PKI-known check on this path). One
// instance per composition; it works through the store's frame (transactions, the current user)
// and the steps it shares with the KAVRO generation (the lookups, the download on the pool).
//
//   SecOcETMCertificatesService etm({frame, errors, steps, selection, factory, scheduleBackup});
//   auto answer = etm.getSecOCETMCert(request, "ETM");

#include <functional>
#include <optional>
#include <string>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/integration/pki_records.hpp"
#include "users/session.hpp"

namespace mervane::certificates::control::importing {
class AbstractCertificateFactory;
}
namespace mervane::certificates::control::search {
class CertificateSelection;
}

namespace mervane::certificates::service {

class SecOcIsV4Steps;
class StoreErrors;
class StoreFrame;

class SecOcETMCertificatesService {
public:
    static constexpr const char* kClassName = "SecOcETMCertificatesService";

    struct Collaborators {
        StoreFrame& frame;
        StoreErrors& errors;
        SecOcIsV4Steps& steps;
        control::search::CertificateSelection& selection;
        control::importing::AbstractCertificateFactory& factory;
        // Marks the database for the next scheduled backup.
        std::function<void()> scheduleBackup;
    };

    explicit SecOcETMCertificatesService(Collaborators collaborators) : c_(std::move(collaborators)) {}
    SecOcETMCertificatesService(const SecOcETMCertificatesService&) = delete;
    SecOcETMCertificatesService& operator=(const SecOcETMCertificatesService&) = delete;

    // The pair for the current user; marks a backup unless it raises. Without a valid backend
    // login, when the PKI would be asked: CertificateNotFoundException "userNotOnline".
    std::optional<integration::PkiETMResponse> getSecOCETMCert(const entity::SecOcKAVROETMInput& request,
                                                               const std::string& generation);
    std::optional<integration::PkiETMResponse> getPkiETMResponseTypeETM(
        const users::UserPtr& user, const entity::SecOcKAVROETMInput& request, const std::string& generation);
    std::optional<integration::PkiETMResponse> downloadETMSecOCISCertificate(
        const integration::PkiVSMETMRequest& request, const std::string& generation,
        const entity::CertificatePtr& vsm, const entity::CertificatePtr& ecu);

private:
    Collaborators c_;
};

}  // namespace mervane::certificates::service
