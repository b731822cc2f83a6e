#include "common/control/http_session_registry.hpp"

#include <vector>

#include "common/control/logger.hpp"

namespace mervane::common::control {

void MervaneSessionHolder::registerSession(std::shared_ptr<HttpSession> session) {
    if (!session) return;
    std::lock_guard lock(sessionsMutex_);
    sessions_[session->getId()] = std::move(session);
}

void MervaneSessionHolder::unregisterSession(const std::string& id) {
    std::lock_guard lock(sessionsMutex_);
    sessions_.erase(id);
}

std::size_t MervaneSessionHolder::size() const {
    std::lock_guard lock(sessionsMutex_);
    return sessions_.size();
}

void MervaneSessionHolder::destroySessions() {
    std::lock_guard destroyLock(destroyMutex_);
    std::vector<std::shared_ptr<HttpSession>> current;
    {
        std::lock_guard lock(sessionsMutex_);
        for (const auto& [id, session] : sessions_) current.push_back(session);
    }
    for (const auto& session : current) invalidateSession(session);
    std::lock_guard lock(sessionsMutex_);
    sessions_.clear();
}

void MervaneSessionHolder::invalidateSession(const std::shared_ptr<HttpSession>& session) {
    if (!session) return;
    try {
        session->invalidate();
    } catch (const SessionAlreadyInvalidatedException& e) {
        logger_.logToFile(Level::FINEST, "MervaneSessionHolder", e.what(), &e);
        logger_.log(Level::FINEST, "000366",
                    "HTTP Session: + " + session->getId() +
                        " was already invalidated, it can not be invalidated again",
                    "MervaneSessionHolder");
    }
}

}  // namespace mervane::common::control
