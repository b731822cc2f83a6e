#pragma once

// The settings rows that users are given (default user, registered users, the MACHINE_NAME
// row) and their top-ups, built from the configured values; the runtime secret and the
// machine name, read for the users feature.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "configuration/mervane_configurator.hpp"
#include "users/user.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::common::control {
class MetadataManager;
}

namespace mervane::users {

class UserSettings {
public:
    static constexpr const char* MACHINE_NAME = "MACHINE_NAME";

    // `hostName` gives the workstation's current host name.
    UserSettings(const configuration::AbstractConfigurator& configurator,
                 std::function<std::string()> hostName);

    static const std::vector<std::string>& defaultUserKeys();
    static const std::vector<std::string>& registeredUserKeys();

    std::vector<ConfigurationPtr> getDefaultUserProperties() const;
    std::vector<ConfigurationPtr> getRegisteredUserProperties() const;
    // A new row MACHINE_NAME with the current host name as value.
    ConfigurationPtr getMachineNameConfiguration() const;
    std::string getMachineName() const { return hostName_(); }
    // A new row with the same key, value and description; MervaneConfigurationException for none.
    ConfigurationPtr copy(const ConfigurationPtr& row, const common::control::MetadataManager& messages,
                          common::control::Logger* logger = nullptr) const;
    // Append the rows of the key set that the list lacks; existing rows stay as they are.
    void updateDefaultUserConfigurations(std::vector<ConfigurationPtr>& rows) const;
    void updateRegisteredUserConfigurations(User& user) const;

    std::optional<common::control::Secret> getSecret() const { return configurator_.getSecret(); }
    std::string readProperty(std::string_view key) const { return configurator_.readProperty(key); }
    // "true" ignoring case; absent or empty is false.
    bool readFlag(std::string_view key) const;

private:
    std::vector<ConfigurationPtr> rowsFor(const std::vector<std::string>& keys) const;
    static void topUp(std::vector<ConfigurationPtr>& rows, const std::vector<ConfigurationPtr>& fresh);

    const configuration::AbstractConfigurator& configurator_;
    std::function<std::string()> hostName_;
};

}  // namespace mervane::users
