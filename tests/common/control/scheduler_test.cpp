#include "common/control/scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace mervane::common::control {
namespace {

using namespace std::chrono_literals;

TEST(IntervalTexts, UnitsAndRefusals) {
    EXPECT_EQ(parseInterval("100s"), 100s);
    EXPECT_EQ(parseInterval("24h"), 24h);
    EXPECT_EQ(parseInterval("1h"), 1h);
    EXPECT_EQ(parseInterval("90m"), 90min);
    EXPECT_EQ(parseInterval("500ms"), 500ms);
    EXPECT_EQ(parseInterval("2d"), 48h);
    EXPECT_EQ(parseInterval("250"), 250ms);
    for (const char* bad : {"", "h", "-1s", "1 h", "1w", "1.5h", "99999999999999999999s"}) {
        EXPECT_THROW(parseInterval(bad), std::invalid_argument) << bad;
    }
}

TEST(IntervalSchedulerTest, FirstDelayThenFixedRate) {
    IntervalScheduler scheduler(2);
    std::atomic<int> runs{0};
    const auto started = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> firstAt{-1};
    scheduler.scheduleAtFixedRate("tick", 150ms, 50ms, [&] {
        if (runs.fetch_add(1) == 0) {
            firstAt = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            started)
                          .count();
        }
    });
    scheduler.start();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(runs.load(), 0);
    while (runs.load() < 3) std::this_thread::sleep_for(5ms);
    scheduler.stop();
    EXPECT_GE(firstAt.load(), 140);
}

TEST(IntervalSchedulerTest, RunsOverlapWhenAJobOutlastsItsPeriod) {
    IntervalScheduler scheduler(5);
    std::atomic<int> running{0}, most{0}, runs{0};
    std::promise<void> release;
    auto gate = release.get_future().share();
    scheduler.scheduleAtFixedRate("slow", 0ms, 20ms, [&] {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++runs;
        gate.wait_for(2s);
        --running;
    });
    scheduler.start();
    while (most.load() < 3) std::this_thread::sleep_for(5ms);
    release.set_value();
    scheduler.stop();
    EXPECT_GE(most.load(), 3);
}

TEST(IntervalSchedulerTest, AFailingRunIsReportedAndTheJobKeepsItsSchedule) {
    std::atomic<int> failures{0};
    std::string name;
    std::mutex mutex;
    IntervalScheduler scheduler(1, [&](const std::string& job, const std::exception_ptr& error) {
        std::lock_guard lock(mutex);
        name = job;
        EXPECT_TRUE(error);
        ++failures;
    });
    scheduler.scheduleAtFixedRate("broken", 0ms, 10ms, [] { throw std::runtime_error("boom"); });
    scheduler.start();
    while (failures.load() < 3) std::this_thread::sleep_for(5ms);
    scheduler.stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(name, "broken");
}

TEST(IntervalSchedulerTest, CancelOnceAndStopTwice) {
    IntervalScheduler scheduler(2);
    std::atomic<int> once{0}, cancelled{0};
    scheduler.scheduleOnce("once", 10ms, [&] { ++once; });
    const auto id = scheduler.scheduleAtFixedRate("gone", 30ms, 10ms, [&] { ++cancelled; });
    scheduler.cancel(id);
    EXPECT_THROW(scheduler.scheduleAtFixedRate("zero", 0ms, 0ms, [] {}), std::invalid_argument);
    scheduler.start();
    std::this_thread::sleep_for(120ms);
    scheduler.stop();
    scheduler.stop();
    EXPECT_EQ(once.load(), 1);
    EXPECT_EQ(cancelled.load(), 0);
    EXPECT_FALSE(scheduler.isRunning());
}

}  // namespace
}  // namespace mervane::common::control
