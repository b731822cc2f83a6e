/*
 * Answers the reads of the log store: single pages, whole listings, sorted and filtered queries,
 * and a cursor that walks the records in batches. A read takes the store from the record source,
 * opens one snapshot and does all its lookups there, so ids, counts and records agree. Sorted and
 * filtered queries first try the SQL projection, helped by kept counts and the in-memory copy of
 * the messages, and otherwise go through the level maps and records one by one. Either way the
 * records handed out come from map "d" through getLogFromJSON, which tests their checksum.
 */
#include "logs/log_store_queries.hpp"

#include <algorithm>
#include <limits>

#include "common/control/kavro_exception.hpp"
#include "db/key_value_store.hpp"
#include "logs/log_projection.hpp"
#include "logs/log_storage_exception.hpp"
#include "logs/log_text.hpp"
#include "logs/log_user_pattern.hpp"

namespace mervane::logs {

namespace {

// Page totals are 32-bit, so a larger count stops at the limit instead of wrapping: 3000000000
// entries are reported as 2147483647.
std::int32_t capped(std::int64_t count) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

// None stands both for a missing key and for a text key, so callers treat a map whose first or
// last key is a text as having no id at that end.
std::optional<std::int64_t> integerKey(const std::optional<db::StoreKey>& key) {
    if (!key) return std::nullopt;
    if (const auto* id = std::get_if<std::int64_t>(&*key)) return *id;
    return std::nullopt;
}

// The search resumes where the piece was cut out, so "gte=gte=5" becomes "5", but a match that
// only forms across the cut stays: "gtgte=e=5" ends as "gte=5". `what` must not be empty, since an
// empty text is found at every position and the loop would not end.
std::string removeAll(std::string text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
    return text;
}

}  // namespace

// The filter of one query, with its patterns compiled once rather than for each record. An empty
// optional means that the test is left out, which for `valid` differs from false: false asks for
// the records that fail their checksum.
struct LogStoreQueries::FilterInfo {
    std::int32_t pageNumber = 0;
    std::int32_t pageSize = 0;
    Sorting sorting = Sorting::TIMESTAMP_DESC;
    std::optional<bool> valid;
    std::optional<UserPattern> patternMessage;
    std::optional<UserPattern> patternType;
};

std::vector<std::string> LogStoreQueries::getDistinctLogLevels() { return levelList(); }

// The first character gives the direction, a blank for ascending and a minus for descending. Any
// other text, a bare "type" included, falls back to newest first.
LogStoreQueries::Sorting LogStoreQueries::getSorting(std::string_view sortText) {
    if (sortText == " type") return Sorting::TYPE_ASC;
    if (sortText == "-type") return Sorting::TYPE_DESC;
    if (sortText == " createTimestamp") return Sorting::TIMESTAMP_ASC;
    if (sortText == "-createTimestamp") return Sorting::TIMESTAMP_DESC;
    if (sortText == " message") return Sorting::MESSAGE_ASC;
    if (sortText == "-message") return Sorting::MESSAGE_DESC;
    return Sorting::TIMESTAMP_DESC;
}

// An id without an entry adds nothing, so a page can hold fewer records than its size while the
// total still counts every entry of the map.
void LogStoreQueries::extractLogIntoList(const db::KeyValueMap& map, std::vector<KAVROLog>& list,
                                         std::int64_t id) {
    if (auto json = map.getText(id)) list.push_back(store_.getLogFromJSON(*json));
}

// Kept behind a pointer, so moving a cursor leaves the snapshot and the map where they are. The
// members are declared in the order in which they depend on each other and are destroyed in
// reverse: the map, then the snapshot, then the store. `source` is not owned and must outlive the
// cursor.
struct LogStoreQueries::Cursor::State {
    LogRecordSource* source = nullptr;
    std::shared_ptr<db::KeyValueStore> store;
    std::optional<db::KeyValueSnapshot> view;
    std::optional<db::KeyValueMap> records;
    // The next key to read. Empty means that the walk is over, whether it reached the end, left
    // the range or met a failed read.
    std::optional<db::StoreKey> from;
    // The ids read, inclusive; none: every key from `from` on.
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
    bool descending = false;
    bool broken = false;

    // Reports the failure to the source and ends the walk. The cursor does not throw for it, so a
    // caller that needs the complete listing has to ask broken() after the last batch.
    void brokenRead() {
        source->sequenceBroken();
        broken = true;
        from.reset();
    }
    // Whether a key lies beyond the range in the direction of the walk.
    bool past(const db::StoreKey& key) const {
        if (!range) return false;
        const auto* id = std::get_if<std::int64_t>(&key);
        // In an ascending walk a text key therefore means that all ids are done. A descending walk
        // meets the text keys first and has to go on through them to reach the ids.
        if (!id) return !descending;  // text keys order after every id
        // With the range 5 to 9, key 10 ends an ascending walk and key 4 a descending one. Keys on
        // the near side do not count as past, because restrict() starts the walk inside the range.
        return descending ? *id < range->first : *id > range->second;
    }
};

// Fixes the snapshot for the whole life of the cursor: records added later are not seen. A store
// failure here leaves a cursor that is already broken and yields nothing, and `records` may then
// be empty, which is why the other methods test it first.
LogStoreQueries::Cursor::Cursor(LogRecordSource& source, std::shared_ptr<db::KeyValueStore> store)
    : state_(std::make_unique<State>()) {
    state_->source = &source;
    state_->store = std::move(store);
    try {
        state_->view.emplace(state_->store->snapshot());
        state_->records.emplace(state_->view->map("d"));
        state_->from = state_->records->firstKey();
    } catch (const db::KeyValueStoreException&) {
        state_->brokenRead();
    }
}

// Defaulted here and not in the class, because destroying the pointer needs the complete State. A
// cursor that was moved from has no state left and may only be assigned to or destroyed.
LogStoreQueries::Cursor::Cursor(Cursor&&) noexcept = default;
LogStoreQueries::Cursor& LogStoreQueries::Cursor::operator=(Cursor&&) noexcept = default;
LogStoreQueries::Cursor::~Cursor() = default;

// Returns the next records, at most `batch` of them, and an empty list only when the walk is over.
// The loop goes on while nothing was collected, because a batch without a single text value would
// otherwise look like the end. After a failed read the records gathered so far are still returned,
// and the next call gives the empty list.
std::vector<KAVROLog> LogStoreQueries::Cursor::next(std::size_t batch) {
    std::vector<KAVROLog> list;
    auto& s = *state_;
    while (s.from && list.empty()) {
        try {
            auto entries = s.records->entries(s.from, batch, s.descending);
            if (entries.empty()) {
                s.from.reset();
                break;
            }
            for (const auto& entry : entries) {
                // The batch is read without regard to the range, so its tail may lie outside. The
                // records before this key are kept, and clearing `from` prevents another read.
                if (s.past(entry.key)) {
                    s.from.reset();
                    break;
                }
                if (const auto* json = std::get_if<std::string>(&entry.value))
                    list.push_back(s.source->getLogFromJSON(*json));
            }
            // Still set only if the batch stayed inside the range. The walk continues strictly
            // beyond the last key read, so no record is handed out twice.
            if (s.from) {
                s.from = s.descending ? s.records->lowerKey(entries.back().key)
                                      : s.records->higherKey(entries.back().key);
            }
        } catch (const db::KeyValueStoreException&) {
            s.brokenRead();
        }
    }
    // After this ids() and find() answer none and restrict() cannot start a new walk, so they have
    // to be called before the walk is drained.
    if (!s.from) {
        // The reader connection goes back as soon as the last record is out.
        s.records.reset();
        s.view.reset();
    }
    return list;
}

// The lowest and highest id of the snapshot, whatever range is set. None for a map without ids at
// its start, and also after a failed read, which broken() tells apart.
std::optional<std::pair<std::int64_t, std::int64_t>> LogStoreQueries::Cursor::ids() {
    auto& s = *state_;
    if (!s.records) return std::nullopt;
    try {
        const auto first = integerKey(s.records->firstKey());
        // Looks for the last key at or below the largest integer rather than for the last key of
        // the map, which could be a text key and would hide the ids.
        const auto last = integerKey(s.records->floorKey(std::numeric_limits<std::int64_t>::max()));
        if (!first || !last) return std::nullopt;
        return std::pair{*first, *last};
    } catch (const db::KeyValueStoreException&) {
        s.brokenRead();
        return std::nullopt;
    }
}

// Looks up one record without moving the walk and without regard to the range. A missing id and a
// failed read both give none; broken() tells them apart.
std::optional<KAVROLog> LogStoreQueries::Cursor::find(std::int64_t id) {
    auto& s = *state_;
    if (!s.records) return std::nullopt;
    try {
        if (auto json = s.records->getText(id)) return s.source->getLogFromJSON(*json);
    } catch (const db::KeyValueStoreException&) {
        s.brokenRead();
    }
    return std::nullopt;
}

// Walks down from the highest id and stops at the first gap or at the first record that is not
// newer. With the time stamps 100, 200 and 300 at ids 7, 8 and 9, a limit of 150 gives 8 and a
// limit of 200 gives 9, as an equal stamp is not newer. It relies on stamps that do not fall as
// ids grow: newer records below an older one are not found. None means that not even the newest
// record qualifies, or that the read failed.
std::optional<std::int64_t> LogStoreQueries::Cursor::lowestNewerThan(std::int64_t sinceMillis) {
    const auto bounds = ids();
    if (!bounds) return std::nullopt;
    auto& s = *state_;
    std::optional<std::int64_t> lowest;
    try {
        for (std::int64_t id = bounds->second; id >= bounds->first; --id) {
            const auto json = s.records->getText(id);
            if (!json || sinceMillis >= s.source->extractCreateTimestamp(*json)) break;
            lowest = id;
        }
    } catch (const db::KeyValueStoreException&) {
        s.brokenRead();
    }
    return lowest;
}

// Sets the ids and the direction of the walk and places it at the matching end, so it belongs
// before the first next(). An inverted range is valid and gives an empty walk.
void LogStoreQueries::Cursor::restrict(std::int64_t lowest, std::int64_t highest, bool descending) {
    auto& s = *state_;
    s.range = std::pair{lowest, highest};
    s.descending = descending;
    if (!s.records || lowest > highest) {
        s.from.reset();
        return;
    }
    try {
        s.from = descending ? s.records->floorKey(highest) : s.records->ceilingKey(lowest);
        // The nearest key can lie on the far side of a gap. With ids 1 to 5 and 20 and the range 8
        // to 12, the ascending start would be 20 and the descending one 5; both are outside, so
        // the walk is empty.
        if (s.from && s.past(*s.from)) s.from.reset();
    } catch (const db::KeyValueStoreException&) {
        s.brokenRead();
    }
}

// Tells whether a record of the range fails its checksum test, without moving the walk, so it can
// be asked before an export begins. After a failed read it answers false as well, so that answer
// counts only while broken() is false.
bool LogStoreQueries::Cursor::holdsInvalid() {
    auto& s = *state_;
    if (!s.from) return false;
    const auto bounds = s.range ? s.range : ids();
    try {
        // The projection's outcome of each checksum test answers for the snapshot it describes.
        if (bounds && s.view->connection() != nullptr && projection::serves(*s.view->connection())) {
            auto query = s.view->connection()->prepare(
                "SELECT EXISTS (SELECT 1 FROM log_record WHERE id BETWEEN ?1 AND ?2 AND valid = 0)");
            query.bind(1, bounds->first).bind(2, bounds->second);
            return query.step() && query.getInt64(0) != 0;
        }
        // Otherwise each record is read and tested, as the export will read it.
        for (auto key = s.from; key && !s.past(*key);) {
            // Works with a key of its own, beginning at the cursor's position, and takes 256
            // entries at a time so that the records are not all in memory at once.
            auto entries = s.records->entries(key, 256, s.descending);
            if (entries.empty()) break;
            for (const auto& entry : entries) {
                if (s.past(entry.key)) return false;
                const auto* json = std::get_if<std::string>(&entry.value);
                if (json && !s.source->getLogFromJSON(*json).isValid()) return true;
            }
            key = s.descending ? s.records->lowerKey(entries.back().key)
                               : s.records->higherKey(entries.back().key);
        }
    } catch (const db::KeyValueStoreException&) {
        s.brokenRead();
    }
    return false;
}

bool LogStoreQueries::Cursor::broken() const { return state_->broken; }

LogStoreQueries::Cursor LogStoreQueries::readLogs() {
    auto store = store_.readable();
    return Cursor(store_, std::move(store));
}

// Collects the whole store in memory, in ascending order of the keys. If a read fails on the way,
// the caller gets the records read up to then without an exception.
std::vector<KAVROLog> LogStoreQueries::getLogs() {
    auto cursor = readLogs();
    std::vector<KAVROLog> list;
    for (auto batch = cursor.next(1000); !batch.empty(); batch = cursor.next(1000))
        list.insert(list.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    return list;
}

// Cuts the page by arithmetic on the ids instead of counting entries, which works because the ids
// have no gaps. With the first id 101, page 2 of size 10 covers ids 121 to 130; pages count from
// 0. After a store failure the total is 0, though records already read stay in the page.
FilteredKAVROLogsResponse LogStoreQueries::getLogs(std::int32_t pageNumber, std::int32_t pageSize) {
    auto store = store_.readable();
    FilteredKAVROLogsResponse page;
    try {
        auto view = store->snapshot();
        auto records = view.map("d");
        const auto first = integerKey(records.firstKey());
        if (!first) return page;
        // The page number is widened before the multiplication, since the product of two 32-bit
        // numbers could overflow.
        const std::int64_t from = *first + static_cast<std::int64_t>(pageNumber) * pageSize;
        const std::int64_t to = from + pageSize;
        const auto last = integerKey(records.lastKey()).value_or(*first);
        // Ids outside [first, last] have no entry; the loop is kept to that range.
        for (std::int64_t id = std::max(from, *first); id <= std::min(to - 1, last); ++id) {
            extractLogIntoList(records, page.filteredLogs, id);
        }
        page.totalSize = capped(records.size());
    } catch (const db::KeyValueStoreException&) {
        store_.sequenceBroken();
        page.totalSize = 0;
    }
    return page;
}

// Pages count down from the highest id: with last id 95, page 1 of size 10 holds 85 to 76 in that
// order. Unlike the ascending page it lets a store failure through to the caller.
FilteredKAVROLogsResponse LogStoreQueries::getLogsBackwards(std::int32_t pageNumber, std::int32_t pageSize) {
    auto store = store_.readable();
    FilteredKAVROLogsResponse page;
    auto view = store->snapshot();
    auto records = view.map("d");
    const auto last = integerKey(records.lastKey());
    if (!last) {
        page.totalSize = capped(records.size());
        return page;
    }
    const auto first = integerKey(records.firstKey()).value_or(1);
    const std::int64_t start = *last - static_cast<std::int64_t>(pageNumber) * pageSize;
    // The last page may be short: with last id 25, page 2 of size 10 starts at 5, the stop is
    // raised from -5 to 0, and ids 5 to 1 are read. After a truncation the loop ends at the first
    // id still there.
    const std::int64_t stop = std::max<std::int64_t>(start - pageSize, 0);
    for (std::int64_t id = std::min(start, *last); id >= std::max(stop + 1, first); --id) {
        extractLogIntoList(records, page.filteredLogs, id);
    }

    page.totalSize = capped(records.size());
    return page;
}

// Cuts the time to whole milliseconds, the unit of the stored stamps.
std::vector<KAVROLog> LogStoreQueries::getLogsNewerThan(std::chrono::system_clock::time_point since) {
    return getLogsNewerThan(
        std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count());
}

// Returns the newer records, newest first, and stops at the first gap or the first record whose
// stamp is not above the limit. So it depends on stamps rising with the ids, as the cursor's
// search does. The stamp is taken before the full parse, so the record that ends the walk is not
// put through the checksum test. A failed read returns what was collected.
std::vector<KAVROLog> LogStoreQueries::getLogsNewerThan(std::int64_t sinceMillis) {
    auto store = store_.readable();
    std::vector<KAVROLog> list;
    try {
        auto view = store->snapshot();
        auto records = view.map("d");
        const auto first = integerKey(records.firstKey());
        const auto last = integerKey(records.lastKey());
        if (!first || !last) return list;
        for (std::int64_t id = *last; id >= *first; --id) {
            const auto json = records.getText(id);
            if (!json) break;
            if (sinceMillis < store_.extractCreateTimestamp(*json)) {
                list.push_back(store_.getLogFromJSON(*json));
            } else {
                break;
            }
        }

    } catch (const db::KeyValueStoreException&) {
        store_.sequenceBroken();
    }
    return list;
}

// Puts the ids of one level after those of another, in the order of `levels`; nothing is sorted
// across levels. A level without a map is skipped, and so are text keys.
std::vector<std::int64_t> LogStoreQueries::logsIdSortedBasedOnLevels(
    const db::KeyValueSnapshot& view, const std::vector<std::string>& levels) const {
    std::vector<std::int64_t> ids;
    for (const auto& level : levels) {
        if (!view.hasMap(level)) continue;
        for (const auto& entry : view.map(level).entries()) {
            if (const auto* id = std::get_if<std::int64_t>(&entry.key)) ids.push_back(*id);
        }
    }
    return ids;
}

// Reads the texts of every level map into memory and sorts them, so its cost grows with the store
// and not with the page. The map by id matters: it brings the pairs into ascending id order, which
// the stable sort keeps for equal texts. With "b" at 3 and "a" at 4 and 5 the ascending order is
// 4, 5, 3 and the descending one 3, 5, 4.
std::vector<std::int64_t> LogStoreQueries::logsIdSortedByMessage(const db::KeyValueSnapshot& view,
                                                                 bool ascending) const {
    std::map<std::int64_t, std::string> messages;
    for (const auto& level : levelList()) {
        if (!view.hasMap(level)) continue;
        for (auto& entry : view.map(level).entries()) {
            const auto* id = std::get_if<std::int64_t>(&entry.key);
            const auto* text = std::get_if<std::string>(&entry.value);
            if (id && text) messages[*id] = *text;
        }
    }
    std::vector<std::pair<std::int64_t, std::string>> sorted(messages.begin(), messages.end());
    // Equal messages by id: ascending in the ascending order, descending in the descending one
    // (the exact reverse, which the indexed read walks backwards).
    if (ascending) {
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    } else {
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return a.second > b.second || (a.second == b.second && a.first > b.first);
        });
    }
    std::vector<std::int64_t> ids;
    ids.reserve(sorted.size());
    for (const auto& [id, text] : sorted) ids.push_back(id);
    return ids;
}

// Here a page is a range of positions in `ids`, not of ids. With 15 entries, page 1 of size 10
// takes the positions 10 to 14. A negative page number is refused only when the map has entries
// and the range is not empty.
void LogStoreQueries::extractLogBasedOnListIndex(std::int32_t pageNumber, std::int32_t pageSize,
                                                 const db::KeyValueMap& map,
                                                 const std::vector<std::int64_t>& ids,
                                                 std::vector<KAVROLog>& result) {
    if (!map.firstKey()) return;
    const std::int64_t from = static_cast<std::int64_t>(pageNumber) * pageSize;
    const std::int64_t to = std::min<std::int64_t>(from + pageSize, map.size());
    if (from < 0 && from < to) throw std::out_of_range("Index " + std::to_string(from) + " out of bounds");
    for (std::int64_t position = from; position < to; ++position) {
        // The range was cut by the size of the map, and `ids` can be shorter than that when a
        // record has no entry in the level maps read.
        if (position >= static_cast<std::int64_t>(ids.size())) break;
        extractLogIntoList(map, result, ids[static_cast<std::size_t>(position)]);
    }
}

// Runs the id function and cuts the page on the same snapshot, so the listed ids belong to the
// records being read. The total counts all entries of "d", including those the id list leaves out.
FilteredKAVROLogsResponse LogStoreQueries::sortedPage(
    std::int32_t pageNumber, std::int32_t pageSize,
    const std::function<std::vector<std::int64_t>(const db::KeyValueSnapshot&)>& idsOf) {
    auto store = store_.readable();
    FilteredKAVROLogsResponse page;
    auto view = store->snapshot();
    auto records = view.map("d");
    const auto ids = idsOf(view);
    extractLogBasedOnListIndex(pageNumber, pageSize, records, ids, page.filteredLogs);

    page.totalSize = capped(records.size());
    return page;
}

// An empty answer of the projection means that it cannot serve this snapshot; the level maps then
// give the same order. The levels are sorted alphabetically here, unlike in a filtered query,
// which keeps the order of the level list.
FilteredKAVROLogsResponse LogStoreQueries::getLogsSortedByTypeAsc(std::int32_t pageNumber,
                                                                  std::int32_t pageSize) {
    if (auto page = sortedByProjection(pageNumber, pageSize, Sorting::TYPE_ASC)) return *page;
    return sortedPage(pageNumber, pageSize, [this](const db::KeyValueSnapshot& view) {
        auto levels = levelList();
        std::sort(levels.begin(), levels.end());
        return logsIdSortedBasedOnLevels(view, levels);
    });
}

// Only the levels are turned round. Inside a level the ids still ascend, so this is not the exact
// reverse of the ascending listing.
FilteredKAVROLogsResponse LogStoreQueries::getLogsSortedByTypeDesc(std::int32_t pageNumber,
                                                                   std::int32_t pageSize) {
    if (auto page = sortedByProjection(pageNumber, pageSize, Sorting::TYPE_DESC)) return *page;
    return sortedPage(pageNumber, pageSize, [this](const db::KeyValueSnapshot& view) {
        auto levels = levelList();
        std::sort(levels.begin(), levels.end(), std::greater<>());
        return logsIdSortedBasedOnLevels(view, levels);
    });
}

FilteredKAVROLogsResponse LogStoreQueries::getLogsSortedByMessageAsc(std::int32_t pageNumber,
                                                                     std::int32_t pageSize) {
    if (auto page = sortedByProjection(pageNumber, pageSize, Sorting::MESSAGE_ASC)) return *page;
    return sortedPage(pageNumber, pageSize,
                      [this](const db::KeyValueSnapshot& view) { return logsIdSortedByMessage(view, true); });
}

FilteredKAVROLogsResponse LogStoreQueries::getLogsSortedByMessageDesc(std::int32_t pageNumber,
                                                                      std::int32_t pageSize) {
    if (auto page = sortedByProjection(pageNumber, pageSize, Sorting::MESSAGE_DESC)) return *page;
    return sortedPage(pageNumber, pageSize, [this](const db::KeyValueSnapshot& view) {
        return logsIdSortedByMessage(view, false);
    });
}

// ------------------------------------------------------------------------- filtered query

std::optional<LogStoreQueries::DateFilter> LogStoreQueries::extractDateFilter(
    const std::optional<std::vector<std::string>>& createTimestamp) {
    // No list means no date test, whereas a list that is present but empty is refused just below.
    if (!createTimestamp) return std::nullopt;
    const auto& texts = *createTimestamp;
    if (texts.empty()) throw std::out_of_range("Index 0 out of bounds for length 0");
    DateFilter dates;
    // With exactly two texts the position decides: the first is the lower limit, the second the
    // upper one. With any other number only the first text is read, and without "gte=" it counts
    // as the upper limit, so "500" alone means up to 500.
    if (texts.size() == 2) {
        dates.gte = parseDecimal(removeAll(texts[0], "gte="));
        dates.lte = parseDecimal(removeAll(texts[1], "lte="));
    } else if (texts[0].find("gte=") != std::string::npos) {
        dates.gte = parseDecimal(removeAll(texts[0], "gte="));
    } else {
        dates.lte = parseDecimal(removeAll(texts[0], "lte="));
    }
    return dates;
}

// No filter, or one without a list, leaves the test out. An empty list, or a first item other than
// "true" in any case, asks for the invalid records; further items are ignored.
std::optional<bool> LogStoreQueries::extractValidFilter(const FilterObject* filter) {
    if (!filter) return std::nullopt;
    const auto* items = filter->list();
    if (!items) return std::nullopt;
    if (items->empty()) return false;
    return equalsIgnoreCase(items->front(), "true");
}

// Tests one record for the walk without the projection and returns whether it matched. `counter`
// is shared by all calls of one query: before the call it is the position of the next match, at
// the end the total.
bool LogStoreQueries::filterEntry(std::int64_t& counter, const db::KeyValueMap& map, const FilterInfo& info,
                                  std::vector<std::string>& pageTexts, std::int64_t id,
                                  const std::optional<DateFilter>& dates) {
    const auto json = map.getText(id);
    if (!json) return false;
    if (info.patternType && !info.patternType->find(store_.extractAsText(*json, "type"))) return false;
    if (info.patternMessage && !info.patternMessage->find(store_.extractAsText(*json, "message")))
        return false;
    if (dates) {
        const std::int64_t created = store_.extractCreateTimestamp(*json);
        if (dates->gte && created < *dates->gte) return false;
        if (dates->lte && created > *dates->lte) return false;
    }
    // The checksum test comes last, so it runs only for records that passed every other test.
    if (info.valid && store_.getLogFromJSON(*json).isValid() != *info.valid) return false;
    // With page 1 of size 10 the matches at positions 10 to 19 are kept. Matches outside the page
    // are still counted, since the total needs them, but their text is dropped.
    const std::int64_t begin = static_cast<std::int64_t>(info.pageNumber) * info.pageSize;
    if (counter >= begin && counter <= begin + info.pageSize - 1) pageTexts.push_back(*json);
    ++counter;
    return true;
}

// ------------------------------------------------------------------------- projection reads

// The filter of one query on the projection: SQL conditions over log_record with their values.
struct LogStoreQueries::Conditions {
    // A condition that is always true, so that add() can put " AND " before each further one.
    std::string where = "1";
    // The value at index n - 1 belongs to the mark ?n in `where`, so values may only be appended,
    // never removed or reordered.
    std::vector<db::Value> values;
    // The same filter for the copy in memory, when it has a message text.
    std::optional<LogMessageIndex::Query> inMemory;

    void add(const std::string& condition) { where += " AND " + condition; }
    // Narrows both forms of the filter to one type. In memory the list becomes the intersection:
    // INFO out of INFO and WARN leaves INFO, while a type outside the list leaves an empty list.
    // That is not the same as no list, which means no type test.
    void onlyType(const std::string& type) {
        add("type = " + mark(db::Value(type)));
        if (!inMemory) return;
        if (!inMemory->types) {
            inMemory->types = std::vector<std::string>{type};
        } else if (std::find(inMemory->types->begin(), inMemory->types->end(), type) !=
                   inMemory->types->end()) {
            inMemory->types = std::vector<std::string>{type};
        } else {
            inMemory->types = std::vector<std::string>{};
        }
    }
    // Stores the value first and then names it by the new size, as SQL parameters count from 1:
    // the first value becomes ?1.
    std::string mark(db::Value value) {
        values.push_back(std::move(value));
        return "?" + std::to_string(values.size());
    }
    // The name under which a count is kept. The condition text holds only marks, so the values
    // have to be added, or a filter for one type would find the count of another.
    std::string key() const {
        std::string text = where;
        for (const auto& value : values) {
            text += '\x1f';
            if (const auto* number = std::get_if<std::int64_t>(&value)) text += std::to_string(*number);
            if (const auto* chars = std::get_if<std::string>(&value)) text += *chars;
        }
        return text;
    }
};

namespace {

db::Statement bound(db::Connection& connection, const std::string& sql,
                    const std::vector<db::Value>& values) {
    auto statement = connection.prepare(sql);
    for (std::size_t i = 0; i < values.size(); ++i) statement.bind(static_cast<int>(i + 1), values[i]);
    return statement;
}

// Gives the first column of the first row, or 0 when there is no row. It takes the statement over,
// so the query ends with the call.
std::int64_t single(db::Statement statement) { return statement.step() ? statement.getInt64(0) : 0; }

}  // namespace

// Keeps the order of `ids`. The projection supplies only the ids; the records themselves are read
// from "d" and tested again.
void LogStoreQueries::pageOfIds(const db::KeyValueSnapshot& view, const std::vector<std::int64_t>& ids,
                                std::vector<KAVROLog>& result) {
    auto records = view.map("d");
    for (auto id : ids) extractLogIntoList(records, result, id);
}

// Finds the ids at the positions asked for without stepping over every match in front of them. It
// starts behind the marked records, at the nearest mark below the page, or at whichever end is
// closer. `total` must be the number of matches of these conditions in this same snapshot, because
// positions are computed from it.
std::vector<std::int64_t> LogStoreQueries::window(db::Connection& connection, const Conditions& conditions,
                                                  bool byMessage, bool descending, std::int64_t total,
                                                  std::int64_t offset, std::int64_t limit,
                                                  const Marks* marks) {
    std::vector<std::int64_t> ids;
    const auto positions = pageWindow(total, offset, limit, descending);
    if (positions.count == 0) return ids;
    // Works the offset out again from the cut window, in the direction asked for. For 100 matches
    // and ascending positions 80 to 89, a descending read has offset 100 - 80 - 10 = 10.
    offset = descending ? total - positions.first - positions.count : positions.first;
    limit = positions.count;
    const std::string ascending = byMessage ? "actual, id" : "id";
    const std::string reverse = byMessage ? "actual DESC, id DESC" : "id DESC";
    // The window as positions in the ascending order.
    const std::int64_t first = positions.first;
    // A copy, because the caller's conditions serve further queries. The marks made below continue
    // its numbering.
    auto values = conditions.values;
    auto mark = [&](db::Value value) {
        values.push_back(std::move(value));
        return "?" + std::to_string(values.size());
    };
    std::string where = conditions.where;
    std::int64_t skip = 0;
    bool fromEnd = false;
    // The marks of the id order stay true when records are added (they come after every marked
    // one); those of the text order only while the matches are the marked ones.
    const bool marked = marks != nullptr &&
                        marks->order == (byMessage ? MarkOrder::MESSAGE : MarkOrder::ID) &&
                        (!byMessage || marks->count == total);
    // The page lies wholly among records added after the marks were made. With 5000 marked matches
    // and a start at position 5003, the read begins after the last id the marks cover and skips 3
    // matches.
    if (marked && first >= marks->count) {
        where += " AND id > " + mark(db::Value(marks->upToId));
        skip = first - marks->count;
    } else if (marked && !marks->keys.empty()) {
        // Mark number n is the match at position n times the spacing. If the spacing were 1000,
        // position 2345 would start at mark 2 and skip 345. The index is limited to the last mark.
        const auto at = static_cast<std::size_t>(
            std::min<std::int64_t>(first / kMarkSpacing, static_cast<std::int64_t>(marks->keys.size()) - 1));
        const auto& [text, id] = marks->keys[at];
        if (byMessage) {
            // The text is marked once and used twice. The first comparison gives the range a plain
            // lower bound; the second drops records with an equal text and a smaller id, which
            // come before the mark.
            const std::string t = mark(db::Value(text));
            where += " AND actual >= " + t + " AND (actual > " + t + " OR id >= " + mark(db::Value(id)) + ")";
        } else {
            where += " AND id >= " + mark(db::Value(id));
        }
        skip = first - static_cast<std::int64_t>(at) * kMarkSpacing;
    } else {
        // From the far end, in the reverse order, when that is nearer.
        fromEnd = offset > total / 2;
        // With 100 matches, offset 80 and limit 10, the read from the far end skips 10 and takes
        // the next 10, the same records in opposite order.
        skip = fromEnd ? total - offset - limit : offset;
    }
    // A read from a mark goes upwards, as the marks are in ascending order. A read from the far
    // end goes against the order asked for. Both cases can need the reversal at the end.
    const bool walkAscending = fromEnd ? descending : (marked || !descending);
    const std::string limitMark = mark(db::Value(limit));
    const std::string skipMark = mark(db::Value(skip));
    auto statement =
        bound(connection,
              "SELECT id FROM log_record WHERE " + where + " ORDER BY " +
                  (walkAscending ? ascending : reverse) + " LIMIT " + limitMark + " OFFSET " + skipMark,
              values);
    while (statement.step()) ids.push_back(statement.getInt64(0));
    // Walked against the order asked for: turned round.
    if (walkAscending == descending) std::reverse(ids.begin(), ids.end());
    return ids;
}

// Cuts a page in text order from the copy in memory, after adding the records the copy does not
// have yet. None means that there is no copy, that it does not describe this snapshot, or that the
// pattern cannot be run; the callers then read the store.
std::optional<LogMessageIndex::Ordered> LogStoreQueries::inTextOrder(const db::KeyValueSnapshot& view,
                                                                     const Conditions& conditions,
                                                                     bool descending, std::int64_t offset,
                                                                     std::int64_t limit) {
    LogMessageIndex* const index = store_.messageIndex();
    if (index == nullptr || !conditions.inMemory) return std::nullopt;
    auto& connection = *view.connection();
    const std::int64_t newest = single(connection.prepare("SELECT coalesce(max(id), 0) FROM log_record"));
    const auto covered = index->coveredUpTo(view.version(), newest);
    if (!covered) return std::nullopt;
    // The records that came after the copy's last one.
    std::vector<std::pair<std::string, std::int64_t>> newer;
    auto values = conditions.values;
    // Appended as the last value so that the marks already in the conditions keep their numbers,
    // although the id test stands first in the SQL.
    values.emplace_back(*covered);
    auto select = bound(connection,
                        "SELECT actual, id FROM log_record WHERE id > ?" + std::to_string(values.size()) +
                            " AND " + conditions.where,
                        values);
    while (select.step()) newer.emplace_back(select.getText(0), select.getInt64(1));
    try {
        return index->inTextOrder(*conditions.inMemory, view.version(), *covered, std::move(newer),
                                  descending, offset, limit);
    } catch (const std::invalid_argument&) {
        // The pattern engine's limits: the store's own read reports them.
        return std::nullopt;
    }
}

// Counts the matches in this snapshot and, if an order is given, also makes the marks that
// window() starts from. A kept count is brought up to date rather than repeated.
LogStoreQueries::Matches LogStoreQueries::countOf(const db::KeyValueSnapshot& view,
                                                  const Conditions& conditions, std::uint64_t generation,
                                                  MarkOrder order) {
    auto& connection = *view.connection();
    const std::int64_t newest = single(connection.prepare("SELECT coalesce(max(id), 0) FROM log_record"));
    const std::string key = conditions.key();
    std::optional<CachedCount> cached;
    {
        std::lock_guard lock(countsMutex_);
        // A kept count is used only within one generation, because a truncation removes records it
        // includes. It must not reach beyond the newest id here either: another thread may have
        // counted on a later snapshot.
        if (auto it = counts_.find(key);
            it != counts_.end() && it->second.generation == generation && it->second.upToId <= newest) {
            cached = it->second;
        }
    }
    // A kept count without the marks wanted is counted again, with them.
    if (cached && order != MarkOrder::NONE && (!cached->marks || cached->marks->order != order))
        cached.reset();
    Matches matches;
    std::vector<std::pair<std::string, std::int64_t>> keys;
    if (cached) {
        // Only records newer than the last count can have joined; nothing below it changed.
        auto values = conditions.values;
        values.emplace_back(cached->upToId);
        // If 400 matches were kept up to id 9000 and 7 of the records after it match, the total is
        // 407. NOT INDEXED keeps SQLite from choosing a secondary index for this query.
        matches.count =
            cached->count + single(bound(connection,
                                         "SELECT count(*) FROM log_record NOT INDEXED WHERE id > ?" +
                                             std::to_string(values.size()) + " AND " + conditions.where,
                                         values));
        // The marks are passed on unchanged and may now cover fewer matches than the count.
        // window() allows for this: in id order it reads on after the last marked id, in text
        // order it ignores such marks.
        matches.marks = cached->marks;
    } else {
        // A message text is looked for in the copy in memory where it describes this snapshot: the
        // store would decrypt every page of the messages for it.
        std::optional<LogMessageIndex::Found> found;
        LogMessageIndex* const index = store_.messageIndex();
        if (conditions.inMemory && index != nullptr) {
            try {
                found =
                    index->find(*conditions.inMemory, view.version(), newest, order == MarkOrder::MESSAGE);
            } catch (const std::invalid_argument&) {
                // The pattern engine's limits: the store's own read reports them.
                found.reset();
            }
        }
        if (found) keys = std::move(found->matches);
        auto values = conditions.values;
        std::string where = conditions.where;
        if (found) {
            // The records that came after the copy's last one.
            values.emplace_back(found->upToId);
            where = "id > ?" + std::to_string(values.size()) + " AND " + where;
        }
        // Without marks the matches found in memory only need counting, and the query adds those
        // after the copy's last id, or all of them if the copy was not used.
        if (order == MarkOrder::NONE) {
            matches.count =
                static_cast<std::int64_t>(keys.size()) +
                single(bound(connection, "SELECT count(*) FROM log_record WHERE " + where, values));
        } else {
            // The matches in any order the engine finds them fastest (as the count would), sorted here.
            auto select = bound(connection,
                                std::string(order == MarkOrder::MESSAGE ? "SELECT id, actual" : "SELECT id") +
                                    " FROM log_record WHERE " + where,
                                values);
            while (select.step()) {
                // For the id order the text stays empty, so sorting these pairs orders them by id
                // alone.
                keys.emplace_back(
                    order == MarkOrder::MESSAGE && !select.isNull(1) ? select.getText(1) : std::string(),
                    select.getInt64(0));
            }
        }
    }
    // Skipped for a kept count, whose marks already have the order wanted. The sort by text and
    // then id has to agree with the ORDER BY in window(), or the marks would point to wrong
    // positions.
    if (order != MarkOrder::NONE && !cached) {
        std::sort(keys.begin(), keys.end());
        auto marks = std::make_shared<Marks>();
        marks->order = order;
        marks->upToId = newest;
        marks->count = static_cast<std::int64_t>(keys.size());
        // Keeps only the keys at the positions 0, one spacing, two spacings and so on, so the
        // marks stay small however many records match.
        for (std::size_t i = 0; i < keys.size(); i += kMarkSpacing) marks->keys.push_back(std::move(keys[i]));
        matches.count = marks->count;
        matches.marks = std::move(marks);
    }
    // The lock is not held while counting, so two threads may count the same filter at once. The
    // later one replaces the entry, and each entry is complete in itself.
    std::lock_guard lock(countsMutex_);
    // At 32 kept filters a new one empties the whole cache, which bounds its size; refreshing a
    // filter already in it does not.
    if (counts_.size() >= 32 && !counts_.contains(key)) counts_.clear();
    counts_[key] = CachedCount{generation, newest, matches.count, matches.marks};
    return matches;
}

// Answers a filtered query with SQL: it finds the total and the ids of the page and only then
// reads the records of that page. `generation` must have been read before the snapshot was taken.
FilteredKAVROLogsResponse LogStoreQueries::filteredByProjection(const db::KeyValueSnapshot& view,
                                                                const Conditions& conditions, Sorting sorting,
                                                                std::int64_t offset, std::int64_t limit,
                                                                std::uint64_t generation) {
    auto& connection = *view.connection();
    FilteredKAVROLogsResponse result;
    const bool byType = sorting == Sorting::TYPE_ASC || sorting == Sorting::TYPE_DESC;
    const bool byMessage = sorting == Sorting::MESSAGE_ASC || sorting == Sorting::MESSAGE_DESC;
    const bool descending = sorting == Sorting::TIMESTAMP_DESC || sorting == Sorting::MESSAGE_DESC;
    // In the text order the copy in memory puts the matches in order in one pass; the store would
    // read every match, its text from the file, to count and mark them.
    if (byMessage) {
        if (auto ordered = inTextOrder(view, conditions, descending, offset, limit)) {
            result.totalSize = capped(ordered->count);
            pageOfIds(view, ordered->ids, result.filteredLogs);
            return result;
        }
    }
    // By type the total is the sum of the levels' counts.
    const Matches matches =
        byType ? Matches{}
               : countOf(view, conditions, generation, byMessage ? MarkOrder::MESSAGE : MarkOrder::ID);
    const std::int64_t total = matches.count;
    result.totalSize = capped(total);
    std::vector<std::int64_t> ids;
    switch (sorting) {
        case Sorting::TIMESTAMP_ASC:
        case Sorting::TIMESTAMP_DESC:
        case Sorting::MESSAGE_ASC:
        case Sorting::MESSAGE_DESC:
            ids = window(connection, conditions, byMessage, descending, total, offset, limit,
                         matches.marks.get());
            break;
        case Sorting::TYPE_ASC:
        case Sorting::TYPE_DESC: {
            // Level by level in the order of the sort, each in ascending ids.
            auto levels = levelList();
            if (sorting == Sorting::TYPE_DESC) std::reverse(levels.begin(), levels.end());
            std::int64_t before = 0;
            // With offset 15, limit 10 and levels of 12, 5 and 20 matches, the first level is
            // passed over, the second gives 2 from its position 3 and the third gives 8 from its
            // start.
            const std::int64_t end = offset + limit;
            for (const auto& level : levels) {
                Conditions inLevel = conditions;
                inLevel.onlyType(level);
                const Matches inLevelMatches = countOf(view, inLevel, generation, MarkOrder::ID);
                const std::int64_t size = inLevelMatches.count;
                if (before + size > offset && before < end) {
                    const std::int64_t from = std::max<std::int64_t>(offset - before, 0);
                    const std::int64_t take = std::min(end, before + size) - (before + from);
                    auto part = window(connection, inLevel, false, false, size, from, take,
                                       inLevelMatches.marks.get());
                    ids.insert(ids.end(), part.begin(), part.end());
                }
                // Levels behind the page are counted too, because the total is the sum of all of
                // them.
                before += size;
            }
            result.totalSize = capped(before);
            break;
        }
    }
    pageOfIds(view, ids, result.filteredLogs);
    return result;
}

// Sorts the unfiltered listing through the projection. None means that the projection does not
// describe this snapshot and the caller has to use the level maps; an empty page is a real answer.
std::optional<FilteredKAVROLogsResponse> LogStoreQueries::sortedByProjection(std::int32_t pageNumber,
                                                                             std::int32_t pageSize,
                                                                             Sorting sorting) {
    auto store = store_.readable();
    // Taken before the snapshot, as in getFilteredLogs(), so that counts of an older snapshot are
    // not kept under a newer generation.
    const std::uint64_t generation = store_.generation();
    auto view = store->snapshot();
    if (view.connection() == nullptr || !projection::serves(*view.connection())) return std::nullopt;
    auto records = view.map("d");
    FilteredKAVROLogsResponse page;
    const std::int64_t entries = records.size();
    if (!records.firstKey()) {
        page.totalSize = capped(entries);
        return page;
    }
    // The positions of the id list, cut as the plain sorted reads cut them.
    const std::int64_t from = static_cast<std::int64_t>(pageNumber) * pageSize;
    const std::int64_t to = std::min<std::int64_t>(from + pageSize, entries);
    if (from < 0 && from < to) throw std::out_of_range("Index " + std::to_string(from) + " out of bounds");
    Conditions conditions;
    if (sorting == Sorting::TYPE_ASC || sorting == Sorting::TYPE_DESC) {
        // The plain type order is alphabetical, unlike the fixed level order of a filtered one.
        std::vector<std::int64_t> ids;
        auto levels = levelList();
        std::sort(levels.begin(), levels.end());
        if (sorting == Sorting::TYPE_DESC) std::reverse(levels.begin(), levels.end());
        std::int64_t before = 0;
        for (const auto& level : levels) {
            // Levels behind the page need no counting here, since the total comes from the number
            // of entries in "d".
            if (before >= to) break;
            Conditions inLevel;
            inLevel.onlyType(level);
            const Matches inLevelMatches = countOf(view, inLevel, generation, MarkOrder::ID);
            const std::int64_t size = inLevelMatches.count;
            if (before + size > from) {
                const std::int64_t start = std::max<std::int64_t>(from - before, 0);
                const std::int64_t take = std::min(to, before + size) - (before + start);
                auto part = window(*view.connection(), inLevel, false, false, size, start, take,
                                   inLevelMatches.marks.get());
                ids.insert(ids.end(), part.begin(), part.end());
            }
            before += size;
        }
        pageOfIds(view, ids, page.filteredLogs);
    } else {
        // The records with a level-map text are those of the levels of the list: counted on the
        // small type index rather than on the index of the texts.
        Conditions listedTypes;
        std::string types;
        for (const auto& level : levelList())
            types += (types.empty() ? "" : ", ") + listedTypes.mark(db::Value(level));
        listedTypes.add("type IN (" + types + ")");
        const std::int64_t listed = countOf(view, listedTypes, generation).count;
        conditions.add("actual IS NOT NULL");
        conditions.inMemory.emplace();
        conditions.inMemory->listedOnly = true;
        const bool descending = sorting == Sorting::MESSAGE_DESC;
        // A page behind the end would give a negative length: from 40 and an end cut to 35 becomes
        // 0 records.
        const std::int64_t take = std::max<std::int64_t>(0, to - std::max<std::int64_t>(from, 0));
        // A page deep into the text order costs a step over every text in front of it in the file.
        auto ordered = inTextOrder(view, conditions, descending, from, take);
        // The page from memory is used only if its count agrees with the count by type; otherwise
        // the store is read in text order, with the count by type as the total.
        if (ordered && ordered->count == listed) {
            pageOfIds(view, ordered->ids, page.filteredLogs);
        } else {
            pageOfIds(view,
                      window(*view.connection(), conditions, true, descending, listed, from, take, nullptr),
                      page.filteredLogs);
        }
    }

    page.totalSize = capped(entries);
    return page;
}

// The entry point of the log listing. Without filters the known sort texts go to the plain reads;
// everything else, including an unknown sort text, takes the general path below, where it means
// newest first.
FilteredKAVROLogsResponse LogStoreQueries::getFilteredLogs(
    const FilterMap& filters, const std::optional<std::vector<std::string>>& createTimestamp,
    const std::string& sort, std::int32_t pageNumber, std::int32_t pageSize) {
    store_.checkiIfOpen();
    if (filters.empty() && !createTimestamp) {
        if (sort == "-createTimestamp") return getLogsBackwards(pageNumber, pageSize);
        if (sort == " createTimestamp") return getLogs(pageNumber, pageSize);
        if (sort == " type") return getLogsSortedByTypeAsc(pageNumber, pageSize);
        if (sort == "-type") return getLogsSortedByTypeDesc(pageNumber, pageSize);
        if (sort == " message") return getLogsSortedByMessageAsc(pageNumber, pageSize);
        if (sort == "-message") return getLogsSortedByMessageDesc(pageNumber, pageSize);
    }
    auto store = store_.readable();
    if (pageSize < 0) throw std::invalid_argument("Illegal Capacity: " + std::to_string(pageSize));
    auto find = [&](std::string_view key) -> const FilterObject* {
        auto it = filters.find(key);
        return it == filters.end() ? nullptr : &it->second;
    };
    const FilterObject* typeFilter = find("type");
    const FilterObject* messageFilter = find("message");
    const auto dates = extractDateFilter(createTimestamp);
    FilterInfo info;
    info.pageNumber = pageNumber;
    info.pageSize = pageSize;
    info.sorting = getSorting(sort);
    info.valid = extractValidFilter(find("valid"));

    FilteredKAVROLogsResponse result;
    std::vector<std::string> pageTexts;
    std::int64_t counter = 0;
    // Must come before the snapshot. If a truncation falls in between, the counts are kept under
    // the outgoing number and not found again; the other way round, counts of the old records
    // could pass for current ones.
    const std::uint64_t generation = store_.generation();
    try {
        auto view = store->snapshot();
        auto records = view.map("d");
        const auto last = integerKey(records.lastKey());
        if (last) {
            const auto first = integerKey(records.firstKey()).value_or(*last);
            if (typeFilter) {
                if (typeFilter->isMatch) {
                    info.patternType = UserPattern::compile(typeFilter->valueText());
                } else if (const auto* items = typeFilter->list()) {
                    std::string joined;
                    // The items become alternatives of one pattern, INFO and WARN giving
                    // "INFO|WARN". They are not escaped, so pattern characters in an item keep
                    // their meaning.
                    for (std::size_t i = 0; i < items->size(); ++i) {
                        if (i > 0) joined += '|';
                        joined += (*items)[i];
                    }
                    info.patternType = UserPattern::compile(joined);
                }
            }
            std::optional<std::string> messageText;
            if (messageFilter) {
                // Compiled as a pattern only to refuse what is not one; the test is a plain,
                // case-insensitive containment of its text.
                messageText = messageFilter->valueText();
                UserPattern::compile(*messageText);
                info.patternMessage = UserPattern::compile(*messageText, true);
            }
            if (view.connection() != nullptr && projection::serves(*view.connection())) {
                auto& connection = *view.connection();
                Conditions conditions;
                const bool byMessage =
                    info.sorting == Sorting::MESSAGE_ASC || info.sorting == Sorting::MESSAGE_DESC;
                // The text orders are cut from the copy in memory whatever the filter.
                if (messageText || byMessage) conditions.inMemory.emplace();
                if (messageText) conditions.inMemory->text = *messageText;
                if (info.patternType) {
                    // The type test runs on the few distinct types, which then select by index.
                    std::string matching;
                    // Hops from one distinct type to the next instead of reading every row: three
                    // types take four steps. The last step still returns a row, because min() over
                    // nothing is NULL, hence the NULL test.
                    auto next = connection.prepare("SELECT min(type) FROM log_record WHERE type > ?1");
                    std::string type;
                    for (;;) {
                        next.bind(1, type);
                        if (!next.step() || next.isNull(0)) break;
                        type = next.getText(0);
                        // SQLite does not accept new values for a statement that is in the middle
                        // of a run, so it is reset before the next bind, after the text was copied
                        // out.
                        next.reset();
                        if (info.patternType->find(type)) {
                            matching += (matching.empty() ? "" : ", ") + conditions.mark(db::Value(type));
                            if (conditions.inMemory) {
                                if (!conditions.inMemory->types) conditions.inMemory->types.emplace();
                                conditions.inMemory->types->push_back(type);
                            }
                        }
                    }
                    // If no stored type matches, the list must exist and be empty, like the
                    // impossible SQL condition below. A missing list would mean no type test in
                    // memory.
                    if (conditions.inMemory && !conditions.inMemory->types)
                        conditions.inMemory->types.emplace();
                    conditions.add(matching.empty() ? "0 = 1" : "type IN (" + matching + ")");
                }
                if (messageText)
                    conditions.add("log_contains(message, " + conditions.mark(db::Value(*messageText)) + ")");
                if (dates && dates->gte)
                    conditions.add("created >= " + conditions.mark(db::Value(*dates->gte)));
                if (dates && dates->lte)
                    conditions.add("created <= " + conditions.mark(db::Value(*dates->lte)));
                if (info.valid)
                    conditions.add("valid = " +
                                   conditions.mark(db::Value(std::int64_t{*info.valid ? 1 : 0})));
                // The message orders know the records of the level list only (the type orders go
                // level by level, which says as much).
                if (byMessage) conditions.add("actual IS NOT NULL");
                // The copy in memory must get the same limits as the SQL. Matches found in memory
                // are added to matches the SQL finds among newer records, so any difference would
                // make totals and pages wrong.
                if (conditions.inMemory) {
                    if (dates) {
                        conditions.inMemory->createdFrom = dates->gte;
                        conditions.inMemory->createdTo = dates->lte;
                    }
                    conditions.inMemory->valid = info.valid;
                    conditions.inMemory->listedOnly = byMessage;
                }
                result = filteredByProjection(view, conditions, info.sorting,
                                              static_cast<std::int64_t>(pageNumber) * pageSize, pageSize,
                                              generation);

                return result;
            }
            // Without a usable projection each candidate is read from the file and tested. The
            // order of the calls decides the order of the page, and all records are visited even
            // when the page is full, to get the total.
            auto visit = [&](std::int64_t id) { filterEntry(counter, records, info, pageTexts, id, dates); };
            switch (info.sorting) {
                case Sorting::TIMESTAMP_ASC:
                    for (std::int64_t id = first; id <= *last; ++id) visit(id);
                    break;
                case Sorting::TIMESTAMP_DESC:
                    for (std::int64_t id = *last; id >= first; --id) visit(id);
                    break;
                case Sorting::TYPE_ASC:
                    for (auto id : logsIdSortedBasedOnLevels(view, levelList())) visit(id);
                    break;
                case Sorting::TYPE_DESC: {
                    auto levels = levelList();
                    std::reverse(levels.begin(), levels.end());
                    for (auto id : logsIdSortedBasedOnLevels(view, levels)) visit(id);
                    break;
                }
                case Sorting::MESSAGE_ASC:
                    for (auto id : logsIdSortedByMessage(view, true)) visit(id);
                    break;
                case Sorting::MESSAGE_DESC:
                    for (auto id : logsIdSortedByMessage(view, false)) visit(id);
                    break;
            }
        }
        // Only the records of the page are turned into result objects.
        result.filteredLogs.reserve(pageTexts.size());
        for (const auto& text : pageTexts) result.filteredLogs.push_back(store_.getLogFromJSON(text));

        result.totalSize = capped(counter);
    } catch (const db::KeyValueStoreException&) {
        // A failed store read gives an empty page with no partial result, and the source is told.
        // Other exceptions go on to the caller.
        store_.sequenceBroken();
        return FilteredKAVROLogsResponse{};
    }
    return result;
}

}  // namespace mervane::logs
