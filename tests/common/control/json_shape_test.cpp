#include "common/control/json_shape.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "common/control/json_fields.hpp"

namespace {

using mervane::common::control::JsonFields;
using mervane::common::control::JsonShape;
using nlohmann::json;

TEST(JsonShapeTest, TheSchemaOfEachKindOfShape) {
    struct Case {
        const char* name;
        JsonShape shape;
        json schema;
    };
    const Case cases[] = {
        {"text", JsonShape::text("A name"), {{"type", "string"}, {"description", "A name"}}},
        {"whole number", JsonShape::int64(), {{"type", "integer"}, {"format", "int64"}}},
        {"nullable flag", JsonShape::boolean().orNull(), {{"type", "boolean"}, {"nullable", true}}},
        {"allowed texts", JsonShape::oneOf({"A", "B"}), {{"type", "string"}, {"enum", {"A", "B"}}}},
        {"list", JsonShape::arrayOf(JsonShape::text()), {{"type", "array"}, {"items", {{"type", "string"}}}}},
        {"map",
         JsonShape::mapOf(JsonShape::text()),
         {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}},
        {"object",
         JsonShape::object({{"id", JsonShape::text(), true}, {"count", JsonShape::int64(), false}}),
         {{"type", "object"},
          {"properties",
           {{"id", {{"type", "string"}}}, {"count", {{"type", "integer"}, {"format", "int64"}}}}},
          {"required", {"id"}}}},
        {"forms",
         JsonShape::anyOf({JsonShape::text(), JsonShape::int64()}),
         {{"anyOf", {{{"type", "string"}}, {{"type", "integer"}, {"format", "int64"}}}}}},
        {"facets of a text",
         JsonShape::text("A VIN")
             .withPattern("^[A-Z]{17}$")
             .withLength(17, 17)
             .withExample("WDDAAAAAAAAAAAAAA"),
         {{"type", "string"},
          {"description", "A VIN"},
          {"pattern", "^[A-Z]{17}$"},
          {"minLength", 17},
          {"maxLength", 17},
          {"example", "WDDAAAAAAAAAAAAAA"}}},
        {"facets of a number",
         JsonShape::integer().withRange(0, 8).withDefault(0),
         {{"type", "integer"}, {"format", "int32"}, {"minimum", 0}, {"maximum", 8}, {"default", 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shape.schema(), c.schema) << c.name;
}

TEST(JsonShapeTest, AWrittenExampleGivesTheTypesAndTheBareRecordWhatMayBeNull) {
    const json example = {{"name", "CN=A"},
                          {"count", 3},
                          {"ratio", 0.5},
                          {"valid", true},
                          {"rows", json::array({{{"key", "k"}, {"value", "v"}}})},
                          {"nested", {{"zk", "0001"}}}};
    const json bare = {{"name", nullptr},
                       {"count", 0},
                       {"ratio", 0.0},
                       {"valid", false},
                       {"rows", json::array({{{"key", ""}, {"value", nullptr}}})},
                       {"nested", nullptr}};
    const JsonShape shape = JsonShape::of(example, &bare);
    ASSERT_EQ(shape.type, JsonShape::Type::Object);
    const auto member = [&](const char* name) { return shape.member(name)->shape; };
    EXPECT_EQ(member("name").type, JsonShape::Type::String);
    EXPECT_TRUE(member("name").nullable);
    EXPECT_EQ(member("count").type, JsonShape::Type::Integer);
    EXPECT_FALSE(member("count").nullable);
    EXPECT_EQ(member("ratio").type, JsonShape::Type::Number);
    EXPECT_EQ(member("valid").type, JsonShape::Type::Boolean);
    EXPECT_TRUE(member("nested").nullable);
    EXPECT_EQ(member("nested").member("zk")->shape.type, JsonShape::Type::String);
    const JsonShape& row = *member("rows").items;
    EXPECT_FALSE(row.member("key")->shape.nullable);
    EXPECT_TRUE(row.member("value")->shape.nullable);

    // Without the bare record nothing is known of absent values: every member may be null.
    EXPECT_TRUE(JsonShape::of(example).member("count")->shape.nullable);
    // Written in order, read the same.
    const nlohmann::ordered_json ordered = {{"b", 1}, {"a", "x"}};
    EXPECT_EQ(JsonShape::of(ordered).member("a")->shape.type, JsonShape::Type::String);
}

TEST(JsonShapeTest, RequireMarksAMemberARequestMustCarry) {
    const JsonShape shape =
        JsonShape::object({{"path", JsonShape::text("old")}, {"other", JsonShape::text()}})
            .require("path", "new");
    EXPECT_TRUE(shape.member("path")->required);
    EXPECT_EQ(shape.member("path")->shape.description, "new");
    EXPECT_FALSE(shape.member("other")->required);
    EXPECT_EQ(shape.schema()["required"], json::array({"path"}));
}

struct Inner {
    std::optional<std::string> zk;
    static const JsonFields<Inner>& fields() {
        using F = JsonFields<Inner>;
        static const F table{F::text("zk", &Inner::zk)};
        return table;
    }
};

struct Outer {
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> tags;
    bool flag = false;
    std::optional<std::int64_t> count;
    std::optional<Inner> inner;
    std::optional<std::vector<Inner>> inners;
    static const JsonFields<Outer>& fields() {
        using F = JsonFields<Outer>;
        static const F table{F::text("name", &Outer::name, "The name", true),
                             F::texts("tags", &Outer::tags),
                             F::flag("flag", &Outer::flag),
                             F::integer("count", &Outer::count),
                             F::record("inner", &Outer::inner),
                             F::records("inners", &Outer::inners)};
        return table;
    }
};

TEST(JsonFieldsTest, AMissingOrNullMemberKeepsTheDefaultAndAnotherTypeIsRefused) {
    struct Case {
        const char* name;
        json body;
        bool refused;
    };
    const Case cases[] = {
        {"empty object", json::object(), false},
        {"nulls", {{"name", nullptr}, {"flag", nullptr}, {"inner", nullptr}}, false},
        {"unknown member", {{"unknown", 1}}, false},
        {"number for a text", {{"name", 1}}, true},
        {"text for a flag", {{"flag", "true"}}, true},
        {"text for a number", {{"count", "1"}}, true},
        {"object for a list", {{"tags", json::object()}}, true},
        {"text for a nested record", {{"inner", "x"}}, true},
        {"object for a list of records", {{"inners", json::object()}}, true},
        {"array for the body", json::array(), true},
    };
    for (const auto& c : cases) {
        if (c.refused) {
            EXPECT_THROW(Outer::fields().read(c.body), nlohmann::json::type_error) << c.name;
            continue;
        }
        const Outer read = Outer::fields().read(c.body);
        EXPECT_FALSE(read.name) << c.name;
        EXPECT_FALSE(read.flag) << c.name;
        EXPECT_FALSE(read.inner) << c.name;
    }
}

TEST(JsonFieldsTest, EveryMemberIsReadAndTheShapeNamesWhatIsRead) {
    const json body = {
        {"name", "n"}, {"tags", {"a", "b"}},     {"flag", true},
        {"count", 7},  {"inner", {{"zk", "1"}}}, {"inners", json::array({{{"zk", "2"}}, {{"zk", "3"}}})}};
    const Outer read = Outer::fields().read(body);
    EXPECT_EQ(read.name, "n");
    EXPECT_EQ(read.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(read.flag);
    EXPECT_EQ(read.count, 7);
    ASSERT_TRUE(read.inner);
    EXPECT_EQ(read.inner->zk, "1");
    ASSERT_TRUE(read.inners);
    ASSERT_EQ(read.inners->size(), 2u);
    EXPECT_EQ((*read.inners)[1].zk, "3");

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

}  // namespace

namespace {

TEST(JsonShapeTest, AMemberGetsItsFormAndAMissingMemberIsNoticed) {
    const JsonShape read = JsonShape::object({{"userName", JsonShape::text(), true}});
    const JsonShape formed =
        JsonShape(read).withMember("userName", JsonShape::text("A name").withPattern("^a$"));
    EXPECT_EQ(formed.member("userName")->shape.pattern, "^a$");
    EXPECT_TRUE(formed.member("userName")->required) << "the member stays required";
    EXPECT_THROW(JsonShape(read).withMember("username", JsonShape::text()), std::logic_error);
}

}  // namespace
