/*
 * Enforces two limits: rotated log archives are deleted by the date in their names, and the log
 * store is trimmed by age and size. cleanOldLogs and databaseLogsCleanUp are independent entry
 * points that share only the settings, the clock and fileLog. The first reports problems to the
 * file log and returns; the second logs them and throws, so its caller sees the failure.
 * scheduleLogJobs puts both on a scheduler, together with the repository's own integrity check.
 */
#include "logs/log_maintenance.hpp"

#include <ctime>
#include <iomanip>
#include <sstream>

#include "common/control/error_text.hpp"
#include "common/control/kavro_exception.hpp"
#include "db/transaction.hpp"
#include "logs/log_text.hpp"
#include "logs/log_user_pattern.hpp"

namespace mervane::logs {

using common::control::errorLines;
using common::control::Level;

using common::control::KAVROException;
namespace chr = std::chrono;

namespace {

constexpr std::string_view kClass = "LogsCronJob";

chr::year_month_day localDate(chr::system_clock::time_point at) {
    const std::time_t t = chr::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&t, &local);
    // tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 1 is February 2024.
    return chr::year_month_day{chr::year(local.tm_year + 1900),
                               chr::month(static_cast<unsigned>(local.tm_mon + 1)),
                               chr::day(static_cast<unsigned>(local.tm_mday))};
}

std::string localDateTime(std::int64_t millis) {
    const std::time_t t = static_cast<std::time_t>(millis / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    std::ostringstream out;
    out << std::put_time(&local, "%Y-%m-%dT%H:%M:%S");
    return out.str();
}

// yyyy-MM-dd, a day past the month's end read as its last day; nothing for an impossible date.
std::optional<chr::year_month_day> readDate(const std::string& text) {
    // The fixed positions below need exactly ten characters. stoi throws on text that is no
    // number; the digit groups of generateLogPattern keep such text from getting here.
    if (text.size() != 10) return std::nullopt;
    const int year = std::stoi(text.substr(0, 4));
    const unsigned month = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
    const unsigned day = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    const chr::year_month_day_last last{chr::year(year), chr::month_day_last(chr::month(month))};
    const unsigned lastDay = static_cast<unsigned>(last.day());
    // 2023-02-31 becomes 2023-02-28. Unclamped, the conversion to sys_days would count on into
    // March and make the file look three days younger.
    return chr::year_month_day{chr::year(year), chr::month(month), chr::day(std::min(day, lastDay))};
}

}  // namespace

// The settings are kept by value; the repository, rows, starter and clock are held by reference
// and must outlive the job.
LogsCronJob::LogsCronJob(LogMaintenanceSettings settings, LogsRepository& repository,
                         LogConfigurationRows& rows, LogsRepoStarter& starter,
                         const common::control::Clock& clock, db::TransactionManager* transactions)
    : settings_(std::move(settings)),
      repository_(repository),
      rows_(rows),
      starter_(starter),
      clock_(clock),
      transactions_(transactions) {}

void LogsCronJob::fileLog(Level level, std::string_view message, const std::exception* error) const {
    if (!settings_.backend) return;
    auto& backend = *settings_.backend;
    // The level is asked first, so the lines of an exception are only built for a message that
    // will be written.
    if (!backend.isLoggable(kClass, level)) return;
    std::vector<std::string> lines;
    if (error) lines = errorLines(*error);
    backend.write(level, kClass, kClass, "", message, std::move(lines));
}

std::string LogsCronJob::generateLogPattern() const {
    // With the default name, "mervane.log-2024-03-01.2.zip" matches and yields 2024-03-01. The
    // counter's group is non-capturing, so the date is the only group this suffix adds.
    return settings_.logFilename + "\\.log-(\\d{4}-\\d{2}-\\d{2})(?:\\.\\d+)?\\.zip";
}

void LogsCronJob::cleanOldLogs() {
    std::optional<UserPattern> pattern;
    try {
        // A file name setting that makes the pattern invalid ends this run with a warning instead
        // of an exception.
        pattern = UserPattern::compile(generateLogPattern(), false, false);
    } catch (const std::invalid_argument& e) {
        fileLog(Level::WARNING, e.what());
        return;
    }
    fileLog(Level::INFO,
            "Log cleanup started. Retaining logs for " + std::to_string(settings_.retentionDays) + " days.");
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(settings_.logDirectory, error), end;
    // A directory that cannot be opened sets the error at once, so the loop body does not run. A
    // failed step ends the walk, and the remaining files wait for the next run.
    for (; !error && it != end; it.increment(error)) {
        // Kept apart from the loop's error: a file whose status cannot be read is skipped without
        // ending the walk.
        std::error_code statError;
        if (!it->is_regular_file(statError)) continue;
        const std::string name = it->path().filename().string();
        std::optional<std::vector<std::string>> groups;
        try {
            groups = pattern->matchWhole(name);
        } catch (const std::invalid_argument&) {
            continue;
        }
        if (groups && groups->size() > 1) deleteIfOlderThanRetention(it->path(), (*groups)[1]);
    }
}

void LogsCronJob::deleteIfOlderThanRetention(const std::filesystem::path& file, const std::string& date) {
    const auto fileDate = readDate(date);
    if (!fileDate) {
        fileLog(Level::INFO, "Skipping file (invalid date format): " + file.filename().string());
        return;
    }
    // The limit is a whole local day and itself still kept: on 2024-03-31 with 30 days it is
    // 2024-03-01, so a file of that day stays and one of 2024-02-29 goes.
    const auto limit = chr::sys_days(localDate(clock_.wallNow())) - chr::days(settings_.retentionDays);
    if (chr::sys_days(*fileDate) < limit) {
        std::error_code error;
        // remove returns false both on failure and when the file is already gone, so the message
        // appears only for a file this call deleted.
        if (std::filesystem::remove(file, error)) fileLog(Level::INFO, "Deleted old file: " + file.string());
    }
}

void LogsCronJob::databaseLogsCleanUp() {
    fileLog(Level::FINE, "Checking old logs");
    // An empty launched function counts as started. Until start-up is done the store is neither
    // opened nor trimmed; the next scheduled run tries again.
    if (settings_.launched && !settings_.launched()) {
        fileLog(Level::INFO, "Logs Cleanup - Application startup not finished -> will delay logs cleanup.");
        return;
    }
    auto run = [this] {
        try {
            // openLogRepo logs a failed open and returns normally, so the steps below run either
            // way.
            if (!repository_.isOpened()) openLogRepo();
            const auto age = rows_.findConfigurationByConfigKey("MAX_AGE_LOGENTRY");
            if (!age) throw KAVROException(std::string("Could not get MAX_AGE_LOGENTRY"));
            const std::int32_t hours = parseDecimal32(*age);
            const auto now = clock_.epochMillis();
            // The widening comes before the multiplication: from 597 hours on, the milliseconds no
            // longer fit 32 bits.
            const std::int64_t cutOff = now - static_cast<std::int64_t>(hours) * 3600000;
            const auto size = rows_.findConfigurationByConfigKey("MAX_SIZE_LOGENTRY");
            if (!size) throw KAVROException(std::string("Could not get MAX_SIZE_LOGENTRY"));
            const std::int32_t maximum = parseDecimal32(*size);
            truncateLogsDb(cutOff, maximum);
        } catch (const std::invalid_argument& e) {
            const std::string text = "A NumberFormatException occured during the database cleanup job ";
            fileLog(Level::WARNING, text, &e);
            // The original exception travels along as the cause. This handler has to stand before
            // the one for std::exception, its base class, which would otherwise take number errors
            // too.
            throw KAVROException(text + e.what(), std::nullopt, std::current_exception());
        } catch (const std::exception& e) {
            const std::string text = "A generic occured exception during the database cleanup job ";
            fileLog(Level::WARNING, text, &e);
            throw KAVROException(text + e.what(), std::nullopt, std::current_exception());
        }
    };
    // The manager may be null; the same steps then run with no transaction around them.
    if (transactions_) {
        transactions_->run(db::Propagation::RequiresNew, run);
    } else {
        run();
    }
}

void LogsCronJob::openLogRepo() {
    fileLog(Level::INFO, "Logs Cleanup - Logs DB is not opened -> will try to reopen.");
    try {
        starter_.open(false);
        fileLog(Level::INFO, "Logs Cleanup - Logs DB open succeeded.");
    } catch (const std::exception& e) {
        fileLog(Level::WARNING,
                std::string("Logs Cleanup - Failed to open the logs store: ") + e.what() + " ");
    }
}

void LogsCronJob::truncateLogsDb(std::int64_t cutOff, std::int32_t maximum) {
    const std::int32_t removed = repository_.truncateLogEntries(cutOff, maximum);
    // The count covers both limits together, and a run that removed nothing stays silent.
    if (removed > 0) {
        fileLog(Level::INFO, "Clean up of: " + std::to_string(removed) +
                                 " which are older then: " + localDateTime(cutOff) +
                                 " or extend the maximum size of: " + std::to_string(maximum));
    }
}

// The scheduled functions hold the job and the repository by reference, so both must live as long
// as the scheduler can still run them.
void scheduleLogJobs(common::control::IntervalScheduler& scheduler, LogsCronJob& job,
                     LogsRepository& repository, const LogJobSchedule& schedule) {
    scheduler.scheduleAtFixedRate("databaseLogsCleanUp", schedule.cleanUpFirstDelay, schedule.cleanUpPeriod,
                                  [&job] { job.databaseLogsCleanUp(); });
    scheduler.scheduleAtFixedRate("runLogsIntegrity", schedule.integrityFirstDelay, schedule.integrityPeriod,
                                  [&repository] { repository.logsIntegrity(); });
    // The interval is read once, here, and is also the first delay: with "24h" the first scheduled
    // run comes a day later, so a cleanup at start-up needs its own call.
    const auto cleanupPeriod = common::control::parseInterval(job.settings().cleanupInterval);
    scheduler.scheduleAtFixedRate("cleanOldLogs", cleanupPeriod, cleanupPeriod,
                                  [&job] { job.cleanOldLogs(); });
}

}  // namespace mervane::logs
