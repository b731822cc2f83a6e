#include "common/control/timer_clock.hpp"

namespace mervane::common::control {

namespace {

class SteadyClock final : public TimerClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) override {
        // The largest time point stands for "no deadline"; converting it for the wait overflows.
        if (deadline == TimePoint::max()) {
            wake.wait(lock);
        } else {
            wake.wait_until(lock, deadline);
        }
    }
};

}  // namespace

TimerClock& steadyClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace mervane::common::control
