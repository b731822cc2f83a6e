#include "logs/log_message_index.hpp"

#include <gtest/gtest.h>

#include <random>

#include "logs/log_record_source.hpp"

namespace mervane::logs {
namespace {

// The reference of the message filter: the pattern engine's literal, case-insensitive search.
bool reference(std::string_view needle, std::string_view text) {
    return UserPattern::compile(needle, true).find(text);
}

TEST(MessageMatcher, TrickyTextsMatchAsThePatternEngineDoes) {
    struct Case {
        const char* needle;
        const char* text;
        bool found;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"serial", "The SERIAL number", true, "ASCII case is folded"},
        {"SERIAL", "the serial number", true, "both ways"},
        {"number: 10-1", "serial number: 10-12 was", true, "inside the text"},
        {"was", "serial number was", true, "at the very end"},
        {"ser", "serial", true, "at the very start"},
        {"serials", "serial", false, "longer than the text"},
        {"", "anything", true, "the empty text is in every text"},
        {"", "", true, "also in the empty one"},
        {"x", "", false, "nothing is in the empty text"},
        {"aab", "aaab", true, "a false start just before the match"},
        {"abcab", "abcabcab", true, "the needle overlaps itself"},
        {"abcabd", "abcabcabd", true, "a shift by the repeated part"},
        {"10%", "quota 100% used", false, "'%' is no wildcard"},
        {"10%", "quota 10% used", true, "'%' as itself"},
        {"a_b", "aXb", false, "'_' is no wildcard"},
        {"a_b", "A_B", true, "'_' as itself"},
        {"a.c", "abc", false, "'.' is no pattern"},
        {"a.c", "A.C", true, "'.' as itself"},
        {"(x", "f(X)", true, "brackets as themselves"},
        {"\\d", "path \\d here", true, "a backslash as itself"},
        {"caf\xc3\xa9", "CAF\xc3\x89 au lait", true, "accented letters fold by Unicode"},
        {"cafe", "caf\xc3\xa9", false, "an accent is not dropped"},
        {"\xc3\xa9", "cafe", false, "nor added"},
        {"k", "\xe2\x84\xaa", true, "the Kelvin sign is a K to the engine"},
        {"s", "\xc5\xbf", true, "and the long s an s"},
        {"\xc3\xbc", "GR\xc3\x9c\xc3\x9f", true, "a non-ASCII needle in a non-ASCII text"},
        {"ss", "gro\xc3\x9f", false, "no multi-letter folding of sharp s"},
        {"\xe2\x82\xac 5", "costs \xe2\x82\xac 5", true, "a sign of several bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.why) + ": '" + c.needle + "' in '" + c.text + "'");
        const MessageMatcher matcher(c.needle);
        EXPECT_EQ(matcher.contains(c.text), c.found);
        EXPECT_EQ(reference(c.needle, c.text), c.found);
    }
}

// The quick search against the engine over every needle of up to three letters of a small
// alphabet in generated texts: shifts that skip a match show here.
TEST(MessageMatcher, QuickSearchFindsWhatTheEngineFinds) {
    const std::string alphabet = "aAbB%_ ";
    std::vector<std::string> needles{""};
    for (std::size_t length = 1; length <= 3; ++length) {
        std::vector<std::string> longer;
        for (const auto& n : needles)
            if (n.size() == length - 1)
                for (char c : alphabet) longer.push_back(n + c);
        needles.insert(needles.end(), longer.begin(), longer.end());
    }
    std::mt19937 random(7);
    std::vector<std::string> texts;
    for (int i = 0; i < 60; ++i) {
        std::string text;
        const int length = static_cast<int>(random() % 12);
        for (int j = 0; j < length; ++j) text += alphabet[random() % alphabet.size()];
        texts.push_back(text);
    }
    for (const auto& needle : needles) {
        const MessageMatcher matcher(needle);
        for (const auto& text : texts) {
            ASSERT_EQ(matcher.contains(text), reference(needle, text))
                << "'" << needle << "' in '" << text << "'";
        }
    }
}

LogMessageIndex::Record record(std::int64_t id, std::string type, std::string message,
                               std::int64_t created = 0, bool valid = true) {
    return {id, std::move(type), created == 0 ? 1000 + id : created, std::move(message), valid};
}

std::vector<std::int64_t> idsOf(const std::optional<LogMessageIndex::Found>& found) {
    std::vector<std::int64_t> ids;
    if (found)
        for (const auto& [text, id] : found->matches) ids.push_back(id);
    return ids;
}

struct MessageIndex : ::testing::Test {
    LogMessageIndex index{levelList()};

    void build(std::vector<LogMessageIndex::Record> records, std::int64_t version) {
        const auto ticket = index.beginBuild();
        const std::int64_t newest = records.empty() ? 0 : records.back().id;
        ASSERT_TRUE(index.finishBuild(ticket, std::move(records), version, newest));
    }
    static LogMessageIndex::Query text(std::string needle) {
        LogMessageIndex::Query query;
        query.text = std::move(needle);
        return query;
    }
};

TEST_F(MessageIndex, AnswersNothingBeforeItIsBuilt) {
    EXPECT_FALSE(index.ready());
    EXPECT_FALSE(index.find(text("a"), 5, 10, false));
    index.append({record(1, "INFO", "a")}, 1);
    EXPECT_FALSE(index.find(text("a"), 5, 10, false));
}

TEST_F(MessageIndex, EveryConditionOfTheFilterApplies) {
    build(
        {record(1, "INFO", "MERVANE000415, Logs stored is opened", 100),
         record(2, "WARNING", "MERVANE000117, key stored", 200), record(3, "custom", "stored elsewhere", 300),
         record(4, "INFO", "nothing here", 400), record(5, "SEVERE", "STORED, but forged", 500, false)},
        7);
    struct Case {
        LogMessageIndex::Query query;
        std::vector<std::int64_t> ids;
        const char* why;
    };
    auto with = [](auto change) {
        auto query = text("stored");
        change(query);
        return query;
    };
    const std::vector<Case> cases = {
        {text("stored"), {1, 2, 3, 5}, "the text alone"},
        {with([](auto& q) {
             q.types = std::vector<std::string>{"INFO", "custom"};
         }),
         {1, 3},
         "types"},
        {with([](auto& q) { q.types = std::vector<std::string>{}; }), {}, "no type matched the type filter"},
        {with([](auto& q) { q.createdFrom = 200; }), {2, 3, 5}, "from a time, inclusive"},
        {with([](auto& q) { q.createdTo = 300; }), {1, 2, 3}, "up to a time, inclusive"},
        {with([](auto& q) { q.valid = false; }), {5}, "the checksum outcome"},
        {with([](auto& q) { q.listedOnly = true; }), {1, 2, 5}, "only the types of the level list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(idsOf(index.find(c.query, 7, 5, false)), c.ids);
    }
    // The level-map text (after the first comma) for the message order, for listed types only.
    const auto found = index.find(text("stored"), 7, 5, true);
    ASSERT_TRUE(found);
    const std::vector<std::pair<std::string, std::int64_t>> expected = {
        {" Logs stored is opened", 1}, {" key stored", 2}, {"", 3}, {" but forged", 5}};
    EXPECT_EQ(found->matches, expected);
    EXPECT_EQ(found->upToId, 5);
}

TEST_F(MessageIndex, ASnapshotSeesItsOwnRecordsOnly) {
    build({record(1, "INFO", "one"), record(2, "INFO", "two")}, 3);
    index.append({record(3, "INFO", "three"), record(4, "INFO", "four")}, 4);
    // A snapshot of version 3 (newest id 2) does not see the appended ones.
    auto older = index.find(text("o"), 3, 2, false);
    EXPECT_EQ(idsOf(older), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(older->upToId, 2);
    // A newer snapshot than the copy: the records above its last one are the caller's.
    auto newer = index.find(text("o"), 9, 6, false);
    EXPECT_EQ(idsOf(newer), (std::vector<std::int64_t>{1, 2, 4}));
    EXPECT_EQ(newer->upToId, 4);
    // A snapshot from before the build may show records that the copy has not.
    EXPECT_FALSE(index.find(text("o"), 2, 2, false));
}

TEST_F(MessageIndex, CommitsDuringABuildJoinOnlyBeyondItsSnapshot) {
    const auto ticket = index.beginBuild();
    // Committed before the build's snapshot (so also in it), then after it.
    index.append({record(2, "INFO", "in the snapshot")}, 2);
    index.append({record(3, "INFO", "after the snapshot")}, 3);
    ASSERT_TRUE(index.finishBuild(
        ticket, {record(1, "INFO", "the snapshot"), record(2, "INFO", "in the snapshot")}, 2, 2));
    EXPECT_EQ(idsOf(index.find(text("snapshot"), 3, 3, false)), (std::vector<std::int64_t>{1, 2, 3}));
}

// The writer hands a commit on after it: one that the build's snapshot showed may come only
// once the build is done, and is then no append.
TEST_F(MessageIndex, ACommitHandedOnLateAfterTheBuildIsNotAddedTwice) {
    const auto ticket = index.beginBuild();
    ASSERT_TRUE(index.finishBuild(ticket, {record(1, "INFO", "x one"), record(2, "INFO", "x two")}, 2, 2));
    index.append({record(2, "INFO", "x two")}, 2);
    index.append({record(3, "INFO", "x three")}, 3);
    EXPECT_EQ(idsOf(index.find(text("x"), 3, 3, false)), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(MessageIndex, ADropDuringABuildVoidsIt) {
    const auto ticket = index.beginBuild();
    index.invalidate();
    EXPECT_FALSE(index.finishBuild(ticket, {record(1, "INFO", "x")}, 1, 1));
    EXPECT_FALSE(index.find(text("x"), 1, 1, false));
    build({record(1, "INFO", "x")}, 2);
    index.invalidate();
    EXPECT_FALSE(index.find(text("x"), 2, 1, false));
}

// Every page of the text order is the slice of one full sort of (level-map text, id) over the
// copy's matches and the caller's newer ones, the descending order its exact reverse; texts that
// tie, bytes above 0x7f and a text that is a prefix of another are where a wrong order shows.
TEST_F(MessageIndex, PagesOfTheTextOrderAreSlicesOfOneSort) {
    std::vector<LogMessageIndex::Record> records;
    std::vector<std::pair<std::string, std::int64_t>> all;
    const std::vector<std::string> texts = {"b", "a", "ab", "\xc3\x84", "a", "B", "", "a b"};
    for (std::int64_t id = 1; id <= 40; ++id) {
        const auto& actual = texts[static_cast<std::size_t>(id) % texts.size()];
        const char* type = id % 4 == 0 ? "custom" : (id % 2 == 0 ? "WARNING" : "INFO");
        records.push_back(record(id, type, "MERVANE0001," + actual));
        if (id % 4 != 0) all.emplace_back(actual, id);
    }
    build(records, 5);
    // Newer than the copy: the caller's, already filtered.
    std::vector<std::pair<std::string, std::int64_t>> newer = {{"a", 41}, {"", 43}};
    all.insert(all.end(), newer.begin(), newer.end());
    std::sort(all.begin(), all.end());
    const auto total = static_cast<std::int64_t>(all.size());
    for (const bool descending : {false, true}) {
        auto order = all;
        if (descending) std::reverse(order.begin(), order.end());
        for (const auto& [offset, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                 {0, 7}, {7, 7}, {total - 3, 7}, {total, 7}, {-4, 7}, {0, total}, {5, 0}}) {
            SCOPED_TRACE((descending ? "descending " : "ascending ") + std::to_string(offset) + "+" +
                         std::to_string(limit));
            const auto ordered = index.inTextOrder({}, 5, 40, newer, descending, offset, limit);
            ASSERT_TRUE(ordered);
            EXPECT_EQ(ordered->count, total);
            std::vector<std::int64_t> expected;
            const auto from = std::max<std::int64_t>(offset, 0);
            for (auto at = from; at < std::min(total, offset + limit); ++at)
                expected.push_back(order[static_cast<std::size_t>(at)].second);
            EXPECT_EQ(ordered->ids, expected);
        }
    }
    // The other conditions hold as in the search; an empty text matches every message.
    auto query = text("b");
    query.types = std::vector<std::string>{"INFO"};
    const auto some = index.inTextOrder(query, 5, 40, {}, false, 0, 100);
    ASSERT_TRUE(some);
    std::vector<std::int64_t> expected;
    for (const auto& [actual, id] : all)
        if (id <= 40 && id % 2 == 1 && actual.find_first_of("bB") != std::string::npos)
            expected.push_back(id);
    EXPECT_EQ(some->ids, expected);
}

TEST_F(MessageIndex, TheTextOrderNeedsTheCopyUpToTheCallersId) {
    EXPECT_FALSE(index.coveredUpTo(1, 1));
    EXPECT_FALSE(index.inTextOrder({}, 1, 0, {}, false, 0, 10));
    build({record(1, "INFO", "x"), record(2, "INFO", "y")}, 2);
    EXPECT_EQ(index.coveredUpTo(3, 9), 2);
    EXPECT_EQ(index.coveredUpTo(3, 1), 1);
    // The copy does not hold id 3 yet: the caller's newer records would leave a hole.
    EXPECT_FALSE(index.inTextOrder({}, 3, 3, {}, false, 0, 10));
    // A snapshot from before the build.
    EXPECT_FALSE(index.inTextOrder({}, 1, 2, {}, false, 0, 10));
    const auto ordered = index.inTextOrder({}, 3, 1, {}, false, 0, 10);
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->ids, (std::vector<std::int64_t>{1}));
}

TEST_F(MessageIndex, AnIdThatIsNoAppendDropsTheCopy) {
    build({record(1, "INFO", "x"), record(2, "INFO", "x")}, 2);
    index.append({record(2, "INFO", "x again")}, 3);
    EXPECT_FALSE(index.find(text("x"), 3, 2, false));
}

}  // namespace
}  // namespace mervane::logs
