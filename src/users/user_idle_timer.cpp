/*
 * Runs the idle check on a thread of its own and moves the logout deadline when users act. A login
 * sets the mark and the deadline, a request moves the deadline, and the loop compares it with the
 * wall clock after each wait. Mutex and condition variable serve starting, waiting and stopping;
 * mark and deadline are atomics outside them.
 */
#include "users/user_idle_timer.hpp"

#include <stdexcept>

#include "common/control/decimal.hpp"
#include "common/control/event_bus.hpp"

namespace mervane::users {

namespace {

std::int64_t millisOf(common::control::Clock::WallTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

void UserIdleTimerTask::run() {
    if (!timer_.isLoggedIn()) return;
    if (timer_.nowMillis() < expirationTimestamp_.load()) return;
    // The deadline stays passed, so the logout follows at the first check after the work ends.
    if (timer_.isUpdateRunning()) return;
    // Neither mark nor deadline changes here, so the event is repeated at each later check until a
    // logout clears the mark or the deadline moves.
    timer_.publishIdleEvent();
}

void UserIdleTimerTask::reset() {
    if (!timer_.isLoggedIn()) {
        expirationTimestamp_.store(NO_DEADLINE);
        return;
    }
    const std::int64_t now = timer_.nowMillis();
    // With now at 1000000 and a timeout of 600000 the deadline is 1600000.
    std::int64_t deadline = 0;
    // A timeout too large to add is a deadline that never comes, still an armed one.
    if (__builtin_add_overflow(now, timeout_, &deadline) || deadline == NO_DEADLINE)
        deadline = NO_DEADLINE - 1;
    expirationTimestamp_.store(deadline);
}

UserIdleTimer::UserIdleTimer(std::string logoffNoUserAction, common::control::EventBus* bus,
                             common::control::Clock& clock, IdleTimerPeers peers, IdleTimerOptions options)
    : logoffNoUserAction_(std::move(logoffNoUserAction)),
      timeout_(common::control::decimal::parse<std::int64_t>(logoffNoUserAction_)),
      bus_(bus),
      peers_(std::move(peers)),
      checkPeriod_(options.checkPeriod),
      clock_(clock),
      task_(*this, timeout_.value_or(0)) {}

UserIdleTimer::~UserIdleTimer() { cleanUp(); }

// The constructor keeps an unparsable setting as an empty timeout; the error surfaces here. A
// second call, or one after cleanUp, starts nothing.
void UserIdleTimer::setup() {
    if (!timeout_) {
        throw std::invalid_argument("For input string: \"" + logoffNoUserAction_ + "\"");
    }
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] { loop(); });
}

void UserIdleTimer::cleanUp() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the loop cannot miss it between testing the flag and
        // starting to wait.
        stopping_ = true;
    }
    wake_.notify_all();
    // A thread cannot join itself, so a call from the timer thread just leaves the flag for the
    // loop to see.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void UserIdleTimer::loop() {
    std::unique_lock lock(mutex_);
    auto next = clock_.now() + checkPeriod_;
    while (!stopping_) {
        clock_.waitUntil(wake_, lock, next);
        if (stopping_) break;
        // The wait may end early, for example by a spurious wake-up; then it resumes towards the
        // same time.
        if (clock_.now() < next) continue;
        // The check runs unlocked, so cleanUp can set the flag meanwhile instead of blocking on
        // the mutex.
        lock.unlock();
        try {
            task_.run();
        } catch (...) {
            if (peers_.reportFailure) peers_.reportFailure(std::current_exception());
        }
        lock.lock();
        // Counted from the end of the check: with a period of 10 s, a check that takes 3 s puts
        // the next one 13 s after its start.
        next = clock_.now() + checkPeriod_;
    }
}

void UserIdleTimer::reset() {
    task_.reset();
    if (peers_.timerResetEvent) peers_.timerResetEvent();
}

bool UserIdleTimer::isUpdateRunning() const {
    return (peers_.updateRunning && peers_.updateRunning()) ||
           (peers_.importRunning && peers_.importRunning());
}

std::int64_t UserIdleTimer::nowMillis() const { return millisOf(clock_.wallNow()); }

void UserIdleTimer::publishIdleEvent() {
    if (bus_) bus_->publish<std::string>(IDLE_EVENT, std::string(IDLE_EVENT));
}

void UserInteraction::resetTimerOnUserInteraction() {
    if (timer_.isLoggedIn()) timer_.reset();
}

void UserInteraction::armIdleLogout() {
    // The mark comes first: a reset without it would store NO_DEADLINE.
    timer_.setLoggedIn(true);
    timer_.task().reset();
    timer_.reset();
}

}  // namespace mervane::users
