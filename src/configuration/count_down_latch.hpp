#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace mervane::configuration {

// Opens when counted down to zero. A waiter can be interrupted, which ends its wait at once.
class CountDownLatch {
public:
    enum class WaitResult { OPENED, TIMED_OUT, INTERRUPTED };

    explicit CountDownLatch(std::int64_t count) : count_(count < 0 ? 0 : count) {}

    void countDown() {
        std::lock_guard guard(mutex_);
        if (count_ > 0 && --count_ == 0) changed_.notify_all();
    }

    std::int64_t count() const {
        std::lock_guard guard(mutex_);
        return count_;
    }

    WaitResult await(std::chrono::milliseconds timeout) {
        std::unique_lock guard(mutex_);
        const bool done = changed_.wait_for(guard, timeout, [this] { return count_ == 0 || interrupted_; });
        if (count_ == 0) return WaitResult::OPENED;
        if (interrupted_) return WaitResult::INTERRUPTED;
        return done ? WaitResult::OPENED : WaitResult::TIMED_OUT;
    }

    void interrupt() {
        std::lock_guard guard(mutex_);
        interrupted_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t count_;
    bool interrupted_ = false;
};

}  // namespace mervane::configuration
