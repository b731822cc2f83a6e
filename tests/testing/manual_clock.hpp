#pragma once

// A clock that stands still until the test moves it on, so that no test waits for time to pass:
// the server's one clock (common/control/clock.hpp) as a test hands it to what it tests.
//
//   testing::ManualClock clock;
//   common::control::IntervalScheduler scheduler(2, {}, clock);
//   scheduler.scheduleAtFixedRate("tick", 150ms, 50ms, job);
//   scheduler.start();
//   clock.advance(150ms);    // the timer has acted on the new time when this returns
//   scheduler.awaitIdle();   // and the runs that came due have finished
//
// A timer that runs its job on its own thread (the backup timer) has run it when advance()
// returns. Wall time starts at `wallStart` and moves with the clock; setWallTime() sets it
// without moving the steady time, as a corrected system clock does.
//
//   testing::ManualClock clock(testing::localTime(2027, 3, 1, 12));
//   certificates::entity::EntityEnvironment environment(clock);
//   certificate.checkValidity(environment);   // as at noon of the first of March 2027
//   clock.setWallTime(expiry);                // and as at the certificate's end

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "common/control/clock.hpp"

namespace mervane::testing {

class ManualClock final : public common::control::Clock {
public:
    // 2026-12-21 10:00:00 UTC, a Monday.
    static constexpr WallTime kDefaultWallStart = WallTime(std::chrono::seconds(1797847200));

    explicit ManualClock(WallTime wallStart = kDefaultWallStart) : wallStart_(wallStart) {}

    TimePoint now() const override {
        std::lock_guard guard(mutex_);
        return now_;
    }
    WallTime wallNow() const override {
        std::lock_guard guard(mutex_);
        return wallStart_ + std::chrono::duration_cast<WallTime::duration>(now_ - TimePoint());
    }

    // The wall time from now on is `at`, moving with the clock again; the steady time stays.
    // No timer is woken: a timer goes by the steady time.
    void setWallTime(WallTime at) {
        std::lock_guard guard(mutex_);
        wallStart_ = at - std::chrono::duration_cast<WallTime::duration>(now_ - TimePoint());
    }

    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) override {
        Waiter self{std::this_thread::get_id(), &wake, lock.mutex(), 0};
        {
            std::lock_guard guard(mutex_);
            if (now_ >= deadline) return;
            self.generation = generation_;
            waiters_.push_back(&self);
        }
        changed_.notify_all();
        wake.wait(lock);
        // advance() may be about to notify this waiter and needs its mutex for that.
        lock.unlock();
        {
            std::unique_lock guard(mutex_);
            changed_.wait(guard, [this] { return !notifying_; });
            waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
        }
        changed_.notify_all();
        lock.lock();
    }

    // Moves the clock on and wakes every timer waiting on it; returns once each of them has acted
    // on the new time and waits again. A timer must not be stopped while this runs.
    void advance(std::chrono::milliseconds by) {
        std::vector<Waiter*> woken;
        std::vector<std::thread::id> timers;
        std::uint64_t generation = 0;
        {
            std::lock_guard guard(mutex_);
            now_ += by;
            generation = ++generation_;
            notifying_ = true;
            woken = waiters_;
            for (const Waiter* waiter : waiters_) timers.push_back(waiter->thread);
        }
        for (Waiter* waiter : woken) {
            std::lock_guard guard(*waiter->mutex);
            waiter->wake->notify_all();
        }
        std::unique_lock guard(mutex_);
        notifying_ = false;
        changed_.notify_all();
        changed_.wait(guard, [&] {
            return std::all_of(timers.begin(), timers.end(), [&](std::thread::id timer) {
                return std::any_of(waiters_.begin(), waiters_.end(), [&](const Waiter* waiter) {
                    return waiter->thread == timer && waiter->generation >= generation;
                });
            });
        });
    }

    // Returns once `timers` timers wait on this clock, for a timer just started.
    void awaitTimers(std::size_t timers) {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return waiters_.size() >= timers; });
    }

private:
    struct Waiter {
        std::thread::id thread;
        std::condition_variable* wake;
        std::mutex* mutex;
        std::uint64_t generation;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    TimePoint now_{};
    WallTime wallStart_;
    std::uint64_t generation_ = 0;
    bool notifying_ = false;
    std::vector<Waiter*> waiters_;
};

// The wall time of a date and time of the local zone, as a test sets a clock to it.
inline common::control::Clock::WallTime localTime(int year, int month, int day, int hour = 0, int minute = 0,
                                                  int second = 0) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace mervane::testing
