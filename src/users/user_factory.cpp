/*
 * Creates the default user and later verifies that its stored form still matches the host.
 * Creation draws a random salt and password, derives a container key from them and seals the host
 * name under that key. The check runs the same path backwards: it unseals password and salt with
 * the settings' secret, derives the key again and compares the unsealed host name with the current
 * one. Both directions must therefore feed generateContainerKey the same inputs.
 */
#include "users/user_factory.hpp"

#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/random.hpp"

namespace mervane::users {

namespace secure_random = common::control::secure_random;
using common::control::MetadataManager;
using common::control::Secret;
using common::control::textOf;

UserFactory::UserFactory(const UserSettings& settings, const crypto::UserCryptoEngine& crypto,
                         common::control::Logger& logger, const common::control::MetadataManager& messages)
    : settings_(settings), crypto_(crypto), logger_(logger), messages_(messages) {}

MervaneUserPtr UserFactory::getDefaultUser() const {
    ConfigurationPtr machineRow = settings_.getMachineNameConfiguration();
    const std::optional<Secret> secret = settings_.getSecret();
    // Copied out now because the row's value is overwritten with the sealed form below, while the
    // salt and the sealing both need the plain name.
    const std::string hostName = machineRow->getConfigValue().value_or(std::string());
    const Secret salt(secure_random::generateSecureNumber(36) + hostName);
    const Secret password(secure_random::generateSecureNumber(36));

    auto user = std::make_shared<MervaneUser>();
    user->setUserName(std::string(DEFAULT_USER_NAME));
    user->setRole(UserRole::DEFAULT);
    user->setUserPassword(crypto_.getAESEncryptedUserPassword(textOf(secret), password.text()));
    user->setSalt(crypto_.getAESEncryptedSalt(textOf(secret), salt.text()));
    for (auto& row : settings_.getDefaultUserProperties()) user->getConfigurations().push_back(row);

    // Derived from the plain salt and password, not from the sealed forms stored in the user;
    // checkMachineBinding has to unseal them first to reach the same key.
    const Secret containerKey(
        crypto_.generateContainerKey(salt.text(), password.text(), user->getUserName(), DEFAULT_USER_NAME));
    machineRow->setConfigValue(crypto_.encryptMachineName(containerKey.text(), hostName));
    user->getConfigurations().push_back(machineRow);
    return user;
}

void UserFactory::checkMachineBinding(User& defaultUser) const {
    const std::optional<Secret> secret = settings_.getSecret();
    // The lambda confines the unsealed password and salt to the derivation; the container key
    // alone outlives it.
    const Secret containerKey = [&] {
        const Secret password(
            crypto_.getAESDecryptedUserPassword(textOf(secret), defaultUser.getUserPassword().value_or("")));
        const Secret salt(crypto_.getAESDecryptedSalt(textOf(secret), defaultUser.getSalt().value_or("")));
        return Secret(crypto_.generateContainerKey(salt.text(), password.text(), defaultUser.getUserName(),
                                                   DEFAULT_USER_NAME));
    }();

    ConfigurationPtr row;
    // The first row with the key decides; null entries are skipped.
    for (const auto& r : defaultUser.getConfigurations()) {
        if (r && r->getConfigKey() == UserSettings::MACHINE_NAME) {
            row = r;
            break;
        }
    }
    const auto& messages = messages_;
    if (!row) {
        const std::string key = "systemIntegrityCheckFailedNoMachineNameConfig";
        logger_.log(common::control::Level::SEVERE, "000003X", messages.getEnglishMessage(key),
                    "UserFactory");
        throw MachineBindingException(messages.getMessage(key), key);
    }
    const std::string bound =
        crypto_.decryptMachineName(containerKey.text(), row->getConfigValue().value_or(""));
    // Compared with the host name as the settings report it now, so renaming the machine makes
    // this check fail just as moving the store to another one does.
    if (bound != settings_.getMachineName()) {
        const std::string key = "systemIntegrityCheckFailedWrongMachineName";
        logger_.log(common::control::Level::SEVERE, "000086X", messages.getEnglishMessage(key),
                    "UserFactory");
        throw MachineBindingException(messages.getMessage(key), key);
    }
}

}  // namespace mervane::users
