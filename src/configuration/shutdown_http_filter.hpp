#pragma once

// Counts the requests in flight and, once the shutdown has begun, answers new requests 503
// while the ones in flight get up to the HTTP shutdown time-out to finish.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/boundary/http.hpp"
#include "configuration/count_down_latch.hpp"
#include "configuration/frame_log.hpp"

namespace mervane::configuration {

class ShutdownHttpFilter : public common::boundary::HttpFilter {
public:
    // The answer text of refused requests.
    static constexpr std::string_view SHUTTING_DOWN_MESSAGE = "Mervane shutting down";

    // timeout: setting "kavro.shutdown.timeout.http".
    explicit ShutdownHttpFilter(std::chrono::milliseconds shutdownTimeout, FrameLog log = {});

    void doFilter(common::boundary::HttpRequest& request, common::boundary::HttpResponse& response,
                  common::boundary::FilterChain& chain) override;

    // Begins the HTTP side of the shutdown and waits for the requests in flight, at most the
    // time-out. Returns INTERRUPTED when interrupt() ended the wait.
    CountDownLatch::WaitResult shutdown();
    // Ends a running shutdown() wait at once.
    void interrupt();

    bool isShuttingDown() const { return shuttingDown_.load(); }
    std::int64_t requestsInFlight() const { return inFlight_.load(); }
    std::chrono::milliseconds shutdownTimeout() const { return shutdownTimeout_; }

private:
    std::shared_ptr<CountDownLatch> latch();

    const std::chrono::milliseconds shutdownTimeout_;
    const FrameLog log_;
    std::atomic<std::int64_t> inFlight_{0};
    std::atomic<bool> shuttingDown_{false};
    std::mutex latchMutex_;
    std::shared_ptr<CountDownLatch> latch_;
};

}  // namespace mervane::configuration
