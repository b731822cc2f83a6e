#pragma once

// The user operations: the local login with its failed-login limit, registration and the
// registration after a single-sign-on login, logout, the idle logout, the current user's
// details and the accounts. Everything that changes who is logged in runs under the
// process-wide user lock; the account operations do not take it.

#include <functional>
#include <optional>
#include <vector>

#include "users/authentificator.hpp"
#include "users/login_strategies.hpp"
#include "users/user_idle_timer.hpp"
#include "users/user_lock.hpp"
#include "users/user_pushes.hpp"

namespace mervane::users {

// The outcome of one local login (or registration after single sign-on), with its response.
struct LoginResult {
    LoginState state;
    bool accountDeleted = false;
    bool userStoreCreated = false;
    bool userRecreated = false;
    // The login response the REST answer and the push carry.
    LoginResponse response;
};

// What the login hands on to the parts around it; each may stay empty.
struct LoginHooks {
    // Deletes the user's expired certificates when the user's settings allow it.
    std::function<void(const UserPtr&)> cleanUpCertificates;
    // Under the user lock: the response of the outcome. Empty: the plain response
    // (UserService::plainLoginResponse).
    std::function<LoginResponse(const LoginResult&)> createLoginResponse;
    // Still under the user lock: arms the idle timer and tells the browser (may add to the
    // response).
    std::function<void(LoginResult&)> announce;
    // After the lock is released: the differential update after login, when asked for.
    std::function<void(const LoginResult&)> afterRelease;
};

// What the service needs beside its own feature; each may stay empty or null.
struct UserServicePeers {
    LoginHooks hooks;
    UserPushes pushes;
    // Marks the database for the next scheduled backup.
    std::function<void()> scheduleBackup;
    // The idle logout, for its deadline and for disarming it after the idle logout.
    UserIdleTimer* idleTimer = nullptr;
};

class UserService {
public:
    UserService(Session& session, UserRepository& users, const Authentificator& authentificator,
                DefaultLoginStrategy& loginStrategy, DefaultLoginAttemptsStrategy& attemptsStrategy,
                UserRegistrationEngine& registration, const UserSettings& settings,
                common::control::Logger& logger, const common::control::MetadataManager& messages,
                UserLock& lock, db::TransactionManager& transactions, DeleteUserAccountsEngine& accounts,
                UserServicePeers peers = {});

    LoginResult login(const UserLoginRequest& request);
    MervaneUserPtr registerUser(const MervaneUserPtr& user);
    // Registration of a local account for the backend user of a single-sign-on login (the
    // request's name must be that user's, ignoring case); UserException without one.
    LoginResult oauthRegister(const UserLoginRequest& request);

    // Ordinary (false) or single-sign-on (true) logout: the default user becomes current, the
    // backend login is dropped and the browser told who left (INFO "000009").
    void logout(bool ssoLogout);
    void logoutApp(bool ssoLogout);
    // Consumer of "idleEvent": logs a logged-in user out, then disarms the idle logout.
    void handleIdleEvent(const std::string& message);
    // Whether the browser now reports another operating-system user than before.
    bool updateWindowsUser(const std::optional<std::string>& name);

    // Who the browser is shown, under the user lock.
    UserDetailsWithSession getCurrentUserDetails();
    // Whole seconds until the idle logout; 0 without a deadline, when it has passed or while
    // the default user is current.
    std::int64_t getRemainingSessionSeconds();
    // No stored user has that user's name (ignoring case).
    bool isNewUser(const User& user);

    // Every account but the default user's, in store order (a transaction of its own).
    std::vector<UserData> getUserAccounts();
    // The first account whose name is exactly this one (the default user's included).
    std::optional<UserData> getUserAccountByUsername(const std::string& name);
    // Deletes an account with its store (logging its user out first when it is current).
    // InvalidInputException for the default user's account, before anything happens.
    void deleteAccount(const std::string& userId);
    // Each in its own transaction, in order; then the browser reloads. The default user's
    // account among them refuses the whole list before anything is deleted; a failure stops
    // the loop.
    void deleteAccounts(const std::vector<std::string>& userIds);

    // The response of an outcome without the single-sign-on parts: "message", "displayName"
    // (authenticated), "accountDeleted", "authenticated" and "userName".
    LoginResponse plainLoginResponse(const LoginResult& result);

    void obtainLock() { lock_.obtainLock(); }
    void releaseLock() noexcept;

    void handleExistingLogin(const UserLoginRequest& request);
    LoginState authenticateUser(const UserLoginRequest& request, LoginAttempt& attempt);
    std::optional<UserPtr> findUser(const UserLoginRequest& request, LoginAttempt& attempt);
    std::optional<UserPtr> findUser(const std::string& userName);

private:
    LoginResult finishLogin(LoginResult result);
    void refuseDefaultAccount(const std::string& userId);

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
    db::TransactionManager& transactions_;
    DeleteUserAccountsEngine& accounts_;
    UserServicePeers peers_;
};

// Start-up of the default user: created on the first start; on every later start its machine
// binding is checked (MachineBindingException), its settings are topped up and stored. Then
// it becomes the session's default user.
UserPtr startDefaultUser(Session& session, const UserFactory& factory, UserRepository& users,
                         const UserSettings& settings);

}  // namespace mervane::users
