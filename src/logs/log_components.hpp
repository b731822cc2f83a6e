#pragma once

// The audit log's part of the composition root: the log store with its starter and its reads,
// the maintenance jobs, the log service and the REST resources, built once over the database.
//
//   logs::LogComponents logs(transactions, *logger, messages, clock, options);
//   logs.registerRoutes(dispatcher.router());       // before the server starts
//   logs.scheduleJobs(scheduler);                   // before the scheduler starts
//   ... start-up engine, right after the coupling key store:
//   logs.startLogStore();                           // LogStorageException ends the process
//   logs.cleanOldLogs();
//   ... shutdown: logs.close();

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/boundary/http.hpp"
#include "common/control/scheduler.hpp"
#include "logs/log_configuration_rows.hpp"
#include "logs/log_maintenance.hpp"
#include "logs/log_resource.hpp"
#include "logs/log_service.hpp"
#include "logs/log_store.hpp"
#include "logs/log_store_queries.hpp"
#include "logs/log_store_starter.hpp"
#include "logs/mervane_logger.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::db {
class TransactionManager;
}

namespace mervane::logs {

struct LogComponentsOptions {
    // Settings (the configurator's readProperty: empty text when missing) and the runtime secret.
    std::function<std::string(std::string_view key)> readProperty;
    common::control::SecretSource secret;
    // The entry point's launch flag.
    std::function<bool()> launched;
    // The session's current and default user names.
    std::function<std::optional<std::string>()> currentUserName;
    std::function<std::optional<std::string>()> defaultUserName;
    // The idle-logout timer's reset.
    std::function<void()> resetTimerOnUserInteraction;
    std::function<void(std::string_view key, std::string_view value)> setSystemProperty;
    std::function<std::map<std::string, std::optional<std::string>>()> installationDetails;
    std::function<std::string()> certificateListFileName;
    std::function<void(std::ostream&)> exportCertificates;
    LogJobSchedule schedule;
    // The settings rows; empty: direct statements on r_configuration in the caller's transaction.
    std::shared_ptr<LogConfigurationRows> rows;
};

class LogComponents {
public:
    // Every part reads the time from `clock`.
    LogComponents(db::TransactionManager& transactions, MervaneLogger& logger,
                  common::control::MetadataManager& metadata, const common::control::Clock& clock,
                  LogComponentsOptions options);
    ~LogComponents();
    LogComponents(const LogComponents&) = delete;
    LogComponents& operator=(const LogComponents&) = delete;

    void registerRoutes(common::boundary::Router& router);
    void scheduleJobs(common::control::IntervalScheduler& scheduler);
    // The start-up steps.
    void startLogStore();
    void cleanOldLogs();
    // Closes the store (at shutdown).
    void close();

    LogsRepository& repository() { return *repository_; }
    LogStoreQueries& queries() { return *queries_; }
    LogService& service() { return *service_; }
    LogsRepoStarter& starter() { return *starter_; }
    LogsCronJob& cronJob() { return *cronJob_; }

private:
    LogComponentsOptions options_;
    std::shared_ptr<LogConfigurationRows> rows_;
    std::unique_ptr<LogsRepository> repository_;
    std::unique_ptr<LogStoreQueries> queries_;
    std::unique_ptr<LogsRepoStarter> starter_;
    std::unique_ptr<LogsCronJob> cronJob_;
    std::unique_ptr<LogService> service_;
    std::unique_ptr<LogsResources> resources_;
};

}  // namespace mervane::logs
