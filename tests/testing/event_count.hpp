#pragma once

// A count that other threads raise and a test waits on, instead of sleeping until it changes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mervane::testing {

class EventCount {
public:
    void add(int amount = 1) {
        {
            std::lock_guard guard(mutex_);
            value_ += amount;
        }
        changed_.notify_all();
    }
    int value() const {
        std::lock_guard guard(mutex_);
        return value_;
    }
    // Whether the count reaches `count` within `limit`; a test failure when it does not.
    bool awaitAtLeast(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock guard(mutex_);
        const bool reached = changed_.wait_for(guard, limit, [&] { return value_ >= count; });
        EXPECT_TRUE(reached) << "count " << value_ << " never reached " << count;
        return reached;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int value_ = 0;
};

}  // namespace mervane::testing
