#pragma once

// The per-user settings lookups that the rest of the system calls: a user's row by key, the
// extended-validation switch and the automatic certificate selection.
//
//   auto row = UserConfigurationUtil::getConfigurationForUser(*user, KAVROProperty::USER_ROLE, logger, messages);

#include <string_view>

#include "common/control/kavro_property.hpp"
#include "users/configuration.hpp"
#include "users/user.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::logs {
class Logger;
}

namespace mervane::configuration {

class UserConfigurationUtil {
public:
    UserConfigurationUtil() = delete;

    // The user's first row with that key, in list order; SEVERE "000045X" and
    // MervaneConfigurationException "couldNotFindConfiguration" when there is none.
    static users::ConfigurationPtr getConfigurationForUser(users::User& user, std::string_view key,
                                                           logs::Logger& logger,
                                                           const common::control::MetadataManager& messages);
    static users::ConfigurationPtr getConfigurationForUser(users::User& user, common::control::KAVROProperty key,
                                                           logs::Logger& logger,
                                                           const common::control::MetadataManager& messages);
    // VALIDATE_CERTS equals "true", ignoring case.
    static bool hasUserExtendedValidation(users::User& user, logs::Logger& logger,
                                          const common::control::MetadataManager& messages);
    // The value is exactly "automatic".
    static bool isAutomaticSelection(const users::Configuration& row);
    static bool isAutomaticSelection(users::User& user, logs::Logger& logger,
                                     const common::control::MetadataManager& messages);
};

}  // namespace mervane::configuration
