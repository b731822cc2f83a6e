// The integrity check of the audit-log store: record count against the counter, gaps in the
// ids, altered records, and the start-up findings kept in map "m".

#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "common/control/kavro_exception.hpp"
#include "db/key_value_store.hpp"
#include "logs/log_storage_exception.hpp"
#include "logs/log_store.hpp"

namespace mervane::logs {

using common::control::Level;

namespace {

// Stands for three findings: a record count that does not fit the counter, entries in a level map
// while "d" is empty, and a gap in the ids met by the walk.
constexpr std::string_view kCountFailure =
    "Logs integrity check failed ! Some log was removed, the log sequence is wrong";
constexpr std::string_view kAltered = "Logs integrity check failed ! The nex log was altered: ";
constexpr std::string_view kOlder =
    "Logs integrity check failed ! Mervane is using an older version of logs!";
constexpr std::string_view kMissingVersion =
    "Logs integrity check failed. Missing logs version configuration!";
constexpr std::string_view kNewStore =
    "Logs integrity check failed. The store should not be a new one or altered externally!";
constexpr std::string_view kPrevious = "Previous log store manipulation error: ";

// localtime_r fills a tm that belongs to this call, where localtime would share one between
// threads. The result is in the machine's time zone, such as "Sun Mar 01 09:05:00 CET 2026".
std::string timeText(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&t, &local);
    std::ostringstream out;
    out << std::put_time(&local, "%a %b %d %H:%M:%S %Z %Y");
    return out.str();
}

}  // namespace

// Adds the finding to the audit log itself as a WARNING record. startupFailure, checkVersion and
// logsIntegrity take storeLock_ before they get here, and a new caller has to do the same. Where
// the environment gives no function for the chosen user, the record is written without one.
void LogsRepository::integrityFailure(const std::string& code, const std::string& text, bool currentUser) {
    std::optional<std::string> user;
    if (currentUser) {
        if (environment_.currentUserName) user = environment_.currentUserName();
    } else if (environment_.defaultUserName) {
        user = environment_.defaultUserName();
    }
    addNowLocked(KAVROLog(std::move(user), "WARNING", formatMessage(code, text), clock_.epochMillis()));
}

// Runs under the storeLock_ that logsIntegrity holds. A store that is not open ends it without a
// finding.
void LogsRepository::checkCurrentLogSize() {
    auto store = handle();
    if (!store) return;
    auto records = store->openMap("d");
    auto counters = store->openMap("s");
    const std::int64_t count = records.size();
    if (count != 0) {
        const auto counter = counters.getInteger(std::string("CS"));
        // A store without a counter is no failure: the present count becomes the counter. With 12
        // records and no "CS", "CS" is set to 12 and the check ends.
        if (!counter) {
            // Committed with the next write.
            counters.put(std::string("CS"), count);
            return;
        }
        if (count > *counter) {
            consistent_.store(false);
            integrityFailure("000416X", std::string(kCountFailure), true);
        }
        return;
    }
    // Reached only when "d" is empty. The level maps should then be empty too; the first one that
    // still has entries is reported and ends the loop, so one finding gives one record.
    for (const auto& level : levelList()) {
        if (store->hasMap(level) && store->openMap(level).size() > 0) {
            consistent_.store(false);
            integrityFailure("000416X", std::string(kCountFailure), true);
            return;
        }
    }
}

// Reports again what saveErrorsIntoStore kept in "m". The entries are not removed here, so a
// finding from one start still makes later checks fail while it is in the map.
void LogsRepository::checkErrosInStore() {
    auto store = handle();
    if (!store || !store->hasMap("m")) return;
    auto errors = store->openMap("m");
    if (errors.size() == 0) return;
    consistent_.store(false);
    for (const auto& entry : errors.entries()) {
        const auto* text = std::get_if<std::string>(&entry.value);
        // A value that is not text is still reported, with nothing after the prefix.
        const std::string line = std::string(kPrevious) + (text ? *text : std::string());
        fileLog(Level::WARNING, line);
        integrityFailure("000415", line, false);
    }
}

bool LogsRepository::logsIntegrity() {
    if (!isOpened()) throw LogStorageException(std::string(STORE_NOT_OPENED));
    fileLog(Level::INFO, "Logs integrity check started at: " + timeText(clock_.wallNow()));
    // Records handed to the writer must have been written before the walk, or it would miss them.
    // The wait comes before storeLock_ is taken, so that it does not hold up others who need the
    // lock.
    writer_.awaitWritten();
    {
        std::lock_guard lock(storeLock_);
        auto store = requireOpen();
        checkErrosInStore();
        checkCurrentLogSize();
        auto records = store->openMap("d");
        auto firstKey = records.firstKey();
        if (firstKey) {
            // Walks the ids one by one instead of the stored keys, because only that shows a gap:
            // with 3, 4 and 6 stored, getText(5) gives nothing. The walk starts at the first
            // stored key, so ids missing before it are not seen as a gap.
            for (std::int64_t id = std::get<std::int64_t>(*firstKey);; ++id) {
                // Re-read: the failure records of this walk land in the same map.
                const auto lastKey = records.lastKey();
                if (!lastKey || id > std::get<std::int64_t>(*lastKey)) break;
                // Goes by the id, not by the number of records read: a walk that starts at 2500
                // releases memory first at 3000.
                if (id % 1000 == 0) store->releaseMemory();
                const auto json = records.getText(id);
                if (!json) {
                    fileLog(Level::WARNING, kCountFailure);
                    integrityFailure("000416X", std::string(kCountFailure), true);
                    {
                        // errorsMutex_ is taken here while storeLock_ is held. Code that needs
                        // both must keep this order, or two threads could block each other.
                        std::lock_guard errorsLock(errorsMutex_);
                        integrityErrors_.insert(IntegrityErrors::MANIPULATED);
                    }
                    consistent_.store(false);
                    return false;
                }
                const KAVROLog record = getLogFromJSON(*json);
                if (!record.isValid()) {
                    fileLog(Level::WARNING, std::string(kAltered) + *json);
                    integrityFailure("000416X", std::string(kAltered) + *json, true);
                    {
                        std::lock_guard errorsLock(errorsMutex_);
                        integrityErrors_.insert(IntegrityErrors::MANIPULATED);
                    }
                    consistent_.store(false);
                    // Leaves the loop but not the method, so the memory is released and the end of
                    // the check is logged. Records after the altered one are not examined.
                    break;
                }
            }
            store->releaseMemory();
        }
    }
    fileLog(Level::INFO, "Logs integrity check ended at: " + timeText(clock_.wallNow()));
    // The flag also carries what checkErrosInStore and checkCurrentLogSize found, so the result
    // can be false although the walk found each record valid.
    return consistent_.load();
}

// The number of the error is the key, so "m" holds at most one text for each kind and a repeated
// finding replaces the earlier text. The commit makes it last until the next start, where
// checkErrosInStore can read it.
void LogsRepository::saveErrorsIntoStore(IntegrityErrors error, const std::string& text) {
    std::lock_guard lock(storeLock_);
    auto store = requireOpen();
    store->openMap("m").put(static_cast<std::int64_t>(error), text);
    store->commit();
    store->releaseMemory();
}

// The finding goes to the file log, the audit log, the set in memory and map "m". The first block
// gives storeLock_ back before saveErrorsIntoStore takes it for itself. The result is the failed
// state, which the three callers below return as their own.
bool LogsRepository::startupFailure(std::string_view text, IntegrityErrors error) {
    fileLog(Level::WARNING, text);
    {
        std::lock_guard lock(storeLock_);
        integrityFailure("000415", std::string(text), false);
    }
    {
        std::lock_guard errorsLock(errorsMutex_);
        integrityErrors_.insert(error);
    }
    saveErrorsIntoStore(error, std::string(text));
    consistent_.store(false);
    return consistent_.load();
}

bool LogsRepository::failDueAlteredConfiguration() {
    return startupFailure(kMissingVersion, IntegrityErrors::MANIPULATED);
}

bool LogsRepository::failDueToNewStore() { return startupFailure(kNewStore, IntegrityErrors::RECREATED); }

bool LogsRepository::failDueToUsedOlderVersion() {
    return startupFailure(kOlder, IntegrityErrors::USING_OLD_VERSION);
}

// Unlike startupFailure, this keeps nothing in "m": the finding lives in the flag, the set in
// memory and the audit record. That record names the current version, while the file log gets the
// general text.
bool LogsRepository::checkVersion(std::int64_t recordedVersion) {
    const std::int64_t version = currentVersion();
    if (version > recordedVersion) return true;
    consistent_.store(false);
    fileLog(Level::WARNING, kOlder);
    {
        std::lock_guard lock(storeLock_);
        integrityFailure("000416X",
                         "Mervane is using an older version(" + std::to_string(version) +
                             ") of logs! Integrity Check failed",
                         false);
    }
    {
        std::lock_guard errorsLock(errorsMutex_);
        integrityErrors_.insert(IntegrityErrors::USING_OLD_VERSION);
    }
    return false;
}

}  // namespace mervane::logs
