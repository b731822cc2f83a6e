// The read side of the audit-log store: full reads, pages by id, records newer than a time,
// pages sorted by type or message, and the filtered page of the logs table.

#include <algorithm>
#include <limits>

#include "common/control/kavro_exception.hpp"
#include "db/key_value_store.hpp"
#include "logs/log_store.hpp"
#include "logs/log_text.hpp"
#include "logs/log_user_pattern.hpp"

namespace mervane::logs {

using common::control::Level;

using common::control::LogStorageException;

namespace {

std::int32_t capped(std::int64_t count) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

std::optional<std::int64_t> integerKey(const std::optional<db::StoreKey>& key) {
    if (!key) return std::nullopt;
    if (const auto* id = std::get_if<std::int64_t>(&*key)) return *id;
    return std::nullopt;
}

std::string removeAll(std::string text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
    return text;
}

}  // namespace

struct LogsRepository::FilterInfo {
    std::int32_t pageNumber = 0;
    std::int32_t pageSize = 0;
    Sorting sorting = Sorting::TIMESTAMP_DESC;
    std::optional<bool> valid;
    std::optional<UserPattern> patternMessage;
    std::optional<UserPattern> patternType;
};

std::vector<std::string> LogsRepository::getDistinctLogLevels() { return levelList(); }

LogsRepository::Sorting LogsRepository::getSorting(std::string_view sortText) {
    if (sortText == " type") return Sorting::TYPE_ASC;
    if (sortText == "-type") return Sorting::TYPE_DESC;
    if (sortText == " createTimestamp") return Sorting::TIMESTAMP_ASC;
    if (sortText == "-createTimestamp") return Sorting::TIMESTAMP_DESC;
    if (sortText == " message") return Sorting::MESSAGE_ASC;
    if (sortText == "-message") return Sorting::MESSAGE_DESC;
    return Sorting::TIMESTAMP_DESC;
}

void LogsRepository::extractLogIntoList(const db::KeyValueMap& map, std::vector<KAVROLog>& list,
                                        std::int64_t id) {
    if (auto json = map.getText(id)) list.push_back(getLogFromJSON(*json));
}

std::vector<KAVROLog> LogsRepository::getLogs() {
    auto store = requireOpen();
    std::vector<KAVROLog> list;
    try {
        auto records = store->openMap("d");
        std::optional<db::StoreKey> from = records.firstKey();
        while (from) {
            auto batch = records.entries(from, 1000);
            if (batch.empty()) break;
            for (const auto& entry : batch) {
                if (const auto* json = std::get_if<std::string>(&entry.value))
                    list.push_back(getLogFromJSON(*json));
            }
            from = records.higherKey(batch.back().key);
        }
        store->releaseMemory();
    } catch (const db::KeyValueStoreException&) {
        fileLog(Level::WARNING, SEQUENCE_WRONG);
        consistent_.store(false);
    }
    return list;
}

FilteredKAVROLogsResponse LogsRepository::getLogs(std::int32_t pageNumber, std::int32_t pageSize) {
    auto store = requireOpen();
    FilteredKAVROLogsResponse page;
    try {
        auto records = store->openMap("d");
        const auto first = integerKey(records.firstKey());
        if (!first) return page;
        const std::int64_t from = *first + static_cast<std::int64_t>(pageNumber) * pageSize;
        const std::int64_t to = from + pageSize;
        const auto last = integerKey(records.lastKey()).value_or(*first);
        // Ids outside [first, last] have no entry; the loop is kept to that range.
        for (std::int64_t id = std::max(from, *first); id <= std::min(to - 1, last); ++id) {
            extractLogIntoList(records, page.filteredLogs, id);
        }
        page.totalSize = capped(records.size());
    } catch (const db::KeyValueStoreException&) {
        fileLog(Level::WARNING, SEQUENCE_WRONG);
        consistent_.store(false);
        page.totalSize = 0;
    }
    return page;
}

FilteredKAVROLogsResponse LogsRepository::getLogsBackwards(std::int32_t pageNumber, std::int32_t pageSize) {
    auto store = requireOpen();
    FilteredKAVROLogsResponse page;
    auto records = store->openMap("d");
    const auto last = integerKey(records.lastKey());
    if (!last) {
        page.totalSize = capped(records.size());
        return page;
    }
    const auto first = integerKey(records.firstKey()).value_or(1);
    const std::int64_t start = *last - static_cast<std::int64_t>(pageNumber) * pageSize;
    const std::int64_t stop = std::max<std::int64_t>(start - pageSize, 0);
    for (std::int64_t id = std::min(start, *last); id >= std::max(stop + 1, first); --id) {
        extractLogIntoList(records, page.filteredLogs, id);
    }
    store->releaseMemory();
    page.totalSize = capped(records.size());
    return page;
}

std::vector<KAVROLog> LogsRepository::getLogsNewerThan(std::chrono::system_clock::time_point since) {
    return getLogsNewerThan(
        std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count());
}

std::vector<KAVROLog> LogsRepository::getLogsNewerThan(std::int64_t sinceMillis) {
    auto store = requireOpen();
    std::vector<KAVROLog> list;
    try {
        auto records = store->openMap("d");
        const auto first = integerKey(records.firstKey());
        const auto last = integerKey(records.lastKey());
        if (!first || !last) return list;
        for (std::int64_t id = *last; id >= *first; --id) {
            const auto json = records.getText(id);
            if (!json) break;
            if (sinceMillis < extractCreateTimestamp(*json)) {
                list.push_back(getLogFromJSON(*json));
            } else {
                break;
            }
        }
        store->releaseMemory();
    } catch (const db::KeyValueStoreException&) {
        fileLog(Level::WARNING, SEQUENCE_WRONG);
        consistent_.store(false);
    }
    return list;
}

std::vector<std::int64_t> LogsRepository::logsIdSortedBasedOnLevels(
    db::KeyValueStore& store, const std::vector<std::string>& levels) const {
    std::vector<std::int64_t> ids;
    for (const auto& level : levels) {
        if (!store.hasMap(level)) continue;
        for (const auto& entry : store.openMap(level).entries()) {
            if (const auto* id = std::get_if<std::int64_t>(&entry.key)) ids.push_back(*id);
        }
    }
    return ids;
}

std::vector<std::int64_t> LogsRepository::logsIdSortedByMessage(db::KeyValueStore& store,
                                                                bool ascending) const {
    std::map<std::int64_t, std::string> messages;
    for (const auto& level : levelList()) {
        if (!store.hasMap(level)) continue;
        for (auto& entry : store.openMap(level).entries()) {
            const auto* id = std::get_if<std::int64_t>(&entry.key);
            const auto* text = std::get_if<std::string>(&entry.value);
            if (id && text) messages[*id] = *text;
        }
    }
    std::vector<std::pair<std::int64_t, std::string>> sorted(messages.begin(), messages.end());
    // Stable: equal messages keep ascending ids in both directions.
    if (ascending) {
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    } else {
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
    }
    std::vector<std::int64_t> ids;
    ids.reserve(sorted.size());
    for (const auto& [id, text] : sorted) ids.push_back(id);
    return ids;
}

void LogsRepository::extractLogBasedOnListIndex(std::int32_t pageNumber, std::int32_t pageSize,
                                                const db::KeyValueMap& map,
                                                const std::vector<std::int64_t>& ids,
                                                std::vector<KAVROLog>& result) {
    if (!map.firstKey()) return;
    const std::int64_t from = static_cast<std::int64_t>(pageNumber) * pageSize;
    const std::int64_t to = std::min<std::int64_t>(from + pageSize, map.size());
    if (from < 0 && from < to) throw std::out_of_range("Index " + std::to_string(from) + " out of bounds");
    for (std::int64_t position = from; position < to; ++position) {
        if (position >= static_cast<std::int64_t>(ids.size())) break;
        extractLogIntoList(map, result, ids[static_cast<std::size_t>(position)]);
    }
}

FilteredKAVROLogsResponse LogsRepository::sortedPage(
    std::int32_t pageNumber, std::int32_t pageSize,
    const std::function<std::vector<std::int64_t>(db::KeyValueStore&)>& idsOf) {
    auto store = requireOpen();
    FilteredKAVROLogsResponse page;
    auto records = store->openMap("d");
    const auto ids = idsOf(*store);
    extractLogBasedOnListIndex(pageNumber, pageSize, records, ids, page.filteredLogs);
    store->releaseMemory();
    page.totalSize = capped(records.size());
    return page;
}

FilteredKAVROLogsResponse LogsRepository::getLogsSortedByTypeAsc(std::int32_t pageNumber,
                                                                 std::int32_t pageSize) {
    return sortedPage(pageNumber, pageSize, [this](db::KeyValueStore& store) {
        auto levels = levelList();
        std::sort(levels.begin(), levels.end());
        return logsIdSortedBasedOnLevels(store, levels);
    });
}

FilteredKAVROLogsResponse LogsRepository::getLogsSortedByTypeDesc(std::int32_t pageNumber,
                                                                  std::int32_t pageSize) {
    return sortedPage(pageNumber, pageSize, [this](db::KeyValueStore& store) {
        auto levels = levelList();
        std::sort(levels.begin(), levels.end(), std::greater<>());
        return logsIdSortedBasedOnLevels(store, levels);
    });
}

FilteredKAVROLogsResponse LogsRepository::getLogsSortedByMessageAsc(std::int32_t pageNumber,
                                                                    std::int32_t pageSize) {
    return sortedPage(pageNumber, pageSize,
                      [this](db::KeyValueStore& store) { return logsIdSortedByMessage(store, true); });
}

FilteredKAVROLogsResponse LogsRepository::getLogsSortedByMessageDesc(std::int32_t pageNumber,
                                                                     std::int32_t pageSize) {
    return sortedPage(pageNumber, pageSize,
                      [this](db::KeyValueStore& store) { return logsIdSortedByMessage(store, false); });
}

// ------------------------------------------------------------------------- filtered query

std::optional<LogsRepository::DateFilter> LogsRepository::extractDateFilter(
    const std::optional<std::vector<std::string>>& createTimestamp) {
    if (!createTimestamp) return std::nullopt;
    const auto& texts = *createTimestamp;
    if (texts.empty()) throw std::out_of_range("Index 0 out of bounds for length 0");
    DateFilter dates;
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

std::optional<bool> LogsRepository::extractValidFilter(const FilterObject* filter) {
    if (!filter) return std::nullopt;
    const auto* items = filter->list();
    if (!items) return std::nullopt;
    if (items->empty()) return false;
    return equalsIgnoreCase(items->front(), "true");
}

bool LogsRepository::filterEntry(std::int64_t& counter, const db::KeyValueMap& map, const FilterInfo& info,
                                 std::vector<std::string>& pageTexts, std::int64_t id,
                                 const std::optional<DateFilter>& dates) {
    const auto json = map.getText(id);
    if (!json) return false;
    if (info.patternType && !info.patternType->find(extractAsText(*json, "type"))) return false;
    if (info.patternMessage && !info.patternMessage->find(extractAsText(*json, "message"))) return false;
    if (dates) {
        const std::int64_t created = extractCreateTimestamp(*json);
        if (dates->gte && created < *dates->gte) return false;
        if (dates->lte && created > *dates->lte) return false;
    }
    if (info.valid && getLogFromJSON(*json).isValid() != *info.valid) return false;
    const std::int64_t begin = static_cast<std::int64_t>(info.pageNumber) * info.pageSize;
    if (counter >= begin && counter <= begin + info.pageSize - 1) pageTexts.push_back(*json);
    ++counter;
    return true;
}

FilteredKAVROLogsResponse LogsRepository::getFilteredLogs(
    const FilterMap& filters, const std::optional<std::vector<std::string>>& createTimestamp,
    const std::string& sort, std::int32_t pageNumber, std::int32_t pageSize) {
    checkiIfOpen();
    if (filters.empty() && !createTimestamp) {
        if (sort == "-createTimestamp") return getLogsBackwards(pageNumber, pageSize);
        if (sort == " createTimestamp") return getLogs(pageNumber, pageSize);
        if (sort == " type") return getLogsSortedByTypeAsc(pageNumber, pageSize);
        if (sort == "-type") return getLogsSortedByTypeDesc(pageNumber, pageSize);
        if (sort == " message") return getLogsSortedByMessageAsc(pageNumber, pageSize);
        if (sort == "-message") return getLogsSortedByMessageDesc(pageNumber, pageSize);
    }
    auto store = requireOpen();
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
    try {
        auto records = store->openMap("d");
        const auto last = integerKey(records.lastKey());
        if (last) {
            const auto first = integerKey(records.firstKey()).value_or(*last);
            if (typeFilter) {
                if (typeFilter->isMatch) {
                    info.patternType = UserPattern::compile(typeFilter->valueText());
                } else if (const auto* items = typeFilter->list()) {
                    std::string joined;
                    for (std::size_t i = 0; i < items->size(); ++i) {
                        if (i > 0) joined += '|';
                        joined += (*items)[i];
                    }
                    info.patternType = UserPattern::compile(joined);
                }
            }
            if (messageFilter) {
                // Compiled as a pattern only to refuse what is not one; the test is a plain,
                // case-insensitive containment of its text.
                const std::string text = messageFilter->valueText();
                UserPattern::compile(text);
                info.patternMessage = UserPattern::compile(text, true);
            }
            auto visit = [&](std::int64_t id) { filterEntry(counter, records, info, pageTexts, id, dates); };
            switch (info.sorting) {
                case Sorting::TIMESTAMP_ASC:
                    for (std::int64_t id = first; id <= *last; ++id) visit(id);
                    break;
                case Sorting::TIMESTAMP_DESC:
                    for (std::int64_t id = *last; id >= first; --id) visit(id);
                    break;
                case Sorting::TYPE_ASC:
                    for (auto id : logsIdSortedBasedOnLevels(*store, levelList())) visit(id);
                    break;
                case Sorting::TYPE_DESC: {
                    auto levels = levelList();
                    std::reverse(levels.begin(), levels.end());
                    for (auto id : logsIdSortedBasedOnLevels(*store, levels)) visit(id);
                    break;
                }
                case Sorting::MESSAGE_ASC:
                    for (auto id : logsIdSortedByMessage(*store, true)) visit(id);
                    break;
                case Sorting::MESSAGE_DESC:
                    for (auto id : logsIdSortedByMessage(*store, false)) visit(id);
                    break;
            }
        }
        result.filteredLogs.reserve(pageTexts.size());
        for (const auto& text : pageTexts) result.filteredLogs.push_back(getLogFromJSON(text));
        store->releaseMemory();
        result.totalSize = capped(counter);
    } catch (const db::KeyValueStoreException&) {
        fileLog(Level::WARNING, SEQUENCE_WRONG);
        consistent_.store(false);
        return FilteredKAVROLogsResponse{};
    }
    return result;
}

}  // namespace mervane::logs
