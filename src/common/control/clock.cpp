#include "common/control/clock.hpp"

namespace mervane::common::control {

Clock::TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

Clock::WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

void SystemClock::waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                            TimePoint deadline) {
    // The largest time point stands for "no deadline"; converting it for the wait overflows.
    if (deadline == TimePoint::max()) {
        wake.wait(lock);
    } else {
        wake.wait_until(lock, deadline);
    }
}

}  // namespace mervane::common::control
