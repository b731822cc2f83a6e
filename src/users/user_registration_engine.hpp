#pragma once

// Registration of a local account: validation, the existence test, a fresh salt, the password
// proof that binds the account to this machine, the registered-user settings, storing (in a
// transaction of its own) and the backup mark.

#include <functional>

#include "crypto/user_crypto_engine.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"
#include "users/user_repository.hpp"
#include "users/user_settings.hpp"
#include "users/user_validator.hpp"

namespace mervane::common::control {
class MetadataManager;
}

namespace mervane::users {

class UserRegistrationEngine {
public:
    // `scheduleBackup` marks the database for the next backup (may be empty).
    UserRegistrationEngine(db::TransactionManager& transactions, const UserValidator& validator,
                           Session& session, const UserSettings& settings, UserRepository& users,
                           const crypto::UserCryptoEngine& crypto, common::control::Logger& logger,
                           const common::control::MetadataManager& messages,
                           std::function<void()> scheduleBackup = {});

    // The stored record; UserValidationException for a refusal. Commits before it returns.
    MervaneUserPtr registerUser(const MervaneUserPtr& user);
    std::vector<ConfigurationPtr> getUserConfigurations() const;

private:
    db::TransactionManager& transactions_;
    const UserValidator& validator_;
    Session& session_;
    const UserSettings& settings_;
    UserRepository& users_;
    const crypto::UserCryptoEngine& crypto_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    std::function<void()> scheduleBackup_;
};

}  // namespace mervane::users
