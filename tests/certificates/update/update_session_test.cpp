/*
 * Drives an UpdateSession through opening, steps, retries and ending, and checks what it shows,
 * logs and pushes. run() hands out an identity that, with the update's type, forms the UpdateRun
 * later calls present; the identity of an ended run no longer has any effect once another run is
 * open. updateStep() and retry() feed one queue of entries, which getCurrentDetails() empties poll
 * by poll, while state() gives a snapshot that removes nothing. The fixture records log, pushes
 * and backups and holds the clock still, so exact values can be compared.
 */
#include "certificates/update/update_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "certificates/update/update_errors.hpp"
#include "certificates/update/update_pushes.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/manual_clock.hpp"

namespace mervane::certificates::update::test {
namespace {

using common::control::Level;

// The clock of the sessions whose retries' moments the tests do not read.
const common::control::SystemClock systemClock;

class UpdateSessionTest : public ::testing::Test {
protected:
    // The default argument lets TEST_F build the fixture without arguments; the retry tests then
    // rely on the default settings, five retries at most and a first delay of 10 s.
    explicit UpdateSessionTest(UpdateSessionSettings settings = {})
        : session(logger, messages, clock, settings,
                  UpdateSessionPeers{&pushes.controller(), [this] { ++backups; }}) {}

    // run() is not told the type, so the session can learn it only from a later call that passes
    // the UpdateRun. Throws if an update is already active.
    UpdateRun open(UpdateType type = UpdateType::FULL) {
        return UpdateRun{type, session.run(UpdateSession::RUNNING_MESSAGE)};
    }
    std::vector<std::string> codes() const {
        std::vector<std::string> out;
        for (const auto& r : logger.audit()) out.push_back(r.logId);
        return out;
    }

    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    PushRecorder pushes;
    std::atomic<int> backups{0};
    // The wall clock of the retries' moments: 1000 s after the epoch.
    mervane::testing::ManualClock clock{mervane::testing::ManualClock::WallTime(std::chrono::seconds(1000))};
    // Declared last because members are built in declaration order and destroyed in reverse: the
    // session uses those above, and its backup callback writes to one of them.
    UpdateSession session;
};

TEST_F(UpdateSessionTest, RunOpensOnceAndRefusesASecondStartWithoutTouchingTheFirst) {
    const UpdateRun run = open();
    session.updateStep(run, UpdateSteps::CREATE_CSRS, "first");
    EXPECT_EQ(session.status(), UpdateStatus::RUNNING);

    // The refusal must come before anything of the first update is reset; the checks below read
    // back its run, step and queued message.
    EXPECT_THROW(session.run("again"), common::control::StoreModificationNotAllowed);
    const auto refused = logger.withCode("000282");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, Level::WARNING);
    EXPECT_EQ(refused[0].message, "Operation not allowed while certificate update process is active.");
    EXPECT_EQ(refused[0].className, "UpdateSession");
    EXPECT_TRUE(session.isRunning(run));
    EXPECT_EQ(session.state().currentStep, UpdateSteps::CREATE_CSRS);
    EXPECT_EQ(session.getCurrentDetails()->message, "first");

    const auto opened = logger.withCode("000279");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].message, "Update session is running");
    EXPECT_EQ(opened[0].className, "DefaultUpdateSession");
    EXPECT_EQ(pushes.addresses(),
              (std::vector<std::string>{"/topic/certsUpdateStarted", "/topic/newCertsUpdateStep"}));
}

TEST_F(UpdateSessionTest, ResetClearsThePerUpdateStateAndKeepsWhatTheLastUpdateShowed) {
    const UpdateRun first = open(UpdateType::DIFFERENTIAL);
    session.updateStep(first, UpdateSteps::CREATE_CSRS, "left over");
    // The order matters: retry() raises the count to 1, and setNextRetryTimeInterval() computes
    // its 10 s from that count.
    session.retry("https://pki/identifiers");
    session.setNextRetryTimeInterval();
    session.setDidFailAllRetries(true);
    session.setNonVsmIdentifiersFailed(true);
    session.setLinkCertificatesFailed(true);
    session.addPendingRequests({std::make_shared<integration::PKICertificateRequest>()});
    session.setNotRunning(first);

    open();
    const UpdateSessionState state = session.state();
    EXPECT_EQ(state.currentStep, UpdateSteps::RETRIEVE_BACKEND_IDENTIFIERS);
    EXPECT_EQ(state.currentRetry, 0);
    EXPECT_EQ(state.nextRetryTime, 0);
    EXPECT_FALSE(state.didFailAllRetries);
    EXPECT_FALSE(state.nonVsmIdentifiersFailed);
    EXPECT_FALSE(state.linkCertificatesFailed);
    EXPECT_TRUE(session.pendingRequests().empty());
    EXPECT_FALSE(session.getCurrentDetails()) << "the queue of the last update is cleared";
    // Kept from the last update.
    EXPECT_EQ(state.endpoint, "https://pki/identifiers");
    // Milliseconds since the epoch: the clock's 1000 s plus the first delay of 10 s give 1010000.
    // This moment stays, although the delay itself, nextRetryTime, went back to 0.
    EXPECT_EQ(state.nextRetryTimestamp, 1000 * 1000 + 10 * 1000);
    ASSERT_TRUE(state.currentDetails);
    EXPECT_EQ(state.currentDetails->message, "left over");
    // Still the first update's type although open() used FULL: no step of the new run has reached
    // the session yet.
    EXPECT_EQ(state.updateType, UpdateType::DIFFERENTIAL);
}

TEST_F(UpdateSessionTest, StepsAreQueuedAndPushedWithTheirType) {
    const UpdateRun run = open(UpdateType::DIFFERENTIAL);
    pushes.clear();
    session.updateStep(run, UpdateSteps::RETRIEVE_BACKENDS, "updateRequestingBackendCertChain");
    session.updateStep(run, UpdateSteps::RETRIEVE_BACKENDS, "Broken", true);

    const auto pushed = pushes.pushed();
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[0].address, "/topic/newCertsUpdateStep");
    EXPECT_EQ(pushed[0].payload["type"], "DIFFERENTIAL");
    // Parsed JSON is compared, so the order of keys does not count. A step without arguments must
    // carry an explicit null.
    EXPECT_EQ(
        pushed[0].payload["details"],
        nlohmann::json::parse(R"({"step":"RETRIEVE_BACKENDS","message":"updateRequestingBackendCertChain",
                                        "messageArguments":null,"error":false})"));
    EXPECT_EQ(pushed[1].payload["details"]["error"], true);
}

TEST_F(UpdateSessionTest, SetNotRunningEndsOnceButAnnouncesTheStopOnEveryCall) {
    const UpdateRun run = open();
    session.updateStep(run, UpdateSteps::CREATE_CSRS, "csrs");
    session.setDidFailAllRetries(true);
    session.addStepResult(UpdateSteps::DOWNLOAD_ETM_REPLACEMENT_PACKAGES, 3);
    pushes.clear();
    logger.clear();

    // Without a run the call ends whatever update is active. The step and the step results are
    // dropped, while the failure flag and the last details survive, so that even the second stop
    // can report them.
    session.setNotRunning();
    EXPECT_EQ(session.status(), UpdateStatus::NOT_RUNNING);
    EXPECT_EQ(session.state().currentStep, UpdateSteps::NONE);
    EXPECT_FALSE(session.stepResult(UpdateSteps::DOWNLOAD_ETM_REPLACEMENT_PACKAGES).has_value());
    EXPECT_EQ(backups.load(), 1);
    const auto ended = logger.withCode("000279");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].message, "Update session is ended");

    // With nothing running, the record and the backup are skipped but the stop is pushed again,
    // hence two pushes below.
    session.setNotRunning();
    EXPECT_EQ(logger.withCode("000279").size(), 1u) << "nothing to end the second time";
    EXPECT_EQ(backups.load(), 1);

    const auto pushed = pushes.pushed();
    ASSERT_EQ(pushed.size(), 2u);
    for (const auto& stop : pushed) {
        EXPECT_EQ(stop.address, "/topic/certsUpdateStopped");
        EXPECT_EQ(stop.payload["type"], "FULL");
        EXPECT_EQ(stop.payload["didFailAllRetries"], "true");
        EXPECT_EQ(stop.payload["details"]["message"], "csrs");
        EXPECT_EQ(stop.payload["userName"], "TESTUSER");
    }
}

TEST_F(UpdateSessionTest, CancelEndsARunningUpdateAndRefusesWhenNothingRuns) {
    // EXPECT_THROW checks the type alone; the inner handler checks the text and rethrows, so both
    // are covered.
    EXPECT_THROW(
        {
            try {
                session.cancel();
            } catch (const update::UpdateNotRunningException& e) {
                EXPECT_STREQ(e.what(), "Update session cannot be cancelled since is not running");
                throw;
            }
        },
        update::UpdateNotRunningException);

    open();
    logger.clear();
    pushes.clear();
    session.cancel();
    EXPECT_EQ(session.status(), UpdateStatus::NOT_RUNNING);
    EXPECT_EQ(session.state().currentStep, UpdateSteps::NONE);
    // The end is logged before the cancellation, and no other record may appear.
    EXPECT_EQ(codes(), (std::vector<std::string>{"000279", "000376"}));
    EXPECT_EQ(logger.withCode("000376")[0].message, "Update was canceled");
    EXPECT_EQ(logger.withCode("000376")[0].className, "UpdateSession");
    EXPECT_EQ(pushes.addresses(), std::vector<std::string>{"/topic/certsUpdateStopped"});
    EXPECT_THROW(session.cancel(), update::UpdateNotRunningException) << "the second cancel";
}

TEST_F(UpdateSessionTest, ACancelledRunCannotActUnderTheNextOne) {
    const UpdateRun cancelled = open();
    session.cancel();
    const UpdateRun next = open(UpdateType::DIFFERENTIAL);
    pushes.clear();

    EXPECT_FALSE(session.isRunning(cancelled));
    EXPECT_TRUE(session.isRunning(next));
    EXPECT_TRUE(session.isRunning());
    // These three calls carry the old identity and must do nothing, without throwing. Otherwise a
    // worker that finishes late after a cancel could end or mislabel the update that followed.
    session.updateStep(cancelled, UpdateSteps::CREATE_CSRS, "stale");
    session.setStatusNotRunning(cancelled);
    session.setNotRunning(cancelled);
    EXPECT_TRUE(session.isRunning(next));
    EXPECT_FALSE(session.getCurrentDetails());
    EXPECT_TRUE(pushes.pushed().empty());

    session.setNotRunning(next);
    EXPECT_FALSE(session.isRunning());
}

TEST_F(UpdateSessionTest, DirectStatusChangeSkipsTheEndOfTheUpdate) {
    const UpdateRun run = open();
    pushes.clear();
    logger.clear();
    // Changes the status alone: the step stays where run() set it, and the record, backup and stop
    // push that setNotRunning() brings are absent.
    session.setStatusNotRunning(run);
    EXPECT_EQ(session.status(), UpdateStatus::NOT_RUNNING);
    EXPECT_EQ(session.state().currentStep, UpdateSteps::RETRIEVE_BACKEND_IDENTIFIERS);
    EXPECT_TRUE(logger.audit().empty());
    EXPECT_EQ(backups.load(), 0);
    EXPECT_TRUE(pushes.pushed().empty());
}

TEST_F(UpdateSessionTest, RetryCountsQueuesTheCurrentEntryAgainAndPushesThePreviousMoment) {
    const UpdateRun run = open();
    session.updateStep(run, UpdateSteps::RETRIEVE_BACKENDS, "chain");
    pushes.clear();

    // retry() pushes before the next delay is computed, so a push shows the moment worked out
    // after the retry before it: 0 in the first, 1010000 in the second.
    EXPECT_EQ(session.retry("https://pki/chain"), 1);
    EXPECT_EQ(session.setNextRetryTimeInterval(), std::chrono::seconds(10));
    EXPECT_EQ(session.retry("https://pki/chain"), 2);
    EXPECT_EQ(session.setNextRetryTimeInterval(), std::chrono::seconds(20));

    const auto pushed = pushes.pushed();
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[0].address, "/topic/certsUpdateRetry");
    EXPECT_EQ(pushed[0].payload["currentRetry"], "1");
    EXPECT_EQ(pushed[0].payload["maxRetries"], "5");
    EXPECT_EQ(pushed[0].payload["endpoint"], "https://pki/chain");
    EXPECT_EQ(pushed[0].payload["nextRetryTimestamp"], "0") << "none computed before the first retry";
    EXPECT_EQ(pushed[1].payload["nextRetryTimestamp"], std::to_string(1000 * 1000 + 10 * 1000));
    EXPECT_EQ(pushed[1].payload["details"]["message"], "chain");

    // The entry, queued three times, is handed out until one is left; then shown at every poll.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(session.getCurrentDetails()->message, "chain");
    // One step and two retries made three entries, and the polls above took two. With a retry
    // pending and the update active, the last one stays until resetRetries() clears the count; the
    // next poll then removes it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(session.getCurrentDetails()->message, "chain") << "peeked";
    session.resetRetries();
    EXPECT_EQ(session.state().endpoint, "");
    EXPECT_EQ(session.getCurrentDetails()->message, "chain");
    EXPECT_FALSE(session.getCurrentDetails());
}

// The queue's rule: remove the head, unless a retry is pending, at most one entry is queued and
// the update is still active.
TEST(UpdateSessionQueue, CurrentDetailsPeekRule) {
    struct Case {
        const char* why;
        int retries;
        int entries;
        bool running;
        // What the second poll gives.
        std::optional<std::string> second;
    };
    // Two entries with a retry pending show the rule at work: the first poll sees two and removes
    // e0, the second sees one and leaves e1 in place. With a single entry e0 is kept from the
    // start, unless the update has ended.
    const Case cases[] = {
        {"no retry: handed out once", 0, 1, true, std::nullopt},
        {"retry pending, one entry, running: shown again", 1, 1, true, "e0"},
        {"retry pending, two entries: the older goes", 1, 2, true, "e1"},
        {"retry pending, update ended: removed", 1, 1, false, std::nullopt},
        {"no retry, two entries", 0, 2, true, "e1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        mervane::testing::RecordingLogger logger;
        common::control::MetadataManager messages;
        UpdateSession session(logger, messages, systemClock, {});
        const UpdateRun run{UpdateType::FULL, session.run("run")};
        // Before any entry exists a retry queues nothing again.
        for (int i = 0; i < c.retries; ++i) session.retry("x");
        for (int i = 0; i < c.entries; ++i)
            session.updateStep(run, UpdateSteps::CREATE_CSRS, "e" + std::to_string(i));
        if (!c.running) session.setNotRunning();
        const auto first = session.getCurrentDetails();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->message, "e0");
        const auto second = session.getCurrentDetails();
        EXPECT_EQ(second ? std::optional(second->message) : std::nullopt, c.second);
    }
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    UpdateSession empty(logger, messages, systemClock, {});
    EXPECT_FALSE(empty.getCurrentDetails()) << "an empty queue gives nothing";
}

TEST_F(UpdateSessionTest, ThreeStepsComeOutInOrderThenNothing) {
    const UpdateRun run = open();
    for (const char* m : {"a", "b", "c"}) session.updateStep(run, UpdateSteps::CREATE_CSRS, m);
    EXPECT_EQ(session.getCurrentDetails()->message, "a");
    EXPECT_EQ(session.getCurrentDetails()->message, "b");
    EXPECT_EQ(session.getCurrentDetails()->message, "c");
    EXPECT_FALSE(session.getCurrentDetails());
}

TEST_F(UpdateSessionTest, EntriesOutliveTheUpdateUntilTheNextRun) {
    const UpdateRun run = open();
    session.updateStep(run, UpdateSteps::CREATE_CSRS, "a");
    session.updateStep(run, UpdateSteps::CREATE_CSRS, "b");
    // Ending keeps both entries readable, so a client that polls late still gets them; the next
    // run() drops b unread.
    session.setNotRunning(run);
    EXPECT_EQ(session.getCurrentDetails()->message, "a");
    open();
    EXPECT_FALSE(session.getCurrentDetails());
}

TEST(UpdateSessionDelay, Formula) {
    struct Case {
        std::int32_t interval;
        int retry;
        std::int32_t seconds;
    };
    // The longest delay in whole seconds whose milliseconds still fit 32 bits: 2147483647 / 1000 =
    // 2147483.
    constexpr std::int32_t CAP = std::numeric_limits<std::int32_t>::max() / 1000;
    // The delay is interval x 2^(retry - 1) ms, cut to whole seconds: 10000 ms at retry 4 is 80000
    // ms, or 80 s, and 999 ms at retry 1 is 0 s. Retry 0 counts like retry 1. At retry 60 the
    // product exceeds even 64 bits, so capping a finished 64-bit product would come too late.
    const Case cases[] = {
        {10000, 0, 10},
        {10000, 1, 10},
        {10000, 2, 20},
        {10000, 3, 40},
        {10000, 4, 80},
        {10000, 5, 160},
        {1500, 2, 3},
        {999, 1, 0},
        // 10000 x 2^18 passes the 32-bit range: capped, not wrapped into a negative delay.
        {10000, 19, CAP},
        {10000, 60, CAP},
        {2000000000, 2, CAP},
        {1000, 32, CAP},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateSession::computeRetryDelay(c.interval, c.retry), c.seconds)
            << c.interval << " ms, retry " << c.retry;
    }
}

TEST(UpdateSessionDelay, TheIntervalIsReadAsADecimalNumberAtEveryRetry) {
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    // The texts fail in different ways, such as trailing letters, an exponent, a value beyond 32
    // bits or a double sign. A parser that stops at the first odd character would wrongly take
    // 10000ms as 10000.
    for (const char* bad : {"", "ten", "10000ms", "1e4", "99999999999", "+-5"}) {
        UpdateSession session(logger, messages, systemClock, {5, bad});
        session.run("run");
        session.retry("x");
        // Construction, run() and retry() accept the bad text; the error comes out where the delay
        // is needed.
        EXPECT_THROW(session.setNextRetryTimeInterval(), common::control::MervaneConfigurationException)
            << bad;
    }
    // A single leading plus is allowed; 2000 ms at retry 1 gives 2 s.
    UpdateSession session(logger, messages, systemClock, {5, "+2000"});
    session.run("run");
    session.retry("x");
    EXPECT_EQ(session.setNextRetryTimeInterval(), std::chrono::seconds(2));
}

TEST_F(UpdateSessionTest, PendingRequestsAreRemovedByIdentityAndSafeAcrossThreads) {
    auto a = std::make_shared<integration::PKICertificateRequest>();
    // Equal contents at another address: removal compares pointers, so taking b out must leave a.
    auto b = std::make_shared<integration::PKICertificateRequest>(*a);
    session.addPendingRequests({a, b});
    session.removePendingRequests({b});
    ASSERT_EQ(session.pendingRequests().size(), 1u);
    EXPECT_EQ(session.pendingRequests()[0], a) << "an equal copy is another request";

    std::vector<std::thread> threads;
    // Each thread removes just the requests it added, so a alone must remain whatever the
    // interleaving; a lost change to the list would alter the count.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto r = std::make_shared<integration::PKICertificateRequest>();
                session.addPendingRequests({r});
                session.removePendingRequests({r});
                (void)session.pendingRequests();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(session.pendingRequests().size(), 1u);
}

TEST_F(UpdateSessionTest, PendingRequestsKeepTheirOrderAsAnswersTakeThemOut) {
    std::vector<std::shared_ptr<integration::PKICertificateRequest>> r;
    for (int i = 0; i < 5; ++i) r.push_back(std::make_shared<integration::PKICertificateRequest>());
    session.addPendingRequests({r[0], r[1], r[2], r[3]});
    session.addPendingRequests({r[4], r[1]});
    // The list is r0 r1 r2 r3 r4 r1 here, with r1 in twice. Taking out r2 and r0 leaves r1 r3 r4
    // r1, the order of adding, whatever the order of the arguments.
    session.removePendingRequests({r[2], r[0]});
    EXPECT_EQ(session.pendingRequests(), (std::vector{r[1], r[3], r[4], r[1]}));
    session.removePendingRequests({r[1], r[1], std::make_shared<integration::PKICertificateRequest>()});
    EXPECT_EQ(session.pendingRequests(), (std::vector{r[3], r[4]})) << "every entry of a request goes";
    session.addPendingRequests({r[0]});
    // r0 may return after its removal and joins at the end, so r3 r4 r0 becomes r3 r0.
    session.removePendingRequests({r[4]});
    EXPECT_EQ(session.pendingRequests(), (std::vector{r[3], r[0]}));
}

TEST_F(UpdateSessionTest, ConcurrentStartsOpenExactlyOneUpdate) {
    std::atomic<int> opened{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // No thread ends the update, so even starts that do not overlap give one winner and seven
        // refusals. The exception is caught inside the thread because one that leaves a thread's
        // function terminates the program.
        threads.emplace_back([&] {
            try {
                session.run("run");
                ++opened;
            } catch (const common::control::StoreModificationNotAllowed&) {
                ++refused;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(opened.load(), 1);
    EXPECT_EQ(refused.load(), 7);
}

TEST(UpdateSessionWithoutPush, WorksWithoutAController) {
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    // No peers are passed, so there is neither a push controller nor a backup callback; step,
    // retry and cancel() must cope with that.
    UpdateSession session(logger, messages, systemClock, {});
    const UpdateRun run{UpdateType::FULL, session.run("run")};
    session.updateStep(run, UpdateSteps::CREATE_CSRS, "a");
    session.retry("x");
    session.cancel();
    EXPECT_FALSE(session.isRunning());
}

}  // namespace
}  // namespace mervane::certificates::update::test
