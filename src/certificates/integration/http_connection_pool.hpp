#pragma once

// The libcurl handles of the outbound requests, kept between requests so that their connections
// are: each handle keeps the connection of its last request open, and the next request to the
// same origin takes it again instead of connecting and negotiating TLS anew (some 40 ms a request
// to a backend that answers a kept connection in half a millisecond: an update sends two requests
// for every permission).
//
//   HttpConnectionPool pool;
//   auto lease = pool.lease("https://pki.example:443/api/...", trust);  // a handle of its own
//   curl_easy_setopt(lease.handle(), ...);                                // options set afresh
//   ... curl_easy_perform(lease.handle()) ...                             // back when the lease ends
//
// Handles are kept apart by origin (scheme, host, port) and by the outbound trust they are
// prepared with: a connection is only ever taken again under the trust that accepted its peer,
// so a changed trust decides its peer anew on a new connection. The handle comes back reset
// (curl_easy_reset keeps only its connections) and its user sets every option again; the pool
// turns TLS session resumption off, so every new connection runs the whole certificate check.
// libcurl itself takes a kept connection only for the same host and port, the same TLS settings
// and the same proxy, and drops one the peer has closed.
//
// A lease belongs to one thread for one request; concurrent requests get handles of their own.
// At most `idlePerOrigin` handles wait per origin, none longer than `idleLimit` (they and their
// connections are closed when a lease or a return finds them older, and with the pool).

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mervane::certificates::integration {

class HttpConnectionPool {
public:
    struct Options {
        std::size_t idlePerOrigin = 4;
        std::chrono::milliseconds idleLimit{30000};
    };

    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        // Null when libcurl could not make one.
        CURL* handle() const noexcept { return handle_; }

    private:
        friend class HttpConnectionPool;
        Lease(HttpConnectionPool* pool, std::string key, std::shared_ptr<const void> trust, CURL* handle);

        HttpConnectionPool* pool_;  // null: not kept (no origin to keep it under)
        std::string key_;
        std::shared_ptr<const void> trust_;
        CURL* handle_;
    };

    HttpConnectionPool() : HttpConnectionPool(Options{}) {}
    explicit HttpConnectionPool(Options options);
    ~HttpConnectionPool();
    HttpConnectionPool(const HttpConnectionPool&) = delete;
    HttpConnectionPool& operator=(const HttpConnectionPool&) = delete;

    // A handle for a request to `url` under `trust` (null: the platform's trust), reset, with TLS
    // session resumption off. A URL without a readable origin gets a handle that is not kept.
    Lease lease(std::string_view url, std::shared_ptr<const void> trust);

    // Handles waiting now (for the tests).
    std::size_t idleHandles() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Idle {
        CURL* handle;
        Clock::time_point since;
    };
    struct Key {
        std::string origin;
        const void* trust;
        bool operator<(const Key& other) const {
            return origin != other.origin ? origin < other.origin : trust < other.trust;
        }
    };
    struct Slot {
        std::shared_ptr<const void> trust;  // kept alive, so that its address names only it
        std::vector<Idle> idle;             // the most recently used last
    };

    void giveBack(const std::string& origin, const std::shared_ptr<const void>& trust, CURL* handle);
    // Takes the handles idle for longer than the limit out of every slot (closed by the caller,
    // outside the lock).
    void collectExpired(Clock::time_point now, std::vector<CURL*>& expired);

    Options options_;
    mutable std::mutex mutex_;
    std::map<Key, Slot> slots_;
};

}  // namespace mervane::certificates::integration
