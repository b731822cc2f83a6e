#include "common/control/thread_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mervane::common::control {
namespace {

// The frame's workers look for the next task a moment before they sleep, the asynchronous pool
// sleeps at once: the contract holds for both.
struct PoolKind {
    const char* name;
    std::chrono::microseconds spin;
};

const PoolKind kKinds[] = {{"SleepsAtOnce", std::chrono::microseconds(0)},
                           {"SpinsBeforeItSleeps", std::chrono::microseconds(50)}};

class ThreadPoolKinds : public ::testing::TestWithParam<PoolKind> {
protected:
    ThreadPool::Options options(unsigned threads, std::size_t maxQueued = SIZE_MAX) const {
        return {.threads = threads, .maxQueued = maxQueued, .spin = GetParam().spin};
    }
};

// A task that holds its worker until the test lets it go (at the latest when the gate goes, so
// that a failed expectation never leaves a worker waiting: declare it after the pool). The task
// shares the gate's state, which outlives the gate while the task still runs.
class Gate {
public:
    std::function<void()> task() {
        return [state = state_] {
            state->entered.set_value();
            state->open.wait();
        };
    }
    void awaitEntered() { state_->entered.get_future().wait(); }
    void letGo() {
        if (!std::exchange(state_->isOpen, true)) state_->opened.set_value();
    }
    ~Gate() { letGo(); }

private:
    struct State {
        std::promise<void> entered;
        std::promise<void> opened;
        std::shared_future<void> open{opened.get_future().share()};
        bool isOpen = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_P(ThreadPoolKinds, OneThreadRunsTasksInTheOrderGiven) {
    std::vector<int> ran;
    {
        ThreadPool pool(options(1));
        EXPECT_EQ(pool.size(), 1u);
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool.submit([&ran, i] { ran.push_back(i); }));
        pool.stop();
        EXPECT_EQ(pool.size(), 0u);
    }
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(i);
    EXPECT_EQ(ran, expected);
}

TEST_P(ThreadPoolKinds, TheBoundRefusesOnlyTrySubmit) {
    ThreadPool pool(options(1, 2));
    Gate gate;
    ASSERT_TRUE(pool.trySubmit(gate.task()));
    gate.awaitEntered();  // the worker holds the first; the queue is empty
    EXPECT_TRUE(pool.trySubmit([] {}));
    EXPECT_TRUE(pool.trySubmit([] {}));
    EXPECT_FALSE(pool.trySubmit([] {})) << "two wait already";
    std::promise<void> last;
    EXPECT_TRUE(pool.submit([&last] { last.set_value(); })) << "submit queues whatever waits";
    gate.letGo();
    last.get_future().wait();
}

TEST_P(ThreadPoolKinds, StopRunsWhatIsQueuedAndRefusesWhatComesAfter) {
    int ran = 0;
    ThreadPool pool(options(1));
    Gate gate;
    ASSERT_TRUE(pool.submit(gate.task()));
    gate.awaitEntered();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit([&ran] { ++ran; }));
    std::thread stopper([&pool] { pool.stop(); });
    gate.letGo();
    stopper.join();
    EXPECT_EQ(ran, 3);
    EXPECT_FALSE(pool.submit([&ran] { ++ran; }));
    EXPECT_FALSE(pool.trySubmit([&ran] { ++ran; }));
    pool.stop();  // again: nothing left to do
    EXPECT_EQ(ran, 3);
}

TEST_P(ThreadPoolKinds, AFailureGoesToTheReportAndTheWorkerGoesOn) {
    std::mutex mutex;
    std::vector<std::string> reported;
    auto withReport = options(1);
    withReport.report = [&](const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            std::lock_guard lock(mutex);
            reported.push_back(error.what());
        }
    };
    ThreadPool pool(std::move(withReport));
    pool.submit([] { throw std::runtime_error("task failed"); });
    // A report that itself throws (here on a value that is no std::exception) is survived too.
    pool.submit([] { throw 42; });
    std::promise<int> after;
    pool.submit([&after] { after.set_value(7); });
    EXPECT_EQ(after.get_future().get(), 7);
    pool.stop();
    EXPECT_EQ(reported, std::vector<std::string>{"task failed"});

    // Without a report the failure is dropped, never the process.
    ThreadPool silent(options(1));
    silent.submit([] { throw std::runtime_error("dropped"); });
    std::promise<int> still;
    silent.submit([&still] { still.set_value(8); });
    EXPECT_EQ(still.get_future().get(), 8);
}

TEST_P(ThreadPoolKinds, SeveralThreadsTakeTasksAtOnce) {
    ThreadPool pool(options(3));
    EXPECT_EQ(pool.size(), 3u);
    Gate first;
    Gate second;
    ASSERT_TRUE(pool.submit(first.task()));
    ASSERT_TRUE(pool.submit(second.task()));
    // Both run while neither has ended: two workers hold one each.
    first.awaitEntered();
    second.awaitEntered();
    std::promise<void> third;
    ASSERT_TRUE(pool.submit([&third] { third.set_value(); }));
    third.get_future().wait();
    first.letGo();
    second.letGo();
}

INSTANTIATE_TEST_SUITE_P(Pools, ThreadPoolKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadPoolTest, NoThreadsMeansOneAndTheMachineGivesAtLeastTwo) {
    ThreadPool pool({.threads = 0});
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_GE(ThreadPool::processors(), 2u);
}

}  // namespace
}  // namespace mervane::common::control
