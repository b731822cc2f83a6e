#pragma once

// Two settings have no built-in value: the key-store password of the HTTPS server and the key of
// the runtime secret file. An installation that does not deploy them (as -D argument,
// environment variable or settings file) gets a random value of its own, made once and kept
// owner-only in the user's configuration folder, and every later start uses that value again. A
// deployed setting always wins and leaves the folder alone.
//
//   for (auto& [key, value] : provideUndeployedSecrets(read, userConfigurationFolder(env), logger))
//       SystemProperties::set(key, value);

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/recovery_database.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::system {

struct UndeployedSecret {
    std::string_view key;
    // The file in the user's configuration folder that keeps the value.
    std::string_view fileName;
};

inline constexpr UndeployedSecret UNDEPLOYED_SECRETS[] = {
    {"server.ssl.key-store-password", "keystore-password"},
    {"runtime.secret.file.key", "runtime-secret-file-key"},
};

// "$XDG_CONFIG_HOME/mervane" when that variable is set, else "<home>/.config/mervane".
std::filesystem::path userConfigurationFolder(
    const std::function<std::optional<std::string>(std::string_view name)>& environment,
    const std::filesystem::path& home);

// For each setting of UNDEPLOYED_SECRETS that `read` leaves empty: the value kept in its file
// in `folder`, made there first (32 random letters and digits) when the file is missing or
// empty. The settings and values to use; logs where each value is kept. File errors give
// ConfigurationCheckException.
std::vector<std::pair<std::string, std::string>> provideUndeployedSecrets(const SettingReader& read,
                                                                          const std::filesystem::path& folder,
                                                                          common::control::Logger& logger);

}  // namespace mervane::system
