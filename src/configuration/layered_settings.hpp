#pragma once

// The settings layer under the configurator: the sources in priority order, the name forms of
// environment variables, "${name}" expansion and the "secret." indirection.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/frame_log.hpp"
#include "configuration/properties_file.hpp"
#include "configuration/secrets_config_interceptor.hpp"

namespace mervane::configuration {

// Key of the system property that names the active configuration profile.
inline constexpr std::string_view PROFILE_PROPERTY = "mervane.profile";
inline constexpr std::string_view DEFAULT_PROFILE = "rd";
inline constexpr std::string_view SECRET_PREFIX = "secret.";
// Deployment settings that decipher "secret." values: Base64 of the 32-byte AES key and of the
// 16-byte initialisation vector. Read from system properties, the environment and .env only,
// never from a settings file.
inline constexpr std::string_view SECRETS_KEY_SETTING = "mervane.secrets.key";
inline constexpr std::string_view SECRETS_IV_SETTING = "mervane.secrets.iv";

// The profile the lookups use: the profile property, or "rd" when it is unset or empty.
std::string activeProfile();
// "application-" + profile + ".properties"
std::string profileFileName(std::string_view profile);

// Where the layers come from; fromProcess() gives the running process's sources.
struct SettingsSources {
    // System properties (layer 1).
    std::function<std::optional<std::string>(std::string_view)> systemProperty;
    // Environment variables (layer 2), asked by exact name.
    std::function<std::optional<std::string>(std::string_view)> environment;
    // Working directory of layers 3 and 4.
    std::filesystem::path workingDirectory;
    // Built-in files: name -> text (layers 5 and 6).
    std::function<std::optional<std::string_view>(std::string_view)> builtinFile;
    std::string profile;
    // Where the lookups' own records go (a missing key, a deciphered value).
    FrameLog frameLog;

    static SettingsSources fromProcess(FrameLog frameLog = {});
};

class LayeredSettings {
public:
    // Reads the files of layers 3 to 6 once. Throws std::invalid_argument "Could not find
    // property file: <name>" when the built-in base or profile file is missing.
    explicit LayeredSettings(SettingsSources sources);

    // The value of K with the "secret." indirection and "${name}" expansion; an empty value
    // counts as none. Throws the KAVRO error "Could not decrypt secret K: ..." when a "secret."
    // value cannot be deciphered.
    std::optional<std::string> get(std::string_view key) const;

    // The first layer's raw value of the key, without indirection or expansion.
    std::optional<std::string> rawValue(std::string_view key) const;

    // The raw value from system properties, the environment or .env only (the deployment
    // layers), never from a settings file; for settings a settings file must not be able to set.
    std::optional<std::string> deploymentValue(std::string_view key) const {
        return fromDeploymentLayers(key);
    }

    // The three names an environment variable may have for a key, in lookup order.
    static std::vector<std::string> environmentNames(std::string_view key);

    const std::string& profile() const { return sources_.profile; }
    const FrameLog& frameLog() const { return sources_.frameLog; }

private:
    std::optional<std::string> resolve(std::string_view key, std::vector<std::string>& expanding) const;
    std::string expand(const std::string& value, std::vector<std::string>& expanding) const;
    // Layers 1 to 3 (system property, environment, .env), as the deciphering settings are read.
    std::optional<std::string> fromDeploymentLayers(std::string_view key) const;

    SettingsSources sources_;
    Properties dotEnv_;
    Properties configProfile_;
    Properties configBase_;
    Properties builtinProfile_;
    Properties builtinBase_;
    std::optional<SecretsConfigInterceptor> secrets_;
};

}  // namespace mervane::configuration
