#include "configuration/user_configuration_util.hpp"

#include "common/control/ascii.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::configuration {

using common::control::MervaneConfigurationException;

ConfigurationPtr user_configuration::getConfigurationForUser(
    ConfigurationHolder& user, std::string_view key, common::control::Logger& logger,
    const common::control::MetadataManager& messages) {
    for (const auto& row : user.getConfigurations()) {
        if (row && row->getConfigKey() == key) return row;
    }
    const std::vector<std::string> arguments{std::string(key)};
    logger.logWithTranslation(common::control::Level::SEVERE, "000045X", "couldNotFindConfiguration",
                              arguments, "MervaneConfigurationException");
    throw MervaneConfigurationException(messages.getMessage("couldNotFindConfiguration", {std::string(key)}),
                                        std::string("couldNotFindConfiguration"));
}

ConfigurationPtr user_configuration::getConfigurationForUser(
    ConfigurationHolder& user, common::control::KAVROProperty key, common::control::Logger& logger,
    const common::control::MetadataManager& messages) {
    return getConfigurationForUser(user, common::control::name(key), logger, messages);
}

bool user_configuration::hasUserExtendedValidation(ConfigurationHolder& user, common::control::Logger& logger,
                                                   const common::control::MetadataManager& messages) {
    auto row =
        getConfigurationForUser(user, common::control::KAVROProperty::VALIDATE_CERTS, logger, messages);
    return common::control::ascii::equalsIgnoringCase(row->getConfigValue().value_or(std::string()), "true");
}

bool user_configuration::isAutomaticSelection(const Configuration& row) {
    return row.getConfigValue() && *row.getConfigValue() == "automatic";
}

bool user_configuration::isAutomaticSelection(ConfigurationHolder& user, common::control::Logger& logger,
                                              const common::control::MetadataManager& messages) {
    return isAutomaticSelection(
        *getConfigurationForUser(user, common::control::KAVROProperty::CERT_SELECTION, logger, messages));
}

}  // namespace mervane::configuration
