// The columns that test the certificate table's filters in code: for a table of filters over rows
// with the values that tell the engine's rules apart, they find exactly the rows the file's SQL
// finds, or say that they cannot answer; and their rows stay right through replacements and
// removals.

#include "certificates/repository/table_columns.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "certificates/repository/table_query.hpp"
#include "repository_fixture.hpp"

namespace mervane::certificates::repository::testing {
namespace {

using namespace std::string_literals;

FilterObjectPtr text(std::string t) { return std::make_shared<FilterObject>(true, std::move(t)); }
FilterObjectPtr list(TextList l) { return std::make_shared<FilterObject>(false, std::move(l)); }
FilterObjectPtr dates(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    auto at = [](std::optional<std::int64_t> millis) {
        return millis ? std::optional<DateTime>(db::fromMillis(*millis)) : std::nullopt;
    };
    return std::make_shared<FilterObject>(false, DateFilter{at(start), at(end)});
}

// The row ids the columns find for the conditions, in order.
std::vector<std::int64_t> rowsFound(const TableColumns& columns,
                                    const std::vector<ColumnCondition>& conditions) {
    std::vector<std::int64_t> rowIds;
    EXPECT_TRUE(
        columns.match(conditions, std::nullopt,
                      [&](std::int64_t rowId, std::optional<std::string_view>) { rowIds.push_back(rowId); }));
    return rowIds;
}

// The row ids of the model's rows that pass, in order.
template <class Row>
std::vector<std::int64_t> rowsPassing(const std::map<std::int64_t, Row>& model,
                                      const std::function<bool(const Row&)>& passes) {
    std::vector<std::int64_t> rowIds;
    for (const auto& [rowId, row] : model)
        if (passes(row)) rowIds.push_back(rowId);
    return rowIds;
}

struct Found {
    std::vector<std::int64_t> rowIds;
    std::vector<std::optional<std::string>> kinds;
    bool operator==(const Found&) const = default;
};

class TableColumnsTest : public RepositoryFixture {
protected:
    // A row written by plain SQL, so that any value reaches the file as it is.
    void row(const db::Value& subject, const db::Value& status, const db::Value& validFrom,
             const db::Value& targetEcu, const UserPtr& owner,
             const db::Value& kind = "MervaneCertificate"s) {
        sql("INSERT INTO R_CERTIFICATE (F_ID, F_SUBJECT, F_STATUS, F_VALID_FROM, F_TARGET_ECU, F_USER_ID, "
            "DTYPE) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            {"row " + std::to_string(++rows), subject, status, validFrom, targetEcu, id(owner), kind});
    }
    FilterMap owned(FilterMap filters) {
        filters["user"] = std::make_shared<FilterObject>(true, alice);
        return filters;
    }
    static FilterConditions conditionsOf(const FilterMap& filters) {
        FilterConditions conditions(db::entityMeta<entity::Certificate>());
        conditions.evaluateAll(filters, true);
        return conditions;
    }
    // What the count's SQL finds in the file.
    Found inFile(const FilterMap& filters) {
        const auto conditions = conditionsOf(filters);
        std::string query = "SELECT e.rowid, e.DTYPE FROM R_CERTIFICATE e";
        if (!conditions.where().empty()) query += " WHERE " + conditions.where();
        query += " ORDER BY e.rowid";
        Found found;
        auto c = database->acquire();
        auto st = c->prepare(query);
        for (std::size_t i = 0; i < conditions.params().size(); ++i)
            st.bind(static_cast<int>(i + 1), conditions.params()[i]);
        while (st.step()) {
            found.rowIds.push_back(st.getInt64(0));
            found.kinds.push_back(st.getOptionalText(1));
        }
        return found;
    }
    // The file's rows as columns, with the table's declared types.
    TableColumns columnsOfTheFile() {
        auto c = database->acquire();
        std::vector<std::pair<std::string, std::string>> declared;
        auto info = c->prepare("PRAGMA table_info(R_CERTIFICATE)");
        while (info.step()) declared.emplace_back(info.getText(1), info.getText(2));
        TableColumns columns(declared);
        auto all = c->prepare("SELECT rowid, * FROM R_CERTIFICATE");
        std::vector<db::Value> values(declared.size());
        while (all.step()) {
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = all.getValue(static_cast<int>(i + 1));
            columns.put(all.getInt64(0), values);
        }
        return columns;
    }
    // What the columns find; nullopt when they leave the filter to SQL.
    std::optional<Found> inColumns(const TableColumns& columns, const FilterMap& filters) {
        Found found;
        const bool answered = columns.match(conditionsOf(filters).columnConditions(), "DTYPE"s,
                                            [&](std::int64_t rowId, std::optional<std::string_view> kind) {
                                                found.rowIds.push_back(rowId);
                                                found.kinds.emplace_back(kind);
                                            });
        if (!answered) return std::nullopt;
        return found;
    }
    int rows = 0;
};

TEST_F(TableColumnsTest, FindTheRowsTheFilesSqlFinds) {
    const db::Value null;
    row("CN=ECU 1"s, "1"s, std::int64_t{1000}, "ECU1"s, alice);
    row("cn=ecu 10"s, "3"s, std::int64_t{2000}, null, alice);
    row("CN=\xc3\x89"
        "CU 1"s,
        "1"s, std::int64_t{3000}, "ECU2"s, alice);                   // lower() leaves the É
    row("CN=ab\0ECU 1"s, "1"s, std::int64_t{4000}, "ECU1"s, alice);  // LIKE stops at the NUL
    row(null, null, null, null, alice);
    row(""s, "5"s, std::int64_t{-5}, ""s, alice);
    row("Ecu 1 pct% under_"s, "3"s, std::int64_t{1000}, "xECU1x"s, alice, null);
    row("CN=M\xc3\xbcller"s, "2"s, std::int64_t{1000}, null, alice);
    row("CN=M\xc3\x9cLLER"s, "2"s, std::int64_t{1000}, null, alice);
    // Invalid UTF-8 as the engine reads it: a lead byte takes the stray continuation byte after
    // "é" into one character, a lone continuation byte is one of its own, an overlong form U+FFFD.
    row("CN=\xc3\xa9\xa9x"s, "2"s, std::int64_t{1000}, null, alice);
    row("CN=\xa9x"s, "2"s, std::int64_t{1000}, null, alice);
    row("CN=\xc0\x80x"s, "2"s, std::int64_t{1000}, null, alice);
    row("CN=ECU 1 of bob"s, "1"s, std::int64_t{1000}, "ECU1"s, bob);
    const TableColumns columns = columnsOfTheFile();

    const TextList nothing;
    struct Case {
        const char* why;
        FilterMap filters;
        bool inCode;  // the columns answer it themselves
    };
    const std::vector<Case> cases{
        {"no condition: every row of every owner", {}, true},
        {"the owner alone", owned({}), true},
        {"a NULL owner matches no row", {{"user", std::make_shared<FilterObject>(true, UserPtr())}}, true},
        {"a text folds ASCII letters on both sides", owned({{"subject", text("ECU 1")}}), true},
        {"a text matches anywhere in the value", owned({{"subject", text("cu 1")}}), true},
        {"an empty text asks for a value that is present", owned({{"subject", text("")}}), true},
        {"a text of ASCII punctuation", owned({{"subject", text("=ab")}}), true},
        {"'%' is a wildcard: left to SQL", owned({{"subject", text("pct%")}}), false},
        {"'_' is a wildcard: left to SQL", owned({{"subject", text("under_")}}), false},
        {"a non-ASCII letter is not folded",
         owned({{"subject", text("\xc3\xa9"
                                 "cu")}}),
         true},
        {"a non-ASCII letter in a word", owned({{"subject", text("m\xc3\xbcller")}}), true},
        {"the same word in capitals", owned({{"subject", text("M\xc3\x9cLLER")}}), true},
        {"a character that a stray byte after it changes", owned({{"subject", text("\xc3\xa9")}}), true},
        {"a lone continuation byte", owned({{"subject", text("\xa9x")}}), true},
        {"the replacement character", owned({{"subject", text("\xef\xbf\xbdx")}}), true},
        {"U+0080 first, which the engine seeks byte by byte: left to SQL",
         owned({{"subject", text("\xc2\x80")}}), false},
        {"a NUL ends the pattern: left to SQL", owned({{"subject", text("ab\0x"s)}}), false},
        {"a list", owned({{"status", list({"1", "3"})}}), true},
        {"a list of more items than are compared one by one",
         owned({{"status", list({"0", "1", "2", "3", "4", "5", "6"})}}), true},
        {"a list with an absent item also matches NULL", owned({{"status", list({std::nullopt, "5"})}}),
         true},
        {"only absent items match NULL", owned({{"status", list({std::nullopt, std::nullopt})}}), true},
        {"an empty list matches no row", owned({{"status", list(nothing)}}), true},
        {"a list compares whole values, case and all", owned({{"targetECU", list({"ecu1", "ECU1"})}}), true},
        {"a list and a text searched in one column",
         owned({{"targetECU", std::make_shared<ExtendedFilterObject>(false, TextList{"ECU2"}, "cu1")}}),
         true},
        {"a date range, both ends included", owned({{"validFrom", dates(1000, 3000)}}), true},
        {"a lower bound", owned({{"validFrom", dates(2000, std::nullopt)}}), true},
        {"an upper bound below zero", owned({{"validFrom", dates(std::nullopt, -1)}}), true},
        {"a range whose ends are crossed", owned({{"validFrom", dates(3000, 1000)}}), true},
        {"several conditions together",
         owned({{"subject", text("ecu")}, {"status", list({"1"})}, {"validFrom", dates(0, 3500)}}), true},
        {"a text on a column of numbers: left to SQL", owned({{"validFrom", text("100")}}), false},
    };
    for (const auto& c : cases) {
        const auto found = inColumns(columns, c.filters);
        if (!c.inCode) {
            EXPECT_FALSE(found) << c.why;
            continue;
        }
        ASSERT_TRUE(found) << c.why << ": left to SQL";
        EXPECT_EQ(*found, inFile(c.filters)) << c.why;
    }
}

TEST_F(TableColumnsTest, LeaveToSqlWhatAStoredValueMakesUncertain) {
    // Values a writer of other code may leave: a real and a text where numbers are kept, a blob
    // where texts are.
    const db::Value null;
    row("CN=a"s, "1"s, std::int64_t{1000}, "ECU1"s, alice);
    row("CN=b"s, db::Value(db::Bytes{'1'}), 1500.5, "ECU1"s, alice);
    row("CN=c"s, "1"s, "soon"s, "ECU1"s, alice);
    const TableColumns columns = columnsOfTheFile();
    struct Case {
        const char* why;
        FilterMap filters;
        bool inCode;
    };
    const std::vector<Case> cases{
        {"a range meets a real", owned({{"validFrom", dates(1000, 2000)}}), false},
        {"a list meets a blob", owned({{"status", list({"1"})}}), false},
        {"a text meets a blob", owned({{"status", text("1")}}), false},
        {"a column without such values", owned({{"subject", text("cn")}}), true},
        {"another condition excludes the row first", owned({{"subject", text("a")}, {"status", list({"1"})}}),
         true},
    };
    for (const auto& c : cases) {
        const auto found = inColumns(columns, c.filters);
        EXPECT_EQ(found.has_value(), c.inCode) << c.why;
        if (found) {
            EXPECT_EQ(*found, inFile(c.filters)) << c.why;
        }
    }
}

TEST(TableColumns, KeepTheirRowsThroughReplacementsAndRemovals) {
    // Enough rows and changes that removed rows and replaced texts are given back on the way.
    TableColumns columns({{"F_TEXT", "VARCHAR(20)"}, {"F_NUMBER", "TIMESTAMP"}});
    std::map<std::int64_t, std::pair<std::string, std::int64_t>> model;
    auto put = [&](std::int64_t rowId, const std::string& text, std::int64_t number) {
        columns.put(rowId, {db::Value(text), db::Value(number)});
        model[rowId] = {text, number};
    };
    for (std::int64_t i = 1; i <= 6000; ++i) put(i * 2, "text " + std::to_string(i), i);
    columns.settle();
    for (std::int64_t i = 1; i <= 4000; ++i) {
        columns.remove(i * 2);
        model.erase(i * 2);
    }
    for (int round = 0; round < 40; ++round)
        for (std::int64_t i = 4001; i <= 6000; i += 3) put(i * 2, std::string(300, 'a' + round % 26), round);
    put(7, "between", 7);        // a row id below the last
    put(8000, "revived", 8000);  // one that was removed
    columns.remove(12345);       // none such

    const std::vector<ColumnCondition> everything;
    const std::vector<ColumnCondition> small{
        {"F_NUMBER",
         {{ColumnCondition::Test::Between, db::Value(std::int64_t{0}), db::Value(std::int64_t{10}), {}}}}};
    const std::vector<ColumnCondition> texts{{"F_TEXT", {{ColumnCondition::Test::Contains, {}, {}, "aaa"}}}};
    auto found = [&](const std::vector<ColumnCondition>& conditions) {
        return rowsFound(columns, conditions);
    };
    auto expected = [&](const std::function<bool(const std::pair<std::string, std::int64_t>&)>& passes) {
        return rowsPassing(model, passes);
    };
    EXPECT_EQ(columns.size(), model.size());
    EXPECT_EQ(found(everything), expected([](const auto&) { return true; }));
    EXPECT_EQ(found(small), expected([](const auto& v) { return v.second >= 0 && v.second <= 10; }));
    EXPECT_EQ(found(texts), expected([](const auto& v) { return v.first.find("aaa") != std::string::npos; }));
    EXPECT_LT(columns.bytes(), std::size_t{4} << 20) << "replaced texts and removed rows were not given back";
}

TEST(TableColumns, HoldAValueThatManyRowsShareOnce) {
    // A store's owner, issuer, kind and state repeat in every row: such a column costs its row
    // ids and a code of one or two bytes a row (with an eighth to spare), not a cell and a text a
    // row (some 50 bytes here).
    constexpr std::int64_t kRows = 100000;
    TableColumns few(std::vector<std::pair<std::string, std::string>>{{"F_ISSUER", "VARCHAR(50)"}});
    for (std::int64_t i = 1; i <= kRows; ++i)
        few.put(i, {db::Value("CN=Backend CA of a long name " + std::to_string(i % 300))});
    few.settle();
    EXPECT_LT(few.bytes(), static_cast<std::size_t>(kRows) * 12 + (64u << 10));
}

TEST(TableColumns, FindTheSameRowsWhateverFormTheirColumnsTake) {
    // One column with a few hundred values (codes of two bytes), one whose values come four rows
    // each (more than 65,536 of them: codes of four bytes), one of distinct values (held row by
    // row); then replacements and removals on all of them.
    constexpr std::int64_t kRows = 270000;
    TableColumns columns({{"F_FEW", "VARCHAR(20)"}, {"F_PAIRS", "VARCHAR(20)"}, {"F_UNIQUE", "BIGINT"}});
    struct Row {
        std::string few, pairs;
        std::int64_t unique;
    };
    std::map<std::int64_t, Row> model;
    auto put = [&](std::int64_t rowId, Row row) {
        columns.put(rowId, {db::Value(row.few), db::Value(row.pairs), db::Value(row.unique)});
        model[rowId] = std::move(row);
    };
    for (std::int64_t i = 1; i <= kRows; ++i)
        put(i, {"few " + std::to_string(i % 300), "pair " + std::to_string(i / 4), i});
    columns.settle();
    for (std::int64_t i = 1; i <= kRows; i += 7) {
        columns.remove(i);
        model.erase(i);
    }
    for (std::int64_t i = 2; i <= kRows; i += 11) put(i, {"few 7", "pair 12", -i});

    using Test = ColumnCondition::Test;
    struct Case {
        const char* why;
        std::vector<ColumnCondition> conditions;
        std::function<bool(const Row&)> passes;
    };
    const std::vector<Case> cases{
        {"a value of the few",
         {{"F_FEW", {{Test::Equal, db::Value("few 7"s), {}, {}}}}},
         [](const Row& r) { return r.few == "few 7"; }},
        {"a text in the few",
         {{"F_FEW", {{Test::Contains, {}, {}, "w 29"}}}},
         [](const Row& r) { return r.few.find("w 29") != std::string::npos; }},
        {"values of the pairs",
         {{"F_PAIRS",
           {{Test::Equal, db::Value("pair 12"s), {}, {}}, {Test::Equal, db::Value("pair 66000"s), {}, {}}}}},
         [](const Row& r) { return r.pairs == "pair 12" || r.pairs == "pair 66000"; }},
        {"a range of the distinct",
         {{"F_UNIQUE", {{Test::Between, db::Value(std::int64_t{-1000}), db::Value(std::int64_t{500}), {}}}}},
         [](const Row& r) { return r.unique >= -1000 && r.unique <= 500; }},
        {"all three at once",
         {{"F_FEW", {{Test::Contains, {}, {}, "few 7"}}},
          {"F_PAIRS", {{Test::Contains, {}, {}, "pair 1"}}},
          {"F_UNIQUE", {{Test::AtMost, {}, db::Value(std::int64_t{100000}), {}}}}},
         [](const Row& r) {
             return r.few.find("few 7") != std::string::npos && r.pairs.find("pair 1") != std::string::npos &&
                    r.unique <= 100000;
         }},
    };
    EXPECT_EQ(columns.size(), model.size());
    for (const auto& c : cases)
        EXPECT_EQ(rowsFound(columns, c.conditions), rowsPassing(model, c.passes)) << c.why;
}

}  // namespace
}  // namespace mervane::certificates::repository::testing
