/*
 * Exercises the two halves of a graceful shutdown: the filter, which refuses new requests and
 * waits for running ones, and the observer, which runs the filter first and the scheduler callback
 * second under an overall limit. A test keeps a request in flight on a second thread: entered
 * reports that its handler runs, release lets it finish. Both promises can be used only once, so a
 * test may call /slow a single time. It must set release before it collects the slow answer, or it
 * would wait forever.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "common/boundary/request_dispatcher.hpp"
#include "common/control/logging_context.hpp"
#include "configuration/shutdown_http_filter.hpp"
#include "configuration/shutdown_observer.hpp"
#include "frame_fixtures.hpp"

namespace mervane::configuration {
namespace {

using namespace std::chrono_literals;
using common::boundary::HttpRequest;
using common::boundary::HttpResponse;
using common::boundary::RequestDispatcher;
using testing::RecordedFrameLog;

// A dispatcher with the shutdown filter and a route that blocks until released.
class ShutdownTest : public ::testing::Test {
protected:
    // Called once at the start of a test, because the filter's timeout differs between tests and
    // the routes must exist before call().
    void build(std::chrono::milliseconds httpTimeout) {
        filter = std::make_shared<ShutdownHttpFilter>(httpTimeout, log.frameLog());
        dispatcher.addHttpFilter(filter);
        dispatcher.router().get("/slow", [this](const HttpRequest&) {
            entered.set_value();
            release.get_future().wait();
            // Counted only after the release, so reached stays 0 for as long as the slow request
            // is held.
            reached.fetch_add(1);
            return HttpResponse::text(200, "done");
        });
        dispatcher.router().get("/fast", [this](const HttpRequest&) {
            reached.fetch_add(1);
            return HttpResponse::text(200, "fast");
        });
    }

    HttpResponse call(const std::string& path) {
        HttpRequest request;
        request.setTarget("GET", path);
        return dispatcher.dispatch(request);
    }

    RecordedFrameLog log;
    RequestDispatcher dispatcher;
    std::shared_ptr<ShutdownHttpFilter> filter;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<int> reached{0};
};

// The finished /fast request must have been taken off the count again. If it were still counted,
// shutdown() would wait the full 10 seconds and miss the 2 second bound.
TEST_F(ShutdownTest, WithoutRequestsInFlightTheWaitEndsAtOnce) {
    build(10000ms);
    EXPECT_EQ(call("/fast").status, 200);
    EXPECT_EQ(filter->requestsInFlight(), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(filter->shutdown(), CountDownLatch::WaitResult::OPENED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
}

TEST_F(ShutdownTest, RequestsAfterTheStartOfTheShutdownGet503AndNeverReachTheHandler) {
    build(10000ms);
    auto slow = std::async(std::launch::async, [this] { return call("/slow"); });
    entered.get_future().wait();
    EXPECT_EQ(filter->requestsInFlight(), 1);

    // shutdown() blocks while /slow is held, so it needs its own thread. The loop below waits
    // until refusal has begun; without it /fast could slip in before the shutdown and be answered
    // with 200.
    auto waiting = std::async(std::launch::async, [this] { return filter->shutdown(); });
    while (!filter->isShuttingDown()) std::this_thread::sleep_for(1ms);
    const HttpResponse refused = call("/fast");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "Mervane shutting down");
    // Zero proves both that /fast was stopped before its handler and that /slow is still held.
    EXPECT_EQ(reached.load(), 0);
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "the request in flight is waited for";

    release.set_value();
    EXPECT_EQ(slow.get().status, 200);
    EXPECT_EQ(waiting.get(), CountDownLatch::WaitResult::OPENED);
    EXPECT_EQ(filter->requestsInFlight(), 0);
}

// The filter gives up after 100 ms while the handler still waits for release. Giving up does not
// abort the request, which later ends with its normal 200.
TEST_F(ShutdownTest, ARequestOutlastingTheTimeoutIsLoggedAndLeftRunning) {
    build(100ms);
    auto slow = std::async(std::launch::async, [this] { return call("/slow"); });
    entered.get_future().wait();
    EXPECT_EQ(filter->shutdown(), CountDownLatch::WaitResult::TIMED_OUT);
    EXPECT_TRUE(log.contains(
        common::control::Level::INFO,
        "Shutdown - Not all http threads finished during timeout. They will be canceled during shutdown."));
    release.set_value();
    EXPECT_EQ(slow.get().status, 200);
}

TEST_F(ShutdownTest, ObserverStopsTheSchedulerAfterTheHttpSideWithTheUserInTheContext) {
    build(10000ms);
    auto slow = std::async(std::launch::async, [this] { return call("/slow"); });
    entered.get_future().wait();

    std::atomic<bool> schedulerStopped{false};
    std::atomic<bool> stoppedWhileRequestRan{false};
    std::optional<std::string> userOnTaskThread;
    ShutdownObserver observer(
        filter,
        [&] {
            // reached is still 0 if the scheduler is stopped before the slow request was released,
            // so the flag would then be true.
            stoppedWhileRequestRan = reached.load() == 0;
            // Written without a lock on the observer's task thread; the test reads it only after
            // shutdown.get().
            userOnTaskThread = common::control::LoggingContext::get("userId");
            schedulerStopped = true;
        },
        [] { return std::optional<std::string>("Default User"); }, ShutdownObserver::OVERALL_TIMEOUT,
        log.frameLog());
    auto shutdown = std::async(std::launch::async, [&] { observer.onShutdown(); });
    // Gives a scheduler stopped too early time to show itself. A slow start of the shutdown thread
    // cannot make the check below fail.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(schedulerStopped.load());
    release.set_value();
    shutdown.get();
    slow.get();
    EXPECT_TRUE(schedulerStopped.load());
    EXPECT_FALSE(stoppedWhileRequestRan.load());
    EXPECT_EQ(userOnTaskThread, "Default User");
    // The filter writes to the same log, so the records are narrowed to the observer's category
    // before the order is compared.
    const auto records = log.records();
    std::vector<std::string> messages;
    for (const auto& record : records) {
        if (record.category == "ShutdownObserver") messages.push_back(record.message);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Existing threads and scheduled jobs can finish within: 60000 milliseconds.",
                            "Shutdown - HTTP filter.", "Shutdown - Schedulers.", "Shutdown - Executor."}));
}

// Here the overall limit of 200 ms is far shorter than the filter's 10 seconds, and /slow is
// released only at the end. onShutdown() can therefore return in time only by interrupting the
// wait.
TEST_F(ShutdownTest, ObserverGivesUpAfterTheOverallLimitAndInterruptsTheHttpWait) {
    build(10000ms);
    auto slow = std::async(std::launch::async, [this] { return call("/slow"); });
    entered.get_future().wait();
    std::atomic<bool> schedulerStopped{false};
    ShutdownObserver observer(
        filter, [&] { schedulerStopped = true; }, nullptr, 200ms, log.frameLog());
    const auto started = std::chrono::steady_clock::now();
    observer.onShutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5000ms);
    EXPECT_TRUE(log.contains(common::control::Level::WARNING,
                             "HTTP graceful shutdown failed: Shutdown sequence timed out after 200 ms"));
    // The interrupted task still stops the scheduler.
    for (int i = 0; i < 200 && !schedulerStopped; ++i) std::this_thread::sleep_for(5ms);
    // onShutdown() may return before its task has finished; the loop above grants that task about
    // one second, 200 times 5 ms.
    EXPECT_TRUE(schedulerStopped.load());
    EXPECT_TRUE(log.contains(common::control::Level::WARNING, "Shutdown - shutdownHttpFilter failed"));
    release.set_value();
    slow.get();
}

// A negative count behaves like zero. The latch of two is still closed after one countDown(),
// opens at the second, and the third leaves the count at 0 instead of -1.
TEST(CountDownLatchTest, NegativeCountsOpenAtOnce) {
    CountDownLatch latch(-3);
    EXPECT_EQ(latch.await(0ms), CountDownLatch::WaitResult::OPENED);
    CountDownLatch two(2);
    two.countDown();
    EXPECT_EQ(two.await(1ms), CountDownLatch::WaitResult::TIMED_OUT);
    two.countDown();
    two.countDown();
    EXPECT_EQ(two.count(), 0);
    EXPECT_EQ(two.await(0ms), CountDownLatch::WaitResult::OPENED);
}

}  // namespace
}  // namespace mervane::configuration
