/*
 * Counts requests on their way through the filter chain and lets a shutdown wait for them. The
 * first call to latch() after the flag goes up, from a leaving request or from shutdown(), fixes
 * the starting count; later calls share that latch.
 */
#include "configuration/shutdown_http_filter.hpp"

#include <string>

namespace mervane::configuration {

using common::boundary::FilterChain;
using common::boundary::HttpRequest;
using common::boundary::HttpResponse;

ShutdownHttpFilter::ShutdownHttpFilter(std::chrono::milliseconds shutdownTimeout, FrameLog log)
    : shutdownTimeout_(shutdownTimeout), log_(std::move(log)) {}

void ShutdownHttpFilter::doFilter(HttpRequest& request, HttpResponse& response, FilterChain& chain) {
    if (shuttingDown_.load()) {
        response = HttpResponse::text(503, std::string(SHUTTING_DOWN_MESSAGE));
        return;
    }
    inFlight_.fetch_add(1);
    // The destructor also runs when the chain throws. Counting down comes before the decrement
    // because latch() may create the latch right here: with 2 requests in flight it starts at 2
    // and drops to 1, whereas the other order would reach 0 with one still running.
    struct Leave {
        ShutdownHttpFilter& filter;
        ~Leave() {
            if (filter.shuttingDown_.load()) filter.latch()->countDown();
            filter.inFlight_.fetch_sub(1);
        }
    } leave{*this};
    chain.doFilter(request, response);
}

std::shared_ptr<CountDownLatch> ShutdownHttpFilter::latch() {
    std::lock_guard guard(latchMutex_);
    if (!latch_) {
        const std::int64_t count = inFlight_.load();
        if (count < 0) {
            log_.write(common::control::Level::FINE, "ShutdownHttpFilter",
                       "count < 0: " + std::to_string(count));
            latch_ = std::make_shared<CountDownLatch>(0);
        } else {
            latch_ = std::make_shared<CountDownLatch>(count);
        }
    }
    return latch_;
}

CountDownLatch::WaitResult ShutdownHttpFilter::shutdown() {
    shuttingDown_.store(true);
    const auto result = latch()->await(shutdownTimeout_);
    if (result == CountDownLatch::WaitResult::TIMED_OUT) {
        log_.write(common::control::Level::INFO, "ShutdownHttpFilter",
                   "Shutdown - Not all http threads finished during timeout. They will be canceled during "
                   "shutdown.");
    }
    return result;
}

void ShutdownHttpFilter::interrupt() { latch()->interrupt(); }

}  // namespace mervane::configuration
