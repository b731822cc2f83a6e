/*
 * Describes JSON values as a tree of JsonShape nodes and renders that tree as an OpenAPI-style
 * schema. A shape starts from one of the factories or is inferred from an example value by of(),
 * then is refined by chained calls that change it in place. schema() finally walks the tree
 * through items, members and alternatives, writing only what was set.
 */
#include "common/control/json_shape.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace mervane::common::control {

namespace {

JsonShape typed(JsonShape::Type type, std::string format, std::string description) {
    JsonShape shape;
    shape.type = type;
    shape.format = std::move(format);
    shape.description = std::move(description);
    return shape;
}

// Returns null for Any, which makes schema() leave out "type" so that the schema accepts every
// type.
const char* typeName(JsonShape::Type type) {
    switch (type) {
        case JsonShape::Type::String:
            return "string";
        case JsonShape::Type::Integer:
            return "integer";
        case JsonShape::Type::Number:
            return "number";
        case JsonShape::Type::Boolean:
            return "boolean";
        case JsonShape::Type::Array:
            return "array";
        case JsonShape::Type::Object:
            return "object";
        case JsonShape::Type::Any:
            break;
    }
    return nullptr;
}

}  // namespace

JsonShape JsonShape::any(std::string description) { return typed(Type::Any, {}, std::move(description)); }
JsonShape JsonShape::text(std::string description) { return typed(Type::String, {}, std::move(description)); }
// This and int64 differ only in the format label; neither sets minimum or maximum, which is left
// to withRange.
JsonShape JsonShape::integer(std::string description) {
    return typed(Type::Integer, "int32", std::move(description));
}
JsonShape JsonShape::int64(std::string description) {
    return typed(Type::Integer, "int64", std::move(description));
}
JsonShape JsonShape::number(std::string description) {
    return typed(Type::Number, {}, std::move(description));
}
JsonShape JsonShape::boolean(std::string description) {
    return typed(Type::Boolean, {}, std::move(description));
}

// The element sits behind a shared pointer to const: copies of the array shape share it, and it
// can't be changed through them.
JsonShape JsonShape::arrayOf(JsonShape element, std::string description) {
    JsonShape shape = typed(Type::Array, {}, std::move(description));
    shape.items = std::make_shared<const JsonShape>(std::move(element));
    return shape;
}

JsonShape JsonShape::object(std::vector<Member> members, std::string description) {
    JsonShape shape = typed(Type::Object, {}, std::move(description));
    shape.members = std::move(members);
    return shape;
}

// A map is an Object whose items is set and whose members stays empty. schema() relies on that to
// tell it from an object with named members.
JsonShape JsonShape::mapOf(JsonShape value, std::string description) {
    JsonShape shape = typed(Type::Object, {}, std::move(description));
    shape.items = std::make_shared<const JsonShape>(std::move(value));
    return shape;
}

// The result is a String shape limited by "enum"; with an empty list schema() writes a plain
// string.
JsonShape JsonShape::oneOf(std::vector<std::string> texts, std::string description) {
    JsonShape shape = text(std::move(description));
    shape.allowed = std::move(texts);
    return shape;
}

// Built on Any so that no "type" stands beside "anyOf" and narrows the alternatives.
JsonShape JsonShape::anyOf(std::vector<JsonShape> shapes, std::string description) {
    JsonShape shape = any(std::move(description));
    shape.alternatives = std::move(shapes);
    return shape;
}

// Goes through text to reach the other overload, so members come out in key order, not in the
// order of the example. A null bare stays null, because the other overload treats that differently
// from an empty object.
JsonShape JsonShape::of(const nlohmann::ordered_json& example, const nlohmann::ordered_json* bare) {
    const nlohmann::json plain = nlohmann::json::parse(example.dump());
    if (!bare) return of(plain);
    const nlohmann::json plainBare = nlohmann::json::parse(bare->dump());
    return of(plain, &plainBare);
}

// Infers a shape from example, with bare as the same value in its sparsest form. A member is
// nullable when bare lacks it or holds null there: with example {"id":"a","parentId":"b"} and bare
// {"id":"a"}, only parentId is nullable. Without bare every member is nullable, at each depth.
JsonShape JsonShape::of(const nlohmann::json& example, const nlohmann::json* bare) {
    JsonShape shape;
    switch (example.type()) {
        case nlohmann::json::value_t::string:
            shape.type = Type::String;
            break;
        case nlohmann::json::value_t::boolean:
            shape.type = Type::Boolean;
            break;
        // Parsing yields the unsigned kind for integers that are not negative, so both kinds must
        // lead to Integer.
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            shape.type = Type::Integer;
            shape.format = "int64";
            break;
        case nlohmann::json::value_t::number_float:
            shape.type = Type::Number;
            break;
        case nlohmann::json::value_t::array: {
            shape.type = Type::Array;
            // The first element alone stands for the whole array. If bare has no element to
            // compare with, the members of an object element all become nullable.
            const nlohmann::json* bareElement =
                bare && bare->is_array() && !bare->empty() ? &bare->front() : nullptr;
            shape.items = std::make_shared<const JsonShape>(
                example.empty() ? JsonShape::any() : of(example.front(), bareElement));
            break;
        }
        case nlohmann::json::value_t::object:
            shape.type = Type::Object;
            for (auto it = example.begin(); it != example.end(); ++it) {
                const nlohmann::json* bareMember = nullptr;
                bool mayBeNull = bare == nullptr;
                if (bare && bare->is_object()) {
                    const auto found = bare->find(it.key());
                    if (found == bare->end() || found->is_null()) {
                        mayBeNull = true;
                    } else {
                        bareMember = &*found;
                    }
                } else if (bare) {
                    mayBeNull = true;
                }
                // For a member missing from bare, bareMember is null, so the members nested inside
                // it become nullable as well.
                JsonShape member = of(it.value(), bareMember);
                if (mayBeNull) member.nullable = true;
                // Nothing inferred is marked required; require() does that afterwards.
                shape.members.push_back({it.key(), std::move(member), false});
            }
            break;
        // A null example tells nothing about the type, so the shape stays without one and only
        // allows null.
        default:
            shape.nullable = true;
            break;
    }
    return shape;
}

JsonShape& JsonShape::describe(std::string text) & {
    description = std::move(text);
    return *this;
}

// Returns a reference to the same object, so a chain on a temporary must be stored by value before
// the full expression ends.
JsonShape&& JsonShape::describe(std::string text) && {
    description = std::move(text);
    return std::move(*this);
}

JsonShape&& JsonShape::orNull() && {
    nullable = true;
    return std::move(*this);
}

JsonShape&& JsonShape::withFormat(std::string openApiFormat) && {
    format = std::move(openApiFormat);
    return std::move(*this);
}

JsonShape&& JsonShape::withPattern(std::string ecmaScriptPattern) && {
    pattern = std::move(ecmaScriptPattern);
    return std::move(*this);
}

// Sets both limits at once: passing 1 and nullopt gives minLength 1 and removes any maxLength set
// before. withRange works the same way.
JsonShape&& JsonShape::withLength(std::optional<std::size_t> least, std::optional<std::size_t> most) && {
    minLength = least;
    maxLength = most;
    return std::move(*this);
}

JsonShape&& JsonShape::withRange(std::optional<std::int64_t> least, std::optional<std::int64_t> most) && {
    minimum = least;
    maximum = most;
    return std::move(*this);
}

// schema() writes this limit for Array shapes only.
JsonShape&& JsonShape::withItems(std::optional<std::size_t> least) && {
    minItems = least;
    return std::move(*this);
}

// A JSON null given here or to withDefault is stored, but schema() treats it as not set.
JsonShape&& JsonShape::withExample(nlohmann::json value) && {
    example = std::make_shared<const nlohmann::json>(std::move(value));
    return std::move(*this);
}

JsonShape&& JsonShape::withDefault(nlohmann::json value) && {
    defaultValue = std::make_shared<const nlohmann::json>(std::move(value));
    return std::move(*this);
}

const JsonShape::Member* JsonShape::member(std::string_view name) const {
    for (const auto& m : members)
        if (m.name == name) return &m;
    return nullptr;
}

// The pointer leads into members and goes stale when that vector grows.
JsonShape::Member* JsonShape::member(std::string_view name) {
    for (auto& m : members)
        if (m.name == name) return &m;
    return nullptr;
}

// An unknown name changes nothing here, whereas withMember throws. An empty text keeps the
// description the member already has.
JsonShape&& JsonShape::require(std::string_view name, std::string text) && {
    if (Member* m = member(name)) {
        m->required = true;
        if (!text.empty()) m->shape.description = std::move(text);
    }
    return std::move(*this);
}

JsonShape&& JsonShape::withMember(std::string_view name, JsonShape form) && {
    Member* m = member(name);
    if (!m) throw std::logic_error("the shape has no member " + std::string(name));
    // Replaces the whole shape, so a nullable flag or description from of() is lost unless form
    // carries it. The required flag belongs to the member and stays.
    m->shape = std::move(form);
    return std::move(*this);
}

nlohmann::json JsonShape::schema() const {
    nlohmann::json schema = nlohmann::json::object();
    if (const char* name = typeName(type)) schema["type"] = name;
    if (!format.empty()) schema["format"] = format;
    if (nullable) schema["nullable"] = true;
    if (!description.empty()) schema["description"] = description;
    if (!allowed.empty()) schema["enum"] = allowed;
    if (!pattern.empty()) schema["pattern"] = pattern;
    if (minLength) schema["minLength"] = *minLength;
    if (maxLength) schema["maxLength"] = *maxLength;
    if (minimum) schema["minimum"] = *minimum;
    if (maximum) schema["maximum"] = *maximum;
    if (defaultValue && !defaultValue->is_null()) schema["default"] = *defaultValue;
    if (example && !example->is_null()) schema["example"] = *example;
    if (!alternatives.empty()) {
        nlohmann::json any = nlohmann::json::array();
        for (const auto& alternative : alternatives) any.push_back(alternative.schema());
        schema["anyOf"] = std::move(any);
    }
    if (type == Type::Array) {
        // An array gets "items" even when no element shape is known; the empty schema accepts
        // anything.
        schema["items"] = items ? items->schema() : nlohmann::json::object();
        if (minItems) schema["minItems"] = *minItems;
    }
    if (type == Type::Object) {
        // Named members take precedence over items. A map of int32 values has none and becomes
        // {"additionalProperties":{"format":"int32","type":"integer"},"type":"object"}; with
        // neither, only the type describes the object.
        if (!members.empty()) {
            nlohmann::json properties = nlohmann::json::object();
            nlohmann::json required = nlohmann::json::array();
            for (const auto& m : members) {
                properties[m.name] = m.shape.schema();
                if (m.required) required.push_back(m.name);
            }
            schema["properties"] = std::move(properties);
            // Left out when empty, since OpenAPI 3.0 does not allow an empty "required" list.
            if (!required.empty()) schema["required"] = std::move(required);
        } else if (items) {
            schema["additionalProperties"] = items->schema();
        }
    }
    return schema;
}

}  // namespace mervane::common::control
