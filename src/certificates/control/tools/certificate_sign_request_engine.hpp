#pragma once

// Creates certificates in the sign-request state: checks the request and its parent in the
// current user's store, obtains the key pair, has the PKCS#10 request built and signed, and
// stores the CSR row under its parent with the key pair row (private key sealed with the
// user's container key). Every private key object it holds is destroyed on every exit.
//
//   CertificateSignRequestEngine engine({session, search, certificates, policy, logger, messages,
//                                        userCrypto, transactions});
//   auto row = engine.createCertificateInSignRequestState(request, true, throwing, true,
//                                                         std::nullopt, std::nullopt);
//
// The checks run in this order: input fields, reset of the integrity-check result, the
// request's valid flag, the type, the per-type rules, the rights, the parent lookup, the
// parent's type, the parent's owner, the diagnostic-parent rule, the enhanced-rights rule.

#include <optional>
#include <string>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/search_session.hpp"
#include "certificates/control/validation/validation_failure_output.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_sign_request.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::crypto {
class UserCryptoEngine;
}
namespace mervane::db {
class TransactionManager;
}
namespace mervane::certificates::repository {
class CertificateRepository;
}
namespace mervane::certificates::control::chain {
class MervaneCertificatesConfiguration;
}

namespace mervane::certificates::control::tools {

// What the engine needs of the session beyond the search engine's view.
class CsrSession : public search::SearchSession {
public:
    virtual bool isDefaultUser() = 0;
    virtual void clearSystemIntegrityCheckResult() = 0;
};

// Over the users feature's Session (or anything with the same operations).
template <class SessionT>
class CsrSessionAdapter final : public CsrSession {
public:
    explicit CsrSessionAdapter(SessionT& session) : session_(session) {}
    users::UserPtr getCurrentUser() override { return session_.getCurrentUser(); }
    std::optional<common::control::Secret> getContainerKey() override { return session_.getContainerKey(); }
    bool isDefaultUser() override { return session_.isDefaultUser(); }
    void clearSystemIntegrityCheckResult() override { session_.clearSystemIntegrityCheckResult(); }

private:
    SessionT& session_;
};

class CertificateSignRequestEngine {
public:
    using OptText = std::optional<std::string>;

    struct Services {
        CsrSession& session;
        search::SearchEngine& searchEngine;
        repository::CertificateRepository& repository;
        chain::MervaneCertificatesConfiguration& policy;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        const crypto::UserCryptoEngine& userCrypto;
        db::TransactionManager& transactions;
    };

    explicit CertificateSignRequestEngine(Services services) : s_(services) {}
    CertificateSignRequestEngine(const CertificateSignRequestEngine&) = delete;
    CertificateSignRequestEngine& operator=(const CertificateSignRequestEngine&) = delete;

    // Joins the caller's transaction or starts one. Null when the caller's failure output marked
    // the request invalid (nothing is stored then). Without key storage the row is built but not
    // stored, linked, renewed or given a key pair row.
    entity::MervaneCertificatePtr createCertificateInSignRequestState(
        entity::CertificateSignRequest& request, bool checkRights,
        validation::ValidationFailureOutput& output, bool keyStorage, const OptText& renewalPeriod,
        const OptText& enrollmentId);

    // The certificate update's form: a transaction of its own, committed on return, so the row
    // stays when the update fails later.
    entity::MervaneCertificatePtr createCertificateInSignRequestStateNewTransaction(
        entity::CertificateSignRequest& request, bool checkRights,
        validation::ValidationFailureOutput& output, const OptText& renewalPeriod,
        const OptText& enrollmentId);

    // Plain Ed25519 key, no parent, no input or type checks; the request's userId is kept.
    entity::MervaneCertificatePtr createETMCertificateInSignRequestState(
        entity::ETMCertificateSigningRequest& request, bool checkRights,
        validation::ValidationFailureOutput& output, bool keyStorage);

    // Writes the "000010X" record and gives the error for a CSR without a logged-in user.
    common::control::KAVROCertificateException getUnauthorizedUserException();

    static constexpr const char* kClass = "CertificateSignRequestEngine";

private:
    entity::MervaneCertificatePtr create(entity::CertificateSignRequest& request, bool checkRights,
                                         const users::UserPtr& user, bool keyStorage,
                                         const OptText& renewalPeriod, const OptText& enrollmentId);
    entity::CertificatePtr getParent(entity::CertificateSignRequest& request, const users::UserPtr& user);
    crypto::KeyPair getKeyPairForCertificate(const users::UserPtr& user,
                                             const entity::CertificatePtr& parent);
    void validateRights(bool checkRights);
    void storeKeyPair(const std::string& publicKeyHex, std::string sealedPrivateKey,
                      const users::UserPtr& user, const entity::MervaneCertificatePtr& row);
    [[noreturn]] void invalidType(const entity::CertificateSignRequest& request);
    void setDefaultValidTo(entity::CertificateSignRequest& request);

    Services s_;
};

// The renewal instant of a row valid to `validTo`: the period subtracted on the local date-time
// of the system's time zone, as milliseconds since the epoch in decimal.
std::string renewalTimeFor(db::Timestamp validTo, const std::string& period);

}  // namespace mervane::certificates::control::tools
