#pragma once

// The process-wide system properties: every "-Dkey=value" of the command line lands here, and
// both settings lookups ask here first. Safe to use from any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mervane::configuration {

class SystemProperties {
public:
    static void set(std::string_view key, std::string_view value);
    static std::optional<std::string> get(std::string_view key);
    static void remove(std::string_view key);
    static std::map<std::string, std::string, std::less<>> snapshot();
    // Removes every property (tests).
    static void clear();
};

}  // namespace mervane::configuration
