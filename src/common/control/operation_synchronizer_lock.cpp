#include "common/control/operation_synchronizer_lock.hpp"

namespace mervane::common::control {

void OperationSynchronizer::acquire(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [this] { return free_; })) {
        throw StoreModificationNotAllowed(std::string(INTERRUPTED_MESSAGE));
    }
    free_ = false;
}

void OperationSynchronizer::release() {
    {
        std::lock_guard lock(mutex_);
        free_ = true;
    }
    changed_.notify_one();
}

bool OperationSynchronizer::available() {
    std::lock_guard lock(mutex_);
    return free_;
}

}  // namespace mervane::common::control
