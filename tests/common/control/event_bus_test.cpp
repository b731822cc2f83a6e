/*
 * Checks a message bus on which consumers subscribe to an address and a message type. Publishing
 * puts a message in a queue and reports whether a consumer was found; handlers then run on the
 * bus's own threads. Tests therefore call drain or close before comparing what was received. A
 * subscription lasts as long as the object returned for it, which is why the tests hold these in
 * local variables.
 */
#include "common/control/event_bus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mervane::common::control {
namespace {

struct Idle {
    int n = 0;
};

class EventBusTest : public ::testing::Test {
protected:
    // Called from handlers, which may run on more than one thread, so the list is changed under
    // the mutex.
    template <class T>
    void record(const std::string& who, const T& value) {
        std::lock_guard lock(mutex);
        seen.push_back(who + ":" + value);
    }
    // Returns a copy, so the comparison runs without the lock and later deliveries do not alter
    // it.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

TEST_F(EventBusTest, PublishReachesEveryConsumerOfTheAddressOnTheWorkerThread) {
    EventBus bus;
    const auto caller = std::this_thread::get_id();
    // Set on a bus thread and read on the test thread, hence atomic.
    std::atomic<bool> onCaller{false};
    auto a = bus.consumer<std::string>("idleEvent", [&](const std::string& m) {
        if (std::this_thread::get_id() == caller) onCaller = true;
        record("a", m);
    });
    auto b = bus.consumer<std::string>("idleEvent", [&](const std::string& m) { record("b", m); });
    auto other = bus.consumer<std::string>("other", [&](const std::string& m) { record("x", m); });

    // The type is spelled out because a string literal would not be deduced as std::string, and
    // consumers are matched by message type.
    EXPECT_TRUE(bus.publish<std::string>("idleEvent", "1"));
    EXPECT_TRUE(bus.publish<std::string>("idleEvent", "2"));
    bus.drain();
    // Both consumers get the first message, in the order they subscribed, before either gets the
    // second.
    EXPECT_EQ(snapshot(), (std::vector<std::string>{"a:1", "b:1", "a:2", "b:2"}));
    EXPECT_FALSE(onCaller);
}

TEST_F(EventBusTest, SendReachesOneConsumerInTurn) {
    EventBus bus;
    auto a = bus.consumer<std::string>("q", [&](const std::string& m) { record("a", m); });
    auto b = bus.consumer<std::string>("q", [&](const std::string& m) { record("b", m); });
    for (const char* m : {"1", "2", "3"}) EXPECT_TRUE(bus.send<std::string>("q", m));
    bus.drain();
    // Three messages over two consumers alternate: a, b, then a again.
    EXPECT_EQ(snapshot(), (std::vector<std::string>{"a:1", "b:2", "a:3"}));
}

TEST_F(EventBusTest, MessagesOfAnotherTypeOrWithoutConsumerAreNotDelivered) {
    EventBus bus;
    std::atomic<int> idle{0};
    auto a = bus.consumer<Idle>("idleEvent", [&](const Idle& e) { idle += e.n; });
    // The address has a consumer, but for another type. The result is false, just as for an
    // address nobody listens to.
    EXPECT_FALSE(bus.publish<std::string>("idleEvent", "wrong type"));
    EXPECT_FALSE(bus.send<Idle>("nobody", Idle{1}));
    EXPECT_TRUE(bus.publish("idleEvent", Idle{5}));
    bus.drain();
    EXPECT_EQ(idle, 5);
}

TEST_F(EventBusTest, ASubscriptionEndsWithItsObjectAndMayOutliveTheBus) {
    std::atomic<int> calls{0};
    // Declared outside the block so that it is destroyed after the bus.
    EventBus::Subscription kept;
    {
        EventBus bus;
        {
            auto gone = bus.consumer<Idle>("e", [&](const Idle&) { ++calls; });
        }
        EXPECT_FALSE(bus.publish("e", Idle{}));
        kept = bus.consumer<Idle>("e", [&](const Idle&) { ++calls; });
        EXPECT_TRUE(bus.publish("e", Idle{}));
        bus.drain();
    }
    kept.reset();  // the bus is gone: nothing to do, no crash
    // Only the kept subscription was called. The one from the inner block ended before its message
    // was published.
    EXPECT_EQ(calls, 1);
}

TEST_F(EventBusTest, AThrowingHandlerIsReportedAndTheBusGoesOn) {
    // This list and its mutex are declared before the bus, so they outlive it and the failure
    // callback can use them until the bus is gone.
    std::vector<std::string> failures;
    std::mutex failuresMutex;
    EventBus bus([&](const std::string& address, std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::lock_guard lock(failuresMutex);
            failures.push_back(address + ":" + e.what());
        }
    });
    // Subscribed first, so its failure comes before the good handler's turn and must not keep that
    // handler from running.
    auto bad = bus.consumer<Idle>("e", [](const Idle&) { throw std::runtime_error("boom"); });
    auto good = bus.consumer<Idle>("e", [&](const Idle&) { record("good", std::string("ok")); });
    bus.publish("e", Idle{});
    bus.publish("e", Idle{});
    bus.drain();
    EXPECT_EQ(snapshot(), (std::vector<std::string>{"good:ok", "good:ok"}));
    std::lock_guard lock(failuresMutex);
    EXPECT_EQ(failures, (std::vector<std::string>{"e:boom", "e:boom"}));
}

TEST_F(EventBusTest, CloseDeliversWhatIsQueuedAndRefusesTheRest) {
    EventBus bus;
    std::atomic<int> calls{0};
    auto a = bus.consumer<Idle>("e", [&](const Idle&) {
        // Slows delivery so that messages are still queued when close is called.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++calls;
    });
    for (int i = 0; i < 20; ++i) bus.publish("e", Idle{});
    bus.close();
    EXPECT_EQ(calls, 20);
    // After closing, publish reports false although the subscription still exists.
    EXPECT_FALSE(bus.publish("e", Idle{}));
}

TEST_F(EventBusTest, ManyThreadsPublishAtOnce) {
    EventBus bus;
    std::atomic<int> total{0};
    auto a = bus.consumer<Idle>("e", [&](const Idle& e) { total += e.n; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) bus.publish("e", Idle{1});
        });
    // All threads must have finished publishing before drain, or messages could arrive after it
    // returned. The sum is 8 * 100 = 800.
    for (auto& t : threads) t.join();
    bus.drain();
    EXPECT_EQ(total, 800);
}

TEST_F(EventBusTest, AHandlerMayPublishAndDrainWithoutDeadlock) {
    EventBus bus;
    std::atomic<int> second{0};
    auto b = bus.consumer<Idle>("second", [&](const Idle&) { ++second; });
    auto a = bus.consumer<Idle>("first", [&](const Idle&) {
        bus.publish("second", Idle{});
        // Runs inside a delivery that is itself unfinished, so waiting for all deliveries here
        // would mean waiting for itself. The call has to return, and the outer drain then covers
        // the message published to second.
        bus.drain();
    });
    bus.publish("first", Idle{});
    bus.drain();
    EXPECT_EQ(second, 1);
}

// A blocking consumer waits without holding up the others, on a thread of its own, and drain
// and close wait for it.
TEST_F(EventBusTest, ABlockingConsumerRunsApartAndIsWaitedFor) {
    EventBus bus;
    std::promise<void> release;
    // A shared future can be waited on by each call of the handler. Once released, the later
    // message 3 passes without delay.
    auto released = release.get_future().share();
    std::atomic<bool> blockingDone{false};
    std::thread::id blockingThread, otherThread;
    auto slow = bus.blockingConsumer<std::string>("deleteCertsFromKnownBackends", [&](const std::string& m) {
        blockingThread = std::this_thread::get_id();
        // The time limit keeps a failing test from hanging forever.
        released.wait_for(std::chrono::seconds(10));
        record("slow", m);
        blockingDone = true;
    });
    std::promise<void> fastSeen;
    auto fast = bus.consumer<std::string>("deleteCertsFromKnownBackends", [&](const std::string& m) {
        otherThread = std::this_thread::get_id();
        record("fast", m);
        fastSeen.set_value();
    });
    std::promise<void> laterSeen;
    auto later = bus.consumer<std::string>("idleEvent", [&](const std::string& m) {
        record("later", m);
        laterSeen.set_value();
    });
    ASSERT_TRUE(bus.publish("deleteCertsFromKnownBackends", std::string("1")));
    ASSERT_TRUE(bus.publish("idleEvent", std::string("2")));
    // Both others are delivered while the blocking one still waits.
    EXPECT_EQ(fastSeen.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(laterSeen.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Has to be checked before the release, as it shows that the others did not wait for this
    // consumer.
    EXPECT_FALSE(blockingDone);
    release.set_value();
    bus.drain();
    EXPECT_TRUE(blockingDone);
    EXPECT_NE(blockingThread, otherThread);
    EXPECT_NE(blockingThread, std::this_thread::get_id());
    // The slow consumer subscribed first and got the earlier message, yet is recorded last.
    EXPECT_EQ(snapshot(), (std::vector<std::string>{"fast:1", "later:2", "slow:1"}));

    // Queued blocking deliveries run before close returns.
    ASSERT_TRUE(bus.publish("deleteCertsFromKnownBackends", std::string("3")));
    bus.close();
    const auto seenAtClose = snapshot();
    // Searches for the entry instead of comparing the whole list, since its place relative to
    // deliveries on the other thread is not fixed.
    EXPECT_NE(std::find(seenAtClose.begin(), seenAtClose.end(), "slow:3"), seenAtClose.end());
}

}  // namespace
}  // namespace mervane::common::control
