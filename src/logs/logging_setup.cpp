/*
 * Turns configured text into log settings and installs the appenders and levels they describe on a
 * back end. Settings start from their defaults, and a lookup replaces single values; the paths are
 * worked out from them on demand. LoggingSystem shares its appenders with the back end and takes
 * them off again at its end, so the back end must outlive it.
 */
#include "logs/logging_setup.hpp"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "common/control/decimal.hpp"

namespace mervane::logs {

using common::control::Level;
using common::control::parseLevel;

// Splits the text into leading digits and a unit of at most one letter. "30M" gives 30 * 1048576 =
// 31457280; "30MB" is refused because its unit is "MB".
std::uintmax_t parseSize(std::string_view text) {
    if (text.empty()) throw std::invalid_argument("empty size");
    const std::string_view digits = common::control::decimal::leadingDigits(text);
    if (digits.empty()) throw std::invalid_argument("not a size: " + std::string(text));
    const auto number = common::control::decimal::parseDigits<std::uintmax_t>(digits);
    // A number that does not parse, although it is all digits, is reported as too large as well.
    if (!number || *number > (1ull << 50))
        throw std::invalid_argument("size too large: " + std::string(text));
    const std::string_view unit = text.substr(digits.size());
    std::uintmax_t factor = 0;
    if (unit.empty() || unit == "b" || unit == "B")
        factor = 1;
    else if (unit == "k" || unit == "K")
        factor = 1024;
    else if (unit == "m" || unit == "M")
        factor = 1024 * 1024;
    else if (unit == "g" || unit == "G")
        factor = 1024 * 1024 * 1024;
    else
        throw std::invalid_argument("not a size: " + std::string(text));
    std::uintmax_t bytes = 0;
    // The bound on the number alone is not enough: 2^34 passes it, but with "G" it makes 2^64, one
    // more than 64 bits hold.
    if (__builtin_mul_overflow(*number, factor, &bytes))
        throw std::invalid_argument("size too large: " + std::string(text));
    return bytes;
}

// With HOME=/home/u, "~/logs" becomes "/home/u/logs"; without HOME the "~" is just dropped, which
// leaves "/logs".
std::filesystem::path expandHome(std::string_view path) {
    if (!path.empty() && path[0] == '~') {
        const char* home = std::getenv("HOME");
        return std::filesystem::path(std::string(home ? home : "") + std::string(path.substr(1)));
    }
    return std::filesystem::path(std::string(path));
}

LogSettings LogSettings::fromLookup(
    const std::function<std::optional<std::string>(std::string_view)>& lookup) {
    LogSettings settings;
    if (!lookup) return settings;
    // A value that is present replaces the default even when it is empty; only nullopt keeps the
    // default.
    if (auto value = lookup("LOGGING_LEVEL")) settings.loggingLevel = *value;
    if (auto value = lookup("logging.prefix")) settings.prefix = *value;
    if (auto value = lookup("log.path.prefix")) settings.logPathPrefix = *value;
    if (auto value = lookup("SERVER_LOG_FILENAME")) settings.serverLogFilename = *value;
    return settings;
}

std::filesystem::path LogSettings::logDirectory() const { return expandHome(logPathPrefix); }

// The suffix is appended, not exchanged, so a name with a dot keeps all of its parts: "a.b"
// becomes "a.b.log".
std::filesystem::path LogSettings::logFile() const { return logDirectory() / (serverLogFilename + ".log"); }

LoggingSystem::LoggingSystem(const LogSettings& settings, LogBackend& backend, std::ostream* console)
    : backend_(backend) {
    // An unknown LOGGING_LEVEL leaves the back end at INFO; the store threshold then keeps the
    // text as it is and stores nothing, as configured.
    backend_.setRootLevel(parseLevel(settings.loggingLevel).value_or(Level::INFO));
    for (const auto& [category, level] : settings.categoryLevels) {
        // A category whose level does not parse is skipped and keeps the level the back end has
        // for it.
        if (auto parsed = parseLevel(level)) backend_.setLevel(category, *parsed);
    }
    if (settings.consoleEnabled) {
        console_ = std::make_shared<ConsoleAppender>(LogPattern(settings.consolePattern), console);
        backend_.addAppender(console_);
    }
    if (settings.fileEnabled) {
        // Without its text log a server leaves no trace of what it did: the caller stops.
        try {
            file_ = std::make_shared<RotatingFileAppender>(
                LogPattern(settings.filePattern), settings.logDirectory(), settings.serverLogFilename,
                settings.rotateSize, settings.maxArchives, backend_.clock());
        } catch (const std::filesystem::filesystem_error& e) {
            // The destructor does not run for a constructor that throws, so the console appender,
            // already installed, has to be taken off here.
            if (console_) backend_.removeAppender(console_);
            throw std::runtime_error("Cannot write the log file " + settings.logFile().string() + ": " +
                                     e.what());
        } catch (...) {
            // Any other failure needs the same clean-up but keeps its own type.
            if (console_) backend_.removeAppender(console_);
            throw;
        }
        backend_.addAppender(file_);
    }
}

// Flushes each appender before it is taken off. Either may be null when its log is disabled. The
// levels set on the back end are not put back.
LoggingSystem::~LoggingSystem() {
    if (file_) {
        file_->flush();
        backend_.removeAppender(file_);
    }
    if (console_) {
        console_->flush();
        backend_.removeAppender(console_);
    }
}

}  // namespace mervane::logs
