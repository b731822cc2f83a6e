// The update metrics as the browser polls them: the progress history walked entry by entry, the
// entry kept while a retry waits, the retry state without an entry, and both languages.

#include "certificates/update/task/fetch_update_metrics_task.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "certificates/update/update_session.hpp"
#include "common/control/metadata_manager.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::update::task {
namespace {

// Each test plays both sides of the poll: it opens a run and queues progress on the session, then
// reads it back through the metrics task built on that same session. Reading is not passive. A
// call normally takes an entry off the queue, so the number and order of calls decide what each
// later call shows. The status, the retry state and the texts are worked out at the moment of the
// call, not when the entry was queued.
class FetchUpdateMetricsTaskTest : public ::testing::Test {
protected:
    // Starts a run and pairs the session's result with the update type. Tests that report steps or
    // end the run pass this value back to the session.
    UpdateRun open(UpdateType type = UpdateType::FULL) {
        return UpdateRun{type, session.run(UpdateSession::RUNNING_MESSAGE)};
    }

    // Members are built from top to bottom, so this order must stay: the session is built from the
    // three above it, and the metrics task from the session and the messages.
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    common::control::SystemClock clock;
    UpdateSession session{logger, messages, clock, UpdateSessionSettings{}};
    FetchUpdateMetricsTask metrics{session, messages};
};

TEST_F(FetchUpdateMetricsTaskTest, NothingToShowBeforeAnyUpdate) {
    const auto answer = metrics.getUpdateCertificatesMetrics();
    EXPECT_EQ(answer.status, "");
    EXPECT_EQ(answer.detailsStep, "");
    EXPECT_EQ(answer.details, "");
    EXPECT_FALSE(answer.updateCertificatesRetryInfo.has_value());
    EXPECT_FALSE(answer.metricsAvailable);
    EXPECT_FALSE(answer.errorMetrics);
    EXPECT_FALSE(answer.running);
    // The object is const, so operator[] cannot add a missing key. Both keys have to be present,
    // with absent retry information written as null and an absent status as an empty string.
    const auto json = answer.toJson();
    EXPECT_TRUE(json["updateCertificatesRetryInfo"].is_null());
    EXPECT_EQ(json["status"], "");
}

TEST_F(FetchUpdateMetricsTaskTest, AfterTheUpdateEndedEachCallTakesTheNextEntryUntilNoneIsLeft) {
    const UpdateRun run = open(UpdateType::DIFFERENTIAL);
    session.updateStep(run, UpdateSteps::RETRIEVE_BACKEND_IDENTIFIERS, "updateStartUpdateBackendIdentifiers");
    session.updateStep(run, UpdateSteps::CREATE_CSRS, "A finished error text", true);
    session.setNotRunning(run);

    const auto first = metrics.getUpdateCertificatesMetrics();
    EXPECT_TRUE(first.metricsAvailable);
    EXPECT_FALSE(first.running);
    // Both entries were queued while the update ran, yet the status is the one at the time of
    // reading.
    EXPECT_EQ(first.status, "Not Running.");
    EXPECT_EQ(first.detailsStep, "Retrieving backend identifiers");
    // The update's type is the first argument of the step message.
    EXPECT_EQ(first.details, "DIFFERENTIAL Update - Start update of ZK Numbers and ECU Package Timestamps.");
    EXPECT_FALSE(first.errorMetrics);
    ASSERT_TRUE(first.updateCertificatesRetryInfo.has_value());
    // An entry brings retry information even when nothing was retried: 0 of 5 under the default
    // session settings, with no endpoint.
    EXPECT_EQ(first.updateCertificatesRetryInfo->currentRetry, 0);
    EXPECT_EQ(first.updateCertificatesRetryInfo->maxRetries, 5);
    EXPECT_EQ(first.updateCertificatesRetryInfo->endpoint, "");

    const auto second = metrics.getUpdateCertificatesMetrics();
    EXPECT_EQ(second.detailsStep, "Create CSRs.");
    // An error entry carries its text, not a key.
    EXPECT_EQ(second.details, "A finished error text");
    EXPECT_TRUE(second.errorMetrics);

    const auto third = metrics.getUpdateCertificatesMetrics();
    // Two entries were queued, so the third call finds none. The status is then empty too and no
    // longer "Not Running.".
    EXPECT_FALSE(third.metricsAvailable);
    EXPECT_EQ(third.status, "");
    EXPECT_EQ(third.details, "");
    EXPECT_FALSE(third.updateCertificatesRetryInfo.has_value());
}

TEST_F(FetchUpdateMetricsTaskTest, WhileARetryWaitsWithOneEntryQueuedTheSameEntryComesBack) {
    const UpdateRun run = open();
    session.updateStep(run, UpdateSteps::CREATE_CSRS, "updateCreateCSRs");
    EXPECT_TRUE(metrics.getUpdateCertificatesMetrics().metricsAvailable);  // queue now empty
    session.retry("https://pki.test/csr");                                 // queues the entry again
    // One entry is queued, so a call that used it up would leave the second and third calls
    // without a step. The retry count must also stay at 1, since reading does not count as a
    // retry.
    for (int call = 0; call < 3; ++call) {
        const auto answer = metrics.getUpdateCertificatesMetrics();
        EXPECT_TRUE(answer.running);
        EXPECT_TRUE(answer.metricsAvailable);
        EXPECT_EQ(answer.detailsStep, "Create CSRs.");
        EXPECT_EQ(answer.status, "Running.");
        ASSERT_TRUE(answer.updateCertificatesRetryInfo.has_value());
        EXPECT_EQ(answer.updateCertificatesRetryInfo->currentRetry, 1);
        EXPECT_EQ(answer.updateCertificatesRetryInfo->endpoint, "https://pki.test/csr");
    }
}

TEST_F(FetchUpdateMetricsTaskTest, ARetryWithoutAnyEntryShowsOnlyTheRetryState) {
    // The run is not kept because no step is reported and the run is not ended here.
    open();
    session.retry("https://pki.test/identifiers");
    session.setDidFailAllRetries(true);
    const auto answer = metrics.getUpdateCertificatesMetrics();
    // The waiting retry alone makes metrics available. Status and details come from an entry, so
    // they stay empty although the update is running.
    EXPECT_TRUE(answer.metricsAvailable);
    EXPECT_TRUE(answer.running);
    EXPECT_TRUE(answer.didFailAllRetries);
    EXPECT_EQ(answer.status, "");
    EXPECT_EQ(answer.details, "");
    ASSERT_TRUE(answer.updateCertificatesRetryInfo.has_value());
    EXPECT_EQ(answer.updateCertificatesRetryInfo->currentRetry, 1);
}

TEST_F(FetchUpdateMetricsTaskTest, TextsFollowTheRequestLanguage) {
    const UpdateRun run = open();
    session.updateStep(run, UpdateSteps::CREATE_CSRS, "updateCreateCSRs");
    // The same step is queued twice because no retry waits here and each read takes an entry: one
    // for the German request, one for the English.
    session.updateStep(run, UpdateSteps::CREATE_CSRS, "updateCreateCSRs");
    {
        common::control::MetadataManager::RequestScope scope;
        // Both entries were queued before a locale was set, so the German texts show that
        // translation happens on reading.
        messages.setLocale("de");
        const auto german = metrics.getUpdateCertificatesMetrics();
        EXPECT_EQ(german.status, "L\u00e4uft.");
        EXPECT_EQ(german.detailsStep, "CSRs werden erstellt.");
    }
    common::control::MetadataManager::RequestScope scope;
    messages.setLocale("en");
    const auto english = metrics.getUpdateCertificatesMetrics();
    EXPECT_EQ(english.status, "Running.");
    EXPECT_EQ(english.detailsStep, "Create CSRs.");
}

TEST_F(FetchUpdateMetricsTaskTest, MessageArgumentsStartWithTheUpdateType) {
    const UpdateRun run = open(UpdateType::FULL);
    session.updateStep(run, UpdateSteps::CREATE_CSRS, "updateCreateCSRs");
    // The type is not passed in, so it has to come from the session, where this run was opened as
    // FULL. Without further arguments it stands alone, otherwise it comes before them.
    EXPECT_EQ(metrics.getMessageArguments(std::nullopt), std::vector<std::string>{"FULL"});
    EXPECT_EQ(metrics.getMessageArguments(std::vector<std::string>{"a", "b"}),
              (std::vector<std::string>{"FULL", "a", "b"}));
}

}  // namespace
}  // namespace mervane::certificates::update::task
