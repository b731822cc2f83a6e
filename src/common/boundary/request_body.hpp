#pragma once

// The one reader of request bodies. A resource never parses `request.body` itself: it asks for
// the value it expects, so every endpoint refuses a bad body with the same answers (the error
// mapping turns the reader's errors into them):
//
// clang-format off
//   | the body                                          | error                          | answer                            |
//   |---------------------------------------------------|--------------------------------|-----------------------------------|
//   | larger than the route's limit (RouteOptions)      | refused by the frame unread    | 413                               |
//   | a Content-Type that is not JSON (text/plain, ...) | NotSupportedException          | 406 "NOT_ACCEPTABLE"              |
//   | missing, not JSON, nested deeper than 64 levels   | HttpMessageNotReadableException| 400 "Unable to parse input JSON." |
//   | JSON that does not fit the expected value         | JsonMappingException           | 404 "Error mapping Json"          |
// clang-format on
//
// A value type reads itself from a JsonObject; members it does not name are ignored, a member
// of the wrong kind (an object where a text belongs, ...) does not fit:
//
//   struct ProxyInput { std::string hostname; std::string port; };
//   void fromJson(const common::boundary::JsonObject& json, ProxyInput& input) {
//       input.hostname = json.text("hostname").value_or("");
//       input.port = json.text("port").value_or("");
//   }
//
//   router.post("/configurations/proxy", [](const HttpRequest& request) {
//       const auto input = common::boundary::readJsonBody<ProxyInput>(request);
//       ...
//   });
//
// A body that is a text of its own (not JSON) is read with readTextBody.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/boundary/http.hpp"
#include "common/control/json_shape.hpp"

namespace mervane::common::boundary {

// Nesting levels of objects and arrays a JSON body may have.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// One JSON object of a request body (or inside one). Each accessor answers nothing for a member
// that is absent or null, and throws JsonMappingException for one of the wrong kind.
class JsonObject {
public:
    // JsonMappingException when the value is not an object; `what` names it in the message.
    static JsonObject of(std::shared_ptr<const nlohmann::json> root, std::string_view what = "the body");

    bool has(std::string_view name) const;
    // A text (a number is none).
    std::optional<std::string> text(std::string_view name) const;
    std::optional<bool> flag(std::string_view name) const;
    // A whole number in the signed 64-bit range.
    std::optional<std::int64_t> integer(std::string_view name) const;
    // An array of texts.
    std::optional<std::vector<std::string>> texts(std::string_view name) const;
    // An array of texts and nulls; a null entry stays absent.
    std::optional<std::vector<std::optional<std::string>>> textsOrNulls(std::string_view name) const;
    std::optional<JsonObject> object(std::string_view name) const;
    std::optional<std::vector<JsonObject>> objects(std::string_view name) const;
    // A member read by its value type's fromJson (JsonObject, T&).
    template <class T>
    std::optional<T> value(std::string_view name) const {
        auto member = object(name);
        if (!member) return std::nullopt;
        T value{};
        fromJson(*member, value);
        return value;
    }

    const nlohmann::json& json() const { return *node_; }

    // The shape of what fromJson (const JsonObject&, T&) reads, for the interface document: the
    // reader runs once against an object that notes each member asked for, with its kind, and
    // answers every member absent (a nested object and a list of them are read once, from a
    // noting object of their own).
    template <class T>
    static common::control::JsonShape shapeOf(std::string description = {});

private:
    struct Notes;

    JsonObject(std::shared_ptr<const nlohmann::json> root, const nlohmann::json* node)
        : root_(std::move(root)), node_(node) {}
    explicit JsonObject(std::shared_ptr<Notes> notes);
    const nlohmann::json* member(std::string_view name) const;

    std::shared_ptr<const nlohmann::json> root_;
    const nlohmann::json* node_ = nullptr;
    // Set while the object notes what a reader asks for instead of reading.
    std::shared_ptr<Notes> notes_;
};

struct JsonObject::Notes {
    struct Member {
        std::string name;
        common::control::JsonShape shape;
        std::shared_ptr<Notes> nested;  // an object read by a reader of its own
        bool list = false;              // a list of such objects
    };
    std::vector<Member> members;
    void note(std::string_view name, common::control::JsonShape shape);
    std::shared_ptr<Notes> nest(std::string_view name, bool list);
    common::control::JsonShape shape(std::string description = {}) const;
};

template <class T>
common::control::JsonShape JsonObject::shapeOf(std::string description) {
    auto notes = std::make_shared<Notes>();
    T value{};
    fromJson(JsonObject(notes), value);
    return notes->shape(std::move(description));
}

// The body as a JSON value of any kind, after the checks of the table above.
std::shared_ptr<const nlohmann::json> readJson(const HttpRequest& request);
// The body as a JSON object.
JsonObject readJsonObject(const HttpRequest& request);
// The body as a value type with a fromJson (const JsonObject&, T&) beside it.
template <class T>
T readJsonBody(const HttpRequest& request) {
    T value{};
    fromJson(readJsonObject(request), value);
    return value;
}

// The body taken as it is, whatever its type says (the route's size limit still holds).
std::string readTextBody(const HttpRequest& request);

// Parses JSON text with the nesting limit; HttpMessageNotReadableException when it is no JSON or
// nested too deep. Also for JSON from other outside sources.
nlohmann::json parseJsonText(std::string_view text, std::size_t maxDepth = MAX_JSON_DEPTH);

// Whether a Content-Type names JSON ("application/json", "application/<x>+json", any parameters).
bool isJsonMediaType(std::string_view contentType);

}  // namespace mervane::common::boundary
