#pragma once

// The back-off wait of a certificate update between two attempts to reach the backend. It
// blocks the update's thread; the shutdown ends every wait at once, so a stopping server never
// waits out a delay of minutes.
//
//   RetryPause pause;
//   pause.sleep(std::chrono::seconds(20));   // RetryInterrupted when ended early
//   pause.interrupt();                       // at shutdown, from any thread; later waits end at once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace mervane::certificates::integration {

class RetryInterrupted : public std::runtime_error {
public:
    RetryInterrupted() : std::runtime_error("sleep interrupted") {}
};

class RetryPause {
public:
    virtual ~RetryPause() = default;

    // Waits the delay; RetryInterrupted when the wait was ended before.
    virtual void sleep(std::chrono::milliseconds delay);
    void interrupt();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool interrupted_ = false;
};

}  // namespace mervane::certificates::integration
