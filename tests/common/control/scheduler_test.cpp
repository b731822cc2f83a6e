/*
 * Exercises the interval parser and the scheduler, the latter on a clock that moves only when a
 * test advances it, so due times are exact to the millisecond. Jobs run on the scheduler's
 * threads, not on the test's. A test therefore advances the clock, waits in awaitIdle until the
 * due runs have ended, and then reads what the jobs counted.
 */
#include "common/control/scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "testing/event_count.hpp"
#include "testing/manual_clock.hpp"

namespace mervane::common::control {
namespace {

using namespace std::chrono_literals;
using mervane::testing::EventCount;
using mervane::testing::ManualClock;

TEST(IntervalTexts, UnitsAndRefusals) {
    EXPECT_EQ(parseInterval("100s"), 100s);
    EXPECT_EQ(parseInterval("24h"), 24h);
    EXPECT_EQ(parseInterval("1h"), 1h);
    EXPECT_EQ(parseInterval("90m"), 90min);
    EXPECT_EQ(parseInterval("500ms"), 500ms);
    EXPECT_EQ(parseInterval("2d"), 48h);
    // A number without a unit counts as milliseconds.
    EXPECT_EQ(parseInterval("250"), 250ms);
    // In order: nothing, a unit without a number, a sign, a space, an unknown unit, a fraction,
    // and a number beyond 64 bits.
    for (const char* bad : {"", "h", "-1s", "1 h", "1w", "1.5h", "99999999999999999999s"}) {
        EXPECT_THROW(parseInterval(bad), std::invalid_argument) << bad;
    }
}

TEST(IntervalSchedulerTest, FirstDelayThenFixedRateWithoutMakingUpMissedRuns) {
    ManualClock clock;
    IntervalScheduler scheduler(2, {}, clock);
    std::atomic<int> runs{0};
    const auto id = scheduler.scheduleAtFixedRate("tick", 150ms, 50ms, [&] { ++runs; });
    scheduler.start();
    struct Step {
        std::chrono::milliseconds advance;
        int runs;
    };
    // Clock times 149, 150, 199, 200 and then 300: the two runs due at 250 and 300 come as one.
    for (const Step step : {Step{149ms, 0}, Step{1ms, 1}, Step{49ms, 1}, Step{1ms, 2}, Step{100ms, 3}}) {
        clock.advance(step.advance);
        scheduler.awaitIdle();
        EXPECT_EQ(runs.load(), step.runs) << "after " << step.advance.count() << " ms more";
    }
    // The late run came at 300, so the next is due at 350, and 349 is one short of it. Had the
    // schedule kept to its old grid, the result would be the same only by chance of the numbers.
    clock.advance(49ms);
    scheduler.awaitIdle();
    EXPECT_EQ(runs.load(), 3) << "the next run is a whole period after the late one";
    EXPECT_EQ(scheduler.runsStarted(id), 3u);
    scheduler.stop();
}

TEST(IntervalSchedulerTest, RunsOverlapWhenAJobOutlastsItsPeriod) {
    ManualClock clock;
    // Three runs must be held at the same time, so the scheduler needs at least three threads
    // here.
    IntervalScheduler scheduler(5, {}, clock);
    EventCount running;
    std::promise<void> release;
    auto gate = release.get_future().share();
    scheduler.scheduleAtFixedRate("slow", 0ms, 20ms, [&] {
        running.add();
        gate.wait();
    });
    scheduler.start();
    running.awaitAtLeast(1);
    clock.advance(20ms);
    clock.advance(20ms);
    EXPECT_TRUE(running.awaitAtLeast(3)) << "three runs at once, none waiting for the one before";
    // The gate has to open before awaitIdle, which would otherwise wait for runs that cannot end.
    release.set_value();
    scheduler.awaitIdle();
    scheduler.stop();
}

TEST(IntervalSchedulerTest, AFailingRunIsReportedAndTheJobKeepsItsSchedule) {
    ManualClock clock;
    std::mutex mutex;
    std::vector<std::string> failed;
    IntervalScheduler scheduler(
        1,
        [&](const std::string& job, const std::exception_ptr& error) {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(error);
            failed.push_back(job);
        },
        clock);
    scheduler.scheduleAtFixedRate("broken", 0ms, 10ms, [] { throw std::runtime_error("boom"); });
    scheduler.start();
    scheduler.awaitIdle();  // the run due at the start, before the clock moves on
    // Runs fall due at 0, 10 and 20, which makes the three reports expected below.
    clock.advance(10ms);
    clock.advance(10ms);
    scheduler.awaitIdle();
    scheduler.stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(failed, (std::vector<std::string>{"broken", "broken", "broken"}));
}

TEST(IntervalSchedulerTest, CancelOnceAndStopTwice) {
    ManualClock clock;
    IntervalScheduler scheduler(2, {}, clock);
    std::atomic<int> once{0}, cancelled{0};
    scheduler.scheduleOnce("once", 10ms, [&] { ++once; });
    const auto id = scheduler.scheduleAtFixedRate("gone", 30ms, 10ms, [&] { ++cancelled; });
    // Cancelled before the start, so the job must not run although the clock later passes its
    // first due time of 30 ms.
    scheduler.cancel(id);
    EXPECT_THROW(scheduler.scheduleAtFixedRate("zero", 0ms, 0ms, [] {}), std::invalid_argument);
    scheduler.start();
    clock.advance(120ms);
    scheduler.awaitIdle();
    scheduler.stop();
    scheduler.stop();
    EXPECT_EQ(once.load(), 1);
    EXPECT_EQ(cancelled.load(), 0);
    EXPECT_FALSE(scheduler.isRunning());
}

TEST(IntervalSchedulerTest, AJobAddedWhileRunningCountsItsDelayFromThen) {
    ManualClock clock;
    IntervalScheduler scheduler(1, {}, clock);
    scheduler.start();
    clock.advance(1000ms);
    std::atomic<int> runs{0};
    // The clock stands at 1000 when the job is added, so it is due at 1050: nothing at 1049, one
    // run at 1050.
    scheduler.scheduleOnce("late", 50ms, [&] { ++runs; });
    clock.advance(49ms);
    scheduler.awaitIdle();
    EXPECT_EQ(runs.load(), 0);
    clock.advance(1ms);
    scheduler.awaitIdle();
    EXPECT_EQ(runs.load(), 1);
    scheduler.stop();
}

}  // namespace
}  // namespace mervane::common::control
