/*
 * Runs the wired log components over a real database and checks that records, settings rows and
 * the download mark are kept there. The first test closes one set of components and starts another
 * over the same rows; the second drives the clean-up job with a manual clock and then calls the
 * HTTP routes through a dispatcher.
 */
#include "logs/log_components.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/boundary/request_dispatcher.hpp"
#include "common/control/metadata_manager.hpp"
#include "db/database.hpp"
#include "db/migration.hpp"
#include "db/transaction.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/manual_clock.hpp"
#include "wired_logs_fixture.hpp"

namespace mervane::logs {

using common::control::Level;
namespace {

TEST_F(WiredLogs, StartKeepsItsRowsInTheDatabaseAndARestartIsAccepted) {
    // Logged before any store exists; starting the store must carry this message over, and it is
    // found at index 1 below.
    logger->log(Level::INFO, "000001", "before the store", "Test");
    {
        auto logs = wire();
        logs->startLogStore();
        EXPECT_TRUE(row("LOGS_KEY"));
        EXPECT_EQ(row("LOGS_VERSION"), std::optional<std::string>("2"));
        const auto records = logs->queries().getLogs();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_NE(records[1].getMessage()->find("before the store"), std::string::npos);
        // The facade now writes straight into the store.
        logger->log(Level::WARNING, "000002X", "after", "Test");
        EXPECT_EQ(logs->queries().getLogs().size(), 3u);
        // The first set is closed before a second one is wired to the same rows. Closing and
        // starting again add one record between them, taking the count from 3 to 4.
        logs->close();
    }
    auto logs = wire();
    logs->startLogStore();
    EXPECT_TRUE(logs->repository().isConsistent());
    EXPECT_TRUE(logs->repository().logsIntegrity());
    EXPECT_EQ(logs->queries().getLogs().size(), 4u);
}

TEST_F(WiredLogs, RoutesAndTheStoreJobRunOverTheDatabase) {
    auto logs = wire();
    logs->startLogStore();
    // Run in a transaction that commits before the scheduler starts, so the job finds both limits.
    // With a maximum age of 0, no existing record is young enough to stay.
    transactions->run([&] {
        DatabaseLogConfigurationRows rows(*transactions);
        rows.addConfiguration("MAX_AGE_LOGENTRY", "0");
        rows.addConfiguration("MAX_SIZE_LOGENTRY", "50000");
    });
    // Declared before the scheduler that uses it, so it is destroyed after it.
    testing::ManualClock clock;
    common::control::IntervalScheduler scheduler(5, {}, clock);
    logs->scheduleJobs(scheduler);
    scheduler.start();
    clock.advance(std::chrono::milliseconds(10));  // the clean-up's first delay
    // Waits for the clean-up to finish; without this the check for an empty store could run ahead
    // of the job.
    scheduler.awaitIdle();
    scheduler.stop();
    EXPECT_TRUE(logs->queries().getLogs().empty());

    common::boundary::RequestDispatcher dispatcher;
    logs->registerRoutes(dispatcher.router());
    common::boundary::HttpRequest request;
    request.setTarget("GET", "/logs/getLogFile");
    const auto first = dispatcher.dispatch(request);
    EXPECT_EQ(first.status, 200);
    // Written as the connection writes it, then delivered: the mark is kept in the database.
    ASSERT_TRUE(first.pieces);
    // Each call produces the next piece, and a false result ends the document. Only piecesEnd,
    // called with success afterwards, reports the delivery.
    while ((*first.pieces)()) {
    }
    first.piecesEnd({true, ""});
    EXPECT_TRUE(row("LOG_ENTRIES_FETCH_DATE"));
    EXPECT_TRUE(row("LOG_ENTRIES_FETCH_RECORD"));
    // The integrity check must still hold after the clean-up has removed the earlier records.
    request.setTarget("GET", "/logs/logsIntegrity?cached=false");
    EXPECT_EQ(dispatcher.dispatch(request).body, "true");
}

}  // namespace
}  // namespace mervane::logs
