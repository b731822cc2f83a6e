#include "users/user_registration_engine.hpp"

#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/random.hpp"

namespace mervane::users {

using common::control::MetadataManager;
using common::control::Secret;
using common::control::textOf;

UserRegistrationEngine::UserRegistrationEngine(
    db::TransactionManager& transactions, const UserValidator& validator, Session& session,
    const UserSettings& settings, UserRepository& users, const crypto::UserCryptoEngine& crypto,
    common::control::Logger& logger, const MetadataManager& messages, std::function<void()> scheduleBackup)
    : transactions_(transactions),
      validator_(validator),
      session_(session),
      settings_(settings),
      users_(users),
      crypto_(crypto),
      logger_(logger),
      messages_(messages),
      scheduleBackup_(std::move(scheduleBackup)) {}

std::vector<ConfigurationPtr> UserRegistrationEngine::getUserConfigurations() const {
    std::vector<ConfigurationPtr> rows;
    for (const auto& row : settings_.getRegisteredUserProperties())
        rows.push_back(settings_.copy(row, messages_, &logger_));
    return rows;
}

MervaneUserPtr UserRegistrationEngine::registerUser(const MervaneUserPtr& user) {
    const auto& messages = messages_;
    MervaneUserPtr stored = transactions_.run(db::Propagation::RequiresNew, [&] {
        validator_.validateUser(user);
        if (session_.userExists(user->getUserName().value_or(std::string()))) {
            user->setUserName(std::string("UserNameNotUnique"));
            UserValidationException refusal(messages.getMessage("userAlreadyExists"), "userAlreadyExists",
                                            user);
            logger_.logWithTranslation(common::control::Level::WARNING, "000005X", "userAlreadyExists", {},
                                       "UserValidationException");
            throw refusal;
        }
        const std::optional<Secret> secret = settings_.getSecret();
        const std::string machineName =
            settings_.getMachineNameConfiguration()->getConfigValue().value_or("");
        const std::string sealedSalt = crypto_.getAESEncryptedSalt(
            textOf(secret), Secret(common::control::secure_random::generateSecureNumber(36)).text());
        user->setSalt(sealedSalt);
        const Secret password(user->getUserPassword().value_or(std::string()));
        user->setUserPassword(
            crypto_.encryptMachineNameUsingPasswordHash(textOf(secret), machineName, user->getUserName(),
                                                        DEFAULT_USER_NAME, password.text(), sealedSalt));
        user->setConfigurations(getUserConfigurations());
        return std::dynamic_pointer_cast<MervaneUser>(users_.create(user));
    });
    logger_.logWithTranslation(common::control::Level::INFO, "000036", "userWasRegistered",
                               {stored->getUserName().value_or("")}, "UserRegistrationEngine");
    if (scheduleBackup_) scheduleBackup_();
    return stored;
}

}  // namespace mervane::users
