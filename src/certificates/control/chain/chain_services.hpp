#pragma once

// What the chain of trust needs of its neighbours, as small interfaces: the session (current
// user and container key), the state of the certificate update, the search engine's three
// lookups and the deletion engine's bulk delete. Repository-backed implementations of the
// lookups and the deletion are in chain_services.cpp; the composition root may hand in others.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "common/control/secret.hpp"
#include "users/user.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::common::control {
class Logger;
}
namespace mervane::users {
class UserRepository;
}
namespace mervane::certificates::control::repository {
class CertificateRepository;
}

namespace mervane::certificates::control::chain {

using entity::CertificatePtr;
using entity::MervaneCertificatePtr;
using users::UserPtr;

// The status of the certificate update session.
enum class UpdateStatus { RUNNING, PAUSED, NOT_RUNNING };
using UpdateStatusSource = std::function<UpdateStatus()>;

class ChainSession {
public:
    virtual ~ChainSession() = default;
    virtual UserPtr getCurrentUser() = 0;
    virtual std::optional<common::control::Secret> getContainerKey() = 0;
};

// Over the users feature's Session (or anything with the same two operations).
template <class SessionT>
class SessionAdapter : public ChainSession {
public:
    explicit SessionAdapter(SessionT& session) : session_(session) {}
    UserPtr getCurrentUser() override { return session_.getCurrentUser(); }
    std::optional<common::control::Secret> getContainerKey() override { return session_.getContainerKey(); }

private:
    SessionT& session_;
};

class ChainSearchEngine {
public:
    virtual ~ChainSearchEngine() = default;
    // The user's first CSR record (state SIGNING_REQUEST) with this public key, oldest first.
    virtual CertificatePtr findCsrByPublicKey(const entity::UserPtr& user,
                                              const std::optional<std::string>& publicKey) = 0;
    // The user's certificates with the same subject and type and another signature.
    virtual std::vector<CertificatePtr> findIdentical(const entity::Certificate& certificate) = 0;
    // The user's first key pair for the certificate; CertificateSigningException
    // "noKeyPairFoundForCert" when there is none.
    virtual users::UserKeyPairPtr getUserKeyPairForCertificate(const entity::UserPtr& user,
                                                               const CertificatePtr& certificate) = 0;
};

class ChainDeleteEngine {
public:
    virtual ~ChainDeleteEngine() = default;
    // Deletes those of the current user's certificates whose identifiers are listed, with an
    // INFO record "000120" for each; an empty list deletes nothing.
    virtual void deleteInclCertificates(const std::vector<std::string>& entityIds) = 0;
};

class RepositorySearchEngine : public ChainSearchEngine {
public:
    RepositorySearchEngine(repository::CertificateRepository& certificates, users::UserRepository& users,
                           const common::control::MetadataManager& messages);
    CertificatePtr findCsrByPublicKey(const entity::UserPtr& user,
                                      const std::optional<std::string>& publicKey) override;
    std::vector<CertificatePtr> findIdentical(const entity::Certificate& certificate) override;
    users::UserKeyPairPtr getUserKeyPairForCertificate(const entity::UserPtr& user,
                                                       const CertificatePtr& certificate) override;

private:
    repository::CertificateRepository& certificates_;
    users::UserRepository& users_;
    const common::control::MetadataManager& messages_;
};

// Deletes the rows (children with them) and takes each certificate out of its parent's
// children, or out of the user's top-level list, so that the in-memory tree stays in step.
class RepositoryDeleteEngine : public ChainDeleteEngine {
public:
    RepositoryDeleteEngine(repository::CertificateRepository& certificates, ChainSession& session,
                           common::control::Logger& logger, const common::control::MetadataManager& messages,
                           std::function<void()> clearIntegrityResult = {});
    void deleteInclCertificates(const std::vector<std::string>& entityIds) override;

private:
    repository::CertificateRepository& certificates_;
    ChainSession& session_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    std::function<void()> clearIntegrityResult_;
};

}  // namespace mervane::certificates::control::chain
