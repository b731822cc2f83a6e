/*
 * Checks who may start an update, what happens to the caller's transaction and to the last
 * integrity result, and how cancelling behaves. A recording updater stands behind the control in
 * place of the real sequence, while session, users and stores are those of the base fixture. A
 * start passes through the control's checks to the updater, which opens the session, calls back
 * and closes it again. Tests act in the middle of a run through a hook in the updater, so no
 * second thread is needed.
 */
#include "certificates/update/update_control.hpp"

#include <gtest/gtest.h>

#include "certificates/update/update_errors.hpp"
#include "certificates/update/update_fixture.hpp"
#include "common/control/kavro_exception.hpp"
#include "db/transaction.hpp"

namespace mervane::certificates::update::test {
namespace {

// An update sequence reduced to what the control relies on: the session opens it (or refuses),
// `opened` runs, and it records whether a transaction was active on the way.
class RecordingUpdater : public CertificatesUpdater {
public:
    RecordingUpdater(UpdateSession& session, db::TransactionManager& transactions, UpdateType type)
        : session_(session), transactions_(transactions), type_(type) {}

    void updateCertificates(const std::function<void()>& opened) override {
        // Counted before the session is opened, so a start that the session refuses counts too.
        // Zero calls therefore means that the control itself turned the start away.
        ++calls;
        sawTransaction = transactions_.isActive();
        // Throws when another update is running, and then neither the callback nor the hook is
        // reached. The refused-start test depends on this order.
        const UpdateRun run{type_, session_.run(UpdateSession::RUNNING_MESSAGE)};
        if (opened) opened();
        // Runs while the session is open, on the caller's thread, and is empty unless a test sets
        // it.
        if (during) during();
        // Also reached after the hook has cancelled the session, so ending a run that is no longer
        // the active one has to be harmless.
        session_.setNotRunning(run);
    }

    int calls = 0;
    bool sawTransaction = false;
    std::function<void()> during;

private:
    UpdateSession& session_;
    db::TransactionManager& transactions_;
    UpdateType type_;
};

// Both updaters share one session, as an update of one kind must block the other.
class UpdateControlTest : public UpdateStoreFixture {
protected:
    void SetUp() override {
        UpdateStoreFixture::SetUp();
        full = std::make_unique<RecordingUpdater>(*session, *transactions, UpdateType::FULL);
        differential = std::make_unique<RecordingUpdater>(*session, *transactions, UpdateType::DIFFERENTIAL);
        control = std::make_unique<UpdateControl>(
            UpdateControlWiring{*transactions, *session, *full, *differential, users->session, logger,
                                messages, [this] { certificates->integrityResult.clear(); }});
        // A marker for the tests: the callback above empties it, so finding it unchanged proves
        // that no update was opened.
        certificates->integrityResult.updateIntegrityCheckXML("<last/>");
    }
    // The control refers to the stores, so it goes before the base destroys them. The updaters may
    // stay until the fixture ends, as their destructor does not touch the references they hold.
    void TearDown() override {
        control.reset();
        UpdateStoreFixture::TearDown();
    }

    std::unique_ptr<RecordingUpdater> full;
    std::unique_ptr<RecordingUpdater> differential;
    std::unique_ptr<UpdateControl> control;
};

// The base fixture leaves the default user logged in, so no login is needed here.
TEST_F(UpdateControlTest, TheDefaultUserNeverStartsAnUpdate) {
    // With a token present, the refusal can only be due to the user.
    users->session.setToken(std::string("token"));
    for (const std::optional<std::string>& client :
         {std::optional<std::string>("MervaneClient"), std::optional<std::string>(),
          std::optional<std::string>("tool")}) {
        EXPECT_FALSE(control->fullCertificatesUpdate(client));
        EXPECT_FALSE(control->differentialCertificatesUpdate(client));
    }
    EXPECT_EQ(full->calls + differential->calls, 0);
    const auto refused = logger.withCode("000356");
    // Three client names times two kinds of update: each refused start writes one warning.
    ASSERT_EQ(refused.size(), 6u);
    EXPECT_EQ(refused[0].level, common::control::Level::WARNING);
    EXPECT_EQ(refused[0].message, "Default user cannot start certificates update");
    EXPECT_EQ(certificates->integrityResult.getIntegrityCheckXML(), "<last/>");
}

TEST_F(UpdateControlTest, ARegisteredUserNeedsTokensUnlessTheClientIsAnotherOne) {
    // Logged in locally but without a token from the identity provider.
    loginAs("ALICE", std::nullopt);
    // Without a token, a missing, empty or foreign client name is refused quietly with false. Only
    // the application's own client name gets the exception below, which carries the text and
    // message key for the user.
    EXPECT_FALSE(control->differentialCertificatesUpdate(std::nullopt));
    EXPECT_FALSE(control->fullCertificatesUpdate(std::string("")));
    EXPECT_FALSE(control->fullCertificatesUpdate(std::string("DiagnosticTool")));
    EXPECT_TRUE(logger.withCode("000010X").empty());
    try {
        control->fullCertificatesUpdate(std::string("MervaneClient"));
        FAIL() << "no token, own client";
    } catch (const common::control::KAVROCertificateException& e) {
        EXPECT_STREQ(e.what(),
                     "No authorization token found! Please authorize Mervane using login functionality "
                     "in Mervane UI.");
        EXPECT_EQ(e.getMessageKey(), "noAuthorizationTokenFound");
    }
    const auto noToken = logger.withCode("000010X");
    // Exactly one record, from the start that threw; the three quiet refusals before it wrote
    // none.
    ASSERT_EQ(noToken.size(), 1u);
    EXPECT_EQ(noToken[0].className, "KAVROCertificateException");
    EXPECT_EQ(full->calls + differential->calls, 0);

    users->session.setToken(std::string("token"));
    // Once there is a token, the client name no longer matters, and even a missing one is
    // accepted.
    EXPECT_TRUE(control->fullCertificatesUpdate(std::nullopt));
    EXPECT_TRUE(control->differentialCertificatesUpdate(std::string("MervaneClient")));
    EXPECT_EQ(full->calls, 1);
    EXPECT_EQ(differential->calls, 1);
    // The marker from SetUp is gone because the updater called back after opening the session.
    EXPECT_EQ(certificates->integrityResult.getIntegrityCheckXML(), "");
}

TEST_F(UpdateControlTest, FullUpdateSuspendsTheCallersTransactionAndTheDifferentialOneRefusesIt) {
    loginAs("ALICE");
    // Opened after the login and held across both starts, so the control meets a transaction that
    // is already active on this thread.
    db::TransactionScope callers(*transactions);
    EXPECT_TRUE(control->fullCertificatesUpdate(std::string("MervaneClient")));
    // The updater looked while it ran, so this shows the suspension itself; the next check shows
    // that the transaction was resumed afterwards.
    EXPECT_FALSE(full->sawTransaction);
    EXPECT_TRUE(transactions->isActive()) << "the caller's transaction is back";
    EXPECT_ANY_THROW(control->differentialCertificatesUpdate(std::string("MervaneClient")));
    // The refusal comes before the updater is called, so no session was opened that would need
    // closing.
    EXPECT_EQ(differential->calls, 0);
    callers.commit();
    // The same call succeeds once the transaction has been committed, so the open transaction was
    // the sole obstacle.
    EXPECT_TRUE(control->differentialCertificatesUpdate(std::string("MervaneClient")));
}

TEST_F(UpdateControlTest, ARefusedSecondStartLeavesTheLastIntegrityResult) {
    loginAs("ALICE");
    full->during = [this] {
        // Written after the running update has cleared the result. If the refused start cleared it
        // as well, this text would be lost.
        certificates->integrityResult.updateIntegrityCheckXML("<during/>");
        EXPECT_TRUE(control->isUpdateSessionActive());
        EXPECT_THROW(control->differentialCertificatesUpdate(std::string("MervaneClient")),
                     common::control::StoreModificationNotAllowed);
        EXPECT_EQ(certificates->integrityResult.getIntegrityCheckXML(), "<during/>");
        EXPECT_TRUE(control->isUpdateSessionActive()) << "the running update goes on";
    };
    EXPECT_TRUE(control->fullCertificatesUpdate(std::string("MervaneClient")));
    EXPECT_EQ(logger.withCode("000282").size(), 1u);
    EXPECT_FALSE(control->isUpdateSessionActive());
}

// The after-sales profile: the coupled mode's session.
class AfterSalesUpdateControlTest : public UpdateControlTest {
protected:
    void SetUp() override {
        // Has to be set first, since the base SetUp copies the flag into the user options.
        dravikEnabled = true;
        UpdateControlTest::SetUp();
    }
};

TEST_F(AfterSalesUpdateControlTest, ARegisteredUserStartsWithoutTokens) {
    loginAs("ALICE", std::nullopt);
    EXPECT_TRUE(control->fullCertificatesUpdate(std::nullopt));
    EXPECT_TRUE(control->differentialCertificatesUpdate(std::string("MervaneClient")));
    // The profile lifts the need for a token, not the need for a registered user.
    users->session.setDefaultUser();
    EXPECT_FALSE(control->fullCertificatesUpdate(std::string("MervaneClient")));
}

TEST_F(UpdateControlTest, CancelEndsTheRunningUpdateAndTwiceIsRefused) {
    loginAs("ALICE");
    // Cancels from inside the run: the session counts as inactive at once, although the updater
    // has not returned yet, and a second cancel finds nothing to end.
    full->during = [this] {
        control->cancelUpdateSession();
        EXPECT_FALSE(control->isUpdateSessionActive());
        EXPECT_THROW(control->cancelUpdateSession(), update::UpdateNotRunningException);
    };
    // The cancelled update still returns true, because the updater finishes normally.
    EXPECT_TRUE(control->fullCertificatesUpdate(std::string("MervaneClient")));
    // One record for two attempts: the refused cancel does not log this code.
    EXPECT_EQ(logger.withCode("000376").size(), 1u);
    EXPECT_THROW(control->cancelUpdateSession(), update::UpdateNotRunningException);
}

TEST_F(UpdateControlTest, MetricsComeFromTheMetricsTask) {
    // The wiring in SetUp names no metrics source, and the control then answers with metrics
    // marked as not available.
    EXPECT_FALSE(control->getUpdateCertificatesMetrics().metricsAvailable);
    // A second control over the same stores. The empty braces leave out the callback for an opened
    // session, and the function after them supplies the metrics.
    UpdateControl withMetrics(UpdateControlWiring{
        *transactions, *session, *full, *differential, users->session, logger, messages, {}, [] {
            entity::UpdateCertificateMetrics metrics;
            metrics.metricsAvailable = true;
            metrics.status = std::string("Running.");
            return metrics;
        }});
    EXPECT_EQ(withMetrics.getUpdateCertificatesMetrics().status, "Running.");
}

}  // namespace
}  // namespace mervane::certificates::update::test
