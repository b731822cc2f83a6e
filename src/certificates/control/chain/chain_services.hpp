#pragma once

// What the chain of trust needs of its neighbours: the session (current user and container
// key, the search engine's view of it), the state of the certificate update, the search engine
// itself and the deletion engine's bulk delete. A repository-backed deletion is in
// chain_services.cpp; the composition root may hand in another.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/search_session.hpp"
#include "certificates/entity/certificate.hpp"
#include "common/control/secret.hpp"
#include "users/user.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::common::control {
class Logger;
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

using ChainSession = search::SearchSession;
using search::SessionAdapter;

class ChainDeleteEngine {
public:
    virtual ~ChainDeleteEngine() = default;
    // Deletes those of the current user's certificates whose identifiers are listed, with an
    // INFO record "000120" for each; an empty list deletes nothing.
    virtual void deleteInclCertificates(const std::vector<std::string>& entityIds) = 0;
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
