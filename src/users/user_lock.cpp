/*
 * Implements a reentrant lock with a time limit on top of a timed mutex, which itself must not be
 * locked twice by one thread.
 */
#include "users/user_lock.hpp"

#include "common/control/kavro_exception.hpp"

namespace mervane::users {

void UserLock::obtainLock() {
    const auto self = std::this_thread::get_id();
    if (owner_.load() == self) {
        ++depth_;
        return;
    }
    if (!mutex_.try_lock_for(timeout_)) {
        throw common::control::KAVROException(std::string(TIMEOUT_MESSAGE));
    }
    owner_.store(self);
    depth_ = 1;
}

void UserLock::releaseLock() noexcept {
    if (owner_.load() != std::this_thread::get_id()) return;
    if (--depth_ > 0) return;
    // Cleared before the unlock; afterwards it could overwrite the id of the next holder.
    owner_.store(std::thread::id());
    mutex_.unlock();
}

bool UserLock::isHeldByCurrentThread() const noexcept { return owner_.load() == std::this_thread::get_id(); }

}  // namespace mervane::users
