#pragma once

// The use cases of the log REST resources: the logs table's filtered query, the incremental
// download of new records (log_download.hpp: the mark of the last one delivered), the
// integrity answer, the configured level, and the XML and ZIP exports. The exports are made
// piece by piece while they are sent (export_pieces.hpp), so neither holds a whole store.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/transaction.hpp"
#include "logs/export_pieces.hpp"
#include "logs/kavro_log.hpp"
#include "logs/log_configuration_rows.hpp"
#include "logs/log_download.hpp"
#include "logs/log_store.hpp"
#include "logs/log_store_queries.hpp"
#include "logs/log_user_pattern.hpp"
#include "logs/mervane_logger.hpp"

namespace mervane::common::control {
class MetadataManager;
}

namespace mervane::logs {

namespace log_levels {

// INFO, FINE, FINER or FINEST in any letter case.
bool isLogLevelValid(std::string_view level);

}  // namespace log_levels

// What the service takes from the settings and from neighbouring components.
struct LogServiceSettings {
    std::string loggingLevel;                             // LOGGING_LEVEL at creation
    std::function<std::string()> configuredLoggingLevel;  // the configurator's LOGGING_LEVEL
    std::string serverLogFilename = "mervane";            // SERVER_LOG_FILENAME
    std::filesystem::path diskLogFile;                    // SERVER_LOGBACK_FILE
    std::filesystem::path logFilenamePattern;             // SERVER_LOGBACK_FILENAME_PATTERN
    // Sets a process-wide (system) property.
    std::function<void(std::string_view key, std::string_view value)> setSystemProperty;
    // The installation details without secret values (a detail may have no value).
    std::function<std::map<std::string, std::optional<std::string>>()> installationDetails;
    // The current user's certificate list: its file name and the writer of its lines.
    std::function<std::string()> certificateListFileName;
    std::function<void(std::ostream&)> exportCertificates;
};

class LogService {
public:
    static constexpr std::string_view LOG_ENTRIES_FETCH_DATE = LogDownloads::LOG_ENTRIES_FETCH_DATE;
    static constexpr std::string_view DATABASE_LOGS_ENTRY = "mervane-database-logs.xml";
    static constexpr std::string_view ENVIRONMENT_ENTRY = "mervane-environment-properties.json";

    // The four loggers whose level a level change sets, as GET /logs/loggers reports them.
    static const std::vector<std::string>& applicationLoggers();

    // The store for the integrity answer and the export's integrity texts, its reads for the rest.
    // The time of a download and the export archive's entries come from `clock`.
    LogService(LogsRepository& repository, LogStoreQueries& queries, LogConfigurationRows& rows,
               MervaneLogger& logger, common::control::MetadataManager& metadata,
               const common::control::Clock& clock, LogServiceSettings settings,
               db::TransactionManager* transactions = nullptr);

    std::vector<KAVROLog> getAllDatabaseLogs();
    // The same records a batch at a time (reads need no transaction).
    LogStoreQueries::Cursor readAllDatabaseLogs() { return queries_.readLogs(); }
    std::vector<std::string> getDistinctLogLevels();
    FilteredKAVROLogsResponse getFilteredDatabaseLogs(
        const std::map<std::string, std::string>& params,
        const std::optional<std::vector<std::string>>& createTimestamp, std::int32_t pageNumber,
        std::int32_t pageSize);
    std::vector<KAVROLog> getDatabaseLogsByLastFetchDate();
    std::vector<KAVROLog> getDatabaseLogs(std::int64_t sinceMillis);
    static bool isLoggingConsistent(const std::vector<KAVROLog>& logs);
    bool validateLogsIntegrity(bool cached);
    std::string getCurrentLogLevel();
    std::map<std::string, std::string> setDatabaseConfiguredLogLevel(const std::string& level);

    // ---- exports
    // The records since the last download as XML, piece by piece (log_download.hpp). They count
    // as downloaded, and "000458" is written, only once the whole document was delivered; a
    // download that fails goes to the file log ("000082X") and leaves them for the next one.
    std::unique_ptr<ExportPieces> beginDownload() { return downloads_.begin(); }
    // The same into a stream: delivered when the stream took all of it.
    void writeLastDatabaseLogsToOutputStream(std::ostream& out);
    // Writes any record (texts XML 1.0 cannot carry are escaped, xml_text.hpp). A failure of
    // the stream goes to the file log; false then, with whatever was written left in the stream.
    bool writeDatabaseLogsToOutputStream(const std::vector<KAVROLog>& logs, std::ostream& out);
    // The ZIP of every stored record as XML, the log file, its archives, the installation
    // details and the certificate list, piece by piece. Failures of single steps go to the file
    // log. "000458" only once the whole archive was delivered; a failure of the archive as a
    // whole, or of its delivery, is a WARNING "000002X" in the file log.
    std::unique_ptr<ExportPieces> beginArchive();
    // The same into a stream; the call returns normally.
    void writeAllLogsToZipToOutputStream(std::ostream& out);
    std::vector<std::filesystem::path> getLogArchives() const;
    // Builds the archive pattern (after creation).
    void init();

private:
    friend class LogArchive;
    // Hands every piece to the stream; delivered when the stream took them all.
    static void writeAll(ExportPieces& pieces, std::ostream& out);
    // The audit record of an export delivered whole.
    void archived();

    template <class F>
    decltype(auto) inTransaction(F&& work);
    void fileLog(common::control::Level level, std::string_view className, std::string_view message,
                 const std::exception* error = nullptr) const;
    std::string english(std::string_view key, const std::vector<std::string>& arguments) const;

    LogsRepository& repository_;
    LogStoreQueries& queries_;
    LogConfigurationRows& rows_;
    MervaneLogger& logger_;
    const common::control::Clock& clock_;
    common::control::MetadataManager& metadata_;
    LogServiceSettings settings_;
    db::TransactionManager* transactions_;
    std::optional<std::string> currentLogLevel_;
    std::optional<UserPattern> archivePattern_;
    mutable std::mutex levelMutex_;
    LogDownloads downloads_;
};

template <class F>
inline decltype(auto) LogService::inTransaction(F&& work) {
    if (!transactions_) return work();
    return transactions_->run(db::Propagation::Required, std::forward<F>(work));
}

}  // namespace mervane::logs
