#pragma once

// What the chain of trust needs of its neighbours: the session (current user and container
// key, the search engine's view of it), the state of the certificate update, the search engine
// itself and the deletion engine's removal of replaced certificates.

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
namespace mervane::certificates::repository {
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
    // Deletes the listed certificates with their subtrees, each with an INFO record "000120";
    // an empty list deletes nothing. DeleteCertificatesEngine is the implementation.
    virtual void deleteInclCertificates(const std::vector<std::string>& entityIds) = 0;
};

}  // namespace mervane::certificates::control::chain
