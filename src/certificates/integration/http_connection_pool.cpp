/*
 * Lends curl handles by origin and trust and takes them back with their connections open. A lease
 * picks the handle returned last under its key, or makes a new one if none waits; when the lease
 * ends, its destructor passes the handle to giveBack(), which resets it and notes the time. Both
 * directions first sweep out handles idle beyond the limit. The map is read and changed under one
 * mutex, but swept handles are closed after it is released, since closing a connection can take
 * time.
 */
#include "certificates/integration/http_connection_pool.hpp"

#include <algorithm>
#include <optional>

#include "common/control/ascii.hpp"

namespace mervane::certificates::integration {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// curl allocates the text, so it is copied and then released with curl_free; a part the URL lacks
// comes back as none.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

// "scheme://host:port", or none when the URL does not name all three.
std::optional<std::string> originOf(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    const auto scheme = part(parsed.get(), CURLUPART_SCHEME);
    const auto host = part(parsed.get(), CURLUPART_HOST);
    const auto port = part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return common::control::ascii::lowerCase(*scheme) + "://" + common::control::ascii::lowerCase(*host) +
           ":" + *port;
}

// A handle as a fresh one, its connections kept; every new connection checks its peer in full.
CURL* prepared(CURL* handle) {
    if (handle == nullptr) return nullptr;
    curl_easy_reset(handle);
    if (curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L) != CURLE_OK) {
        curl_easy_cleanup(handle);
        return nullptr;
    }
    return handle;
}

}  // namespace

HttpConnectionPool::Lease::Lease(HttpConnectionPool* pool, std::string key, std::shared_ptr<const void> trust,
                                 CURL* handle)
    : pool_(pool), key_(std::move(key)), trust_(std::move(trust)), handle_(handle) {}

// The source is left without a handle, so its destructor does nothing and the handle goes back
// once.
HttpConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      key_(std::move(other.key_)),
      trust_(std::move(other.trust_)),
      handle_(std::exchange(other.handle_, nullptr)) {}

HttpConnectionPool::Lease::~Lease() {
    if (handle_ == nullptr) return;
    if (pool_ != nullptr)
        pool_->giveBack(key_, trust_, handle_);
    else
        curl_easy_cleanup(handle_);
}

HttpConnectionPool::HttpConnectionPool(Options options) : options_(options) {}

// A lease holds a plain pointer to the pool, so every lease must have ended before this runs.
HttpConnectionPool::~HttpConnectionPool() {
    for (auto& [key, slot] : slots_)
        for (const auto& idle : slot.idle) curl_easy_cleanup(idle.handle);
}

HttpConnectionPool::Lease HttpConnectionPool::lease(std::string_view url, std::shared_ptr<const void> trust) {
    const auto origin = originOf(url);
    if (!origin) return Lease(nullptr, {}, nullptr, prepared(curl_easy_init()));
    CURL* handle = nullptr;
    std::vector<CURL*> expired;
    {
        std::lock_guard lock(mutex_);
        collectExpired(Clock::now(), expired);
        // The trust counts by address. The lease and the slot each hold a reference to it, so the
        // address cannot be reused for another trust meanwhile.
        const auto found = slots_.find(Key{*origin, trust.get()});
        if (found != slots_.end() && !found->second.idle.empty()) {
            handle = found->second.idle.back().handle;
            found->second.idle.pop_back();
        }
    }
    for (CURL* old : expired) curl_easy_cleanup(old);
    return Lease(this, *origin, std::move(trust), prepared(handle != nullptr ? handle : curl_easy_init()));
}

void HttpConnectionPool::giveBack(const std::string& origin, const std::shared_ptr<const void>& trust,
                                  CURL* handle) {
    // Its options point into the call that used it; only its connections stay.
    curl_easy_reset(handle);
    std::vector<CURL*> closed;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        collectExpired(now, closed);
        // Taken after the sweep, because collectExpired() erases empty slots and would leave this
        // reference dangling.
        Slot& slot = slots_[Key{origin, trust.get()}];
        if (!slot.trust) slot.trust = trust;
        slot.idle.push_back(Idle{handle, now});
        // With a limit of 4, a fifth handle closes the one at the front, which has waited longest.
        if (slot.idle.size() > options_.idlePerOrigin) {
            closed.push_back(slot.idle.front().handle);
            slot.idle.erase(slot.idle.begin());
        }
    }
    for (CURL* old : closed) curl_easy_cleanup(old);
}

void HttpConnectionPool::collectExpired(Clock::time_point now, std::vector<CURL*>& expired) {
    for (auto it = slots_.begin(); it != slots_.end();) {
        auto& idle = it->second.idle;
        // Expired entries move to the front and `fresh` marks the first one kept: with a limit of
        // 30 s, ages of 40, 35 and 5 s leave the third.
        const auto fresh = std::stable_partition(idle.begin(), idle.end(), [&](const Idle& entry) {
            return now - entry.since > options_.idleLimit;
        });
        for (auto old = idle.begin(); old != fresh; ++old) expired.push_back(old->handle);
        idle.erase(idle.begin(), fresh);
        it = idle.empty() ? slots_.erase(it) : std::next(it);
    }
}

std::size_t HttpConnectionPool::idleHandles() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [key, slot] : slots_) count += slot.idle.size();
    return count;
}

}  // namespace mervane::certificates::integration
