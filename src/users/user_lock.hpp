#pragma once

// The lock that serialises the operations changing who is logged in (login, registration,
// logout, current-user details); one per composition (UsersComponents). Reentrant; a caller
// waits at most 10 s. The lock itself knows which thread holds it and how often, so a release
// by a thread without a hold does nothing.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace mervane::users {

class UserLock {
public:
    static constexpr std::chrono::seconds kTimeout{10};
    static constexpr const char* TIMEOUT_MESSAGE =
        "It was not possible to complete the operation due to a session timeout.";

    explicit UserLock(std::chrono::milliseconds timeout = kTimeout) : timeout_(timeout) {}

    // KAVROException with TIMEOUT_MESSAGE when the lock is not obtained in time.
    void obtainLock();
    // Releases one hold of the calling thread; does nothing when it holds none.
    void releaseLock() noexcept;
    bool isHeldByCurrentThread() const noexcept;

private:
    std::chrono::milliseconds timeout_;
    std::timed_mutex mutex_;
    // The holding thread (none: the default id). Only the holder writes its own id here, so a
    // thread reading its own id knows it holds the lock.
    std::atomic<std::thread::id> owner_{};
    // Holds of the owner; read and written by the owner only.
    int depth_ = 0;
};

// Holds the lock for a scope (released also when the scope ends by an error).
class UserLockGuard {
public:
    explicit UserLockGuard(UserLock& lock) : lock_(lock) { lock_.obtainLock(); }
    ~UserLockGuard() { release(); }
    UserLockGuard(const UserLockGuard&) = delete;
    UserLockGuard& operator=(const UserLockGuard&) = delete;
    void release() noexcept {
        if (held_) {
            held_ = false;
            lock_.releaseLock();
        }
    }

private:
    UserLock& lock_;
    bool held_ = true;
};

}  // namespace mervane::users
