#pragma once

// The two maintenance jobs of the audit log: deletion of rotated log archives past their
// retention (at start-up and every "ARCHIVED_FILE_CLEANUP_CRON_JOB"), and the age and size
// limits of the log store (every 100 s), which also reopens a store found closed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/control/scheduler.hpp"
#include "logs/log_configuration_rows.hpp"
#include "logs/log_store.hpp"
#include "logs/log_store_starter.hpp"

namespace mervane::db {
class TransactionManager;
}

namespace mervane::logs {

struct LogMaintenanceSettings {
    std::int32_t retentionDays = 30;      // LOG_RETENTION_DAYS
    std::string logFilename = "mervane";  // SERVER_LOG_FILENAME
    std::filesystem::path logDirectory;   // log.path.prefix, "~" already expanded
    std::string cleanupInterval = "24h";  // ARCHIVED_FILE_CLEANUP_CRON_JOB
    // The entry point's launch flag. Empty: set.
    std::function<bool()> launched;
    // File log of the jobs' lines. Null: none.
    LogBackend* backend = nullptr;
};

class LogsCronJob {
public:
    // Today's date and the store's age limit go by `clock`.
    LogsCronJob(LogMaintenanceSettings settings, LogsRepository& repository, LogConfigurationRows& rows,
                LogsRepoStarter& starter, const common::control::Clock& clock,
                db::TransactionManager* transactions = nullptr);

    // Deletes "<logFilename>.log-yyyy-MM-dd[.N].zip" files of the log directory (and below)
    // dated before today minus the retention.
    void cleanOldLogs();
    // Age and size limits of the store; reopens it when closed.
    void databaseLogsCleanUp();

    // logFilename + \.log-(\d{4}-\d{2}-\d{2})(?:\.\d+)?\.zip
    std::string generateLogPattern() const;

    const LogMaintenanceSettings& settings() const { return settings_; }

private:
    void deleteIfOlderThanRetention(const std::filesystem::path& file, const std::string& date);
    void openLogRepo();
    void truncateLogsDb(std::int64_t cutOff, std::int32_t maximum);
    void fileLog(common::control::Level level, std::string_view message,
                 const std::exception* error = nullptr) const;

    LogMaintenanceSettings settings_;
    LogsRepository& repository_;
    LogConfigurationRows& rows_;
    LogsRepoStarter& starter_;
    const common::control::Clock& clock_;
    db::TransactionManager* transactions_;
};

// The first delays and periods of the scheduled log jobs.
struct LogJobSchedule {
    std::chrono::milliseconds cleanUpFirstDelay{std::chrono::seconds(60)};
    std::chrono::milliseconds cleanUpPeriod{std::chrono::seconds(100)};
    // Two minutes after the scheduler starts, then hourly. (A first delay of 120000 minutes
    // would leave any process that runs less than 83 days without a scheduled check.)
    std::chrono::milliseconds integrityFirstDelay{std::chrono::milliseconds(120000)};
    std::chrono::milliseconds integrityPeriod{std::chrono::hours(1)};
};

// Adds "databaseLogsCleanUp", "runLogsIntegrity" and "cleanOldLogs" to the scheduler.
void scheduleLogJobs(common::control::IntervalScheduler& scheduler, LogsCronJob& job,
                     LogsRepository& repository, const LogJobSchedule& schedule = {});

}  // namespace mervane::logs
