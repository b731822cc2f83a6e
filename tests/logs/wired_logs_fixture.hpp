/*
 * Gives tests a migrated database in a temporary directory and builds the audit log components
 * over it on request. SetUp opens and migrates the database, then creates the transaction manager,
 * the logger and a map of settings. A test may change that map before it calls wire(), which reads
 * its properties from there, and can then look at stored configuration through row().
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/control/metadata_manager.hpp"
#include "db/database.hpp"
#include "db/migration.hpp"
#include "db/transaction.hpp"
#include "logs/log_components.hpp"
#include "testing/db_fixtures.hpp"

namespace mervane::logs {

// The audit log wired over a real, migrated database, as the composition root wires it.
struct WiredLogs : ::testing::Test {
    // Declared first and so destroyed last, after the database and the logger that use files or
    // objects set up below it.
    testing::TemporaryDirectory directory;
    // The composition's clock; the tests' job timers go by manual ones.
    common::control::SystemClock systemClock;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    LogBackend backend{systemClock};
    common::control::MetadataManager messages;
    std::shared_ptr<MervaneLogger> logger;
    std::map<std::string, std::string> settings;

    void SetUp() override {
        database = db::Database::open(directory.path() / "mervaneE.db", testing::randomDatabaseKey());
        {
            // The block ends the lease before the transaction manager starts to use the database.
            auto lease = database->acquire();
            db::MigrationRunner().migrate(*lease, systemClock);
        }
        transactions = std::make_unique<db::TransactionManager>(database, systemClock);
        backend.setRootLevel(common::control::Level::INFO);
        logger = std::make_shared<MervaneLogger>("INFO", "MERVANE", LoggerHooks{},
                                                 std::make_shared<PendingAuditSink>(), backend);
        settings = {{"program.data.path", directory.path().string() + "/"},
                    {"datasource.name", "mervaneE"},
                    {"logs.integrity.check", "3"},
                    {"log.path.prefix", (directory.path() / "logs").string()},
                    {"SERVER_LOG_FILENAME", "mervane"},
                    {"LOGGING_LEVEL", "INFO"}};
    }

    // Needs SetUp to have run, since it dereferences the transaction manager and the logger. The
    // lookup captures this fixture, so the returned components must not outlive it.
    std::unique_ptr<LogComponents> wire() {
        LogComponentsOptions options;
        options.readProperty = [this](std::string_view key) {
            auto it = settings.find(std::string(key));
            // A key missing from the map reads as an empty string, so erasing an entry simulates
            // an unset property.
            return it == settings.end() ? std::string() : it->second;
        };
        // The secret is the same on each call, so components wired again over the same database
        // can work with what earlier ones stored.
        options.secret = [] {
            return std::optional(mervane::common::control::Secret("0123456789abcdef0123456789abcdef"));
        };
        options.defaultUserName = [] { return std::optional<std::string>("mervane"); };
        // Short times let a test see the clean-up run, and run again, within a fraction of a
        // second.
        options.schedule.cleanUpFirstDelay = std::chrono::milliseconds(10);
        options.schedule.cleanUpPeriod = std::chrono::milliseconds(50);
        return std::make_unique<LogComponents>(*transactions, *logger, messages, systemClock, options);
    }

    std::optional<std::string> row(const std::string& key) {
        return transactions->run(
            [&] { return DatabaseLogConfigurationRows(*transactions).findConfigurationByConfigKey(key); });
    }
};

}  // namespace mervane::logs
