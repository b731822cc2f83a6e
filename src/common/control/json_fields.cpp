#include "common/control/json_fields.hpp"

#include <algorithm>
#include <cctype>

namespace mervane::common::control::member_kinds {

using nlohmann::json;
using nlohmann::ordered_json;

std::string_view read(const json& member, std::optional<std::string>& value) {
    if (!member.is_string()) return "is not a text";
    value = member.get<std::string>();
    return {};
}

std::string_view read(const json& member, std::vector<std::string>& value) {
    if (!member.is_array()) return "is not a list of texts";
    std::vector<std::string> list;
    list.reserve(member.size());
    for (const auto& element : member) {
        if (!element.is_string()) return "holds an element that is not a text";
        list.push_back(element.get<std::string>());
    }
    value = std::move(list);
    return {};
}

std::string_view read(const json& member, std::optional<std::vector<std::string>>& value) {
    std::vector<std::string> list;
    const auto misfit = read(member, list);
    if (misfit.empty()) value = std::move(list);
    return misfit;
}

std::string_view read(const json& member, bool& value) {
    if (!member.is_boolean()) return "is not a truth value";
    value = member.get<bool>();
    return {};
}

std::string_view read(const json& member, std::optional<bool>& value) {
    bool flag = false;
    const auto misfit = read(member, flag);
    if (misfit.empty()) value = flag;
    return misfit;
}

std::string_view read(const json& member, std::int32_t& value) {
    if (!member.is_number_integer()) return "is not a whole number";
    const auto number = member.get<std::int64_t>();
    if (number < INT32_MIN || number > INT32_MAX) return "is out of range";
    value = static_cast<std::int32_t>(number);
    return {};
}

std::optional<ordered_json> written(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return ordered_json(*value);
}

std::optional<ordered_json> written(const std::optional<std::vector<std::string>>& value) {
    if (!value) return std::nullopt;
    return ordered_json(*value);
}

std::optional<ordered_json> written(const std::vector<std::string>& value) { return ordered_json(value); }

std::optional<ordered_json> written(bool value) { return ordered_json(value); }

std::optional<ordered_json> written(const std::optional<bool>& value) {
    if (!value) return std::nullopt;
    return ordered_json(*value);
}

std::optional<ordered_json> written(std::int32_t value) { return ordered_json(value); }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace mervane::common::control::member_kinds
