#pragma once

// The browser's server-side HTTP sessions, known by a random identifier in the cookie
// "MERVANE_SESSION" (Secure, HttpOnly, SameSite=Lax, Path=/). A session holds the logins under
// way (each state once, for ten minutes) and, once the single-sign-on login is through, its
// principal. Every session is registered with the session holder, whose destroySessions at a
// logout (or when a token no longer refreshes) invalidates them all; an invalid session is
// forgotten at once.
//
//   auto session = sessions.find(request);                 // null without a known cookie
//   auto created = sessions.obtain(request, response);     // sets the cookie when new

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/boundary/http.hpp"
#include "common/control/clock.hpp"
#include "common/control/http_session_registry.hpp"
#include "users/oidc_client.hpp"

namespace mervane::users {

class BrowserSession : public common::control::HttpSession {
public:
    // More logins under way in one browser than this drop the oldest.
    static constexpr std::size_t MAX_PENDING = 8;

    BrowserSession(std::string id, const common::control::Clock& clock)
        : id_(std::move(id)), clock_(clock), lastUsed_(now()) {}

    std::string getId() const override { return id_; }
    void invalidate() override;
    bool valid() const;

    std::optional<TokenPrincipal> principal() const;
    void setPrincipal(TokenPrincipal principal);
    void addPending(PendingLogin pending);
    // The login of that state, once; nothing when unknown, used or expired.
    std::optional<PendingLogin> takePending(const std::string& state);
    std::chrono::system_clock::time_point lastUsed() const;
    void touch();

private:
    std::chrono::system_clock::time_point now() const;

    const std::string id_;
    const common::control::Clock& clock_;
    mutable std::mutex mutex_;
    bool valid_ = true;
    // Null until the login is through; by pointer so that this header needs no JSON type.
    std::shared_ptr<const TokenPrincipal> principal_;
    std::map<std::string, PendingLogin> pending_;  // by state
    std::chrono::system_clock::time_point lastUsed_;
};

class BrowserSessions {
public:
    static constexpr std::string_view COOKIE = "MERVANE_SESSION";
    // Sessions beyond this number drop the least recently used.
    static constexpr std::size_t MAX_SESSIONS = 64;

    BrowserSessions(common::control::MervaneSessionHolder& holder, const common::control::Clock& clock)
        : holder_(holder), clock_(clock) {}

    std::shared_ptr<BrowserSession> find(const common::boundary::HttpRequest& request);
    // The request's session, or a new one whose cookie goes out with `response`.
    std::shared_ptr<BrowserSession> obtain(const common::boundary::HttpRequest& request,
                                           common::boundary::HttpResponse& response);
    std::size_t size();

    // The session identifier of the request's cookie header; empty without one.
    static std::string cookieValue(const common::boundary::HttpRequest& request);

private:
    common::control::MervaneSessionHolder& holder_;
    const common::control::Clock& clock_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<BrowserSession>> sessions_;
};

}  // namespace mervane::users
