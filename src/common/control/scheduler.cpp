/*
 * Runs timed jobs with one timer thread and a pool of workers that share the job table, the queue
 * and the counters under one mutex. timerLoop queues the runs that are due and waits for the next
 * due time; each workerLoop takes a run from the queue and executes it outside the lock. Jobs may
 * be added before or after start(). stop() is final: once stopping_ is set, start() does nothing.
 */
#include "common/control/scheduler.hpp"

#include <limits>
#include <stdexcept>

#include "common/control/decimal.hpp"

namespace mervane::common::control {

std::chrono::milliseconds parseInterval(std::string_view text) {
    // The largest count of days whose milliseconds still fit in 64 bits, 106751991167. It bounds
    // the number for every unit, so no conversion below can overflow.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000 / 86400;
    const std::string_view digits = decimal::leadingDigits(text);
    if (digits.empty()) throw std::invalid_argument("Not an interval: " + std::string(text));
    const auto number = decimal::parseDigits<std::int64_t>(digits);
    if (!number || *number > limit) throw std::invalid_argument("Interval too large: " + std::string(text));
    const std::int64_t value = *number;
    // Whatever follows the digits must be exactly a known unit: "90m" splits into 90 and "m" and
    // gives 5400000 ms.
    const std::string_view unit = text.substr(digits.size());
    if (unit.empty() || unit == "ms") return std::chrono::milliseconds(value);
    if (unit == "s") return std::chrono::seconds(value);
    if (unit == "m") return std::chrono::minutes(value);
    if (unit == "h") return std::chrono::hours(value);
    if (unit == "d") return std::chrono::hours(24 * value);
    throw std::invalid_argument("Not an interval: " + std::string(text));
}

// A pool of zero is raised to one, as queued runs would otherwise find no worker.
IntervalScheduler::IntervalScheduler(std::size_t poolSize, FailureHandler onFailure, Clock& clock)
    : poolSize_(poolSize == 0 ? 1 : poolSize), onFailure_(std::move(onFailure)), clock_(clock) {}

IntervalScheduler::~IntervalScheduler() { stop(); }

std::uint64_t IntervalScheduler::scheduleAtFixedRate(std::string name, std::chrono::milliseconds firstDelay,
                                                     std::chrono::milliseconds period, Job job) {
    if (period <= std::chrono::milliseconds::zero()) {
        throw std::invalid_argument("The period of job " + name + " must be positive");
    }
    return add(std::move(name), firstDelay, period, std::move(job));
}

std::uint64_t IntervalScheduler::scheduleOnce(std::string name, std::chrono::milliseconds delay, Job job) {
    // A zero period marks a single run; scheduleAtFixedRate refuses zero, so the two kinds cannot
    // be confused.
    return add(std::move(name), delay, std::chrono::milliseconds::zero(), std::move(job));
}

std::uint64_t IntervalScheduler::add(std::string name, std::chrono::milliseconds firstDelay,
                                     std::chrono::milliseconds period, Job job) {
    if (!job) throw std::invalid_argument("Job " + name + " has nothing to run");
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    // A negative first delay is treated as zero.
    Entry entry{std::move(name),
                std::move(job),
                std::max(firstDelay, std::chrono::milliseconds::zero()),
                period,
                {},
                0};
    // Before start() the due time stays unset, and start() fills it in for the entries present by
    // then.
    if (started_) entry.next = clock_.now() + entry.firstDelay;
    entries_.emplace(id, std::move(entry));
    // Resetting the mark makes awaitIdle hold on until the timer has looked at the new job; the
    // notification ends the timer's present wait.
    timerIdleUntil_ = Clock::TimePoint::min();
    timerWake_.notify_all();
    return id;
}

void IntervalScheduler::cancel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
}

void IntervalScheduler::start() {
    std::lock_guard lock(mutex_);
    if (started_ || stopping_) return;
    started_ = true;
    timerIdleUntil_ = Clock::TimePoint::min();
    const auto now = clock_.now();
    // One reading of the clock serves all jobs, so equal delays come due together.
    for (auto& [id, entry] : entries_) entry.next = now + entry.firstDelay;
    for (std::size_t i = 0; i < poolSize_; ++i) workers_.emplace_back([this] { workerLoop(); });
    timer_ = std::thread([this] { timerLoop(); });
}

// Drops queued runs that have not begun and waits for those in progress. A job must not call this,
// since it would join the worker thread it is running on.
void IntervalScheduler::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        queue_.clear();
    }
    // The lock is released before the joins, because the threads need the mutex to see stopping_
    // and leave.
    timerWake_.notify_all();
    workAvailable_.notify_all();
    idle_.notify_all();
    if (timer_.joinable()) timer_.join();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    workers_.clear();
}

bool IntervalScheduler::isRunning() const {
    std::lock_guard lock(mutex_);
    return started_ && !stopping_;
}

std::uint64_t IntervalScheduler::runsStarted(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    // A cancelled or unknown id counts as zero runs.
    return it == entries_.end() ? 0 : it->second.runs;
}

void IntervalScheduler::awaitIdle() const {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] {
        // Without an active timer nothing more comes due, so only the runs in progress matter.
        if (stopping_ || !started_) return running_ == 0;
        // The time test fails while the mark is at its minimum or the clock has reached the next
        // due time, so runs the timer has yet to queue are waited for too.
        return clock_.now() < timerIdleUntil_ && queue_.empty() && running_ == 0;
    });
}

void IntervalScheduler::timerLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = clock_.now();
        // With no jobs this stays at the maximum, and only a notification is expected to end the
        // wait.
        auto wakeAt = Clock::TimePoint::max();
        std::vector<std::uint64_t> finished;
        for (auto& [id, entry] : entries_) {
            if (entry.next <= now) {
                // The queue holds copies of the name and the job, so workers never reach into
                // entries_ and an entry can be erased meanwhile.
                queue_.emplace_back(entry.name, entry.job);
                ++entry.runs;
                if (entry.period.count() == 0) {
                    finished.push_back(id);
                    // Skips the wake-up calculation: the entry's due time is still in the past and
                    // would wake the timer at once.
                    continue;
                }
                // Fixed rate: the next run is due one period after the planned time of this one;
                // runs missed while the process stood still are not made up in a burst.
                entry.next += entry.period;
                // With a period of 10, a run planned for 100 and seen at 135 would next be due at
                // 110; it is moved to 145 instead.
                if (entry.next <= now) entry.next = now + entry.period;
            }
            if (entry.next < wakeAt) wakeAt = entry.next;
        }
        for (auto id : finished) {
            // A once-job stays visible for runsStarted until cancelled; it is simply not rescheduled.
            entries_.at(id).next = Clock::TimePoint::max();
        }
        if (!queue_.empty()) workAvailable_.notify_all();
        // Nothing else comes due before wakeAt.
        timerIdleUntil_ = wakeAt;
        idle_.notify_all();
        clock_.waitUntil(timerWake_, lock, wakeAt);
        timerIdleUntil_ = Clock::TimePoint::min();
    }
}

void IntervalScheduler::workerLoop() {
    for (;;) {
        std::pair<std::string, Job> task;
        {
            std::unique_lock lock(mutex_);
            workAvailable_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Checked before the queue is touched, so stopping takes precedence over waiting work.
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
            // Raised under the same lock that empties the queue; otherwise awaitIdle could see no
            // work while a run is in hand.
            ++running_;
        }
        // The mutex is free here, so runs can overlap and a job can itself schedule or cancel
        // jobs.
        runJob(task.first, task.second);
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        idle_.notify_all();
    }
}

// Nothing may escape from here: an exception leaving a thread ends the process, and the caller
// still has to lower running_.
void IntervalScheduler::runJob(const std::string& name, const Job& job) {
    try {
        job();
    } catch (...) {
        if (onFailure_) {
            try {
                onFailure_(name, std::current_exception());
            } catch (...) {
                // A failing report must not end the worker.
            }
        }
    }
}

}  // namespace mervane::common::control
