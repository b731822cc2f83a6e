#pragma once

// The audit-log store: one encrypted key-value file beside the database that keeps every audit
// record as JSON with its checksum, numbered without gaps, with one index map per level and a
// record counter, so that removed, altered or smuggled-in records and replaced files show.
//
//   LogsRepository repository(environment);
//   repository.open(path, key);            // through LogsRepoStarter at start-up
//   repository.add(KAVROLog(user, "INFO", text));
//   auto page = repository.getLogsBackwards(0, 10);
//
// Maps: "d" id -> record JSON, one map per level id -> message after its first comma, "s"
// "CS" -> entry count of "d" after the last write, "m" integrity-error ordinal -> text.
// Writes, truncation, the integrity check, opening and closing hold the store lock (re-entrant);
// records that arrive before the store is open wait in the pending sink (its lock is always
// taken before the store lock).
//
// Writing: add() writes the record to the store's journal (log_journal.hpp, one write to the
// operating system) and hands it to the store's writer thread, so a record whose add() returned
// survives a crash of the process; the writer commits whatever has queued up meanwhile as one
// group (ids stay gapless, each record keeps its checksum) and the next opening commits what a
// killed process left in the journal. Without a usable journal add() returns once the group that
// holds the record is committed. A second thread brings the commits to the disk behind the
// writer: a power cut can lose the last group or two. A Group (group()) lets one thread queue many
// records and wait once, when the group ends. Every read first waits for the records queued
// before it, so it sees every record whose add() has returned.
//
// Reading: beside "d" the file holds a projection of every record (table log_record: type, time
// stamp, message, the outcome of its checksum test), kept by the writer and, for changes made
// behind its back, by triggers that mark the ids for a refresh at the next opening. Filters and
// sorts run on its indexes in SQL; reads work on snapshots on reader connections of their own and
// never wait for the writer. A store holding a record that is no record (not JSON, fields of the
// wrong kind) is read the slow way, record by record, as the failures of such reads require.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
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
#include "logs/log_journal.hpp"
#include "logs/log_message_index.hpp"
#include "logs/log_table_filter.hpp"

namespace mervane::db {
class Connection;
class KeyValueStore;
class KeyValueMap;
class KeyValueSnapshot;
}  // namespace mervane::db

namespace mervane::logs {

enum class IntegrityErrors : int { RECREATED = 0, USING_OLD_VERSION = 1, MANIPULATED = 2 };

// "Logs store was recreated.", "Older version of logs store is used.", "Logs have been manipulated."
std::string_view integrityErrorText(IntegrityErrors error);
// The display texts joined without separator.
std::string errorsAsString(const std::set<IntegrityErrors>& errors);

// One page of a paged read.
struct FilteredKAVROLogsResponse {
    std::vector<KAVROLog> filteredLogs;
    std::int32_t totalSize = 0;
};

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

class LogsRepository : public AuditSink {
public:
    enum class Sorting { TIMESTAMP_ASC, TIMESTAMP_DESC, TYPE_ASC, TYPE_DESC, MESSAGE_ASC, MESSAGE_DESC };

    // Level maps that the reads and the record count check know, in this order.
    static const std::vector<std::string>& levelList();

    static constexpr std::string_view STORE_NOT_OPENED = "Store is not opened";
    static constexpr std::string_view STORE_ALREADY_OPENED = "Store already opened";
    static constexpr std::string_view CANNOT_BE_ACCESSED =
        "Logging store cannot be accessed. Logs integrity check failed";
    static constexpr std::string_view SEQUENCE_WRONG =
        "Logs integrity check failed ! Some log was removed, the log sequence is wrong";

    explicit LogsRepository(LogStoreEnvironment environment = {});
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
    void checkiIfOpen() const;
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
    class Group {
    public:
        Group(Group&& other) noexcept : repository_(std::exchange(other.repository_, nullptr)) {}
        Group& operator=(Group&&) = delete;
        ~Group();

    private:
        friend class LogsRepository;
        explicit Group(LogsRepository* repository) : repository_(repository) {}
        LogsRepository* repository_;
    };
    Group group();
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

    // ---- reads
    // Every record in id order from one snapshot, a batch at a time, so that a whole store is
    // never in memory at once (the answer of GET /logs). Like getLogs, it ends early, with the
    // store marked inconsistent, where the records cannot be read in order.
    class Cursor {
    public:
        Cursor(Cursor&&) noexcept;
        Cursor& operator=(Cursor&&) noexcept;
        ~Cursor();
        // The next records, at most `batch`; empty once every record was read.
        std::vector<KAVROLog> next(std::size_t batch = 256);

    private:
        friend class LogsRepository;
        struct State;
        Cursor(LogsRepository& repository, std::shared_ptr<db::KeyValueStore> store);

        std::unique_ptr<State> state_;
    };
    Cursor readLogs();
    std::vector<KAVROLog> getLogs();
    FilteredKAVROLogsResponse getLogs(std::int32_t pageNumber, std::int32_t pageSize);
    FilteredKAVROLogsResponse getLogsBackwards(std::int32_t pageNumber, std::int32_t pageSize);
    std::vector<KAVROLog> getLogsNewerThan(std::chrono::system_clock::time_point since);
    std::vector<KAVROLog> getLogsNewerThan(std::int64_t sinceMillis);
    FilteredKAVROLogsResponse getLogsSortedByTypeAsc(std::int32_t pageNumber, std::int32_t pageSize);
    FilteredKAVROLogsResponse getLogsSortedByTypeDesc(std::int32_t pageNumber, std::int32_t pageSize);
    FilteredKAVROLogsResponse getLogsSortedByMessageAsc(std::int32_t pageNumber, std::int32_t pageSize);
    FilteredKAVROLogsResponse getLogsSortedByMessageDesc(std::int32_t pageNumber, std::int32_t pageSize);
    // The filtered page of the logs table (types, message, validity, creation-time bounds).
    FilteredKAVROLogsResponse getFilteredLogs(const FilterMap& filters,
                                              const std::optional<std::vector<std::string>>& createTimestamp,
                                              const std::string& sort, std::int32_t pageNumber,
                                              std::int32_t pageSize);
    static std::vector<std::string> getDistinctLogLevels();
    // The message filter's copy of the records in memory (log_message_index.hpp) is built in the
    // background at opening and after a truncation; until then the filter reads the store. Waits
    // until it answers (true) or the time is up; and the bytes it holds.
    bool awaitMessageIndex(std::chrono::milliseconds timeout);
    std::size_t messageIndexBytes() const { return messageIndex_.memoryBytes(); }
    static Sorting getSorting(std::string_view sortText);

    // ---- record texts
    // Parses a stored record and sets valid from its checksum; unreadable JSON clears the
    // consistency flag and raises LogStorageException.
    KAVROLog getLogFromJSON(std::string_view json);
    std::string extractAsText(std::string_view json, std::string_view field);
    std::int64_t extractCreateTimestamp(std::string_view json);
    // prefix + code (a blank for a blank code), ", ", text.
    std::string formatMessage(std::string_view code, std::string_view text) const;
    // The message after its first comma, or the whole message.
    static std::string getActualMessage(const KAVROLog& record);

    const std::string& prefix() const { return environment_.prefix; }
    const std::shared_ptr<PendingAuditSink>& pending() const { return pending_; }

private:
    struct DateFilter {
        std::optional<std::int64_t> gte;
        std::optional<std::int64_t> lte;
    };
    struct FilterInfo;

    std::shared_ptr<db::KeyValueStore> handle() const;
    std::shared_ptr<db::KeyValueStore> requireOpen() const;
    // Writes one record in a commit of its own, on the calling thread (under the store lock).
    void addToStore(KAVROLog& record);
    // add() at once on the calling thread, beside the writer (which waits for the store lock).
    void addNow(KAVROLog record);
    // addNow() for a caller that holds the store lock.
    void addNowLocked(KAVROLog record);
    // The writer: records queued by add() go to the store in groups of one commit each.
    void startWriter();
    void stopWriter();
    void writerLoop();
    void syncerLoop();
    // `sequences`: the journal's number of each record (0: not in the journal), or empty.
    void writeGroup(std::vector<KAVROLog>& group, const std::vector<std::uint64_t>& sequences = {});
    // At the opening: commits the records that a killed process left in the journal.
    void foldJournal(const std::filesystem::path& path, const std::string& key);
    // Waits until every record queued before the call is committed (or lost).
    void awaitWritten() const;
    // The builder of the message filter's copy.
    void startIndexer();
    void stopIndexer();
    void indexerLoop();
    void requestIndexBuild();
    struct Conditions;
    // Reads on the projection; empty when it does not serve the store (see log_projection.hpp).
    std::optional<FilteredKAVROLogsResponse> sortedByProjection(std::int32_t pageNumber,
                                                                std::int32_t pageSize, Sorting sorting);
    FilteredKAVROLogsResponse filteredByProjection(const db::KeyValueSnapshot& view,
                                                   const Conditions& conditions, Sorting sorting,
                                                   std::int64_t offset, std::int64_t limit,
                                                   std::uint64_t generation);
    // Every kMarkSpacing-th match of a filter in ascending order of one sort, kept with its count
    // (from the count that read them all), so that a page deep into the list starts at the mark
    // before it instead of stepping over every match in front of it.
    static constexpr std::int64_t kMarkSpacing = 64;
    enum class MarkOrder { NONE, ID, MESSAGE };
    struct Marks {
        MarkOrder order = MarkOrder::NONE;
        // The marked matches are those with ids up to `upToId`; `count` of them.
        std::int64_t upToId = 0;
        std::int64_t count = 0;
        // The sort key of every kMarkSpacing-th of them: (level-map text, id); the text is empty
        // in the id order.
        std::vector<std::pair<std::string, std::int64_t>> keys;
    };
    struct Matches {
        std::int64_t count = 0;
        std::shared_ptr<const Marks> marks;
    };
    Matches countOf(const db::KeyValueSnapshot& view, const Conditions& conditions, std::uint64_t generation,
                    MarkOrder order = MarkOrder::NONE);
    // The ids of rows [offset, offset + limit) of the matches of `conditions` in the order (by id or
    // by level-map text, then id; descending or not) among `total` matches.
    static std::vector<std::int64_t> window(db::Connection& connection, const Conditions& conditions,
                                            bool byMessage, bool descending, std::int64_t total,
                                            std::int64_t offset, std::int64_t limit, const Marks* marks);
    // The matches of `conditions` (which hold "actual IS NOT NULL" and, as `inMemory`, the same
    // filter for the copy) in the order of their level-map texts, counted and cut from the copy in
    // memory; nothing when the copy does not describe the snapshot.
    std::optional<LogMessageIndex::Ordered> inTextOrder(const db::KeyValueSnapshot& view,
                                                        const Conditions& conditions, bool descending,
                                                        std::int64_t offset, std::int64_t limit);
    void pageOfIds(const db::KeyValueSnapshot& view, const std::vector<std::int64_t>& ids,
                   std::vector<KAVROLog>& result);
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

    void extractLogIntoList(const db::KeyValueMap& map, std::vector<KAVROLog>& list, std::int64_t id);
    std::vector<std::int64_t> logsIdSortedBasedOnLevels(const db::KeyValueSnapshot& view,
                                                        const std::vector<std::string>& levels) const;
    std::vector<std::int64_t> logsIdSortedByMessage(const db::KeyValueSnapshot& view, bool ascending) const;
    void extractLogBasedOnListIndex(std::int32_t pageNumber, std::int32_t pageSize,
                                    const db::KeyValueMap& map, const std::vector<std::int64_t>& ids,
                                    std::vector<KAVROLog>& result);
    FilteredKAVROLogsResponse sortedPage(
        std::int32_t pageNumber, std::int32_t pageSize,
        const std::function<std::vector<std::int64_t>(const db::KeyValueSnapshot&)>& ids);

    static std::optional<DateFilter> extractDateFilter(
        const std::optional<std::vector<std::string>>& createTimestamp);
    static std::optional<bool> extractValidFilter(const FilterObject* filter);
    bool filterEntry(std::int64_t& counter, const db::KeyValueMap& map, const FilterInfo& info,
                     std::vector<std::string>& pageTexts, std::int64_t id,
                     const std::optional<DateFilter>& dates);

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

    // The writer's queue: tickets count queued records, `written_` the ones committed (or lost).
    mutable std::mutex queueMutex_;
    std::condition_variable queued_;
    mutable std::condition_variable committed_;
    struct Queued {
        KAVROLog record;
        // Its number in the journal; 0: not in it (its add() waits for the commit).
        std::uint64_t sequence = 0;
    };
    std::deque<Queued> queue_;
    // The journal and its numbers (under the queue's lock): the next to give, the last given and
    // the last committed.
    std::unique_ptr<AuditJournal> journal_;
    bool journalUsable_ = false;
    std::uint64_t nextSequence_ = 1;
    std::uint64_t journaledUpTo_ = 0;
    std::uint64_t foldedUpTo_ = 0;
    std::uint64_t queuedTickets_ = 0;
    std::uint64_t writtenTickets_ = 0;
    bool writerRunning_ = false;
    bool stopping_ = false;
    std::thread writer_;
    // Open groups: per thread the nesting depth and the ticket of its last queued record.
    std::map<std::thread::id, std::pair<int, std::uint64_t>> groups_;
    // The syncer brings commits to the disk behind the writer.
    std::condition_variable syncWanted_;
    std::uint64_t commits_ = 0;
    std::thread syncer_;

    // Counts of filters, valid while no record below `upToId` changes (truncation and opening
    // start a new generation); a later count adds the records above it.
    struct CachedCount {
        std::uint64_t generation = 0;
        std::int64_t upToId = 0;
        std::int64_t count = 0;
        std::shared_ptr<const Marks> marks;
    };
    std::atomic<std::uint64_t> generation_{0};
    std::mutex countsMutex_;
    std::map<std::string, CachedCount> counts_;

    LogMessageIndex messageIndex_{levelList()};
    std::mutex indexerMutex_;
    std::condition_variable indexerWanted_;
    std::condition_variable indexerDone_;
    bool indexBuildWanted_ = false;
    bool indexerBusy_ = false;
    bool indexerStopping_ = false;
    std::thread indexer_;
};

}  // namespace mervane::logs
