#include "users/user_lock.hpp"

#include <map>
#include <thread>

#include "common/control/kavro_exception.hpp"

namespace mervane::users {

namespace {
// Holds per lock and thread, so that a release without a hold does nothing.
thread_local std::map<const UserLock*, int> holds;
}  // namespace

void UserLock::obtainLock() {
    if (!mutex_.try_lock_for(timeout_)) {
        throw common::control::KAVROException(std::string(TIMEOUT_MESSAGE));
    }
    ++holds[this];
}

void UserLock::releaseLock() noexcept {
    auto it = holds.find(this);
    if (it == holds.end() || it->second <= 0) return;
    if (--it->second == 0) holds.erase(it);
    mutex_.unlock();
}

bool UserLock::isHeldByCurrentThread() const noexcept {
    auto it = holds.find(this);
    return it != holds.end() && it->second > 0;
}

}  // namespace mervane::users
