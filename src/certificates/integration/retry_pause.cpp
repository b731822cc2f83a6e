#include "certificates/integration/retry_pause.hpp"

namespace mervane::certificates::integration {

void RetryPause::sleep(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, delay, [this] { return interrupted_; })) throw RetryInterrupted();
}

void RetryPause::interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    wake_.notify_all();
}

}  // namespace mervane::certificates::integration
