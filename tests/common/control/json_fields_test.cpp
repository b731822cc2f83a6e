#include "common/control/json_fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace mervane::common::control {
namespace {

using nlohmann::json;

struct Inner {
    std::optional<std::string> zk;
    static const JsonFields<Inner>& fields() {
        using F = JsonFields<Inner>;
        static const F table{F::text("zk", &Inner::zk)};
        return table;
    }
};

// A request record: read and documented, missing members keep the new record's values.
struct Outer {
    std::optional<std::string> name = std::string("default");
    std::optional<std::vector<std::string>> tags;
    bool flag = false;
    std::optional<bool> choice;
    std::int32_t count = 0;
    std::optional<Inner> inner;
    std::optional<std::vector<Inner>> inners;
    static const JsonFields<Outer>& fields() {
        using F = JsonFields<Outer>;
        static const F table{F::text("name", &Outer::name, "The name").required(),
                             F::texts("tags", &Outer::tags),
                             F::flag("flag", &Outer::flag),
                             F::flag("choice", &Outer::choice),
                             F::int32("count", &Outer::count),
                             F::record("inner", &Outer::inner, Inner::fields()),
                             F::records("inners", &Outer::inners, Inner::fields())};
        return table;
    }
};

std::string refusal(const json& body) {
    try {
        Outer::fields().read(body);
    } catch (const RecordReadException& e) {
        return e.what();
    }
    return "(read)";
}

TEST(JsonFieldsTest, AMissingOrNullMemberKeepsTheDefaultAndAnotherKindIsRefused) {
    struct Case {
        const char* name;
        json body;
        const char* refused;  // the reason, or "(read)"
    };
    const Case cases[] = {
        {"empty object", json::object(), "(read)"},
        {"nulls", {{"name", nullptr}, {"flag", nullptr}, {"inner", nullptr}}, "(read)"},
        {"unknown member", {{"unknown", 1}}, "(read)"},
        {"number for a text", {{"name", 1}}, "member \"name\" is not a text"},
        {"text for a flag", {{"flag", "true"}}, "member \"flag\" is not a truth value"},
        {"text for a number", {{"count", "1"}}, "member \"count\" is not a whole number"},
        {"fraction for a number", {{"count", 1.5}}, "member \"count\" is not a whole number"},
        {"number past the range", {{"count", 2147483648LL}}, "member \"count\" is out of range"},
        {"object for a list", {{"tags", json::object()}}, "member \"tags\" is not a list of texts"},
        {"number in a list of texts",
         {{"tags", {"a", 1}}},
         "member \"tags\" holds an element that is not a text"},
        {"text for a nested record", {{"inner", "x"}}, "a JSON object is expected"},
        {"object for a list of records", {{"inners", json::object()}}, "member \"inners\" is not a list"},
        {"array for the body", json::array(), "a JSON object is expected"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.body), c.refused) << c.name;
        if (std::string(c.refused) != "(read)") continue;
        const Outer read = Outer::fields().read(c.body);
        EXPECT_EQ(read.name, "default") << c.name;
        EXPECT_FALSE(read.flag) << c.name;
        EXPECT_FALSE(read.choice) << c.name;
        EXPECT_FALSE(read.inner) << c.name;
    }
}

TEST(JsonFieldsTest, EveryMemberIsReadAndTheShapeNamesWhatIsRead) {
    const json body = {{"name", "n"},
                       {"tags", {"a", "b"}},
                       {"flag", true},
                       {"choice", false},
                       {"count", -7},
                       {"inner", {{"zk", "1"}}},
                       {"inners", json::array({{{"zk", "2"}}, {{"zk", "3"}}})}};
    const Outer read = Outer::fields().read(body);
    EXPECT_EQ(read.name, "n");
    EXPECT_EQ(read.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(read.flag);
    EXPECT_EQ(read.choice, false);
    EXPECT_EQ(read.count, -7);
    ASSERT_TRUE(read.inner);
    EXPECT_EQ(read.inner->zk, "1");
    ASSERT_TRUE(read.inners);
    ASSERT_EQ(read.inners->size(), 2u);
    EXPECT_EQ((*read.inners)[1].zk, "3");
    // What is read is written back, in table order.
    const auto written = Outer::fields().write(read);
    EXPECT_EQ(json::parse(written.dump()), body);
    EXPECT_EQ(written.begin().key(), "name");

    const json schema = Outer::fields().shape().schema();
    EXPECT_EQ(schema["required"], json::array({"name"}));
    EXPECT_EQ(schema["properties"]["name"]["description"], "The name");
    EXPECT_EQ(schema["properties"]["tags"]["items"]["type"], "string");
    EXPECT_EQ(schema["properties"]["flag"]["type"], "boolean");
    EXPECT_EQ(schema["properties"]["count"]["type"], "integer");
    EXPECT_EQ(schema["properties"]["inner"]["properties"]["zk"]["type"], "string");
    EXPECT_EQ(schema["properties"]["inners"]["items"]["properties"]["zk"]["type"], "string");
    EXPECT_EQ(schema["properties"].size(), body.size());
}

// A record another system answers with: the table's rules for unknown members, letter case,
// missing members and absent values.
struct Answer {
    std::optional<std::string> first = std::string("preset");
    std::optional<std::string> second;
    std::vector<std::string> list{"preset"};
};

JsonFields<Answer> answerTable(RecordRules rules) {
    using F = JsonFields<Answer>;
    return {"Answer",
            rules,
            {F::text("first", &Answer::first).required(),
             F::text("second", &Answer::second).leftOutWhenAbsent(), F::texts("list", &Answer::list)}};
}

struct RulesCase {
    const char* name;
    RecordRules rules;
    const char* body;
    const char* result;  // the record written again, or the refusal
};

const RulesCase kRulesCases[] = {
    {"SkipsUnknownMembers",
     {},
     R"({"first":"a","extra":{"deep":[1]}})",
     R"({"first":"a","list":["preset"]})"},
    {"RefusesTheFirstUnknownMemberAfterTheKinds",
     {.unknown = Unknown::Refuse},
     R"({"zeta":1,"alpha":2,"first":"a"})",
     R"(Cannot read Answer: unrecognized member "alpha")"},
    {"NamesTheMisfitBeforeTheUnknown",
     {.unknown = Unknown::Refuse},
     R"({"alpha":2,"first":1})",
     R"(Cannot read Answer: member "first" is not a text)"},
    {"MatchesNamesExactly", {}, R"({"FIRST":"a"})", R"({"first":"preset","list":["preset"]})"},
    {"MatchesNamesIgnoringCase",
     {.unknown = Unknown::Refuse, .names = Names::IgnoreCase},
     R"({"FIRST":"a","Second":"b"})",
     R"({"first":"a","second":"b","list":["preset"]})"},
    {"ClearsMissingMembers", {.missing = Missing::Clear}, R"({"first":null})", R"({"first":null,"list":[]})"},
    {"LeavesNullsOut", {.nulls = Nulls::Omit, .missing = Missing::Clear}, "{}", R"({"list":[]})"},
};

class RulesCases : public ::testing::TestWithParam<RulesCase> {};

TEST_P(RulesCases, ReadAndWriteAsTheTableSays) {
    const auto& c = GetParam();
    const auto table = answerTable(c.rules);
    std::string result;
    try {
        result = table.write(table.read(json::parse(c.body))).dump();
    } catch (const RecordReadException& e) {
        result = e.what();
    }
    EXPECT_EQ(result, c.result);
}

INSTANTIATE_TEST_SUITE_P(Rules, RulesCases, ::testing::ValuesIn(kRulesCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonFieldsTest, ARequiredMemberIsLackingWhenAbsentOrEmpty) {
    const auto table = answerTable({});
    Answer answer;
    EXPECT_FALSE(table.lacksRequired(answer));
    answer.first = "";
    EXPECT_TRUE(table.lacksRequired(answer));
    answer.first.reset();
    EXPECT_TRUE(table.lacksRequired(answer));
    answer.second.reset();  // not required
    answer.first = "x";
    EXPECT_FALSE(table.lacksRequired(answer));
}

}  // namespace
}  // namespace mervane::common::control
