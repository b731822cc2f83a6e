#pragma once

// The one source of the time: the wall time that records, log lines, error bodies, file names and
// validity checks carry, and the steady time the timers go by. The composition makes one
// (`SystemClock`) and hands it by reference to everything that reads the time, as it hands out
// its other services; a test hands a clock it sets and moves on itself instead
// (tests/testing/manual_clock.hpp), so that no test waits for time to pass. No other file under
// src/ reads the wall clock (tools/layering refuses it).
//
//   record.createTimestamp = clock.wallMillis();
//   IntervalScheduler scheduler(5, onFailure, clock);
//
// A timer asks now() and waits with waitUntil(); cron expressions are evaluated against wallNow().
// Deadlines and time-outs of a request, a connection or a transaction go by the steady clock
// directly: nothing they measure is kept or shown.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace mervane::common::control {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;
    using WallMillis = std::chrono::sys_time<std::chrono::milliseconds>;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    virtual WallTime wallNow() const = 0;
    // Waits on `wake` until `deadline` has come on this clock or `wake` is notified (spurious
    // returns included, as with a condition variable); `lock` holds the mutex of `wake` on entry
    // and on return.
    virtual void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                           TimePoint deadline) = 0;

    // The wall time in whole milliseconds, as the stored records keep it.
    WallMillis wallMillis() const {
        return std::chrono::time_point_cast<std::chrono::milliseconds>(wallNow());
    }
    // Milliseconds since the epoch, as the JSON bodies carry them.
    std::int64_t epochMillis() const { return wallMillis().time_since_epoch().count(); }
};

// The system's wall clock and its steady clock. It holds no state: each composition has its own.
class SystemClock final : public Clock {
public:
    TimePoint now() const override;
    WallTime wallNow() const override;
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) override;
};

}  // namespace mervane::common::control
