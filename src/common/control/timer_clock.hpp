#pragma once

// The time the job timers go by. The server runs them on the steady clock; a test hands them a
// clock it moves on itself (tests/testing/manual_clock.hpp), so that no test waits for time to
// pass.
//
//   IntervalScheduler scheduler(5, onFailure, clock);
//
// A timer asks now() and waits with waitUntil(); the wall time of wallNow() is what cron
// expressions are evaluated against.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mervane::common::control {

class TimerClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~TimerClock() = default;

    virtual TimePoint now() const = 0;
    virtual WallTime wallNow() const = 0;
    // Waits on `wake` until `deadline` has come on this clock or `wake` is notified (spurious
    // returns included, as with a condition variable); `lock` holds the mutex of `wake` on entry
    // and on return.
    virtual void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                           TimePoint deadline) = 0;
};

// The steady clock and the system wall clock; it holds no state, so one serves every timer.
TimerClock& steadyClock();

}  // namespace mervane::common::control
