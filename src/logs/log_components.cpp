/*
 * Builds the audit log's parts from the settings and forwards the life-cycle calls to them. The
 * constructor goes from configuration rows and repository to queries, starter, cron job, service
 * and resources, since later parts take references to earlier ones. The members are declared in
 * that same order, so destruction runs backwards and no part outlives what it refers to.
 * Constructing doesn't run the starter; startLogStore() does.
 */
#include "logs/log_components.hpp"

#include "db/transaction.hpp"
#include "logs/logging_setup.hpp"

namespace mervane::logs {

namespace {

// The whole text has to be a number: "30" gives 30, while "30d" stops after two characters and
// gives the fallback, as does empty text, for which stol throws.
std::int32_t intSetting(const std::string& text, std::int32_t fallback) {
    try {
        std::size_t used = 0;
        const long value = std::stol(text, &used);
        if (used == text.size()) return static_cast<std::int32_t>(value);
    } catch (const std::exception&) {
    }
    return fallback;
}

}  // namespace

LogComponents::LogComponents(db::TransactionManager& transactions, MervaneLogger& logger,
                             common::control::MetadataManager& metadata, const common::control::Clock& clock,
                             LogComponentsOptions options)
    : options_(std::move(options)) {
    // With no readProperty set, each setting reads as empty text and takes its default below.
    auto read = [this](std::string_view key) {
        return options_.readProperty ? options_.readProperty(key) : std::string();
    };
    rows_ = options_.rows ? options_.rows : std::make_shared<DatabaseLogConfigurationRows>(transactions);

    LogStoreEnvironment environment;
    environment.prefix = read("logging.prefix").empty() ? logger.prefix() : read("logging.prefix");
    environment.launched = options_.launched;
    environment.currentUserName = options_.currentUserName;
    environment.defaultUserName = options_.defaultUserName;
    // Null when the logger's sink is of another type.
    environment.pending = std::dynamic_pointer_cast<PendingAuditSink>(logger.sink());
    environment.backend = &logger.backend();
    repository_ = std::make_unique<LogsRepository>(clock, std::move(environment));
    queries_ = std::make_unique<LogStoreQueries>(*repository_);

    starter_ = std::make_unique<LogsRepoStarter>(
        *repository_, *rows_, LogStarterSettings{options_.readProperty, options_.secret, &logger.backend()},
        clock, &transactions);

    LogMaintenanceSettings maintenance;
    maintenance.retentionDays = intSetting(read("LOG_RETENTION_DAYS"), 30);
    maintenance.logFilename = read("SERVER_LOG_FILENAME").empty() ? "mervane" : read("SERVER_LOG_FILENAME");
    maintenance.logDirectory = expandHome(read("log.path.prefix"));
    // A blank setting leaves the default interval of LogMaintenanceSettings in place.
    if (!read("ARCHIVED_FILE_CLEANUP_CRON_JOB").empty()) {
        maintenance.cleanupInterval = read("ARCHIVED_FILE_CLEANUP_CRON_JOB");
    }
    maintenance.launched = options_.launched;
    maintenance.backend = &logger.backend();
    // maintenance is passed without a move because the service and resource settings below still
    // use its file name and directory.
    cronJob_ =
        std::make_unique<LogsCronJob>(maintenance, *repository_, *rows_, *starter_, clock, &transactions);

    LogServiceSettings service;
    service.loggingLevel = read("LOGGING_LEVEL");
    // Reads the setting anew on each call, unlike loggingLevel above, which is fixed at
    // construction. The closure holds this, which stays valid because the object can't be copied
    // or moved.
    service.configuredLoggingLevel = [read] { return read("LOGGING_LEVEL"); };
    service.serverLogFilename = maintenance.logFilename;
    service.diskLogFile = expandHome(read("SERVER_LOGBACK_FILE"));
    service.logFilenamePattern = expandHome(read("SERVER_LOGBACK_FILENAME_PATTERN"));
    // With no file settings at all, the log file is "mervane.log" and the archive pattern
    // "archive", both under the log directory.
    if (service.diskLogFile.empty())
        service.diskLogFile = maintenance.logDirectory / (maintenance.logFilename + ".log");
    if (service.logFilenamePattern.empty()) service.logFilenamePattern = maintenance.logDirectory / "archive";
    service.setSystemProperty = options_.setSystemProperty;
    service.installationDetails = options_.installationDetails;
    service.certificateListFileName = options_.certificateListFileName;
    service.exportCertificates = options_.exportCertificates;
    service_ = std::make_unique<LogService>(*repository_, *queries_, *rows_, logger, metadata, clock,
                                            std::move(service), &transactions);

    resources_ = std::make_unique<LogsResources>(
        *service_, metadata, logger, clock,
        LogResourceSettings{options_.resetTimerOnUserInteraction, maintenance.logDirectory, &transactions});
}

LogComponents::~LogComponents() {
    // An exception leaving a destructor would end the process, so a failed close is dropped here;
    // callers who need to see it call close() themselves.
    try {
        close();
    } catch (...) {
    }
}

void LogComponents::registerRoutes(common::boundary::Router& router) { resources_->registerRoutes(router); }

void LogComponents::scheduleJobs(common::control::IntervalScheduler& scheduler) {
    scheduleLogJobs(scheduler, *cronJob_, *repository_, options_.schedule);
}

void LogComponents::startLogStore() { starter_->start(); }

void LogComponents::cleanOldLogs() { cronJob_->cleanOldLogs(); }

void LogComponents::close() {
    if (repository_) repository_->close();
}

}  // namespace mervane::logs
