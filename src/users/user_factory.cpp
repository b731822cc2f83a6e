#include "users/user_factory.hpp"

#include "common/control/metadata_manager.hpp"
#include "common/control/random.hpp"
#include "logs/logger.hpp"
#include "users/secret_text.hpp"

namespace mervane::users {

using common::control::GenerateSecureRandom;
using common::control::MetadataManager;

UserFactory::UserFactory(const UserSettings& settings, const crypto::UserCryptoEngine& crypto,
                         logs::Logger& logger, const common::control::MetadataManager& messages)
    : settings_(settings), crypto_(crypto), logger_(logger), messages_(messages) {}

MervaneUserPtr UserFactory::getDefaultUser() const {
    ConfigurationPtr machineRow = settings_.getMachineNameConfiguration();
    const std::optional<std::string> secret = settings_.getSecret();
    const std::string hostName = machineRow->getConfigValue().value_or(std::string());
    std::string salt = GenerateSecureRandom::generateSecureNumber(36) + hostName;
    std::string password = GenerateSecureRandom::generateSecureNumber(36);

    auto user = std::make_shared<MervaneUser>();
    user->setUserName(std::string(DEFAULT_USER_NAME));
    user->setRole(UserRole::DEFAULT);
    user->setUserPassword(crypto_.getAESEncryptedUserPassword(secret, password));
    user->setSalt(crypto_.getAESEncryptedSalt(secret, salt));
    for (auto& row : settings_.getDefaultUserProperties()) user->getConfigurations().push_back(row);

    std::string containerKey =
        crypto_.generateContainerKey(salt, password, user->getUserName(), DEFAULT_USER_NAME);
    machineRow->setConfigValue(crypto_.encryptMachineName(containerKey, hostName));
    user->getConfigurations().push_back(machineRow);
    wipeText(password);
    wipeText(salt);
    wipeText(containerKey);
    return user;
}

void UserFactory::checkMachineBinding(User& defaultUser) const {
    const std::optional<std::string> secret = settings_.getSecret();
    std::string password =
        crypto_.getAESDecryptedUserPassword(secret, defaultUser.getUserPassword().value_or(""));
    std::string salt = crypto_.getAESDecryptedSalt(secret, defaultUser.getSalt().value_or(""));
    std::string containerKey =
        crypto_.generateContainerKey(salt, password, defaultUser.getUserName(), DEFAULT_USER_NAME);
    wipeText(password);
    wipeText(salt);

    ConfigurationPtr row;
    for (const auto& r : defaultUser.getConfigurations()) {
        if (r && r->getConfigKey() == UserSettings::MACHINE_NAME) {
            row = r;
            break;
        }
    }
    const auto& messages = messages_;
    if (!row) {
        wipeText(containerKey);
        const std::string key = "systemIntegrityCheckFailedNoMachineNameConfig";
        logger_.log(logs::Level::SEVERE, "000003X", messages.getEnglishMessage(key), "UserFactory");
        throw MachineBindingException(messages.getMessage(key), key);
    }
    std::string bound;
    try {
        bound = crypto_.decryptMachineName(containerKey, row->getConfigValue().value_or(""));
    } catch (...) {
        wipeText(containerKey);
        throw;
    }
    wipeText(containerKey);
    if (bound != settings_.getMachineName()) {
        const std::string key = "systemIntegrityCheckFailedWrongMachineName";
        logger_.log(logs::Level::SEVERE, "000086X", messages.getEnglishMessage(key), "UserFactory");
        throw MachineBindingException(messages.getMessage(key), key);
    }
}

}  // namespace mervane::users
