/*
 * Checks the log store's queries against a real store: paging, sorting, filtering and validity,
 * then the filter parser and the pattern matcher on their own. Most tests start a LogStoreProcess
 * over a fresh world, add records with known ids and timestamps, and compare the returned ids and
 * the total with values worked out by hand or by a simple model. Starting the store writes an
 * opening notice as id 1, so a test's own records begin at id 2 and nearly every expected count
 * includes that notice. The larger tests repeat the same checks with and without the in-memory
 * copy of the messages, since both sources must give equal pages.
 */
#include "logs/log_store_queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <tuple>

#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/text_forms.hpp"
#include "db/key_value_store.hpp"
#include "logs/log_crypto_engine.hpp"
#include "logs/log_store.hpp"
#include "logs/log_table_filter.hpp"
#include "logs/log_user_pattern.hpp"
#include "testing/logstore_fixtures.hpp"

namespace mervane::logs {
namespace {

using testing::LogStoreProcess;
using testing::LogStoreWorld;

std::vector<std::int64_t> idsOf(const std::vector<KAVROLog>& logs) {
    std::vector<std::int64_t> ids;
    for (const auto& r : logs) ids.push_back(r.getId());
    return ids;
}

// Both ends are included, and the direction follows the arguments: range(1, 10) counts up,
// range(25, 16) gives ten ids counting down, and equal ends give one id.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> ids;
    if (from <= to) {
        for (auto i = from; i <= to; ++i) ids.push_back(i);
    } else {
        for (auto i = from; i >= to; --i) ids.push_back(i);
    }
    return ids;
}

TEST(LogStoreQueries, PagesFollowTheIdsFromTheFirstKey) {
    LogStoreWorld world;
    LogStoreProcess process(world);
    process.starter->start();
    auto& repository = *process.repository;
    auto& queries = *process.queries;
    // Record i gets id i + 2 and timestamp 5000 + i, so the last one is id 25 at 5023. The bounds
    // further down rely on this.
    for (int i = 0; i < 24; ++i) repository.add(KAVROLog("u", "INFO", "r", 5000 + i));
    // Ids 1..25.
    EXPECT_EQ(idsOf(queries.getLogs(0, 10).filteredLogs), range(1, 10));
    EXPECT_EQ(idsOf(queries.getLogs(2, 10).filteredLogs), range(21, 25));
    EXPECT_EQ(idsOf(queries.getLogsBackwards(0, 10).filteredLogs), range(25, 16));
    EXPECT_EQ(idsOf(queries.getLogsBackwards(1, 10).filteredLogs), range(15, 6));
    EXPECT_EQ(idsOf(queries.getLogsBackwards(2, 10).filteredLogs), range(5, 1));
    EXPECT_TRUE(queries.getLogsBackwards(3, 10).filteredLogs.empty());
    // A page past the end is empty but still carries the full total, so a caller can tell it from
    // an empty store.
    EXPECT_EQ(queries.getLogsBackwards(3, 10).totalSize, 25);

    // Retention removed the first ten: page 0 starts at the new first key.
    EXPECT_EQ(repository.truncateLogEntries(0, 14), 10);
    const auto page = queries.getLogs(0, 10);
    EXPECT_EQ(idsOf(page.filteredLogs), range(11, 20));
    EXPECT_EQ(page.totalSize, 15);

    // Newer than: exclusive bound, newest first, stops at the first record not newer.
    const auto newest = queries.getLogs().back().getCreateTimestamp();
    EXPECT_TRUE(queries.getLogsNewerThan(newest).empty());
    // The bound 5020 belongs to id 22 and is left out, which leaves 5021 to 5023, that is ids 23
    // to 25.
    EXPECT_EQ(idsOf(queries.getLogsNewerThan(5000 + 20)), range(25, 23));
}

TEST(LogStoreQueries, SortedPagesByTypeAndMessage) {
    LogStoreWorld world;
    LogStoreProcess process(world);
    process.starter->start();
    auto& repository = *process.repository;
    auto& queries = *process.queries;
    // id 1 is the opening notice (INFO, " Logs stored is opened").
    repository.add(KAVROLog("u", "WARNING", "w, Zeta", mervane::testing::nowMillis()));  // 2
    repository.add(KAVROLog("u", "CONFIG", "c, alpha", mervane::testing::nowMillis()));  // 3
    repository.add(KAVROLog("u", "INFO", "i, beta", mervane::testing::nowMillis()));     // 4
    repository.add(KAVROLog("u", "FINE", "f, Alpha", mervane::testing::nowMillis()));    // 5
    repository.add(
        KAVROLog("u", "FINEST", "x, never", mervane::testing::nowMillis()));  // 6: not in the level list

    // Unfiltered, types sort alphabetically: CONFIG, FINE, INFO, WARNING. Records of one type stay
    // in ascending id order in both directions, which is why 1 comes before 4 in the descending
    // list as well.
    EXPECT_EQ(idsOf(queries.getLogsSortedByTypeAsc(0, 10).filteredLogs),
              (std::vector<std::int64_t>{3, 5, 1, 4, 2}));
    EXPECT_EQ(idsOf(queries.getLogsSortedByTypeDesc(0, 10).filteredLogs),
              (std::vector<std::int64_t>{2, 1, 4, 5, 3}));
    // Character-code order of the level entries: " Alpha" < " Logs..." < " Zeta" < " alpha" < " beta".
    EXPECT_EQ(idsOf(queries.getLogsSortedByMessageAsc(0, 10).filteredLogs),
              (std::vector<std::int64_t>{5, 1, 2, 3, 4}));
    EXPECT_EQ(idsOf(queries.getLogsSortedByMessageDesc(0, 2).filteredLogs),
              (std::vector<std::int64_t>{4, 3}));
    // The total counts all six records, although the FINEST one appears on none of the sorted
    // pages. A filtered query in these orders counts differently and leaves such records out of
    // the total too.
    EXPECT_EQ(queries.getLogsSortedByMessageDesc(0, 2).totalSize, 6);
}

TEST(LogStoreQueries, SortTexts) {
    // The first character gives the direction: a blank for ascending, a minus for descending. A
    // text that is not recognized, such as one with a plus or an empty one, falls back to newest
    // first instead of failing.
    EXPECT_EQ(LogStoreQueries::getSorting(" type"), LogStoreQueries::Sorting::TYPE_ASC);
    EXPECT_EQ(LogStoreQueries::getSorting("-type"), LogStoreQueries::Sorting::TYPE_DESC);
    EXPECT_EQ(LogStoreQueries::getSorting(" createTimestamp"), LogStoreQueries::Sorting::TIMESTAMP_ASC);
    EXPECT_EQ(LogStoreQueries::getSorting(" message"), LogStoreQueries::Sorting::MESSAGE_ASC);
    EXPECT_EQ(LogStoreQueries::getSorting("-message"), LogStoreQueries::Sorting::MESSAGE_DESC);
    EXPECT_EQ(LogStoreQueries::getSorting("+type"), LogStoreQueries::Sorting::TIMESTAMP_DESC);
    EXPECT_EQ(LogStoreQueries::getSorting(""), LogStoreQueries::Sorting::TIMESTAMP_DESC);
    EXPECT_EQ(LogStoreQueries::getDistinctLogLevels(),
              (std::vector<std::string>{"INFO", "WARNING", "SEVERE", "CONFIG", "FINE", "FINER"}));
}

// ------------------------------------------------------------------------- filtered query

struct FilteredStore : ::testing::Test {
    LogStoreWorld world;
    LogStoreProcess process;
    // These references are bound while the fixture is constructed, before SetUp starts the store.
    // So process must be declared above them and must already hold both objects when its
    // constructor returns.
    LogsRepository& repository = *process.repository;
    LogStoreQueries& queries = *process.queries;

    // The default argument makes this the default constructor that TEST_F needs, while DeepPages
    // passes its parameter. The choice goes in through the environment callback because it has to
    // be made before the repository is built.
    explicit FilteredStore(bool withCopy = true)
        : process(world,
                  [withCopy](LogStoreEnvironment& environment) { environment.messageIndex = withCopy; }) {}

    // The resulting layout is what the tests' numbers rest on: 31 INFO records at ids 1 to 31, 20
    // WARNING records at 32 to 51, and timestamps 10000 to 10029 and 20000 to 20019 for the added
    // ones.
    void SetUp() override {
        process.starter->start();
        // id 1: opening notice (INFO). Then 30 INFO (2..31) and 20 WARNING (32..51).
        for (int i = 0; i < 30; ++i)
            repository.add(KAVROLog("u", "INFO", "info " + std::to_string(i), 10000 + i));
        for (int i = 0; i < 20; ++i)
            repository.add(KAVROLog("u", "WARNING", "warn A.C " + std::to_string(i), 20000 + i));
    }

    // The default size of 100 is larger than the 51 records of the fixture, so a test that names
    // no page gets every match at once.
    FilteredKAVROLogsResponse query(const std::map<std::string, std::string>& params,
                                    std::optional<std::vector<std::string>> dates = std::nullopt,
                                    const std::string& sort = "-createTimestamp", std::int32_t page = 0,
                                    std::int32_t size = 100) {
        return queries.getFilteredLogs(log_filter::getFilters(params), dates, sort, page, size);
    }
};

TEST_F(FilteredStore, NoFilterShortcutsAndDefaultOrder) {
    const auto backwards = query({}, std::nullopt, "-createTimestamp", 0, 10);
    EXPECT_EQ(idsOf(backwards.filteredLogs), range(51, 42));
    EXPECT_EQ(backwards.totalSize, 51);
    const auto defaultOrder = query({}, std::nullopt, "", 0, 10);
    EXPECT_EQ(idsOf(defaultOrder.filteredLogs), range(51, 42));
    EXPECT_EQ(defaultOrder.totalSize, 51);
}

TEST_F(FilteredStore, TypeInListPageAndCount) {
    const auto page = query({{"type", "in=(INFO)"}}, std::nullopt, "-createTimestamp", 1, 10);
    EXPECT_EQ(page.totalSize, 31);
    // Newest first, the 31 INFO records run from id 31 down to 1. Page 0 takes 31 to 22, so page 1
    // takes 21 to 12.
    EXPECT_EQ(idsOf(page.filteredLogs), range(21, 12));
    // A page beyond the last match: empty, full count.
    const auto beyond = query({{"type", "in=(INFO)"}}, std::nullopt, "-createTimestamp", 9, 10);
    EXPECT_TRUE(beyond.filteredLogs.empty());
    EXPECT_EQ(beyond.totalSize, 31);
    // A blank before the item keeps it from matching.
    EXPECT_EQ(query({{"type", "in=( WARNING)"}}).totalSize, 0);
}

TEST_F(FilteredStore, TypeMatchIsACaseInsensitiveFind) {
    repository.add(KAVROLog("u", "FINE", "fine one", mervane::testing::nowMillis()));
    repository.add(KAVROLog("u", "FINER", "finer one", mervane::testing::nowMillis()));
    EXPECT_EQ(query({{"type", "match=/fin/i"}}).totalSize, 2);
    // An in list also looks for its item inside the type: FINE finds both FINE and FINER, so the
    // total is 2 and not 1.
    EXPECT_EQ(query({{"type", "in=(FINE)"}}).totalSize, 2);
}

TEST_F(FilteredStore, MessageFilterIsPlainContainmentIgnoringCase) {
    repository.add(KAVROLog("u", "INFO", "abc", mervane::testing::nowMillis()));
    // The dot is an ordinary character here. The 20 messages with A.C match, while the added abc
    // does not, as it would if the text were used as a pattern.
    EXPECT_EQ(query({{"message", "match=/a.c/i"}}).totalSize, 20);
    EXPECT_EQ(query({{"message", "match=/WARN a/i"}}).totalSize, 20);
    // Although matching is by plain containment, a text that does not compile as a pattern is
    // still refused, here for its open parenthesis.
    EXPECT_THROW(query({{"message", "match=/(/i"}}), std::invalid_argument);
}

TEST_F(FilteredStore, CreationTimeBoundsAreInclusive) {
    // The value x of the parameter plays no part in the expected counts; the bounds come from the
    // separate list. Both ends count: 10005 to 10009 gives five records.
    EXPECT_EQ(query({{"createTimestamp", "x"}}, std::vector<std::string>{"gte=10005", "lte=10009"}).totalSize,
              5);
    EXPECT_EQ(query({{"createTimestamp", "x"}}, std::vector<std::string>{"lte=10001"}).totalSize, 2);
    // Timestamps 20015 to 20019 give five records. The sixth is the opening notice, whose own time
    // lies above the bound.
    EXPECT_EQ(query({{"createTimestamp", "x"}}, std::vector<std::string>{"gte=20015"}).totalSize, 6);
    // The list of bounds is read even when no parameter names the creation time. A bound that is
    // not a number and a list with no entries fail with different exception types.
    EXPECT_THROW(query({}, std::vector<std::string>{"gte=abc"}), std::invalid_argument);
    EXPECT_THROW(query({}, std::vector<std::string>{}), std::out_of_range);
}

// Changes a stored message behind the repository's back. The repository is closed before the test
// opens the same file, and reopened only once the test's own handle has committed and closed.
TEST_F(FilteredStore, ValidityFilterFollowsTheChecksum) {
    repository.close();
    {
        const auto wrapped = world.rows.findConfigurationByConfigKey("LOGS_KEY");
        const common::control::Bytes secret(world.secret.begin(), world.secret.end());
        // The store key lies encrypted in the configuration row, as base64 text. Decoding it and
        // decrypting it with the world's secret gives the key that both opens below need.
        const auto key = log_crypto::decryptAES(secret, common::control::base64::decode(*wrapped));
        auto store = db::KeyValueStore::open(world.storeFile(), key);
        auto d = store->openMap("d");
        auto json = nlohmann::json::parse(*d.getText(std::int64_t{5}));
        // Only the message changes; the rest of the entry, its checksum included, is written back
        // as it was. That mismatch is what makes record 5 invalid.
        json["message"] = "forged";
        d.put(std::int64_t{5}, json.dump());
        store->commit();
        store->close();
        repository.open(world.storeFile(), key);
    }
    const auto invalid = query({{"valid", "in=(false)"}});
    ASSERT_EQ(invalid.totalSize, 1);
    EXPECT_EQ(invalid.filteredLogs[0].getId(), 5);
    EXPECT_FALSE(invalid.filteredLogs[0].isValid());
    // Closing and reopening the store adds one record to the 51, which makes 52. Without the
    // forged one 51 are valid, and the value is compared ignoring case.
    EXPECT_EQ(query({{"valid", "in=(TRUE)"}}).totalSize, 51);
    // A match filter on validity is no validity filter.
    EXPECT_EQ(query({{"valid", "match=/false/"}}).totalSize, 52);
}

TEST_F(FilteredStore, TypeOrderWithAFilterUsesTheFixedLevelOrder) {
    // A single blank occurs in every message of the fixture, so this filter drops nothing. It is
    // there to make the query take the filtered path, where the type order is a different one.
    const auto page = query({{"message", "match=/ /"}}, std::nullopt, " type", 0, 100);
    ASSERT_EQ(page.filteredLogs.size(), 51u);
    EXPECT_EQ(page.filteredLogs.front().getType(), "INFO");
    EXPECT_EQ(page.filteredLogs.back().getType(), "WARNING");
}

// Pages deep into a long list start at a mark kept with the filter's count: every page of every
// order must still be the slice of the whole ordered list, also once records were added after
// the count (which then adds only them).
// With the copy of the messages in memory (once built) and without it: the text orders come from
// the copy then, from the store's marks otherwise.
struct DeepPages : FilteredStore, ::testing::WithParamInterface<bool> {
    // GetParam() is static in GoogleTest, so it can be called here although the parameter base is
    // constructed after FilteredStore.
    DeepPages() : FilteredStore(GetParam()) {}
};
INSTANTIATE_TEST_SUITE_P(CopyOfTheMessages, DeepPages, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "WithTheCopy" : "WithoutTheCopy");
});

TEST_P(DeepPages, AreSlicesOfTheWholeOrder) {
    // The wait reports whether a copy is ready, so the expected answer is the parameter itself.
    // With the copy turned on, waiting here makes sure the text orders below are really served
    // from it.
    EXPECT_EQ(repository.awaitMessageIndex(std::chrono::seconds(20)), GetParam());
    struct Row {
        std::int64_t id;
        std::string type;
        std::string actual;
        std::int64_t created;
    };
    // The fixture's records too: the unfiltered orders and the type filter show them.
    std::vector<Row> rows;
    for (const auto& record : queries.getLogs(0, 100).filteredLogs) {
        // The message orders compare only what follows the first comma, or the whole message if
        // there is none. The model has to cut the text the same way, leading blank included.
        const std::string message = record.getMessage().value_or("");
        const auto comma = message.find(',');
        rows.push_back({record.getId(), *record.getType(),
                        comma == std::string::npos ? message : message.substr(comma + 1),
                        record.getCreateTimestamp()});
    }
    ASSERT_EQ(rows.size(), 51u);
    auto addRecords = [&](int from, int to) {
        const char* types[] = {"INFO", "WARNING", "SEVERE"};
        for (int i = from; i < to; ++i) {
            const std::string type = types[i % 3];
            // The text repeats every 185 records, since 37 and 5 share no factor. Ids 52 and 237,
            // for example, both hold entry 0 of 0, so the message orders have ties that only the
            // id can settle.
            const std::string actual = " entry " + std::to_string(i % 37) + " of " + std::to_string(i % 5);
            repository.add(KAVROLog("u", type, "MERVANE000117 x," + actual, 30000 + i));
            // Id 52 is the first free one after the fixture's 51, so 52 + i holds only while
            // records are added in order and by nobody else.
            rows.push_back({52 + i, type, actual, 30000 + i});
        }
    };
    addRecords(0, 700);
    struct Case {
        std::map<std::string, std::string> parameters;
        std::optional<std::vector<std::string>> dates;
        std::function<bool(const Row&)> matches;
    };
    const std::vector<Case> filters = {
        {{}, std::nullopt, [](const Row&) { return true; }},
        {{{"type", "in=(WARNING)"}}, std::nullopt, [](const Row& r) { return r.type == "WARNING"; }},
        {{{"message", "match=/ENTRY/i"}}, std::nullopt, [](const Row& r) { return r.id > 51; }},
        {{{"type", "in=(INFO,SEVERE)"}, {"message", "match=/entry/i"}},
         std::nullopt,
         [](const Row& r) { return r.id > 51 && r.type != "WARNING"; }},
        {{{"createTimestamp", "x"}},
         std::vector<std::string>{"gte=30100", "lte=30650"},
         [](const Row& r) { return r.created >= 30100 && r.created <= 30650; }},
    };
    const auto levelRank = [](const std::string& type) {
        const auto& levels = levelList();
        return std::find(levels.begin(), levels.end(), type) - levels.begin();
    };
    // The model: keep the matching rows, sort them in the plainest way, return the ids. It uses
    // none of the query's paging or marks, so an error there cannot hide in both sides.
    auto expected = [&](const Case& c, const std::string& sort) {
        std::vector<Row> kept;
        for (const auto& r : rows)
            if (c.matches(r)) kept.push_back(r);
        std::stable_sort(kept.begin(), kept.end(), [&](const Row& a, const Row& b) {
            if (sort == " createTimestamp") return a.id < b.id;
            if (sort == "-createTimestamp") return a.id > b.id;
            if (sort == " message") return std::tie(a.actual, a.id) < std::tie(b.actual, b.id);
            // The descending message order is the exact mirror of the ascending one, ids included.
            // The type orders differ in this: they keep ids ascending in both directions.
            if (sort == "-message") return std::tie(a.actual, a.id) > std::tie(b.actual, b.id);
            // Unfiltered, the type order is alphabetical; filtered, that of the level list.
            const bool plain = c.parameters.empty() && !c.dates;
            // In the unfiltered case both ranks are set to 0, so the rank comparison below never
            // decides. The two orders really differ here: alphabetically SEVERE comes before
            // WARNING, in the level list after it.
            const auto ra = plain ? 0 : levelRank(a.type), rb = plain ? 0 : levelRank(b.type);
            if (plain && a.type != b.type) return sort == " type" ? a.type < b.type : a.type > b.type;
            if (ra != rb) return sort == " type" ? ra < rb : ra > rb;
            return a.id < b.id;
        });
        std::vector<std::int64_t> ids;
        for (const auto& r : kept) ids.push_back(r.id);
        return ids;
    };
    const std::vector<std::string> sorts = {
        " createTimestamp", "-createTimestamp", " message", "-message", " type", "-type"};
    auto check = [&](const std::vector<std::int32_t>& pages) {
        for (const auto& c : filters) {
            for (const auto& sort : sorts) {
                const auto all = expected(c, sort);
                for (const std::int32_t page : pages) {
                    SCOPED_TRACE(sort + " page " + std::to_string(page) + " " +
                                 (c.parameters.empty() ? "no filter" : c.parameters.begin()->first));
                    const auto result = query(c.parameters, c.dates, sort, page, 25);
                    EXPECT_EQ(result.totalSize, static_cast<std::int32_t>(all.size()));
                    // Both ends are clamped to the size of the list, so a page past the end
                    // becomes an empty slice. WARNING has 20 + 233 = 253 rows after the first
                    // round; page 13 would start at 325, so both ends become 253.
                    const auto from = std::min<std::size_t>(all.size(), static_cast<std::size_t>(page) * 25);
                    const auto to = std::min<std::size_t>(all.size(), from + 25);
                    EXPECT_EQ(idsOf(result.filteredLogs),
                              std::vector<std::int64_t>(all.begin() + from, all.begin() + to));
                }
            }
        }
    };
    // Deep pages first: the count that keeps the marks is made by the first request.
    check({13, 0, 7, 27, 1, 20, 2, 28, 14});
    // Brings the unfiltered list from 751 to 791 rows. Counts and marks kept from the first check
    // must now take in these 40 records, or totals and late pages go wrong.
    addRecords(700, 740);
    check({27, 29, 0, 15, 3, 28, 9});
}

// The message filter answers from the copy of the records in memory once it is built, and from
// the store before that and after a truncation dropped it: the same pages in every order, equal
// to the pattern engine's literal search over the records, with or without the copy.
TEST(LogStoreQueries, MessageFilterReadsTheSameFromTheCopyAndTheStore) {
    struct Row {
        std::int64_t id;
        std::string type;
        std::string message;
    };
    // Each group tests one trap: a percent sign or underscore taken as a wildcard, a dot taken as
    // any character, a type outside the level list, a message without a comma, letters beyond
    // ASCII. The literal before elvin is split because e is a hex digit and would otherwise be
    // read as part of the escape.
    const std::vector<std::pair<std::string, std::string>> records = {
        {"INFO", "MERVANE000117, Serial number: 10-12 imported"},
        {"WARNING", "MERVANE000257X, quota 100% used"},
        {"SEVERE", "MERVANE000300, a_b and A.C"},
        {"custom", "serial outside the level list"},
        {"INFO",
         "MERVANE000400, Caf\xc3\x89 \xe2\x84\xaa"
         "elvin"},
        {"FINE", "no comma at all 10%"},
        {"INFO", "MERVANE000401, aXb abc"},
    };
    // The empty text matches every record and zzz matches none. The text 10% must find only the
    // message ending in it, not 10-12 or 100%.
    const std::vector<std::string> needles = {"serial", "10%", "a_b", "a.c", "caf\xc3\xa9",
                                              "k",      "e",   "",    "zzz"};
    const std::vector<std::string> sorts = {"-createTimestamp", " createTimestamp", " message", "-type"};
    for (const bool withCopy : {true, false}) {
        SCOPED_TRACE(withCopy ? "with the copy" : "without it");
        LogStoreWorld world;
        LogStoreProcess process(
            world, [&](LogStoreEnvironment& environment) { environment.messageIndex = withCopy; });
        auto& repository = *process.repository;
        auto& queries = *process.queries;
        process.starter->start();
        std::vector<Row> rows{{1, "INFO", ""}};
        auto add = [&](int rounds) {
            for (int round = 0; round < rounds; ++round) {
                for (const auto& [type, message] : records) {
                    repository.add(
                        KAVROLog("u", type, message, 50000 + static_cast<std::int64_t>(rows.size())));
                    // The new id follows from the row count and the first id still kept: with one
                    // row at id 1 the next is 2. After ten rows are erased, 26 rows starting at id
                    // 11 give 37, so the formula holds after a truncation as well.
                    rows.push_back({static_cast<std::int64_t>(rows.size()) + rows.front().id, type, message});
                }
            }
        };
        // The opening notice is the first record; its text is read back.
        rows.front().message = *queries.getLogs(0, 1).filteredLogs.at(0).getMessage();
        add(3);
        auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            for (const auto& needle : needles) {
                for (const auto& sort : sorts) {
                    SCOPED_TRACE("'" + needle + "' " + sort);
                    std::vector<Row> kept;
                    // The expected rows come from the pattern engine, asked for a literal search
                    // by the second argument. The query under test may take any route to its
                    // answer but has to agree with it.
                    for (const auto& row : rows)
                        if (UserPattern::compile(needle, true).find(row.message)) kept.push_back(row);
                    const auto levelRank = [](const std::string& type) {
                        const auto& levels = levelList();
                        return std::find(levels.begin(), levels.end(), type) - levels.begin();
                    };
                    const auto actual = [](const Row& r) {
                        const auto comma = r.message.find(',');
                        return comma == std::string::npos ? r.message : r.message.substr(comma + 1);
                    };
                    if (sort == " message" || sort == "-type") {
                        // Rank 6 is the end of the six-entry level list, so this removes the
                        // custom records. Under a filter the message and type orders leave them
                        // out of the page and of the total; the two time orders keep them.
                        std::erase_if(kept, [&](const Row& r) { return levelRank(r.type) == 6; });
                    }
                    std::stable_sort(kept.begin(), kept.end(), [&](const Row& a, const Row& b) {
                        if (sort == " createTimestamp") return a.id < b.id;
                        if (sort == "-createTimestamp") return a.id > b.id;
                        if (sort == " message")
                            return std::pair(actual(a), a.id) < std::pair(actual(b), b.id);
                        return levelRank(a.type) != levelRank(b.type) ? levelRank(a.type) > levelRank(b.type)
                                                                      : a.id < b.id;
                    });
                    std::vector<std::int64_t> ids;
                    for (const auto& r : kept) ids.push_back(r.id);
                    const auto page = queries.getFilteredLogs(
                        log_filter::getFilters({{"message", "match=/" + needle + "/i"}}), std::nullopt, sort,
                        0, 1000);
                    EXPECT_EQ(idsOf(page.filteredLogs), ids);
                    EXPECT_EQ(page.totalSize, static_cast<std::int32_t>(ids.size()));
                }
            }
        };
        EXPECT_EQ(repository.awaitMessageIndex(std::chrono::seconds(20)), withCopy);
        check("after the first records");
        add(2);
        check("after more records");
        // The oldest ten go: the copy is dropped and built again; the filter reads the store meanwhile.
        ASSERT_EQ(repository.truncateLogEntries(0, static_cast<std::int32_t>(rows.size()) - 11), 10);
        rows.erase(rows.begin(), rows.begin() + 10);
        // Runs without waiting for the new copy, so the answers may come from the store while it
        // is being built. The pages must be the same whichever source answers.
        check("right after a truncation");
        EXPECT_EQ(repository.awaitMessageIndex(std::chrono::seconds(20)), withCopy);
        check("once the copy is built again");
        // These records arrive after the copy was rebuilt, so the copy must be extended or
        // completed from the store for the filter to find them.
        add(1);
        check("after records beyond the rebuilt copy");
    }
}

TEST_F(FilteredStore, NegativePageSizeIsRefusedAndZeroGivesTheCount) {
    EXPECT_THROW(query({{"type", "in=(INFO)"}}, std::nullopt, "", 0, -1), std::invalid_argument);
    // A size of zero is a valid way to ask for the count alone, while a negative one is refused
    // instead of being treated as zero.
    const auto empty = query({{"type", "in=(INFO)"}}, std::nullopt, "", 0, 0);
    EXPECT_TRUE(empty.filteredLogs.empty());
    EXPECT_EQ(empty.totalSize, 31);
}

// ------------------------------------------------------------------------- filter language

TEST(LogTableFilterTest, BaseOperators) {
    auto filters = log_filter::getFilters({{"message", "match=/a;b/i"},
                                           {"type", "in=(INFO,WARNING,)"},
                                           {"valid", "in=()"},
                                           {"other", "in=(,)"},
                                           {"page", "3"}});
    EXPECT_TRUE(filters["message"].isMatch);
    // A semicolon in the value is read as a comma.
    EXPECT_EQ(*filters["message"].text(), "a,b");
    EXPECT_EQ(*filters["type"].list(), (std::vector<std::string>{"INFO", "WARNING"}));
    // Nothing between the parentheses gives one empty item, whereas a lone comma gives no items at
    // all. A trailing comma adds no empty item either, as the type list shows.
    EXPECT_EQ(*filters["valid"].list(), (std::vector<std::string>{""}));
    EXPECT_TRUE(filters["other"].list()->empty());
    // A value with neither operator makes no filter and raises no error, so other request
    // parameters such as the page number can be passed in together with the filters.
    EXPECT_FALSE(filters.contains("page"));
    // The closing slash may be missing, and an empty text between the slashes is allowed.
    EXPECT_EQ(*log_filter::getFilters({{"m", "match=/abc"}})["m"].text(), "abc");
    EXPECT_EQ(*log_filter::getFilters({{"m", "match=//i"}})["m"].text(), "");
    EXPECT_EQ(*log_filter::getFilters({{"t", "in=(a, b)"}})["t"].list(),
              (std::vector<std::string>{"a", " b"}));
}

// The interface document's pattern of the logs table's filters takes exactly the values the parser reads.
TEST(LogFilterForms, ThePatternOfTheDocumentTakesWhatTheParserReads) {
    const std::regex pattern(common::control::forms::tableFilterPattern(), std::regex::ECMAScript);
    for (const char* value : {"match=/a;b/i", "match=/abc", "match=//i", "match=/", "match=abc",
                              "in=(INFO,WARNING,)", "in=(INFO,WARNING", "in=INFO)", "in=(,)", "in=()", "INFO",
                              "", "matchin=(", "in=)(", "text with in (and)"}) {
        // The parser's own verdict is the expected value, so the list needs no outcomes written
        // beside it. Any other exception type is not caught here and fails the test.
        bool read = true;
        try {
            log_filter::getFilters({{"type", value}});
        } catch (const common::control::KAVROCertificateException&) {
            read = false;
        }
        EXPECT_EQ(std::regex_match(std::string(value), pattern), read) << value;
    }
}

TEST(LogTableFilterTest, MalformedValuesFailTheWholeParse) {
    // An operator that is begun but not completed is an error, unlike a value with no operator.
    // The matchbox item shows that an in list holding the word match is refused as well.
    for (const char* value : {"match=abc", "match=/", "in=(matchbox)", "in=INFO", "in=(INFO", "in)("}) {
        try {
            log_filter::getFilters({{"type", value}});
            ADD_FAILURE() << value;
        } catch (const common::control::KAVROCertificateException& e) {
            EXPECT_STREQ(e.what(), "Cannot create filters, wrong input params") << value;
        }
    }
}

// Random and hostile filter inputs never crash the parse or the query: each ends in a result
// or in one of the query's declared errors.
TEST_F(FilteredStore, RandomFilterAndRangeInputs) {
    // The seed is fixed, so a failing round can be run again.
    std::mt19937 random(20261221);
    // Holds the letters and signs of both operators, so that some random texts come close to valid
    // filters. Characters are drawn byte by byte, so multi-byte letters get split and the texts
    // often are not valid UTF-8.
    const std::string alphabet = "matchin=/()|,;.*+?[]{}\\^$ -gtelINFOWARNxyz0123456789\xc3\xa4\xff";
    auto text = [&](std::size_t max) {
        std::string out;
        const std::size_t length = random() % (max + 1);
        for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[random() % alphabet.size()]);
        return out;
    };
    const std::vector<std::string> hostile = {"match=/(a+)+$/",    "match=/((((((((((x))))))))))/",
                                              "match=/(?:a|a)*b/", "in=((.*)*)",
                                              "match=/\\/",        "match=/[/"};
    for (int round = 0; round < 300; ++round) {
        std::map<std::string, std::string> params;
        const char* keys[] = {"type", "message", "valid", "x"};
        for (const char* key : keys) {
            if (random() % 2)
                params[key] = round < static_cast<int>(hostile.size()) ? hostile[round] : text(24);
        }
        std::optional<std::vector<std::string>> dates;
        if (random() % 4 == 0) dates = std::vector<std::string>{text(8), text(8)};
        try {
            const auto result = queries.getFilteredLogs(log_filter::getFilters(params), dates, text(10),
                                                        static_cast<std::int32_t>(random() % 5),
                                                        static_cast<std::int32_t>(random() % 20));
            // The page size is drawn from 0 to 19 and the fixture holds 51 records, so larger
            // numbers would mean rows counted twice or limits ignored.
            EXPECT_LE(result.filteredLogs.size(), 20u);
            EXPECT_LE(result.totalSize, 51);
        } catch (const common::control::KAVROCertificateException&) {
        } catch (const std::invalid_argument&) {
        } catch (const std::out_of_range&) {
        }
    }
    // After all rounds, failed ones included, the store must still pass its own consistency check.
    EXPECT_TRUE(repository.isConsistent());
}

// The logs' policy over the bounded matcher: its texts for a client's pattern.
TEST(UserPatternTest, AClientsPatternFailsWithItsOwnTexts) {
    // Compiling succeeds; the failure comes only from searching. The nested repetition can split
    // 40 letters in a huge number of ways, and the final exclamation mark makes each of them fail,
    // so the matcher has to give up with an error instead of running on.
    const auto pattern = UserPattern::compile("(a+)+$");
    try {
        (void)pattern.find(std::string(40, 'a') + "!");
        ADD_FAILURE() << "a runaway match ended";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "The pattern is too complex: (a+)+$");
    }
    try {
        UserPattern::compile("a(");
        ADD_FAILURE() << "a broken pattern compiled";
    } catch (const std::invalid_argument& error) {
        // The index is the position just past the two-character pattern, and the pattern itself
        // follows on a second line. Both are part of the text callers see.
        EXPECT_STREQ(error.what(), "missing closing parenthesis near index 2\na(");
    }
    EXPECT_THROW(UserPattern::compile(std::string(5000, 'a')), std::invalid_argument);
    // Case-insensitive and UTF-8 unless told otherwise.
    EXPECT_TRUE(UserPattern::compile("fin").find("xxFINER"));
    // Input that is not valid UTF-8 counts as not matching and raises no error, so one damaged
    // message cannot make a whole search fail.
    EXPECT_FALSE(UserPattern::compile("x").find("\xff\xfe"));
    const auto whole = UserPattern::compile("m\\.log-(\\d{4})\\.zip", false, false);
    // Group 1 is the first pair of parentheses, the four digits. With both flags off the match is
    // case-sensitive, so the upper-case name below is refused.
    EXPECT_EQ(whole.matchWhole("m.log-2026.zip")->at(1), "2026");
    EXPECT_FALSE(whole.matchWhole("M.LOG-2026.ZIP"));
}

}  // namespace
}  // namespace mervane::logs
