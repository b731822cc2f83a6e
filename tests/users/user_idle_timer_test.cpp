// The idle timer on a manual clock: when a check publishes "idleEvent", how the deadline moves,
// the fixed delay between checks, and a clean stop.

#include "users/user_idle_timer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "common/control/event_bus.hpp"
#include "testing/manual_clock.hpp"

namespace mervane::users {
namespace {

using namespace std::chrono_literals;

class IdleTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        subscription = bus.consumer<std::string>(UserIdleTimer::IDLE_EVENT, [this](const std::string& body) {
            EXPECT_EQ(body, "idleEvent");
            ++published;
        });
    }

    // A timer over the bus with the given setting, its checks every second.
    std::unique_ptr<UserIdleTimer> make(const std::string& setting = "1000") {
        IdleTimerPeers peers;
        peers.updateRunning = [this] { return updateRunning.load(); };
        peers.importRunning = [this] { return importRunning.load(); };
        peers.timerResetEvent = [this] { ++resetPushes; };
        return std::make_unique<UserIdleTimer>(setting, &bus, clock, peers, IdleTimerOptions{1000ms});
    }

    // Publications after the bus has delivered what was handed in.
    int delivered() {
        bus.drain();
        return published.load();
    }

    testing::ManualClock clock;
    common::control::EventBus bus;
    common::control::EventBus::Subscription subscription;
    std::atomic<int> published{0};
    std::atomic<int> resetPushes{0};
    std::atomic<bool> updateRunning{false};
    std::atomic<bool> importRunning{false};
};

// One check of the task in each state it can meet.
struct CheckCase {
    const char* name;
    bool loggedIn;
    std::chrono::milliseconds elapsed;  // since the deadline was set (timeout 1000 ms)
    bool updateRunning;
    bool importRunning;
    bool publishes;
};

class IdleCheck : public IdleTimerTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(IdleCheck, PublishesOnlyWhenArmedDueAndIdle) {
    const CheckCase& c = GetParam();
    auto timer = make();
    timer->setLoggedIn(true);
    timer->task().reset();
    timer->setLoggedIn(c.loggedIn);
    updateRunning = c.updateRunning;
    importRunning = c.importRunning;
    clock.advance(c.elapsed);
    timer->task().run();
    EXPECT_EQ(delivered(), c.publishes ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(States, IdleCheck,
                         ::testing::Values(CheckCase{"NotArmed", false, 5000ms, false, false, false},
                                           CheckCase{"NotDue", true, 999ms, false, false, false},
                                           // The deadline itself counts as passed.
                                           CheckCase{"AtTheDeadline", true, 1000ms, false, false, true},
                                           CheckCase{"Due", true, 5000ms, false, false, true},
                                           CheckCase{"DueDuringAnUpdate", true, 5000ms, true, false, false},
                                           CheckCase{"DueDuringAnImport", true, 5000ms, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IdleTimerTest, DeadlineMovesWhileArmedAndIsNoneOtherwise) {
    auto timer = make("3600000");
    timer->task().reset();
    EXPECT_EQ(timer->getExpirationTimestamp(), UserIdleTimerTask::NO_DEADLINE) << "not armed";
    EXPECT_EQ(UserIdleTimerTask::NO_DEADLINE, std::numeric_limits<std::int64_t>::max());

    timer->setLoggedIn(true);
    timer->reset();
    EXPECT_EQ(timer->getExpirationTimestamp(), timer->nowMillis() + 3600000);
    EXPECT_EQ(resetPushes.load(), 1) << "a reset tells the browser";

    clock.advance(3590000ms);
    timer->task().reset();
    EXPECT_EQ(timer->getExpirationTimestamp(), timer->nowMillis() + 3600000) << "moved by the request";
    EXPECT_EQ(resetPushes.load(), 1) << "the task's own reset pushes nothing";

    timer->setLoggedIn(false);
    timer->task().reset();
    EXPECT_EQ(timer->getExpirationTimestamp(), UserIdleTimerTask::NO_DEADLINE);
}

TEST_F(IdleTimerTest, ATimeoutTooLargeToAddIsADeadlineThatNeverComes) {
    auto timer = make("9223372036854775807");
    timer->setLoggedIn(true);
    timer->task().reset();
    EXPECT_EQ(timer->getExpirationTimestamp(), UserIdleTimerTask::NO_DEADLINE - 1);
    timer->task().run();
    EXPECT_EQ(delivered(), 0);
}

TEST_F(IdleTimerTest, ChecksAtAFixedDelayOnItsOwnThreadAndStopsCleanly) {
    auto timer = make("1000");
    timer->setup();
    clock.awaitTimers(1);
    timer->setLoggedIn(true);
    timer->task().reset();

    clock.advance(999ms);
    EXPECT_EQ(delivered(), 0) << "the first check comes a period after setup";
    clock.advance(1ms);
    EXPECT_EQ(delivered(), 1) << "due at the first check";
    clock.advance(999ms);
    EXPECT_EQ(delivered(), 1) << "the next check a full period after the end of the last";
    clock.advance(1ms);
    EXPECT_EQ(delivered(), 2) << "still due: published again while nobody logs out";

    updateRunning = true;
    clock.advance(1000ms);
    EXPECT_EQ(delivered(), 2) << "waits while the update runs";
    updateRunning = false;
    clock.advance(1000ms);
    EXPECT_EQ(delivered(), 3) << "at the first check after the update";

    timer->cleanUp();
    timer->cleanUp();
    timer.reset();
}

TEST_F(IdleTimerTest, ASettingThatIsNotADecimalIntegerStopsTheSetup) {
    for (const char* bad : {"", "abc", "10s", "1.5", "++1", "-", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        auto timer = make(bad);
        EXPECT_THROW(timer->setup(), std::invalid_argument);
    }
    for (const char* good : {"0", "+5", "-5", "3600000"}) {
        SCOPED_TRACE(good);
        auto timer = make(good);
        EXPECT_NO_THROW(timer->setup());
    }
}

TEST_F(IdleTimerTest, UserInteractionMovesTheDeadlineOnlyWhileArmed) {
    auto timer = make("1000");
    UserInteraction interaction(*timer);

    interaction.resetTimerOnUserInteraction();
    EXPECT_EQ(timer->getExpirationTimestamp(), UserIdleTimerTask::NO_DEADLINE);
    EXPECT_EQ(resetPushes.load(), 0) << "nothing is pushed before a login";

    interaction.armIdleLogout();
    EXPECT_TRUE(timer->isLoggedIn());
    EXPECT_EQ(timer->getExpirationTimestamp(), timer->nowMillis() + 1000);
    EXPECT_EQ(resetPushes.load(), 1);

    clock.advance(600ms);
    interaction.resetTimerOnUserInteraction();
    EXPECT_EQ(timer->getExpirationTimestamp(), timer->nowMillis() + 1000);
    EXPECT_EQ(resetPushes.load(), 2);
}

}  // namespace
}  // namespace mervane::users
