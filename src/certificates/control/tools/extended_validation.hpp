#pragma once

// The per-user switch VALIDATE_CERTS and the check it turns on: a certificate handed out one by
// one (by identifier, by issuer key and serial, for export) is validated again before it leaves
// the store, and answered as not found when it does not pass.
//
//   ExtendedValidation validation({searchEngine, filters, session, keyPairOf, logger, messages});
//   validation.checkAndExecuteExtendedValidation(certificate);   // CertificateNotFoundException
//   validation.enableExtendedValidation(true);                   // "ON"
//
// What is checked, by kind: a root or backend link certificate against its issuer in the
// user's store (no key pair); the five kinds under a backend that sign with a stored key (see
// search::isUnderBackend) the chain and the key pair, the key pair also when the chain
// already failed, so that its records are written either way; every other kind the chain only.
// Both operations run in the caller's transaction; the setting is written when it commits.

#include <functional>
#include <optional>
#include <string>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/search_session.hpp"
#include "certificates/control/search/validity_filters.hpp"
#include "users/user.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::control::tools {

class ExtendedValidation {
public:
    // The stored key pair of a certificate of the current user (the session's lookup).
    using KeyPairLookup = std::function<std::optional<users::UserKeyPairPtr>(const entity::CertificatePtr&)>;

    struct Services {
        search::SearchEngine& searchEngine;
        search::ValidityFilters& filters;
        search::SearchSession& session;
        KeyPairLookup keyPairOf;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
    };

    // The class name of the switch's audit records: the store service's.
    static constexpr const char* kServiceClassName = "MervaneCertificatesService";

    explicit ExtendedValidation(Services services) : s_(std::move(services)) {}

    // Nothing when VALIDATE_CERTS is off; CertificateNotFoundException
    // "noCertificateFoundWithGivenAKIAndSN" (WARNING "000059X") when the certificate fails.
    // MervaneConfigurationException when the user has no VALIDATE_CERTS row.
    void checkAndExecuteExtendedValidation(const entity::CertificatePtr& certificate);
    // Writes "true" or "false" into the current user's VALIDATE_CERTS row, whatever it held,
    // with two INFO "000618" records; returns "ON" or "OFF".
    std::string enableExtendedValidation(bool enable);

private:
    bool passes(const entity::CertificatePtr& certificate);

    Services s_;
};

}  // namespace mervane::certificates::control::tools
