#pragma once

// Settings of the file and console logs and their installation on the back end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "logs/log_appenders.hpp"
#include "logs/log_backend.hpp"

namespace mervane::logs {

struct LogSettings {
    std::string loggingLevel = "INFO";              // LOGGING_LEVEL: root level and store threshold
    std::string prefix = "MERVANE";                 // logging.prefix
    std::string logPathPrefix = "~/.mervane/logs";  // log.path.prefix
    std::string serverLogFilename = "mervane";      // SERVER_LOG_FILENAME
    std::string filePattern = "[%d{MM-dd HH:mm:ss.SSS}] [%X] [%t] [%-5p] [%C] [%M}] %s%e%n";
    std::string consolePattern =
        "%d{MM-dd HH:mm:ss.SSS} %5p %i [%15.15t] %-40.40c{39} %X{userId} %X{logId} %s%e%n";
    std::uintmax_t rotateSize = 30ull * 1024 * 1024;  // "30M"
    std::size_t maxArchives = 30;
    bool fileEnabled = true;
    bool consoleEnabled = true;
    // Dotted categories with their own level (the mapping layer, our code, the server frame).
    std::map<std::string, std::string> categoryLevels{
        {"mervane", "INFO"}, {"mervane.db", "INFO"}, {"mervane.common.boundary", "INFO"}};

    // Reads LOGGING_LEVEL, logging.prefix, log.path.prefix and SERVER_LOG_FILENAME through the
    // lookup; every other member keeps its default.
    static LogSettings fromLookup(const std::function<std::optional<std::string>(std::string_view)>& lookup);

    // log.path.prefix with a leading "~" expanded to the home directory.
    std::filesystem::path logDirectory() const;
    // <log directory>/<SERVER_LOG_FILENAME>.log
    std::filesystem::path logFile() const;
};

// "30M", "512K", "1G" or a plain byte count; throws std::invalid_argument otherwise.
std::uintmax_t parseSize(std::string_view text);

// A leading "~" becomes $HOME.
std::filesystem::path expandHome(std::string_view path);

// Installs the file and console appenders and the levels on a back end; removes its appenders
// again when destroyed. A log file that cannot be opened throws (std::runtime_error) and
// installs nothing.
class LoggingSystem {
public:
    LoggingSystem(const LogSettings& settings, LogBackend& backend, std::ostream* console = nullptr);
    ~LoggingSystem();
    LoggingSystem(const LoggingSystem&) = delete;
    LoggingSystem& operator=(const LoggingSystem&) = delete;

    const std::shared_ptr<RotatingFileAppender>& file() const { return file_; }

private:
    LogBackend& backend_;
    std::shared_ptr<RotatingFileAppender> file_;
    std::shared_ptr<ConsoleAppender> console_;
};

}  // namespace mervane::logs
