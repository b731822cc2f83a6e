#pragma once

// The idle logout: a local user who sends no request for LOGOFF_NO_USER_ACTION milliseconds is
// logged out, so that the store whose keys the session holds does not stay open. Only a
// successful local login (or the registration after a single-sign-on login) arms it; requests
// move the deadline; a thread of its own checks it at a fixed delay after each check and, when
// it has passed and neither a certificate update nor an import is in progress, publishes
// "idleEvent" on the event bus, whose consumer (the user service) logs the user out.
//
//   UserIdleTimer timer(configurator.readProperty("LOGOFF_NO_USER_ACTION"), &bus, clock, peers);
//   UserInteraction interaction(timer);
//   timer.setup();                                  // after the start-up configuration check
//   interaction.resetTimerOnUserInteraction();      // at the start of a REST request
//
// `loggedIn` and the deadline are single atomic values, read by the timer thread and written by
// request threads without a lock; the timer thread never takes the user lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/control/clock.hpp"

namespace mervane::common::control {
class EventBus;
}

namespace mervane::users {

// What the idle timer asks of the rest of the system; each may stay empty (false, nothing).
struct IdleTimerPeers {
    // The certificate update's status is RUNNING or PAUSED.
    std::function<bool()> updateRunning;
    // An import holds the import lock.
    std::function<bool()> importRunning;
    // Pushes the current user's details to "/topic/sessionTimerReset"; its errors reach the
    // caller of reset().
    std::function<void()> timerResetEvent;
    // A check that failed (the thread goes on with the next one).
    std::function<void(const std::exception_ptr&)> reportFailure;
};

struct IdleTimerOptions {
    // The fixed delay between the end of one check and the start of the next.
    std::chrono::milliseconds checkPeriod{10000};
};

class UserIdleTimer;

// The periodic check and the logout deadline.
class UserIdleTimerTask {
public:
    // The deadline that stands for none.
    static constexpr std::int64_t NO_DEADLINE = std::numeric_limits<std::int64_t>::max();

    UserIdleTimerTask(UserIdleTimer& timer, std::int64_t timeout) : timer_(timer), timeout_(timeout) {}

    // Publishes "idleEvent" when armed, due and nothing is in progress.
    void run();
    // The deadline: now + timeout while armed, else none.
    void reset();

    // Milliseconds since the epoch (wall clock), NO_DEADLINE for none.
    std::int64_t getExpirationTimestamp() const noexcept { return expirationTimestamp_.load(); }
    std::int64_t getTimeout() const noexcept { return timeout_; }

private:
    UserIdleTimer& timer_;
    std::int64_t timeout_;
    std::atomic<std::int64_t> expirationTimestamp_{NO_DEADLINE};
};

class UserIdleTimer {
public:
    static constexpr const char* IDLE_EVENT = "idleEvent";

    // `logoffNoUserAction`: the setting's text, read once here; a text that is not a decimal
    // integer makes setup() fail. `bus` may be null (nothing is published then). The checks and
    // the deadline go by `clock`.
    UserIdleTimer(std::string logoffNoUserAction, common::control::EventBus* bus,
                  common::control::Clock& clock, IdleTimerPeers peers = {}, IdleTimerOptions options = {});
    // Stops the thread (cleanUp).
    ~UserIdleTimer();
    UserIdleTimer(const UserIdleTimer&) = delete;
    UserIdleTimer& operator=(const UserIdleTimer&) = delete;

    // Starts the checks: the first one a check period from now. Once; std::invalid_argument
    // when the setting is not a decimal integer.
    void setup();
    // Stops the thread; idempotent.
    void cleanUp();

    void setLoggedIn(bool loggedIn) noexcept { loggedIn_.store(loggedIn); }
    bool isLoggedIn() const noexcept { return loggedIn_.load(); }
    // Moves the deadline, then tells the browser.
    void reset();
    UserIdleTimerTask& task() noexcept { return task_; }
    std::int64_t getExpirationTimestamp() const noexcept { return task_.getExpirationTimestamp(); }
    // An update RUNNING or PAUSED, or an import holding the import lock.
    bool isUpdateRunning() const;
    // The wall clock of the deadline, in milliseconds since the epoch.
    std::int64_t nowMillis() const;

private:
    friend class UserIdleTimerTask;
    void publishIdleEvent();
    void loop();

    std::string logoffNoUserAction_;
    std::optional<std::int64_t> timeout_;
    common::control::EventBus* bus_;
    IdleTimerPeers peers_;
    std::chrono::milliseconds checkPeriod_;
    common::control::Clock& clock_;
    std::atomic<bool> loggedIn_{false};
    UserIdleTimerTask task_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// The interface through which a successful login arms the idle logout.
class IdleLogoutArming {
public:
    virtual ~IdleLogoutArming() = default;
    // Sets the login mark, moves the deadline and tells the browser.
    virtual void armIdleLogout() = 0;
};

// The REST resources' hook: a request while the idle logout is armed moves its deadline.
class UserInteraction : public IdleLogoutArming {
public:
    explicit UserInteraction(UserIdleTimer& timer) : timer_(timer) {}

    void resetTimerOnUserInteraction();
    void armIdleLogout() override;

private:
    UserIdleTimer& timer_;
};

}  // namespace mervane::users
