#pragma once

// What the settings services need of the login session: whose rows are shown and changed (the
// current user, else the default user), the default user's rows, and the identity-provider
// tokens. The users feature's session implements it; this feature does not see users.

#include <memory>
#include <optional>
#include <string>

#include "configuration/configuration.hpp"

namespace mervane::configuration {

class SettingsSession {
public:
    virtual ~SettingsSession() = default;

    // The current user's rows, loaded anew (the logged-in user, else the default user).
    virtual std::shared_ptr<ConfigurationHolder> currentUserSettings() = 0;
    // The default user's rows; null before the default user exists.
    virtual std::shared_ptr<ConfigurationHolder> defaultUserSettings() = 0;
    // Each under the session's lock.
    virtual void setToken(std::optional<std::string> token) = 0;
    virtual void setRefreshTokenString(std::optional<std::string> token) = 0;
};

}  // namespace mervane::configuration
