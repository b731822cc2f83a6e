#pragma once

// What a login does with an unknown user name and with a wrong password: in the normal mode
// the failed-login limit (count, and delete the account at the limit); in the coupled mode
// ("dravik.enabled") the diagnostic product vouches for the user, so an unknown name gets an
// account and a wrong password replaces the account with a fresh one.

#include <optional>
#include <string>

#include "users/delete_user_accounts_engine.hpp"
#include "users/login_state.hpp"
#include "users/session.hpp"
#include "users/user_registration_engine.hpp"
#include "users/user_settings.hpp"

namespace mervane::common::control {
class MetadataManager;
}

namespace mervane::users {

// Marks of one login attempt; a fresh one per login, so nothing leaks into the next.
struct LoginAttempt {
    bool userStoreCreated = false;
    bool userRecreated = false;
    // The failed-login limit deleted the account.
    bool accountDeleted = false;
    MervaneUserPtr recreatedUser;
};

class DefaultLoginStrategy {
public:
    DefaultLoginStrategy(UserRegistrationEngine& registration, common::control::Logger& logger,
                         bool dravikEnabled)
        : registration_(registration), logger_(logger), dravikEnabled_(dravikEnabled) {}

    // Coupled mode: the newly registered user; otherwise nothing (INFO "000040").
    std::optional<UserPtr> handleUserNotFound(const UserLoginRequest& request, LoginAttempt& attempt);

private:
    UserRegistrationEngine& registration_;
    common::control::Logger& logger_;
    bool dravikEnabled_;
};

class DefaultLoginAttemptsStrategy {
public:
    DefaultLoginAttemptsStrategy(Session& session, UserRepository& users, DeleteUserAccountsEngine& accounts,
                                 UserRegistrationEngine& registration, const UserSettings& settings,
                                 common::control::Logger& logger,
                                 const common::control::MetadataManager& messages, bool dravikEnabled)
        : session_(session),
          users_(users),
          accounts_(accounts),
          registration_(registration),
          settings_(settings),
          logger_(logger),
          messages_(messages),
          dravikEnabled_(dravikEnabled) {}

    // Counts the failure, or acts on it; UserException when the limit deleted the account.
    void handleInvalidLoginAttempt(const MervaneUserPtr& user, const std::string& password,
                                   LoginAttempt& attempt);
    static MervaneUserPtr createDravikUser(const MervaneUser& old, const std::string& password);
    void setRecreatedUserIntoSession(const LoginAttempt& attempt, const std::string& password);

private:
    Session& session_;
    UserRepository& users_;
    DeleteUserAccountsEngine& accounts_;
    UserRegistrationEngine& registration_;
    const UserSettings& settings_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    bool dravikEnabled_;
};

}  // namespace mervane::users
