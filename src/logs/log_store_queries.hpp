#pragma once

// The reads of the audit-log store: every record (at once or a batch at a time), pages by id,
// the records newer than a time, pages sorted by type or message, and the filtered page of the
// logs table with its match count. They take of the store only what log_record_source.hpp names.
//
//   LogStoreQueries queries(repository);     // the store, LogsRepository (log_store.hpp)
//   auto page = queries.getLogsBackwards(0, 10);
//   auto filtered = queries.getFilteredLogs(filters, std::nullopt, "-createTimestamp", 0, 10);
//
// Every read works on a snapshot of its own (a reader connection of the store) and sees every
// record whose add() returned; none waits for the writer or takes the store lock. Filters and
// sorts run in SQL on the indexes of the projection beside the records (log_projection.hpp),
// message filters and text orders on the copy in memory where it describes the snapshot
// (log_message_index.hpp). A store holding a record that is no record (not JSON, fields of the
// wrong kind) is read the slow way, record by record, as the failures of such reads require.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logs/kavro_log.hpp"
#include "logs/log_message_index.hpp"
#include "logs/log_record_source.hpp"
#include "logs/log_table_filter.hpp"

namespace mervane::db {
class Connection;
class KeyValueStore;
class KeyValueMap;
class KeyValueSnapshot;
}  // namespace mervane::db

namespace mervane::logs {

// One page of a paged read.
struct FilteredKAVROLogsResponse {
    std::vector<KAVROLog> filteredLogs;
    std::int32_t totalSize = 0;
};

class LogStoreQueries {
public:
    enum class Sorting { TIMESTAMP_ASC, TIMESTAMP_DESC, TYPE_ASC, TYPE_DESC, MESSAGE_ASC, MESSAGE_DESC };

    explicit LogStoreQueries(LogRecordSource& store) : store_(store) {}
    LogStoreQueries(const LogStoreQueries&) = delete;
    LogStoreQueries& operator=(const LogStoreQueries&) = delete;

    // Every record in id order from one snapshot, a batch at a time, so that a whole store is
    // never in memory at once (the answer of GET /logs, the exports). Like getLogs, it ends
    // early, with the store marked inconsistent, where the records cannot be read in order.
    class Cursor {
    public:
        Cursor(Cursor&&) noexcept;
        Cursor& operator=(Cursor&&) noexcept;
        ~Cursor();
        // The next records, at most `batch`; empty once every record was read.
        std::vector<KAVROLog> next(std::size_t batch = 256);

        // The lowest and the highest id of the snapshot; nothing when it holds no record.
        std::optional<std::pair<std::int64_t, std::int64_t>> ids();
        // The snapshot's record of that id.
        std::optional<KAVROLog> find(std::int64_t id);
        // The lowest id of the records that getLogsNewerThan gives for that time: from the
        // highest id down, each created after it, up to the first that is not or a missing id.
        // Nothing when not even the highest is newer.
        std::optional<std::int64_t> lowestNewerThan(std::int64_t sinceMillis);
        // Before the first next(): only the ids from `lowest` to `highest` are read, the highest
        // first when `descending`.
        void restrict(std::int64_t lowest, std::int64_t highest, bool descending);
        // Whether a record still to be read fails its checksum test (before the first next()).
        bool holdsInvalid();
        // The snapshot could not be read in order: the records read are not all it holds.
        bool broken() const;

    private:
        friend class LogStoreQueries;
        struct State;
        Cursor(LogRecordSource& store, std::shared_ptr<db::KeyValueStore> handle);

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
    static Sorting getSorting(std::string_view sortText);

private:
    struct DateFilter {
        std::optional<std::int64_t> gte;
        std::optional<std::int64_t> lte;
    };
    struct FilterInfo;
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

    LogRecordSource& store_;

    // Counts of filters, valid while no record below `upToId` changes (truncation and opening
    // start a new generation); a later count adds the records above it.
    struct CachedCount {
        std::uint64_t generation = 0;
        std::int64_t upToId = 0;
        std::int64_t count = 0;
        std::shared_ptr<const Marks> marks;
    };
    std::mutex countsMutex_;
    std::map<std::string, CachedCount> counts_;
};

}  // namespace mervane::logs
