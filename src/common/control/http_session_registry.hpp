#pragma once

// The registry of the browser's HTTP sessions that the user service empties at every logout.

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace mervane::common::control {

class Logger;

// One HTTP session of the server.
class HttpSession {
public:
    virtual ~HttpSession() = default;
    virtual std::string getId() const = 0;
    // Throws SessionAlreadyInvalidatedException when the session was invalidated before.
    virtual void invalidate() = 0;
};

class SessionAlreadyInvalidatedException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class MervaneSessionHolder {
public:
    explicit MervaneSessionHolder(Logger& logger) : logger_(logger) {}

    // Registers a session so that the next logout invalidates it.
    void registerSession(std::shared_ptr<HttpSession> session);
    // Forgets a session without invalidating it (its owner dropped it).
    void unregisterSession(const std::string& id);
    std::size_t size() const;

    // Invalidates every registered session and empties the registry, under the holder's own
    // lock. A session that was already invalid is logged ("000366", FINEST) and skipped; any
    // other failure stops here and leaves the registry as it is.
    void destroySessions();

    // An absent session is skipped.
    void invalidateSession(const std::shared_ptr<HttpSession>& session);

private:
    mutable std::mutex sessionsMutex_;  // the registry's map
    std::mutex destroyMutex_;           // one destroySessions at a time
    std::map<std::string, std::shared_ptr<HttpSession>> sessions_;
    Logger& logger_;
};

}  // namespace mervane::common::control
