/*
 * Answers the log queries of the REST layer and changes the log level, leaving the reading of
 * records to the queries, the repository and the download object. The full list, the filtered page
 * and the level list run through inTransaction, which calls the work directly when there is no
 * transaction manager. The current level is shared state under levelMutex_, kept in the caller's
 * spelling and upper-cased when read. Diagnostics go through fileLog straight to the logger's
 * backend, while audit records with a code go through logger_.log.
 */
#include "logs/log_service.hpp"

#include <algorithm>
#include <chrono>

#include "common/control/ascii.hpp"
#include "common/control/error_text.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "db/transaction.hpp"
#include "logs/log_table_filter.hpp"

namespace mervane::logs {

using common::control::errorLines;
using common::control::Level;
using common::control::parseLevel;

using common::control::MervaneConfigurationException;

namespace {

constexpr std::string_view kClass = "LogService";

}  // namespace

// WARNING, SEVERE and CONFIG are refused although stored records can carry them, and so is an
// empty text.
bool log_levels::isLogLevelValid(std::string_view level) {
    const std::string name = common::control::ascii::upperCase(level);
    return name == "INFO" || name == "FINE" || name == "FINER" || name == "FINEST";
}

const std::vector<std::string>& LogService::applicationLoggers() {
    // Root, the HTTP frame, the database layer and the system's own code.
    static const std::vector<std::string> names{"Root", "mervane.common.boundary", "mervane.db",
                                                "com.quenfar.kavro"};
    return names;
}

// downloads_ is declared last in the class, so logger_ and metadata_, which its callbacks reach
// through this, are set up before it. The callbacks hold this, so the service must outlive every
// use of them.
LogService::LogService(LogsRepository& repository, LogStoreQueries& queries, LogConfigurationRows& rows,
                       MervaneLogger& logger, common::control::MetadataManager& metadata,
                       const common::control::Clock& clock, LogServiceSettings settings,
                       db::TransactionManager* transactions)
    : repository_(repository),
      queries_(queries),
      rows_(rows),
      logger_(logger),
      clock_(clock),
      metadata_(metadata),
      settings_(std::move(settings)),
      transactions_(transactions),
      downloads_(queries, rows, repository, transactions, clock,
                 DownloadReports{[this] { archived(); },
                                 [this](std::string_view reason) {
                                     fileLog(Level::SEVERE, kClass,
                                             metadata_.getCorrelationId() +
                                                 english("failedLogsToOutputStream",
                                                         {"000082X", std::string(reason)}));
                                 }}) {
    // An empty setting leaves currentLogLevel_ unset, which lets getCurrentLogLevel fall back to
    // the configurator.
    if (!settings_.loggingLevel.empty()) currentLogLevel_ = settings_.loggingLevel;
    init();
}

void LogService::archived() {
    logger_.log(Level::INFO, "000458", english("successfullyWroteLogFiles", {}), kClass);
}

// The level is checked first, so the error's lines are built only for an entry that will be
// written.
void LogService::fileLog(Level level, std::string_view className, std::string_view message,
                         const std::exception* error) const {
    auto& backend = logger_.backend();
    if (!backend.isLoggable(className, level)) return;
    std::vector<std::string> lines;
    if (error) lines = errorLines(*error);
    backend.write(level, className, className, "", message, std::move(lines));
}

std::string LogService::english(std::string_view key, const std::vector<std::string>& arguments) const {
    if (arguments.empty()) return metadata_.getEnglishMessage(key);
    return metadata_.getEnglishMessage(key, common::control::MessageArgs(arguments));
}

std::vector<KAVROLog> LogService::getAllDatabaseLogs() {
    return inTransaction([this] { return queries_.getLogs(); });
}

std::vector<std::string> LogService::getDistinctLogLevels() {
    return inTransaction([] { return LogStoreQueries::getDistinctLogLevels(); });
}

FilteredKAVROLogsResponse LogService::getFilteredDatabaseLogs(
    const std::map<std::string, std::string>& params,
    const std::optional<std::vector<std::string>>& createTimestamp, std::int32_t pageNumber,
    std::int32_t pageSize) {
    return inTransaction([&] {
        if (params.empty() && (!createTimestamp || createTimestamp->size() != 2)) {
            return queries_.getLogsBackwards(pageNumber, pageSize);
        }
        const FilterMap filters = log_filter::getFilters(params);
        std::string sort;
        // The map is walked in key order, so with several sort names the first one in byte order
        // wins: "sort(+type)" comes before "sort(-createTimestamp)".
        for (const auto& [name, value] : params) {
            if (name.rfind("sort", 0) != 0) continue;
            // sort(-createTimestamp) names the order; its value is not read.
            if (name.size() < 6) {
                // A bare "sort" ends here with "begin 5, end 3, length 4". Six characters is the
                // shortest accepted name and gives an empty sort; below that, size() - 6 would
                // wrap around.
                throw std::out_of_range("begin 5, end " + std::to_string(static_cast<long>(name.size()) - 1) +
                                        ", length " + std::to_string(name.size()));
            }
            // Drops the five leading characters and the last one: "sort(-createTimestamp)" has 22,
            // so 16 are taken from position 5, giving "-createTimestamp".
            sort = name.substr(5, name.size() - 6);
            break;
        }
        return queries_.getFilteredLogs(filters, createTimestamp, sort, pageNumber, pageSize);
    });
}

std::vector<KAVROLog> LogService::getDatabaseLogs(std::int64_t sinceMillis) {
    auto logs = queries_.getLogsNewerThan(sinceMillis);
    // isLoggingConsistent reads only this flag and computes no checksum itself, so the flag has to
    // be set before the records are judged.
    for (auto& record : logs) record.setValid(record.validateLogChecksum());
    return logs;
}

std::vector<KAVROLog> LogService::getDatabaseLogsByLastFetchDate() { return downloads_.takeRecords(); }

// An empty list counts as consistent.
bool LogService::isLoggingConsistent(const std::vector<KAVROLog>& logs) {
    return std::none_of(logs.begin(), logs.end(), [](const KAVROLog& record) { return !record.isValid(); });
}

bool LogService::validateLogsIntegrity(bool cached) {
    auto check = [&] {
        if (cached) {
            // Throws LogStorageException when the store is not open, so the cached answer is given
            // only for an open one.
            repository_.checkiIfOpen();
            return repository_.isConsistent();
        }
        return repository_.logsIntegrity();
    };
    if (!transactions_) return check();
    return transactions_->run(db::Propagation::NotSupported, check);
}

std::string LogService::getCurrentLogLevel() {
    logger_.logEnteringToFile(kClass, "getCurrentLogLevel");
    std::string level;
    {
        // The lock covers only the copy; the configurator's callback runs after it is released. If
        // neither source has a level, the result is an empty text.
        std::lock_guard lock(levelMutex_);
        if (currentLogLevel_ && !currentLogLevel_->empty()) level = *currentLogLevel_;
    }
    if (level.empty() && settings_.configuredLoggingLevel) level = settings_.configuredLoggingLevel();
    level = common::control::ascii::upperCase(level);
    logger_.logExitingToFile(kClass, "getCurrentLogLevel");
    return level;
}

// The level is checked before anything changes, so a refused one leaves every setting as it was.
// For "fine", the configured level, the root level and the confirmation get "FINE", while the
// loggers, the system property and currentLogLevel_ get "fine".
std::map<std::string, std::string> LogService::setDatabaseConfiguredLogLevel(const std::string& level) {
    logger_.logEnteringToFile(kClass, "setDatabaseConfiguredLogLevel");
    const std::string name = common::control::ascii::upperCase(level);
    if (!log_levels::isLogLevelValid(name)) {
        fileLog(Level::WARNING, kClass,
                metadata_.getCorrelationId() + " " + english("failedSetConfiguredLogLevel", {}));
        throw MervaneConfigurationException(metadata_.getMessage("failedSetConfiguredLogLevel"),
                                            std::string("failedSetConfiguredLogLevel"));
    }
    std::vector<std::string> loggers;
    // "Root" is only the reported name; the logger is addressed by an empty name here.
    for (const auto& logger : applicationLoggers())
        loggers.push_back(logger == "Root" ? std::string() : logger);
    // The system's own classes log under their simple names and follow the root level.
    loggers.push_back("mervane");
    logger_.setLoggersLogLevel(level, loggers);
    logger_.setConfigLoggingLevel(name);
    if (settings_.setSystemProperty) settings_.setSystemProperty("LOGGING_LEVEL", level);
    {
        std::lock_guard lock(levelMutex_);
        currentLogLevel_ = level;
    }
    if (auto parsed = parseLevel(name)) logger_.backend().setRootLevel(*parsed);
    const std::string confirmation = english("successfullyLogLevelConfig", {name});
    logger_.log(Level::INFO, "000158", confirmation, kClass);
    logger_.logExitingToFile(kClass, "setDatabaseConfiguredLogLevel");
    return {{"message", confirmation}};
}

}  // namespace mervane::logs
