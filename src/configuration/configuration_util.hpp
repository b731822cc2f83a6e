#pragma once

// The static settings lookup of the early start, before the configurator exists: system
// property, environment variable (dots as "_", upper-cased), the built-in profile file, the
// built-in base file. No "${name}" expansion and no deciphering; files are read anew per call.

#include <optional>
#include <string>
#include <string_view>

namespace mervane::configuration {

namespace early_settings {

// Throws std::invalid_argument "Could not find property file: <name>" when the active
// profile (or the base) has no built-in file.
std::optional<std::string> readProperty(std::string_view key);

}  // namespace early_settings

}  // namespace mervane::configuration
