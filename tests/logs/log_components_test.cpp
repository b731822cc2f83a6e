#include "logs/log_components.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "common/boundary/request_dispatcher.hpp"
#include "common/control/metadata_manager.hpp"
#include "db/database.hpp"
#include "db/migration.hpp"
#include "db/transaction.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::logs {
namespace {

// The audit log wired over a real, migrated database, as the composition root wires it.
struct WiredLogs : ::testing::Test {
    testing::TemporaryDirectory directory;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    LogBackend backend;
    std::shared_ptr<MervaneLogger> logger;
    std::map<std::string, std::string> settings;

    void SetUp() override {
        database = db::Database::open(directory.path() / "mervaneE.db", testing::randomDatabaseKey());
        {
            auto lease = database->acquire();
            db::MigrationRunner().migrate(*lease);
        }
        transactions = std::make_unique<db::TransactionManager>(database);
        backend.setRootLevel(Level::INFO);
        logger = std::make_shared<MervaneLogger>("INFO", "MERVANE", LoggerHooks{}, std::make_shared<PendingAuditSink>(),
                                                 backend);
        settings = {{"program.data.path", directory.path().string() + "/"},
                    {"datasource.name", "mervaneE"},
                    {"logs.integrity.check", "3"},
                    {"log.path.prefix", (directory.path() / "logs").string()},
                    {"SERVER_LOG_FILENAME", "mervane"},
                    {"LOGGING_LEVEL", "INFO"}};
    }

    std::unique_ptr<LogComponents> wire() {
        LogComponentsOptions options;
        options.readProperty = [this](std::string_view key) {
            auto it = settings.find(std::string(key));
            return it == settings.end() ? std::string() : it->second;
        };
        options.secret = [] { return std::optional<std::string>("0123456789abcdef0123456789abcdef"); };
        options.defaultUserName = [] { return std::optional<std::string>("mervane"); };
        options.schedule.cleanUpFirstDelay = std::chrono::milliseconds(10);
        options.schedule.cleanUpPeriod = std::chrono::milliseconds(50);
        return std::make_unique<LogComponents>(*transactions, *logger, common::control::MetadataManager::instance(),
                                               options);
    }

    std::optional<std::string> row(const std::string& key) {
        return transactions->run([&] { return DatabaseLogConfigurationRows(*transactions).findConfigurationByConfigKey(key); });
    }
};

TEST_F(WiredLogs, StartKeepsItsRowsInTheDatabaseAndARestartIsAccepted) {
    logger->log(Level::INFO, "000001", "before the store", "Test");
    {
        auto logs = wire();
        logs->startLogStore();
        EXPECT_TRUE(row("LOGS_KEY"));
        EXPECT_EQ(row("LOGS_VERSION"), std::optional<std::string>("2"));
        const auto records = logs->repository().getLogs();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_NE(records[1].getMessage()->find("before the store"), std::string::npos);
        // The facade now writes straight into the store.
        logger->log(Level::WARNING, "000002X", "after", "Test");
        EXPECT_EQ(logs->repository().getLogs().size(), 3u);
        logs->close();
    }
    auto logs = wire();
    logs->startLogStore();
    EXPECT_TRUE(logs->repository().isConsistent());
    EXPECT_TRUE(logs->repository().logsIntegrity());
    EXPECT_EQ(logs->repository().getLogs().size(), 4u);
}

TEST_F(WiredLogs, RoutesAndTheStoreJobRunOverTheDatabase) {
    auto logs = wire();
    logs->startLogStore();
    transactions->run([&] {
        DatabaseLogConfigurationRows rows(*transactions);
        rows.addConfiguration("MAX_AGE_LOGENTRY", "0");
        rows.addConfiguration("MAX_SIZE_LOGENTRY", "50000");
    });
    common::control::IntervalScheduler scheduler(5);
    logs->scheduleJobs(scheduler);
    scheduler.start();
    for (int i = 0; i < 200 && !logs->repository().getLogs().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    scheduler.stop();
    EXPECT_TRUE(logs->repository().getLogs().empty());

    common::boundary::RequestDispatcher dispatcher;
    logs->registerRoutes(dispatcher.router());
    common::boundary::HttpRequest request;
    request.setTarget("GET", "/logs/getLogFile");
    const auto first = dispatcher.dispatch(request);
    EXPECT_EQ(first.status, 200);
    EXPECT_TRUE(row("LOG_ENTRIES_FETCH_DATE"));
    request.setTarget("GET", "/logs/logsIntegrity?cached=false");
    EXPECT_EQ(dispatcher.dispatch(request).body, "true");
}

}  // namespace
}  // namespace mervane::logs
