/*
 * Keeps browser logins on the server: a cookie identifier leads to a session object, which holds
 * started logins until they are taken and the principal afterwards. find looks a session up and
 * touches it; obtain falls back to creating one, making room and telling the holder. Invalid
 * sessions stay in the map until find, obtain or size comes across them. The registry's mutex may
 * be held while a session's own is taken, and no session method calls back into the registry, so
 * that order never reverses.
 */
#include "users/browser_sessions.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "users/token_principal.hpp"

namespace mervane::users {

using common::boundary::HttpRequest;
using common::boundary::HttpResponse;

// A second call throws rather than passing quietly. Principal and pending logins go under the same
// lock that clears the flag, so no other thread sees an invalid session still holding a login.
void BrowserSession::invalidate() {
    std::lock_guard lock(mutex_);
    if (!valid_) throw common::control::SessionAlreadyInvalidatedException("Session " + id_ + " is invalid");
    valid_ = false;
    principal_.reset();
    pending_.clear();
}

bool BrowserSession::valid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

std::chrono::system_clock::time_point BrowserSession::now() const { return clock_.wallNow(); }

std::optional<TokenPrincipal> BrowserSession::principal() const {
    std::lock_guard lock(mutex_);
    if (!valid_ || !principal_) return std::nullopt;
    return *principal_;
}

void BrowserSession::setPrincipal(TokenPrincipal principal) {
    std::lock_guard lock(mutex_);
    // Ignored once invalidated, so a login that finishes after a logout cannot put a principal
    // back.
    if (valid_) principal_ = std::make_shared<const TokenPrincipal>(std::move(principal));
}

void BrowserSession::addPending(PendingLogin pending) {
    const auto at = now();
    std::lock_guard lock(mutex_);
    lastUsed_ = at;
    std::erase_if(pending_, [at](const auto& entry) { return entry.second.expires <= at; });
    // Expired entries went first, so a live login is dropped only when eight unexpired ones
    // remain; the earliest expiry counts as the oldest.
    while (pending_.size() >= MAX_PENDING) {
        auto oldest = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
            return a.second.expires < b.second.expires;
        });
        pending_.erase(oldest);
    }
    // The key is copied from the state before the move assignment empties the login.
    if (valid_) pending_[pending.state] = std::move(pending);
}

std::optional<PendingLogin> BrowserSession::takePending(const std::string& state) {
    const auto at = now();
    std::lock_guard lock(mutex_);
    lastUsed_ = at;
    const auto it = pending_.find(state);
    if (!valid_ || it == pending_.end()) return std::nullopt;
    PendingLogin pending = std::move(it->second);
    // Erased before the expiry check, so an answer that comes too late also uses the state up.
    pending_.erase(it);
    if (pending.expires <= at) return std::nullopt;
    return pending;
}

std::chrono::system_clock::time_point BrowserSession::lastUsed() const {
    std::lock_guard lock(mutex_);
    return lastUsed_;
}

void BrowserSession::touch() {
    const auto at = now();
    std::lock_guard lock(mutex_);
    lastUsed_ = at;
}

std::string BrowserSessions::cookieValue(const HttpRequest& request) {
    const std::string name = std::string(COOKIE) + "=";
    for (const std::string& header : request.headerValues("Cookie")) {
        std::size_t start = 0;
        while (start < header.size()) {
            // find gives npos after the last pair; min turns that into the header's end, which
            // ends the loop.
            const std::size_t end = std::min(header.find(';', start), header.size());
            std::string_view pair(header.data() + start, end - start);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            if (pair.substr(0, name.size()) == name) return std::string(pair.substr(name.size()));
            start = end + 1;
        }
    }
    return {};
}

std::shared_ptr<BrowserSession> BrowserSessions::find(const HttpRequest& request) {
    const std::string id = cookieValue(request);
    if (id.empty()) return nullptr;
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    if (!it->second->valid()) {
        sessions_.erase(it);
        return nullptr;
    }
    it->second->touch();
    return it->second;
}

std::shared_ptr<BrowserSession> BrowserSessions::obtain(const HttpRequest& request, HttpResponse& response) {
    if (auto known = find(request)) return known;
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("No random bytes for the HTTP session");
    // 32 random bytes give 43 characters, none of which needs quoting in a cookie.
    const std::string id = base64UrlEncode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
    auto session = std::make_shared<BrowserSession>(id, clock_);
    std::vector<std::string> dropped;
    {
        // Removed identifiers are only collected in this block; the holder is called after it,
        // with the registry's mutex free.
        std::lock_guard lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (it->second->valid()) {
                ++it;
                continue;
            }
            dropped.push_back(it->first);
            it = sessions_.erase(it);
        }
        // With 64 live sessions the least recently used one goes, and the new one makes 64 again.
        while (sessions_.size() >= MAX_SESSIONS) {
            auto oldest = std::min_element(
                sessions_.begin(), sessions_.end(),
                [](const auto& a, const auto& b) { return a.second->lastUsed() < b.second->lastUsed(); });
            dropped.push_back(oldest->first);
            sessions_.erase(oldest);
        }
        sessions_[id] = session;
    }
    // The holder keeps what this registry keeps, so a logout reaches every live session.
    for (const std::string& old : dropped) holder_.unregisterSession(old);
    holder_.registerSession(session);
    response.addHeader("Set-Cookie",
                       std::string(COOKIE) + "=" + id + "; Path=/; Secure; HttpOnly; SameSite=Lax");
    return session;
}

std::size_t BrowserSessions::size() {
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [](const auto& entry) { return !entry.second->valid(); });
    return sessions_.size();
}

}  // namespace mervane::users
