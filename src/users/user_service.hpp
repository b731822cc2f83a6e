#pragma once

// The local login with its failed-login limit, and registration, both under the process-wide
// user lock.

#include <functional>
#include <optional>

#include "users/authentificator.hpp"
#include "users/login_strategies.hpp"
#include "users/user_lock.hpp"

namespace mervane::users {

// The outcome of one local login, for the login response.
struct LoginResult {
    LoginState state;
    bool accountDeleted = false;
    bool userStoreCreated = false;
    bool userRecreated = false;
};

// What the login hands on to the parts around it; each may stay empty.
struct LoginHooks {
    // Deletes the user's expired certificates when the user's settings allow it.
    std::function<void(const UserPtr&)> cleanUpCertificates;
    // Still under the user lock: arms the idle timer and tells the browser (successful logins).
    std::function<void(const LoginResult&)> announce;
    // After the lock is released: the differential update after login, when asked for.
    std::function<void(const LoginResult&)> afterRelease;
};

class UserService {
public:
    UserService(Session& session, UserRepository& users, const Authentificator& authentificator,
                DefaultLoginStrategy& loginStrategy, DefaultLoginAttemptsStrategy& attemptsStrategy,
                UserRegistrationEngine& registration, const UserSettings& settings,
                common::control::Logger& logger, const common::control::MetadataManager& messages,
                UserLock& lock, LoginHooks hooks = {});

    LoginResult login(const UserLoginRequest& request);
    MervaneUserPtr registerUser(const MervaneUserPtr& user);

    void obtainLock() { lock_.obtainLock(); }
    void releaseLock() noexcept;

    void handleExistingLogin(const UserLoginRequest& request);
    LoginState authenticateUser(const UserLoginRequest& request, LoginAttempt& attempt);
    std::optional<UserPtr> findUser(const UserLoginRequest& request, LoginAttempt& attempt);
    std::optional<UserPtr> findUser(const std::string& userName);

private:
    Session& session_;
    UserRepository& users_;
    const Authentificator& authentificator_;
    DefaultLoginStrategy& loginStrategy_;
    DefaultLoginAttemptsStrategy& attemptsStrategy_;
    UserRegistrationEngine& registration_;
    const UserSettings& settings_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    UserLock& lock_;
    LoginHooks hooks_;
};

// Start-up of the default user: created on the first start; on every later start its machine
// binding is checked (MachineBindingException), its settings are topped up and stored. Then
// it becomes the session's default user.
UserPtr startDefaultUser(Session& session, const UserFactory& factory, UserRepository& users,
                         const UserSettings& settings);

}  // namespace mervane::users
