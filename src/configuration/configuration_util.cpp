#include "configuration/configuration_util.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "common/control/ascii.hpp"
#include "configuration/builtin_settings.hpp"
#include "configuration/layered_settings.hpp"
#include "configuration/properties_file.hpp"
#include "configuration/system_properties.hpp"

namespace mervane::configuration {

namespace {

Properties builtinFile(const std::string& name) {
    const auto& files = builtinSettings();
    auto it = files.find(name);
    if (it == files.end()) throw std::invalid_argument("Could not find property file: " + name);
    return parseProperties(it->second);
}

std::string environmentName(std::string_view key) {
    std::string name(key);
    std::replace(name.begin(), name.end(), '.', '_');
    return common::control::ascii::upperCase(name);
}

}  // namespace

std::optional<std::string> early_settings::readProperty(std::string_view key) {
    if (auto value = SystemProperties::get(key)) return value;
    if (const char* value = std::getenv(environmentName(key).c_str())) return std::string(value);
    const Properties profile = builtinFile(profileFileName(activeProfile()));
    if (auto it = profile.find(key); it != profile.end() && !it->second.empty()) return it->second;
    const Properties base = builtinFile("application.properties");
    if (auto it = base.find(key); it != base.end()) return it->second;
    return std::nullopt;
}

}  // namespace mervane::configuration
