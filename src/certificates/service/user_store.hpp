#pragma once

// The lookups of the current user's store that several use cases share: the user's
// certificates prepared for display, a certificate by identifier with its checks, the validity
// colour under the thresholds as read now, the name of the current user for records, and the
// offline checks. One instance per composition.
//
//   UserStore store({frame, errors, logger, messages, configurator, session, certificates, validation});
//   CertificatePtr certificate = store.getCertificate(id);   // checked, validated, recorded

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/certificate_store_queries.hpp"
#include "certificates/repository/filter.hpp"
#include "common/control/kavro_exception.hpp"
#include "users/session.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::configuration {
class AbstractConfigurator;
}
namespace mervane::certificates::control::tools {
class ExtendedValidation;
}

namespace mervane::certificates::service {

class StoreErrors;
class StoreFrame;

using entity::CertificatePtr;
using entity::MervaneCertificatePtr;

// Display preparation: the VSM flag of ECU certificates, the validity colour at `now` and, when
// asked, the has-children mark. Thresholds are decimal texts (std::invalid_argument otherwise).
void initializeCertificateData(entity::Certificate& certificate, bool hasKeyPair, bool prepareChildren,
                               const std::string& yellow, const std::string& green, entity::DateTime now);

class UserStore {
public:
    struct Collaborators {
        StoreFrame& frame;
        StoreErrors& errors;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        const configuration::AbstractConfigurator& configurator;
        users::Session& session;
        repository::CertificateRepository& certificates;
        repository::CertificateStoreQueries& storeQueries;
        // The per-user switch VALIDATE_CERTS and its check.
        control::tools::ExtendedValidation& extendedValidation;
    };

    explicit UserStore(Collaborators collaborators) : c_(collaborators) {}

    // Every certificate of the current user, prepared for display (children marked when asked).
    std::vector<MervaneCertificatePtr> getCertificatesCurrentUser(bool prepareChildren = true);
    // The same rows, prepared the same way (children marked), a batch at a time from one
    // snapshot of the database: each call gives the next rows, none once all were given.
    std::function<std::vector<MervaneCertificatePtr>()> readCertificatesCurrentUser();
    // One page of the current user's certificates matching the filters (the caller's map gets
    // the user entry; a "parent" entry naming none of the user's certificates is dropped).
    std::vector<MervaneCertificatePtr> getCertificateCurrentUser(repository::FilterMap& filters,
                                                                 std::int32_t page, std::int32_t size);
    // The current user's certificate with this identifier: InvalidInputException "000188X" for
    // an identifier that is no UUID, KAVROCertificateException "Certificate does not exist."
    // when the user has none with it.
    CertificatePtr getRequestedCertificate(const std::optional<std::string>& id);
    // getRequestedCertificate, then the extended validation, then the record "000044".
    CertificatePtr getCertificate(const std::optional<std::string>& id);

    // Nothing while the user's extended validation is off; otherwise the chain (or link) check
    // and, for the types under a backend, the key-pair check. Not passing:
    // CertificateNotFoundException "noCertificateFoundWithGivenAKIAndSN" (000059X).
    void checkAndExecuteExtendedValidation(const CertificatePtr& certificate);

    // The two validity thresholds as read now: {yellow, green}.
    std::pair<std::string, std::string> thresholds() const;
    // The certificate's validity colour under the thresholds as read now.
    void applyValidityColor(entity::Certificate& certificate) const;

    // "default user" (request language) while the default user is the session's, else the name.
    std::string composeMessageForCurrentUser();
    // Passes only while the default user is the session's ("defaultUserNotLoggedIn", 000174X).
    void checkDefaultUser();
    // True when the session holds identity-provider tokens; without them the browser's client
    // id raises getNoTokenException(), any other (or none) gives false.
    bool hasToken(const std::optional<std::string>& clientId);

private:
    Collaborators c_;
};

}  // namespace mervane::certificates::service
