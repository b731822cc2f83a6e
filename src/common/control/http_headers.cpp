#include "common/control/http_headers.hpp"

#include "common/control/ascii.hpp"

namespace mervane::common::control {

void HttpHeaders::add(std::string name, std::string value) {
    for (auto& [existing, values] : entries_) {
        if (ascii::equalsIgnoringCase(existing, name)) {
            values.push_back(std::move(value));
            return;
        }
    }
    entries_.emplace_back(std::move(name), std::vector<std::string>{std::move(value)});
}

const std::vector<std::string>* HttpHeaders::get(std::string_view name) const {
    for (const auto& [existing, values] : entries_) {
        if (ascii::equalsIgnoringCase(existing, name)) return &values;
    }
    return nullptr;
}

bool HttpHeaders::contains(std::string_view name) const { return get(name) != nullptr; }

std::optional<std::string> HttpHeaders::getFirst(std::string_view name) const {
    const auto* values = get(name);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
}

}  // namespace mervane::common::control
