// The certificate table queries on a temporary encrypted database.

#include "certificates/repository/table_query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "certificates/repository/certificate_repository.hpp"
#include "common/control/kavro_exception.hpp"
#include "repository_fixture.hpp"

namespace mervane::certificates::repository::testing {
namespace {

using entity::Certificate;

// Texts carry a true match flag, while lists and date ranges carry false unless a test asks
// otherwise.
FilterObjectPtr text(std::string t) { return std::make_shared<FilterObject>(true, std::move(t)); }
// With isMatch set to true a list adds no condition at all, which ListOperands and
// UnknownKeysAreInvalidArguments rely on.
FilterObjectPtr list(TextList l, bool isMatch = false) {
    return std::make_shared<FilterObject>(isMatch, std::move(l));
}
// An absent bound leaves that side open; with both absent the entry adds no condition.
FilterObjectPtr dates(std::optional<DateTime> start, std::optional<DateTime> end) {
    return std::make_shared<FilterObject>(false, DateFilter{start, end});
}
DateTime at(std::int64_t millis) { return db::fromMillis(millis); }

// Runs each filter through both paths, the page query by matching and the count by counted. The
// two are built to agree except on an empty text, so most tests assert both for the same map.
class TableQueryTest : public RepositoryFixture {
protected:
    // Subjects of the page, sorted (the database order is not part of the contract).
    std::vector<std::string> matching(const FilterMap& filters, std::int32_t page = 0,
                                      std::int32_t size = 0) {
        // The default page 0 and size 0 ask for all rows.
        auto rows =
            transactions->run([&] { return storeQueries->filter<MervaneCertificate>(filters, page, size); });
        auto s = subjects(rows);
        // Sorting is by byte, so expected lists put capitals before small letters: "ABC", "a-c",
        // "abc".
        std::sort(s.begin(), s.end());
        return s;
    }
    // Each call opens its own transaction, so it sees committed rows and may be answered by a
    // count kept from an earlier call.
    std::int64_t counted(const FilterMap& filters) {
        return transactions->run([&] { return storeQueries->countFilter(filters); });
    }
    // Takes the map by value, so the caller's map stays as it was; an existing "user" entry is
    // replaced by alice.
    FilterMap owned(FilterMap filters) {
        filters["user"] = std::make_shared<FilterObject>(true, alice);
        return filters;
    }
    MervaneCertificatePtr stored(const std::string& subject,
                                 const std::function<void(MervaneCertificate&)>& set = {}) {
        auto c = certificate(alice, CertificateType::ECU_CERTIFICATE, subject);
        // The change is applied before the row is stored, so it is part of the insert and not a
        // later update.
        if (set) set(*c);
        return store(c);
    }
};

TEST_F(TableQueryTest, EmptyMapReturnsAndCountsEverything) {
    stored("a");
    stored("b");
    // Another owner and another type, to show that an empty map restricts neither.
    store(certificate(bob, CertificateType::ROOT_CA_CERTIFICATE, "c"));
    EXPECT_EQ(matching({}), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(counted({}), 3);
}

TEST_F(TableQueryTest, KeptCountsFollowEveryChangeAndAWritingTransactionCountsItsOwnRows) {
    stored("abc");
    const FilterMap filters = owned({{"subject", text("ab")}});
    EXPECT_EQ(counted(filters), 1);
    // Nothing changed since the first count, so this one may come from the kept value and must
    // equal it.
    EXPECT_EQ(counted(filters), 1);
    // "xabx" also contains "ab", so the kept 1 is now wrong and has to become 2.
    stored("xabx");
    EXPECT_EQ(counted(filters), 2) << "a kept count outlived a new row";
    EXPECT_THROW(transactions->run([&] {
        // Not committed yet, but the transaction must see its own row: two stored before plus this
        // one make 3.
        repository->create(certificate(alice, CertificateType::ECU_CERTIFICATE, "ab again"));
        EXPECT_EQ(storeQueries->countFilter(filters), 3);
        throw std::runtime_error("roll back");
        // Not reached; it just gives the lambda an int result.
        return 0;
    }),
                 std::runtime_error);
    // The 3 counted inside the failed transaction must not have been kept for others.
    EXPECT_EQ(counted(filters), 2) << "the rolled-back row was counted";
}

TEST_F(TableQueryTest, PagesCountFromZeroAndSizeZeroReturnsAll) {
    // Starting at 100 gives every subject the same length, s100 to s124.
    for (int i = 0; i < 25; ++i) stored("s" + std::to_string(100 + i));
    // Keeps the database order, unlike matching, because the pages are compared as slices of the
    // full list.
    auto page = [&](std::int32_t number, std::int32_t size) {
        return transactions->run(
            [&] { return subjects(storeQueries->filter<MervaneCertificate>({}, number, size)); });
    };
    std::vector<std::string> all = page(0, 0);
    ASSERT_EQ(all.size(), 25u);
    // Page 2 of size 10 starts at row 20, so it holds the last five of 25 rows.
    EXPECT_EQ(page(2, 10), std::vector<std::string>(all.begin() + 20, all.end()));
    EXPECT_EQ(page(1, 10), std::vector<std::string>(all.begin() + 10, all.begin() + 20));
    // A size of zero or less means all rows, and the page number then has no effect.
    EXPECT_EQ(page(7, 0).size(), 25u);
    EXPECT_EQ(page(7, -1).size(), 25u);
    // Page 3 would start at row 30, past the end; that is an empty page, not an error.
    EXPECT_TRUE(page(3, 10).empty());
    // Pages put together give every row once.
    std::vector<std::string> joined;
    // Four pages of up to 7 rows cover all 25: 7 + 7 + 7 + 4.
    for (int p = 0; p < 4; ++p) {
        auto part = page(p, 7);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    // Equality in order also shows that the row order is the same from one query to the next.
    EXPECT_EQ(joined, all);
    // A page number beyond 32 bits of rows does not wrap around to an earlier page.
    EXPECT_TRUE(page(1 << 20, 1 << 12).empty());
    // A negative page is refused, although a negative size is accepted as "all rows".
    EXPECT_THROW(page(-1, 10), db::IllegalArgumentException);
}

TEST_F(TableQueryTest, UserAndParentEntries) {
    // The parent is stored first, so the child's reference points to a row that exists.
    auto root = stored("root");
    auto child = certificate(alice, CertificateType::ECU_CERTIFICATE, "child");
    child->setParent(root);
    store(child);
    store(certificate(bob, CertificateType::ECU_CERTIFICATE, "bobs"));

    EXPECT_EQ(matching(owned({})), (std::vector<std::string>{"child", "root"}));
    EXPECT_EQ(counted(owned({})), 2);
    FilterMap children = owned({});
    children["parent"] = std::make_shared<FilterObject>(true, entity::CertificatePtr(root));
    EXPECT_EQ(matching(children), (std::vector<std::string>{"child"}));
    FilterMap typed;
    typed["type"] = std::make_shared<FilterObject>(true, CertificateType::ECU_CERTIFICATE);
    // No owner is given here, so bob's certificate counts beside alice's two.
    EXPECT_EQ(counted(typed), 3);
    typed["type"] = std::make_shared<FilterObject>(true, CertificateType::ROOT_CA_CERTIFICATE);
    EXPECT_EQ(counted(typed), 0);
}

TEST_F(TableQueryTest, TextOperands) {
    // "ab c" has two characters between a and c and so fails "a_c"; "1%0" has no "10" in it and so
    // fails "10%".
    for (const char* s : {"ABC", "abc", "xAbCx", "ab c", "a-c", "x10y", "10", "1%0"}) stored(s);
    struct Case {
        const char* operand;
        std::vector<std::string> matches;
    };
    // The operand is searched anywhere in the value and without regard to ASCII letter case, which
    // is why "abc" finds "xAbCx".
    const Case cases[] = {
        {"abc", {"ABC", "abc", "xAbCx"}},
        {"ABC", {"ABC", "abc", "xAbCx"}},
        {"a_c", {"ABC", "a-c", "abc", "xAbCx"}},  // "_" is a wildcard
        {"10%", {"10", "x10y"}},                  // so is "%"
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operand);
        FilterMap f{{"subject", text(c.operand)}};
        EXPECT_EQ(matching(f), c.matches);
        EXPECT_EQ(counted(f), static_cast<std::int64_t>(c.matches.size()));
    }
}

TEST_F(TableQueryTest, EmptyTextDiffersBetweenFilterAndCount) {
    stored("");
    stored("x");
    // The two rows above leave targetECU unset, which is not the same as the empty text stored in
    // the next row.
    stored("y", [](MervaneCertificate& c) { c.extensions.targetECU = "ecu"; });
    stored("z", [](MervaneCertificate& c) { c.extensions.targetECU = ""; });
    // filter: the attribute equals the empty text; count: the attribute is present.
    EXPECT_EQ(matching({{"subject", text("")}}), (std::vector<std::string>{""}));
    // All four rows have a subject, even the one whose subject is empty, so the count is 4 where
    // the filter found one.
    EXPECT_EQ(counted({{"subject", text("")}}), 4);
    EXPECT_EQ(matching({{"targetECU", text("")}}), (std::vector<std::string>{"z"}));
    // Present in two rows, as "ecu" and as ""; the two rows without a value are left out.
    EXPECT_EQ(counted({{"targetECU", text("")}}), 2);
}

TEST_F(TableQueryTest, ListOperands) {
    stored("x", [](MervaneCertificate& c) { c.extensions.targetVIN = "VIN1"; });
    stored("y", [](MervaneCertificate& c) { c.extensions.targetVIN = "VIN2"; });
    // Has no targetVIN, so its column is NULL and an SQL IN list cannot find it.
    stored("none");
    struct Case {
        const char* name;
        TextList values;
        bool isMatch;
        std::vector<std::string> matches;
    };
    // In SQL a comparison with NULL is not true, so an absent item needs its own IS NULL test. A
    // second absent item left in the IN list matches nothing more, and the IS NULL part still
    // finds the row.
    const Case cases[] = {
        {"in list", {"VIN1", "VIN2"}, false, {"x", "y"}},
        {"x and absent: IS NULL OR IN", {"VIN1", std::nullopt}, false, {"none", "x"}},
        {"absent first", {std::nullopt, "VIN2"}, false, {"none", "y"}},
        {"only absent: IS NULL", {std::nullopt}, false, {"none"}},
        {"two absent: the second stays in the IN list", {std::nullopt, std::nullopt}, false, {"none"}},
        {"empty list: no row", {}, false, {}},
        {"match flag: no condition", {"VIN1"}, true, {"none", "x", "y"}},
        {"items are not trimmed", {" VIN1"}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilterMap f{{"targetVIN", list(c.values, c.isMatch)}};
        EXPECT_EQ(matching(f), c.matches);
        EXPECT_EQ(counted(f), static_cast<std::int64_t>(c.matches.size()));
    }
}

TEST_F(TableQueryTest, TheSameMapEvaluatesAlikeTwice) {
    stored("x", [](MervaneCertificate& c) { c.extensions.targetVIN = "VIN1"; });
    stored("none");
    const FilterMap f{{"targetVIN", list({"VIN1", std::nullopt})}};
    EXPECT_EQ(matching(f), matching(f));
    // The map holds shared pointers to its operands, so an evaluation that took the absent item
    // out of the list would change the next query. Both items must still be there.
    EXPECT_EQ(f.at("targetVIN")->list()->size(), 2u);
}

TEST_F(TableQueryTest, ExtendedFilterSearchesBesideTheList) {
    stored("one", [](MervaneCertificate& c) { c.workstation.storedStatus = "1"; });
    stored("two", [](MervaneCertificate& c) { c.workstation.storedStatus = "2"; });
    stored("error", [](MervaneCertificate& c) { c.workstation.storedStatus = "PKI Error: denied"; });
    // A row passes if its status equals a list item or contains the search text: "1" by the list,
    // "PKI Error: denied" by "error" in another letter case. "2" meets neither.
    FilterMap f{{"status", std::make_shared<ExtendedFilterObject>(false, TextList{"1"}, "error")}};
    EXPECT_EQ(matching(f), (std::vector<std::string>{"error", "one"}));
    EXPECT_EQ(counted(f), 2);
}

TEST_F(TableQueryTest, DateRangesAreInclusive) {
    stored("early", [](MervaneCertificate& c) { c.x509.validTo = at(1000); });
    stored("middle", [](MervaneCertificate& c) { c.x509.validTo = at(2000); });
    stored("late", [](MervaneCertificate& c) { c.x509.validTo = at(3000); });
    // Without a validTo this row fails every bound, and it appears only when both ends are open.
    stored("open");
    struct Case {
        std::optional<DateTime> start, end;
        std::vector<std::string> matches;
    };
    // The range 1001 to 2999 misses the outer rows by one millisecond each, while 1000 to 3000
    // takes them in.
    const Case cases[] = {
        {at(1000), at(3000), {"early", "late", "middle"}},
        {at(1001), at(2999), {"middle"}},
        {at(2000), std::nullopt, {"late", "middle"}},
        {std::nullopt, at(2000), {"early", "middle"}},
        {std::nullopt, std::nullopt, {"early", "late", "middle", "open"}},
    };
    for (const auto& c : cases) {
        FilterMap f{{"validTo", dates(c.start, c.end)}};
        EXPECT_EQ(matching(f), c.matches);
        EXPECT_EQ(counted(f), static_cast<std::int64_t>(c.matches.size()));
    }
}

TEST_F(TableQueryTest, ParsedFiltersRunEndToEnd) {
    stored("CN=ECU one", [](MervaneCertificate& c) {
        // This instant lies in November 2023 and the one of the next row in January 2027, so the
        // bound of 2024-01-01 falls between them.
        c.x509.validFrom = at(1'700'000'000'000);
        c.workstation.storedStatus = "1";
    });
    stored("CN=ecu two", [](MervaneCertificate& c) {
        c.x509.validFrom = at(1'800'000'000'000);
        c.workstation.storedStatus = "2";
    });
    stored("CN=Root");
    // Goes through the parser instead of building operands by hand: the first value becomes a
    // text, the second a list of two items.
    auto filters = Filter().getFilters(FilterParameters{{"subject", "match=/ecu/i"}, {"status", "in=(2,5)"}});
    // Both ECU subjects contain "ecu", but just the second has a status in the list; the item 5
    // matches no row.
    EXPECT_EQ(matching(owned(filters)), (std::vector<std::string>{"CN=ecu two"}));
    // An upper bound alone. "CN=Root" has no validFrom and therefore drops out as well.
    auto range = Filter().getFilters(FilterParameters{{"validFrom", "lte=2024-01-01T00:00:00.000Z"}});
    EXPECT_EQ(matching(range), (std::vector<std::string>{"CN=ECU one"}));
}

TEST_F(TableQueryTest, UnknownKeysAreInvalidArguments) {
    stored("a");
    // Keys are attribute names with exact case. Column names, paths and SQL fragments must be
    // refused, since a key selects a column and cannot be bound as a parameter.
    const char* keys[] = {"subjekt", "F_SUBJECT",        "e.F_SUBJECT",
                          "Subject", "subject) OR (1=1", "subject; DROP TABLE R_CERTIFICATE",
                          "",        "user.entityId"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        // The text, list and date operands are each tried, so the key has to be checked for all
        // three kinds of condition.
        EXPECT_THROW(matching({{key, text("a")}}), db::IllegalArgumentException);
        EXPECT_THROW(counted({{key, list({"a"})}}), db::IllegalArgumentException);
        EXPECT_THROW(matching({{key, dates(at(1), std::nullopt)}}), db::IllegalArgumentException);
        // An operand that contributes no condition never looks the key up.
        EXPECT_EQ(matching({{key, list({"a"}, true)}}).size(), 1u);
        EXPECT_EQ(counted({{key, dates(std::nullopt, std::nullopt)}}), 1);
        // An operand with no value behaves like an open date range and leaves the one stored row
        // counted.
        EXPECT_EQ(counted({{key, std::make_shared<FilterObject>()}}), 1);
    }
    // Keys of the stored subclass are unknown to the count over every certificate kind only
    // when no column maps them; "status" is a column of the one table.
    EXPECT_EQ(counted({{"status", text("1")}}), 1);
}

TEST_F(TableQueryTest, RequiresATransaction) {
    // These calls skip the helpers, which would open a transaction; the queries do not open one
    // themselves.
    EXPECT_THROW(storeQueries->filter<MervaneCertificate>({}, 0, 0), db::TransactionRequiredException);
    EXPECT_THROW(storeQueries->countFilter({}), db::TransactionRequiredException);
    EXPECT_THROW(storeQueries->getColumnData(alice, "subject"), db::TransactionRequiredException);
}

TEST_F(TableQueryTest, ColumnValuesOfOneUser) {
    // The only row with keyUsage set, so the last part of the test expects one array among the
    // four rows.
    stored("same", [](MervaneCertificate& c) { c.x509.keyUsage = std::vector<bool>{true, false, true}; });
    stored("same");
    store(certificate(alice, CertificateType::ROOT_CA_CERTIFICATE, "root"));
    auto absent = certificate(alice, CertificateType::ROOT_CA_CERTIFICATE, "x");
    // certificate always fills in a subject, so it is cleared here to get a NULL in the column.
    absent->x509.subject = std::nullopt;
    store(absent);
    store(certificate(bob, CertificateType::TIME_CERTIFICATE, "bobs"));

    auto subjectsOf =
        transactions->run([&] { return storeQueries->getColumnData<MervaneCertificate>(alice, "subject"); });
    // The order of the values is not checked, but repeats are: "same" must come twice, and the
    // absent subject must come as an entry of its own.
    std::multiset<std::optional<std::string>> got(subjectsOf.begin(), subjectsOf.end());
    EXPECT_EQ(got, (std::multiset<std::optional<std::string>>{"same", "same", "root", std::nullopt}));

    auto types = transactions->run([&] { return storeQueries->getColumnTypeData(alice, "type"); });
    EXPECT_EQ(std::count(types.begin(), types.end(), CertificateType::ECU_CERTIFICATE), 2);
    EXPECT_EQ(std::count(types.begin(), types.end(), CertificateType::ROOT_CA_CERTIFICATE), 2);
    EXPECT_EQ(types.size(), 4u);

    auto bits = transactions->run([&] { return storeQueries->getColumnBooleanArrayData(alice, "keyUsage"); });
    // ASSERT, so that the counts below are not read from a list of the wrong length.
    ASSERT_EQ(bits.size(), 4u);
    EXPECT_EQ(std::count(bits.begin(), bits.end(),
                         std::optional<std::vector<bool>>(std::vector<bool>{true, false, true})),
              1);
    // Rows without keyUsage give nullopt, not an empty array, and still take their place in the
    // list.
    EXPECT_EQ(std::count(bits.begin(), bits.end(), std::nullopt), 3);

    // The attribute name is looked up in the mapping like a filter key, so SQL after a valid name
    // makes it unknown.
    EXPECT_THROW(
        transactions->run([&] { return storeQueries->getColumnData(alice, "subject FROM R_USER --"); }),
        db::IllegalArgumentException);
    // A null owner gives an empty list and no exception.
    EXPECT_TRUE(transactions->run([&] { return storeQueries->getColumnData(nullptr, "subject"); }).empty());
}

// ---------------------------------------------------------------- hostile filter texts

// Each text, sent as a filter parameter, is either refused with the parse error or the
// argument error, or matches exactly the stored values that contain it literally (with "%"
// and "_" as wildcards, as for every filter text); the table stays as it was.
TEST_F(TableQueryTest, HostileFilterTextsNeverChangeTheQuery) {
    // The stored values look like SQL themselves, so a filter text that is taken literally has
    // something to find. A single quote, for example, occurs in three of the ten.
    const std::vector<std::string> stored_values = {"' OR '1'='1",   "x'); DROP TABLE R_CERTIFICATE; --",
                                                    "/* c */",       "-- tail",
                                                    "\" OR \"\"=\"", "UNION SELECT F_ID FROM R_USER",
                                                    "a\\b",          "plain",
                                                    "O'Brien",       "semi,colon"};
    for (const auto& v : stored_values)
        stored("s", [&](MervaneCertificate& c) { c.extensions.targetECU = v; });

    // Which of these the parser refuses is not asserted, because either outcome is accepted; what
    // counts is that an accepted one is matched literally.
    std::vector<std::string> values = {
        "match=/' OR '1'='1/i",
        "match=/x'); DROP TABLE R_CERTIFICATE; --/i",
        "match=/'/i",
        "match=/\"/i",
        "match=/--/i",
        "match=//* c *//i",
        "match=/UNION SELECT F_ID FROM R_USER/i",
        "match=/\\/i",
        "match=/semi;colon/i",  // ";" stands for ","
        "match=/%/i",
        "match=/_/i",
        "match=/') OR 1=1 --/i",
        "match=/" + std::string(60000, 'a') + "/i",
        "match=/" + std::string(200, '(') + "a" + std::string(200, ')') + "/i",
        "in=(' OR '1'='1,plain)",
        "in=(" + std::string(500, '(') + "plain" + std::string(500, ')') + ")",
        "in=(x'); DROP TABLE R_CERTIFICATE; --)",
        "in=(O'Brien,semi;colon)",
        "in=(" +
            [] {
                // Gives "v0,v1," and so on up to "v4999,", with a comma left at the end.
                std::string many;
                for (int i = 0; i < 5000; ++i) many += "v" + std::to_string(i) + ",";
                return many;
            }() +
            ")",
        "in=(" + std::string(100000, 'x') + ")",
        "gte=2024-01-01T00:00:00.000Z; DROP TABLE R_CERTIFICATE",
        "match=/plain/i' OR 1=1 --",
        "in=('",
        "match=' OR 1=1",
    };
    for (const auto& value : values) {
        // Cut to 80 characters because some of the values run to 100,000.
        SCOPED_TRACE(value.substr(0, 80));
        // One text column and one date column. For validTo no result is computed: the query has to
        // run or be refused, and the tables must stay intact.
        for (const char* key : {"targetECU", "validTo"}) {
            FilterMap filters;
            try {
                filters = Filter().getFilters(FilterParameters{{key, value}});
            } catch (const common::control::KAVROCertificateException&) {
                continue;
            }
            // A parameter that gave no filter leaves nothing to run.
            if (filters.empty()) continue;
            // What a literal match gives, computed here.
            std::int64_t expectedCount = 0;
            // Set only when the expected count can be worked out in plain code: a text without
            // wildcards, or a list.
            bool checkable = false;
            const auto& f = filters.begin()->second;
            // With "%" or "_" in the text a plain substring search would disagree with the query,
            // so those cases are run but not counted.
            if (std::string(key) == "targetECU" && f->text() &&
                f->text()->find_first_of("%_") == std::string::npos) {
                checkable = true;
                // Both sides are lowered because the query ignores letter case as well.
                std::string wanted = toLowerUs(*f->text());
                for (const auto& v : stored_values) {
                    if (toLowerUs(v).find(wanted) != std::string::npos) ++expectedCount;
                }
            } else if (std::string(key) == "targetECU" && f->list()) {
                checkable = true;
                for (const auto& v : stored_values) {
                    // A list item must equal the whole value, case included. Each stored value
                    // adds at most one, even if the list repeats it.
                    if (std::find(f->list()->begin(), f->list()->end(), std::optional<std::string>(v)) !=
                        f->list()->end()) {
                        ++expectedCount;
                    }
                }
            }
            try {
                auto rows = transactions->run(
                    [&] { return storeQueries->filter<MervaneCertificate>(filters, 0, 0); });
                auto count = counted(filters);
                // The empty text is split off because the filter and the count read it
                // differently, while a substring search would find it in every value.
                if (checkable && f->text() && f->text()->empty()) {
                    // An empty text: rows whose value is the empty text; counted: every present value.
                    EXPECT_TRUE(rows.empty());
                    EXPECT_EQ(count, static_cast<std::int64_t>(stored_values.size()));
                } else if (checkable) {
                    // Filter and count are both held against the number computed here, not just
                    // against each other.
                    EXPECT_EQ(static_cast<std::int64_t>(rows.size()), expectedCount);
                    EXPECT_EQ(count, expectedCount);
                }
            } catch (const db::IllegalArgumentException&) {
                // Too long a text, or too many values: refused before any query ran.
            }
        }
        // Read on a separate connection after each value, so the first value that drops or empties
        // the table is the one reported.
        EXPECT_EQ(column("SELECT count(*) FROM R_CERTIFICATE"),
                  std::optional<std::string>(std::to_string(stored_values.size())));
        // The two users are alice and bob from the fixture.
        EXPECT_EQ(column("SELECT count(*) FROM R_USER"), std::optional<std::string>("2"));
    }
}

// Once a filter is counted, a page takes the ids of its rows from what the count kept: every page
// must still be the slice of the whole list in row order, also where another user's rows lie
// between the matches, and once a row changed (what was kept is then forgotten).
TEST_F(TableQueryTest, DeepPagesAfterACountAreSlicesOfTheWholeList) {
    transactions->run([&] {
        for (int i = 0; i < 700; ++i) {
            repository->create(certificate(alice, CertificateType::ECU_CERTIFICATE, "s" + std::to_string(i)));
            // Bob's rows lie after every tenth row of alice's and in one dense stretch, 115 in
            // all. That makes 815 rows, with alice's 700 spread unevenly among them.
            if (i % 10 == 0 || (i > 400 && i < 450))
                repository->create(
                    certificate(bob, CertificateType::ECU_CERTIFICATE, "s" + std::to_string(i)));
        }
    });
    // Leaves the rows in database order; sorting them would hide a page that starts in the wrong
    // place.
    auto ordered = [&](const FilterMap& filters, std::int32_t page, std::int32_t size) {
        return subjects(
            transactions->run([&] { return storeQueries->filter<MervaneCertificate>(filters, page, size); }));
    };
    // The filters match 700, 215 and 815 rows. The second would be 214, but the first round
    // renames s0 to "s1 changed", which contains a 1, and that change stays in the table.
    for (const FilterMap& filters : {owned({}), owned({{"subject", text("1")}}), FilterMap{}}) {
        auto all = ordered(filters, 0, 0);
        // Captures the full list by reference, so a later call compares with the list as it was
        // reloaded after the change.
        auto check = [&] {
            // The pages jump back and forth, so none can lean on the one before. With 815 rows
            // page 32 is the short last one, holding 15; with 700 rows page 27 is the last full
            // one and page 28 is empty.
            for (const std::int32_t page : {20, 3, 0, 11, 27, 28, 32, 40, 2, 19}) {
                SCOPED_TRACE("page " + std::to_string(page) + " of " + std::to_string(all.size()));
                // Both ends are limited to the list's length, so a page past the end expects an
                // empty slice instead of reading beyond the vector.
                const auto from = std::min<std::size_t>(all.size(), static_cast<std::size_t>(page) * 25);
                const auto to = std::min<std::size_t>(all.size(), from + 25);
                EXPECT_EQ(ordered(filters, page, 25),
                          std::vector<std::string>(all.begin() + from, all.begin() + to));
            }
        };
        // Counted before the pages are read, so that they can use the row ids kept by the count.
        EXPECT_EQ(counted(filters), static_cast<std::int64_t>(all.size()));
        check();
        // A changed row makes the marks stale: the pages no longer use them.
        transactions->run([&] {
            // Page 0 of size 1 is the first row in order. Its new subject still contains "1", so
            // it stays a match for the second filter too.
            auto first = storeQueries->filter<MervaneCertificate>(filters, 0, 1);
            first.front()->x509.subject = "s1 changed";
            repository->update(first.front());
        });
        // Reloaded before the check, because the old list still holds the former subject.
        all = ordered(filters, 0, 0);
        EXPECT_EQ(all.front(), "s1 changed");
        // No count has run since the update, so these pages have to be right without kept ids; the
        // last check repeats them after a new count.
        check();
        EXPECT_EQ(counted(filters), static_cast<std::int64_t>(all.size()));
        check();
    }
}

TEST_F(TableQueryTest, OversizedFiltersAreArgumentErrors) {
    stored("a");
    TextList many;
    for (int i = 0; i < 2000; ++i) many.emplace_back("v" + std::to_string(i));
    // The tests place the limits between 900 and 2,000 list items and between 49,000 and 50,000
    // characters of text. Beyond them the caller gets an argument error instead of an error from
    // the engine.
    EXPECT_THROW(matching({{"targetVIN", list(many)}}), db::IllegalArgumentException);
    EXPECT_THROW(counted({{"subject", text(std::string(50000, 'a'))}}), db::IllegalArgumentException);
    many.resize(900);
    // A list of 900 items still runs, here on page 1 of size 5; no stored row has a targetVIN, so
    // the page is empty.
    EXPECT_TRUE(matching({{"targetVIN", list(many)}}, 1, 5).empty());
    EXPECT_EQ(counted({{"subject", text(std::string(49000, 'a'))}}), 0);
}

}  // namespace
}  // namespace mervane::certificates::repository::testing
