#pragma once

// The audit-log store: one encrypted key-value file beside the database that keeps every audit
// record as JSON with its checksum, numbered without gaps, with one index map per level and a
// record counter, so that removed, altered or smuggled-in records and replaced files show.
//
//   LogsRepository repository(clock, environment);
//   repository.open(path, key);            // through LogsRepoStarter at start-up
//   repository.add(KAVROLog(user, "INFO", text, clock.epochMillis()));
//   LogStoreQueries(repository).getLogsBackwards(0, 10);   // the reads: log_store_queries.hpp
//
// Maps: "d" id -> record JSON, one map per level id -> message after its first comma, "s"
// "CS" -> entry count of "d" after the last write, "m" integrity-error ordinal -> text.
// Writes, truncation, the integrity check, opening and closing hold the store lock (re-entrant);
// records that arrive before the store is open wait in the pending sink (its lock is always
// taken before the store lock).
//
// Writing: add() writes the record to the store's journal (log_journal.hpp, one write to the
// operating system) and hands it to the store's writer thread (log_writer.hpp), so a record whose
// add() returned survives a crash of the process; the writer has the store commit whatever has
// queued up meanwhile as one group (ids stay gapless, each record keeps its checksum) and the next
// opening commits what a killed process left in the journal. Without a usable journal add()
// returns once the group that holds the record is committed. A second thread brings the commits
// to the disk behind the writer: a power cut can lose the last group or two. A Group (group())
// lets one thread queue many records and wait once, when the group ends. Every read first waits
// for the records queued before it, so it sees every record whose add() has returned.
//
// For the reads (log_record_source.hpp) the file holds, beside "d", a projection of every record
// (table log_record: type, time stamp, message, the outcome of its checksum test), kept by the
// writer and, for changes made behind its back, by triggers that mark the ids for a refresh at the
// next opening; and the store keeps a copy of the messages in memory, built by a thread of its own
// after the opening and after a truncation and appended to by the writer. Reads work on snapshots
// on reader connections of their own and never wait for the writer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/control/log_level.hpp"
#include "logs/audit_sink.hpp"
#include "logs/kavro_log.hpp"
#include "logs/log_backend.hpp"
#include "logs/log_message_index.hpp"
#include "logs/log_record_source.hpp"
#include "logs/log_writer.hpp"

namespace mervane::db {
class KeyValueStore;
}

namespace mervane::logs {

enum class IntegrityErrors : int { RECREATED = 0, USING_OLD_VERSION = 1, MANIPULATED = 2 };

// "Logs store was recreated.", "Older version of logs store is used.", "Logs have been manipulated."
std::string_view integrityErrorText(IntegrityErrors error);
// The display texts joined without separator.
std::string errorsAsString(const std::set<IntegrityErrors>& errors);

// What the store needs of other components; every member may stay empty.
struct LogStoreEnvironment {
    // "logging.prefix": prefix of the codes in the store's own records.
    std::string prefix = "MERVANE";
    // The entry point's launch flag; the store counts as open only while it is set. Empty: set.
    std::function<bool()> launched;
    // Session user names, read under the session's lock. Empty: absent.
    std::function<std::optional<std::string>()> currentUserName;
    std::function<std::optional<std::string>()> defaultUserName;
    // Records written before the store opened (the facade's pending sink). Empty: own buffer.
    std::shared_ptr<PendingAuditSink> pending;
    // File log of the store's own lines. Null: none.
    LogBackend* backend = nullptr;
    // Page cache of the open file, in megabytes.
    std::size_t cacheSizeMegabytes = 5;
    // Reader connections beside the writer, and the page cache of each, in megabytes (the
    // indexes of the logs table's reads stay in it).
    std::size_t readers = 2;
    std::size_t readerCacheSizeMegabytes = 64;
    // A copy of the records' messages in memory for the message filter (log_message_index.hpp,
    // about 200 bytes a record); without it the filter reads every message from the file.
    bool messageIndex = true;
    // add() returns once its record is in the journal (log_journal.hpp) rather than committed.
    // Without it, what a journal holds is still committed at the opening.
    bool journal = true;
};

class LogsRepository : public AuditSink, public LogRecordSource {
public:
    static constexpr std::string_view STORE_NOT_OPENED = "Store is not opened";
    static constexpr std::string_view STORE_ALREADY_OPENED = "Store already opened";
    static constexpr std::string_view CANNOT_BE_ACCESSED =
        "Logging store cannot be accessed. Logs integrity check failed";
    static constexpr std::string_view SEQUENCE_WRONG =
        "Logs integrity check failed ! Some log was removed, the log sequence is wrong";

    // The store's own records and the integrity check's cadence go by `clock`.
    explicit LogsRepository(const common::control::Clock& clock, LogStoreEnvironment environment = {});
    // Closes the store.
    ~LogsRepository() override;
    LogsRepository(const LogsRepository&) = delete;
    LogsRepository& operator=(const LogsRepository&) = delete;

    // ---- opening and state
    // LogStorageException "Store already opened" when open, CANNOT_BE_ACCESSED for a file that
    // the key does not open or that is damaged; then stores the opening notice and the records
    // that waited.
    void open(const std::filesystem::path& path, const std::string& key);
    void close();
    bool isOpened() const;
    void checkiIfOpen() const override;
    // True when the version counter is above the recorded one; otherwise the older-store failure.
    bool checkVersion(std::int64_t recordedVersion);
    // True when the version counter is 1 (nothing was in the file before this opening).
    bool isNew();
    std::int64_t currentVersion() const;

    // ---- writing and limits
    // Numbers, seals and stores the record (or keeps it until the store opens); never throws
    // for a store failure: the record is then lost and the failure goes to the file log.
    void add(KAVROLog record) override;

    // While a Group of a thread lives, add() on that thread queues its records without waiting
    // for them; the Group's end waits until all of them are committed. Groups of one thread nest.
    using Group = AuditWriter::Group;
    Group group() { return writer_.group(); }
    // Removes records at or before the cut-off (milliseconds) and records beyond the maximum
    // span of ids, at most 10000 per call; compacts once a day. Returns the number removed.
    std::int32_t truncateLogEntries(std::int64_t cutOffMillis, std::int32_t maximumSize);
    [[noreturn]] void logException(const std::exception& failure) const;

    // ---- integrity
    bool logsIntegrity();
    bool failDueAlteredConfiguration();
    bool failDueToNewStore();
    bool failDueToUsedOlderVersion();
    void saveErrorsIntoStore(IntegrityErrors error, const std::string& text);
    bool isConsistent() const { return consistent_.load(); }
    std::set<IntegrityErrors> integrityErrors() const;

    // ---- what the reads take (log_record_source.hpp)
    std::shared_ptr<db::KeyValueStore> readable() override;
    std::uint64_t generation() const override { return generation_.load(); }
    LogMessageIndex* messageIndex() override { return environment_.messageIndex ? &messageIndex_ : nullptr; }
    void sequenceBroken() override;
    // The message filter's copy of the records in memory (log_message_index.hpp) is built in the
    // background at opening and after a truncation; until then the filter reads the store. Waits
    // until it answers (true) or the time is up; and the bytes it holds.
    bool awaitMessageIndex(std::chrono::milliseconds timeout);
    std::size_t messageIndexBytes() const { return messageIndex_.memoryBytes(); }

    // ---- record texts
    // Parses a stored record and sets valid from its checksum; unreadable JSON clears the
    // consistency flag and raises LogStorageException.
    KAVROLog getLogFromJSON(std::string_view json) override;
    std::string extractAsText(std::string_view json, std::string_view field) override;
    std::int64_t extractCreateTimestamp(std::string_view json) override;
    // prefix + code (a blank for a blank code), ", ", text.
    std::string formatMessage(std::string_view code, std::string_view text) const;
    // The message after its first comma, or the whole message.
    static std::string getActualMessage(const KAVROLog& record);

    const std::string& prefix() const { return environment_.prefix; }
    const std::shared_ptr<PendingAuditSink>& pending() const { return pending_; }

private:
    std::shared_ptr<db::KeyValueStore> handle() const;
    std::shared_ptr<db::KeyValueStore> requireOpen() const;
    // Writes one record in a commit of its own, on the calling thread (under the store lock).
    void addToStore(KAVROLog& record);
    // add() at once on the calling thread, beside the writer, for a caller that holds the store
    // lock.
    void addNowLocked(KAVROLog record);
    // Numbers, seals and writes the records in one commit, the store lock held (the writer's
    // groups, a record of the opening or of the integrity check, the journal's records at the
    // opening). `sequences`: the journal's number of each record (0: not in the journal), or empty.
    void writeGroup(std::vector<KAVROLog>& group, const std::vector<std::uint64_t>& sequences = {});
    // At the opening: commits the records that a killed process left in the journal, then hands
    // the journal to the writer.
    void foldJournal(const std::filesystem::path& path, const std::string& key);
    // The builder of the message filter's copy.
    void startIndexer();
    void stopIndexer();
    void indexerLoop();
    void requestIndexBuild();
    bool isFullRun();
    // The caller holds the store lock: the record is written at once, in the walk that found it.
    void integrityFailure(const std::string& code, const std::string& text, bool currentUser);
    // The two store checks of the opening and the integrity check; the store lock held.
    void checkCurrentLogSize();
    void checkErrosInStore();
    bool startupFailure(std::string_view text, IntegrityErrors error);
    void fileLog(common::control::Level level, std::string_view message,
                 const std::exception* error = nullptr) const;
    nlohmann::json parseTree(std::string_view json);

    const common::control::Clock& clock_;
    LogStoreEnvironment environment_;
    std::shared_ptr<PendingAuditSink> pending_;
    // Serialises the changes of the store (one writer at a time, and the integrity walk with the
    // records it writes). A plain lock: code that runs under it uses the ...Locked forms.
    mutable std::mutex storeLock_;
    std::atomic<std::shared_ptr<db::KeyValueStore>> store_;
    std::atomic<bool> consistent_{true};
    std::optional<std::chrono::system_clock::time_point> lastFullRun_;
    std::set<IntegrityErrors> integrityErrors_;
    mutable std::mutex errorsMutex_;

    // A new one at the opening and at every truncation (log_record_source.hpp).
    std::atomic<std::uint64_t> generation_{0};

    LogMessageIndex messageIndex_{levelList()};
    std::mutex indexerMutex_;
    std::condition_variable indexerWanted_;
    std::condition_variable indexerDone_;
    bool indexBuildWanted_ = false;
    bool indexerBusy_ = false;
    bool indexerStopping_ = false;
    std::thread indexer_;

    // Last: its threads end before anything they reach goes.
    AuditWriter writer_;
};

}  // namespace mervane::logs
