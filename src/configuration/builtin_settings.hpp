#pragma once

#include <map>
#include <string_view>

namespace mervane::configuration {

// The built-in settings files (application.properties and application-<profile>.properties),
// embedded at build time, keyed by file name.
const std::map<std::string_view, std::string_view>& builtinSettings();

}  // namespace mervane::configuration
