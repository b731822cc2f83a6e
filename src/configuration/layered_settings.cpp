#include "configuration/layered_settings.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/control/ascii.hpp"
#include "configuration/builtin_settings.hpp"
#include "configuration/system_properties.hpp"

namespace mervane::configuration {

namespace {

constexpr std::size_t MAX_EXPANSION_DEPTH = 32;

Properties readOptionalFile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parseProperties(text.str());
}

Properties readBuiltin(const SettingsSources& sources, const std::string& name) {
    const auto text = sources.builtinFile ? sources.builtinFile(name) : std::nullopt;
    if (!text) throw std::invalid_argument("Could not find property file: " + name);
    return parseProperties(*text);
}

std::optional<std::string> find(const Properties& properties, std::string_view key) {
    auto it = properties.find(key);
    if (it == properties.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::string activeProfile() {
    const auto profile = SystemProperties::get(PROFILE_PROPERTY);
    return profile && !profile->empty() ? *profile : std::string(DEFAULT_PROFILE);
}

std::string profileFileName(std::string_view profile) {
    return "application-" + std::string(profile) + ".properties";
}

SettingsSources SettingsSources::fromProcess(FrameLog frameLog) {
    SettingsSources sources;
    sources.frameLog = std::move(frameLog);
    sources.systemProperty = [](std::string_view key) { return SystemProperties::get(key); };
    sources.environment = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    std::error_code error;
    sources.workingDirectory = std::filesystem::current_path(error);
    sources.builtinFile = [](std::string_view name) -> std::optional<std::string_view> {
        const auto& files = builtinSettings();
        auto it = files.find(name);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
    sources.profile = activeProfile();
    return sources;
}

LayeredSettings::LayeredSettings(SettingsSources sources) : sources_(std::move(sources)) {
    if (sources_.profile.empty()) sources_.profile = std::string(DEFAULT_PROFILE);
    const std::string profileFile = profileFileName(sources_.profile);
    builtinBase_ = readBuiltin(sources_, "application.properties");
    builtinProfile_ = readBuiltin(sources_, profileFile);
    if (!sources_.workingDirectory.empty()) {
        dotEnv_ = readOptionalFile(sources_.workingDirectory / ".env");
        configProfile_ = readOptionalFile(sources_.workingDirectory / "config" / profileFile);
        configBase_ = readOptionalFile(sources_.workingDirectory / "config" / "application.properties");
    }
    secrets_ = SecretsConfigInterceptor::fromSettings(fromDeploymentLayers(SECRETS_KEY_SETTING),
                                                      fromDeploymentLayers(SECRETS_IV_SETTING));
}

std::vector<std::string> LayeredSettings::environmentNames(std::string_view key) {
    std::string replaced(key);
    std::replace_if(
        replaced.begin(), replaced.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
    std::string upper = common::control::ascii::upperCase(replaced);
    std::vector<std::string> names{std::string(key)};
    for (auto* name : {&replaced, &upper}) {
        if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
    }
    return names;
}

std::optional<std::string> LayeredSettings::fromDeploymentLayers(std::string_view key) const {
    if (sources_.systemProperty) {
        if (auto value = sources_.systemProperty(key)) return value;
    }
    const auto names = environmentNames(key);
    if (sources_.environment) {
        for (const auto& name : names) {
            if (auto value = sources_.environment(name)) return value;
        }
    }
    for (const auto& name : names) {
        if (auto value = find(dotEnv_, name)) return value;
    }
    return std::nullopt;
}

std::optional<std::string> LayeredSettings::rawValue(std::string_view key) const {
    if (auto value = fromDeploymentLayers(key)) return value;
    for (const Properties* layer : {&configProfile_, &configBase_, &builtinProfile_, &builtinBase_}) {
        if (auto value = find(*layer, key)) return value;
    }
    return std::nullopt;
}

std::optional<std::string> LayeredSettings::get(std::string_view key) const {
    std::vector<std::string> expanding;
    return resolve(key, expanding);
}

std::optional<std::string> LayeredSettings::resolve(std::string_view key,
                                                    std::vector<std::string>& expanding) const {
    const std::string secretKey = std::string(SECRET_PREFIX) + std::string(key);
    if (auto secret = rawValue(secretKey); secret && !secret->empty()) {
        sources_.frameLog.write(common::control::Level::FINE, "SecretsConfigInterceptor",
                                "Decrypting " + secretKey);
        return secrets_->decryptValue(secretKey, *secret);
    }
    auto value = rawValue(key);
    if (!value || value->empty()) return std::nullopt;
    if (value->find("${") == std::string::npos) return value;
    expanding.emplace_back(key);
    std::string expanded = expand(*value, expanding);
    expanding.pop_back();
    if (expanded.empty()) return std::nullopt;
    return expanded;
}

std::string LayeredSettings::expand(const std::string& value, std::vector<std::string>& expanding) const {
    std::string out;
    std::size_t pos = 0;
    while (pos < value.size()) {
        const std::size_t open = value.find("${", pos);
        if (open == std::string::npos) {
            out.append(value, pos, std::string::npos);
            break;
        }
        const std::size_t close = value.find('}', open + 2);
        if (close == std::string::npos) {
            out.append(value, pos, std::string::npos);
            break;
        }
        out.append(value, pos, open - pos);
        const std::string name = value.substr(open + 2, close - open - 2);
        const bool cyclic = std::find(expanding.begin(), expanding.end(), name) != expanding.end();
        if (cyclic || expanding.size() >= MAX_EXPANSION_DEPTH || name.empty()) {
            // A reference to itself (directly or through others) stays as written.
            out.append(value, open, close - open + 1);
        } else if (auto referenced = resolve(name, expanding)) {
            out += *referenced;
        }
        pos = close + 1;
    }
    return out;
}

}  // namespace mervane::configuration
