#include "common/control/json_shape.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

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

TEST(JsonShapeTest, AMemberGetsItsFormAndAMissingMemberIsNoticed) {
    const JsonShape read = JsonShape::object({{"userName", JsonShape::text(), true}});
    const JsonShape formed =
        JsonShape(read).withMember("userName", JsonShape::text("A name").withPattern("^a$"));
    EXPECT_EQ(formed.member("userName")->shape.pattern, "^a$");
    EXPECT_TRUE(formed.member("userName")->required) << "the member stays required";
    EXPECT_THROW(JsonShape(read).withMember("username", JsonShape::text()), std::logic_error);
}

}  // namespace
