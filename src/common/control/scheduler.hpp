#pragma once

// The job scheduler: interval jobs with a first-run delay and a fixed rate, run on a small pool
// of worker threads.
//
//   IntervalScheduler scheduler(5, onFailure, clock);
//   scheduler.scheduleAtFixedRate("runLogsIntegrity", std::chrono::hours(1), parseInterval("1h"),
//                                 [&] { repository.logsIntegrity(); });
//   scheduler.start();
//   ...
//   scheduler.stop();   // at shutdown
//
// A run starts on time even when the job's previous run has not finished (runs may overlap, on
// different workers); a job that must not overlap serialises itself. A run that throws is
// reported to the failure handler and the job keeps its schedule. Delays count from start().
// Time comes from the clock given at construction: the composition's, or a test's own.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/control/clock.hpp"

namespace mervane::common::control {

// "100s", "24h", "1h", "90m", "500ms" or "2d"; a bare number counts milliseconds. Throws
// std::invalid_argument for anything else, a negative or an overflowing value.
std::chrono::milliseconds parseInterval(std::string_view text);

class IntervalScheduler {
public:
    using Job = std::function<void()>;
    using FailureHandler = std::function<void(const std::string& jobName, const std::exception_ptr& failure)>;

    IntervalScheduler(std::size_t poolSize, FailureHandler onFailure, Clock& clock);
    // Stops (waiting for the runs in progress).
    ~IntervalScheduler();
    IntervalScheduler(const IntervalScheduler&) = delete;
    IntervalScheduler& operator=(const IntervalScheduler&) = delete;

    // Adds a job: first run `firstDelay` after start() (or after now when already started), then
    // every `period`. A period of zero or less is refused (std::invalid_argument). Returns the
    // job's id.
    std::uint64_t scheduleAtFixedRate(std::string name, std::chrono::milliseconds firstDelay,
                                      std::chrono::milliseconds period, Job job);
    // One run after the delay.
    std::uint64_t scheduleOnce(std::string name, std::chrono::milliseconds delay, Job job);
    // No further runs of the job; a run in progress finishes.
    void cancel(std::uint64_t id);

    void start();
    // No new runs; waits for the runs in progress, then ends the threads. Harmless twice.
    void stop();
    bool isRunning() const;

    std::size_t poolSize() const noexcept { return poolSize_; }
    Clock& clock() const noexcept { return clock_; }
    // Runs begun so far (for tests and diagnostics).
    std::uint64_t runsStarted(std::uint64_t id) const;
    // Waits until every run due by the clock's present time has been started and no run is queued
    // or in progress: after a test has moved its clock on, the runs that came due are done.
    void awaitIdle() const;

private:
    struct Entry {
        std::string name;
        Job job;
        std::chrono::milliseconds firstDelay{0};
        std::chrono::milliseconds period{0};  // zero: once
        Clock::TimePoint next{};
        std::uint64_t runs = 0;
    };

    std::uint64_t add(std::string name, std::chrono::milliseconds firstDelay,
                      std::chrono::milliseconds period, Job job);
    void timerLoop();
    void workerLoop();
    void runJob(const std::string& name, const Job& job);

    const std::size_t poolSize_;
    FailureHandler onFailure_;
    Clock& clock_;

    mutable std::mutex mutex_;
    std::condition_variable timerWake_;
    std::condition_variable workAvailable_;
    mutable std::condition_variable idle_;
    std::map<std::uint64_t, Entry> entries_;
    std::deque<std::pair<std::string, Job>> queue_;
    std::uint64_t nextId_ = 1;
    // Before this clock time nothing comes due that the timer has not queued; the smallest time
    // point while the timer is busy or has yet to see a change of the jobs.
    Clock::TimePoint timerIdleUntil_ = Clock::TimePoint::min();
    std::size_t running_ = 0;
    bool started_ = false;
    bool stopping_ = false;
    std::thread timer_;
    std::vector<std::thread> workers_;
};

}  // namespace mervane::common::control
