#pragma once

// The form of a JSON value as the interface document (GET /swagger) shows it: the members of a
// body with their types, which of them a request must carry, the elements of a list. Shapes are
// not written by hand beside the code: a request record's shape comes from the field table its
// reader reads with (json_fields.hpp), an answer's from what its writer writes (of()).
//
//   JsonShape answer = JsonShape::of(example.toJson(), Record{}.toJson());
//   nlohmann::json schema = answer.schema();   // an OpenAPI 3.0 schema object
//
// of() takes one example in which every member holds a value (it decides the member's type)
// and, optionally, what the same writer writes for an empty record (a member that is null or
// missing there may be null in an answer).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mervane::common::control {

struct JsonShape {
    enum class Type { Any, String, Integer, Number, Boolean, Array, Object };
    struct Member;

    Type type = Type::Any;
    // OpenAPI's format of the type: "int64", "byte" (Base64 text), "binary".
    std::string format;
    bool nullable = false;
    std::string description;
    // The texts a string may hold; empty when any text may.
    std::vector<std::string> allowed;
    // What a text must match as a whole (ECMAScript syntax, anchored); empty: no pattern.
    std::string pattern;
    // Bounds of a text's length in characters, and of a whole number.
    std::optional<std::size_t> minLength, maxLength;
    std::optional<std::int64_t> minimum, maximum;
    // The fewest elements an array must hold.
    std::optional<std::size_t> minItems;
    // A value of the shape a client can send or expect as it is (none or null: none given), and
    // the value the server takes when a parameter is absent (none or null: none). Held by
    // pointer so that this header, which every route table includes, needs only json_fwd.hpp.
    std::shared_ptr<const nlohmann::json> example;
    std::shared_ptr<const nlohmann::json> defaultValue;
    // An object's members; a member-less object with `items` set is a map of such values.
    std::vector<Member> members;
    // An array's elements, or the values of a map.
    std::shared_ptr<const JsonShape> items;
    // A value of any of these shapes (an answer that comes in more than one form).
    std::vector<JsonShape> alternatives;

    static JsonShape any(std::string description = {});
    static JsonShape text(std::string description = {});
    static JsonShape integer(std::string description = {});
    static JsonShape int64(std::string description = {});
    static JsonShape number(std::string description = {});
    static JsonShape boolean(std::string description = {});
    static JsonShape arrayOf(JsonShape element, std::string description = {});
    static JsonShape object(std::vector<Member> members, std::string description = {});
    static JsonShape mapOf(JsonShape value, std::string description = {});
    // A text out of a fixed list.
    static JsonShape oneOf(std::vector<std::string> texts, std::string description = {});
    // A value of one of the shapes.
    static JsonShape anyOf(std::vector<JsonShape> shapes, std::string description = {});

    // The shape of what a writer wrote: `example` with every member set, `bare` what the same
    // writer wrote for an empty record (null: nothing known of absent values, every member may
    // then be null). An array's elements are taken from its first element.
    static JsonShape of(const nlohmann::json& example, const nlohmann::json* bare = nullptr);
    static JsonShape of(const nlohmann::ordered_json& example, const nlohmann::ordered_json* bare = nullptr);

    JsonShape& describe(std::string text) &;
    JsonShape&& describe(std::string text) &&;
    JsonShape&& orNull() &&;
    // The facets above, set on a temporary shape.
    JsonShape&& withFormat(std::string openApiFormat) &&;
    JsonShape&& withPattern(std::string ecmaScriptPattern) &&;
    JsonShape&& withLength(std::optional<std::size_t> least, std::optional<std::size_t> most) &&;
    JsonShape&& withRange(std::optional<std::int64_t> least, std::optional<std::int64_t> most) &&;
    JsonShape&& withItems(std::optional<std::size_t> least) &&;
    JsonShape&& withExample(nlohmann::json value) &&;
    JsonShape&& withDefault(nlohmann::json value) &&;

    const Member* member(std::string_view name) const;
    Member* member(std::string_view name);
    // Marks the member as one a request must carry, and describes it (an empty text keeps the
    // description it has).
    JsonShape&& require(std::string_view name, std::string text = {}) &&;
    // Gives the member its form (a reader's note of its kind becomes what the member must be);
    // std::logic_error when the shape has no such member, so that a renamed member is noticed.
    JsonShape&& withMember(std::string_view name, JsonShape form) &&;
    // The OpenAPI 3.0 schema object.
    nlohmann::json schema() const;
};

struct JsonShape::Member {
    std::string name;
    JsonShape shape;
    // A request body must carry it (the body rules refuse it missing).
    bool required = false;
};

}  // namespace mervane::common::control
