#pragma once

// Member reading and writing of the value objects: absent values are written as null, and a
// missing or null member reads as absent, so absent and empty stay apart.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace mervane::certificates::entity::json_io {

template <class T>
nlohmann::json put(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

template <class T>
std::optional<T> get(const nlohmann::json& json, const char* name) {
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, "a JSON object is expected", &json);
    auto it = json.find(name);
    if (it == json.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

inline std::optional<std::string> text(const nlohmann::json& json, const char* name) {
    return get<std::string>(json, name);
}

}  // namespace mervane::certificates::entity::json_io
