#pragma once

// The per-user settings lookups that the rest of the system calls: a user's row by key, the
// extended-validation switch and the automatic certificate selection. A user is passed as the
// holder of its rows.
//
//   auto row = user_configuration::getConfigurationForUser(*user, KAVROProperty::USER_ROLE, logger,
//   messages);

#include <string_view>

#include "common/control/kavro_property.hpp"
#include "configuration/configuration.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::common::control {
class Logger;
}

namespace mervane::configuration {

namespace user_configuration {

// The user's first row with that key, in list order; SEVERE "000045X" and
// MervaneConfigurationException "couldNotFindConfiguration" when there is none.
ConfigurationPtr getConfigurationForUser(ConfigurationHolder& user, std::string_view key,
                                         common::control::Logger& logger,
                                         const common::control::MetadataManager& messages);
ConfigurationPtr getConfigurationForUser(ConfigurationHolder& user, common::control::KAVROProperty key,
                                         common::control::Logger& logger,
                                         const common::control::MetadataManager& messages);
// VALIDATE_CERTS equals "true", ignoring case.
bool hasUserExtendedValidation(ConfigurationHolder& user, common::control::Logger& logger,
                               const common::control::MetadataManager& messages);
// The value is exactly "automatic".
bool isAutomaticSelection(const Configuration& row);
bool isAutomaticSelection(ConfigurationHolder& user, common::control::Logger& logger,
                          const common::control::MetadataManager& messages);

}  // namespace user_configuration

}  // namespace mervane::configuration
