#include "configuration/properties_file.hpp"

#include "common/control/properties_parser.hpp"

namespace mervane::configuration {

Properties parseProperties(std::string_view text) {
    Properties properties;
    for (auto& [key, value] : common::control::properties::parseUtf8(text)) {
        properties.insert_or_assign(std::move(key), std::move(value));
    }
    return properties;
}

}  // namespace mervane::configuration
