#include "system/startup_engine.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "common/control/kavro_exception.hpp"
#include "logs/log_storage_exception.hpp"
#include "system/system_exceptions.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::system {
namespace {

using namespace std::chrono_literals;

// Every step records its name; `failing` names one that throws `failure`.
struct Sequence {
    std::mutex mutex;
    std::vector<std::string> steps;
    std::string failing;
    std::function<void()> failure;
    testing::RecordingLogger logger;
    std::promise<int> exitStatus;
    std::atomic<int> exits{0};

    std::function<void()> step(std::string name) {
        return [this, name] {
            {
                std::lock_guard guard(mutex);
                steps.push_back(name);
            }
            if (name == failing) failure();
        };
    }
    MervaneStartupEngine engine(std::chrono::milliseconds delay = 50ms) {
        StartupSteps s;
        s.initializeDynamicSecret = step("secret");
        s.connectCouplingStore = step("coupling");
        s.startLogStore = step("logStore");
        s.cleanOldLogs = step("oldLogs");
        s.checkOverridingOfGeneralProperties = step("overriding");
        s.checkConfiguration = step("configuration");
        s.startDefaultUser = step("defaultUser");
        s.scheduleDeleteExpiredCertificatesForAllUsers = step("cleanUpJob");
        s.applyStartUpSettings = step("settings");
        s.doBackup = step("backup");
        return MervaneStartupEngine(
            s, logger,
            [this](int status) {
                if (exits++ == 0) exitStatus.set_value(status);
            },
            delay);
    }
    std::vector<std::string> ran() {
        std::lock_guard guard(mutex);
        return steps;
    }
};

TEST(StartupEngine, RunsTheStepsInOrder) {
    Sequence sequence;
    auto engine = sequence.engine();
    engine.onApplicationEvent();
    EXPECT_EQ(sequence.ran(),
              (std::vector<std::string>{"secret", "coupling", "logStore", "oldLogs", "overriding",
                                        "configuration", "defaultUser", "cleanUpJob", "settings", "backup"}));
    EXPECT_FALSE(engine.exitScheduled());
}

TEST(StartupEngine, ClosingFailuresEndTheProcessAfterTheDelay) {
    struct Case {
        std::string step;
        std::function<void()> failure;
        std::vector<std::string> ran;
    };
    const std::vector<Case> cases = {
        {"coupling",
         [] { throw system::SystemCouplingException(std::string("corrupt")); },
         {"secret", "coupling"}},
        {"logStore",
         [] { throw logs::LogStorageException(std::string("locked")); },
         {"secret", "coupling", "logStore"}},
        {"configuration",
         [] { throw system::ConfigurationCheckException(std::string()); },
         {"secret", "coupling", "logStore", "oldLogs", "overriding", "configuration"}},
        {"defaultUser",
         [] { throw common::control::KAVROException(std::string("System integrity failed.")); },
         {"secret", "coupling", "logStore", "oldLogs", "overriding", "configuration", "defaultUser"}},
    };
    for (const auto& c : cases) {
        Sequence sequence;
        sequence.failing = c.step;
        sequence.failure = c.failure;
        auto engine = sequence.engine(100ms);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_ANY_THROW(engine.onApplicationEvent()) << c.step;
        EXPECT_EQ(sequence.ran(), c.ran) << c.step;
        EXPECT_TRUE(engine.exitScheduled());
        auto status = sequence.exitStatus.get_future();
        ASSERT_EQ(status.wait_for(5s), std::future_status::ready) << c.step;
        EXPECT_NE(status.get(), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    }
}

TEST(StartupEngine, OtherFailuresArePassedOnWithoutTheDelayedExit) {
    for (const std::string step : {"secret", "oldLogs", "settings", "backup"}) {
        Sequence sequence;
        sequence.failing = step;
        sequence.failure = [] { throw std::runtime_error("broken"); };
        auto engine = sequence.engine(10ms);
        EXPECT_THROW(engine.onApplicationEvent(), std::runtime_error) << step;
        EXPECT_FALSE(engine.exitScheduled()) << step;
    }
    // A coupling store failure of another kind is passed on as well.
    Sequence sequence;
    sequence.failing = "coupling";
    sequence.failure = [] { throw std::runtime_error("disk"); };
    auto engine = sequence.engine(10ms);
    EXPECT_THROW(engine.onApplicationEvent(), std::runtime_error);
    EXPECT_FALSE(engine.exitScheduled());
}

TEST(StartupEngine, BackgroundCleanUpDoesNotDelayOrFailTheStart) {
    Sequence sequence;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> done;
    StartupSteps steps;
    steps.doBackup = sequence.step("backup");
    steps.cleanUpCertificatesCurrentUser = [released, &done] {
        released.wait();
        done.set_value();
        throw std::runtime_error("clean-up failed");
    };
    MervaneStartupEngine engine(
        steps, sequence.logger, [](int) {}, 10ms);
    engine.onApplicationEvent();
    EXPECT_EQ(sequence.ran(), std::vector<std::string>{"backup"});
    release.set_value();
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(engine.exitScheduled());
}

// With an executor given, the background step is handed to it (the composition's pool, which
// ends its work before the composition goes) and its failure is still its own.
TEST(StartupEngine, TheBackgroundStepGoesToTheGivenExecutor) {
    Sequence sequence;
    std::vector<std::function<void()>> handed;
    int runs = 0;
    StartupSteps steps;
    steps.doBackup = sequence.step("backup");
    steps.cleanUpCertificatesCurrentUser = [&runs] {
        ++runs;
        throw std::runtime_error("clean-up failed");
    };
    steps.background = [&handed](std::function<void()> task) { handed.push_back(std::move(task)); };
    MervaneStartupEngine engine(
        steps, sequence.logger, [](int) {}, 10ms);
    engine.onApplicationEvent();
    EXPECT_EQ(sequence.ran(), std::vector<std::string>{"backup"});
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(runs, 0) << "not run on the start-up's thread";
    EXPECT_NO_THROW(handed.front()());
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(engine.exitScheduled());
}

// The real delayed exit, in a child process: it ends the process with the failed start's status.
// The child waits on a short delay; the two seconds a real start waits are the default.
TEST(StartupEngine, FailedStartEndsTheProcessAfterTheDelay) {
    EXPECT_EQ(MervaneStartupEngine::EXIT_DELAY, 2000ms);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        testing::RecordingLogger logger;
        StartupSteps steps;
        steps.checkConfiguration = [] { throw system::ConfigurationCheckException(std::string()); };
        MervaneStartupEngine engine(steps, logger, {}, 10ms);
        try {
            engine.onApplicationEvent();
        } catch (...) {
        }
        std::this_thread::sleep_for(30s);
        _exit(0);  // not reached when the delayed exit works
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), MervaneStartupEngine::FAILED_START_STATUS);
}

}  // namespace
}  // namespace mervane::system
