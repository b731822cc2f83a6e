#include "common/boundary/request_body.hpp"

#include <nlohmann/json.hpp>

#include "common/control/ascii.hpp"
#include "common/control/web_exception.hpp"

namespace mervane::common::boundary {

using common::control::HttpMessageNotReadableException;
using common::control::JsonMappingException;
using common::control::NotSupportedException;

namespace {

// Counts the nesting on the raw text, so a hostile body is refused before anything is built
// from it. Brackets inside strings do not count.
void checkDepth(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maxDepth) {
                throw HttpMessageNotReadableException("JSON nested deeper than " + std::to_string(maxDepth) +
                                                      " levels");
            }
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
}

[[noreturn]] void doesNotFit(std::string_view name, std::string_view expected) {
    throw JsonMappingException("Member \"" + std::string(name) + "\" is not " + std::string(expected));
}

std::optional<std::string> scalarText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}

}  // namespace

nlohmann::json parseJsonText(std::string_view text, std::size_t maxDepth) {
    checkDepth(text, maxDepth);
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        throw HttpMessageNotReadableException(e.what());
    }
}

bool isJsonMediaType(std::string_view contentType) {
    std::string type = control::ascii::lowerCase(
        control::ascii::trimBlanksAndTabs(contentType.substr(0, contentType.find(';'))));
    if (type == "application/json") return true;
    return type.rfind("application/", 0) == 0 && type.size() > 5 && type.ends_with("+json");
}

JsonObject JsonObject::of(std::shared_ptr<const nlohmann::json> root, std::string_view what) {
    if (!root || !root->is_object()) throw JsonMappingException(std::string(what) + " is not a JSON object");
    const nlohmann::json* node = root.get();
    return JsonObject(std::move(root), node);
}

JsonObject::JsonObject(std::shared_ptr<Notes> notes) : notes_(std::move(notes)) {}

void JsonObject::Notes::note(std::string_view name, common::control::JsonShape shape) {
    for (const auto& m : members)
        if (m.name == name) return;
    members.push_back({std::string(name), std::move(shape), nullptr, false});
}

std::shared_ptr<JsonObject::Notes> JsonObject::Notes::nest(std::string_view name, bool list) {
    for (const auto& m : members)
        if (m.name == name && m.nested) return m.nested;
    auto nested = std::make_shared<Notes>();
    members.push_back({std::string(name), {}, nested, list});
    return nested;
}

common::control::JsonShape JsonObject::Notes::shape(std::string description) const {
    std::vector<common::control::JsonShape::Member> shaped;
    for (const auto& m : members) {
        if (!m.nested) {
            shaped.push_back({m.name, m.shape, false});
        } else if (m.list) {
            shaped.push_back({m.name, common::control::JsonShape::arrayOf(m.nested->shape()), false});
        } else {
            shaped.push_back({m.name, m.nested->shape(), false});
        }
    }
    return common::control::JsonShape::object(std::move(shaped), std::move(description));
}

const nlohmann::json* JsonObject::member(std::string_view name) const {
    const auto it = node_->find(name);
    if (it == node_->end() || it->is_null()) return nullptr;
    return &*it;
}

bool JsonObject::has(std::string_view name) const {
    if (notes_) {
        notes_->note(name, common::control::JsonShape::any());
        return false;
    }
    return member(name) != nullptr;
}

std::optional<std::string> JsonObject::text(std::string_view name) const {
    if (notes_) {
        notes_->note(name, common::control::JsonShape::text());
        return std::nullopt;
    }
    const auto* value = member(name);
    if (!value) return std::nullopt;
    auto text = scalarText(*value);
    if (!text) doesNotFit(name, "a text");
    return text;
}

std::optional<bool> JsonObject::flag(std::string_view name) const {
    if (notes_) {
        notes_->note(name, common::control::JsonShape::boolean("true or false, also as the text"));
        return std::nullopt;
    }
    const auto* value = member(name);
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string()) {
        const std::string text = control::ascii::lowerCase(value->get<std::string>());
        if (text == "true") return true;
        if (text == "false") return false;
    }
    doesNotFit(name, "a truth value");
}

std::optional<std::int64_t> JsonObject::integer(std::string_view name) const {
    if (notes_) {
        notes_->note(name, common::control::JsonShape::int64());
        return std::nullopt;
    }
    const auto* value = member(name);
    if (!value) return std::nullopt;
    if (value->is_number_integer()) {
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX) {
            doesNotFit(name, "a whole number in range");
        }
        return value->get<std::int64_t>();
    }
    doesNotFit(name, "a whole number");
}

std::optional<std::vector<std::string>> JsonObject::texts(std::string_view name) const {
    if (notes_) {
        notes_->note(name, common::control::JsonShape::arrayOf(common::control::JsonShape::text()));
        return std::nullopt;
    }
    const auto* value = member(name);
    if (!value) return std::nullopt;
    if (!value->is_array()) doesNotFit(name, "a list of texts");
    std::vector<std::string> list;
    list.reserve(value->size());
    for (const auto& element : *value) {
        auto text = scalarText(element);
        if (!text) doesNotFit(name, "a list of texts");
        list.push_back(std::move(*text));
    }
    return list;
}

std::optional<std::vector<std::optional<std::string>>> JsonObject::textsOrNulls(std::string_view name) const {
    if (notes_) {
        notes_->note(name, common::control::JsonShape::arrayOf(
                               std::move(common::control::JsonShape::text()).orNull()));
        return std::nullopt;
    }
    const auto* value = member(name);
    if (!value) return std::nullopt;
    if (!value->is_array()) doesNotFit(name, "a list of texts");
    std::vector<std::optional<std::string>> list;
    list.reserve(value->size());
    for (const auto& element : *value) {
        if (element.is_null()) {
            list.emplace_back();
        } else if (auto text = scalarText(element)) {
            list.emplace_back(std::move(*text));
        } else {
            doesNotFit(name, "a list of texts");
        }
    }
    return list;
}

std::optional<JsonObject> JsonObject::object(std::string_view name) const {
    if (notes_) return JsonObject(notes_->nest(name, false));
    const auto* value = member(name);
    if (!value) return std::nullopt;
    if (!value->is_object()) doesNotFit(name, "an object");
    return JsonObject(root_, value);
}

std::optional<std::vector<JsonObject>> JsonObject::objects(std::string_view name) const {
    if (notes_) return std::vector<JsonObject>{JsonObject(notes_->nest(name, true))};
    const auto* value = member(name);
    if (!value) return std::nullopt;
    if (!value->is_array()) doesNotFit(name, "a list of objects");
    std::vector<JsonObject> list;
    list.reserve(value->size());
    for (const auto& element : *value) {
        if (!element.is_object()) doesNotFit(name, "a list of objects");
        list.push_back(JsonObject(root_, &element));
    }
    return list;
}

std::shared_ptr<const nlohmann::json> readJson(const HttpRequest& request) {
    // Tools that send no type are taken to send JSON; any other type has no JSON reader.
    if (const auto type = request.header("Content-Type"); type && !isJsonMediaType(*type)) {
        throw NotSupportedException("No JSON reader for the request type " + *type);
    }
    if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) {
        throw HttpMessageNotReadableException("Required request body is missing");
    }
    return std::make_shared<const nlohmann::json>(parseJsonText(request.body));
}

JsonObject readJsonObject(const HttpRequest& request) { return JsonObject::of(readJson(request)); }

std::string readTextBody(const HttpRequest& request) { return request.body; }

}  // namespace mervane::common::boundary
