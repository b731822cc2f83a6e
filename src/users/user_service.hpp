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
    // Under the user lock: the response of the outcome. Empty: UserService::createLoginResponse.
    std::function<LoginResponse(const LoginResult&)> createLoginResponse;
    // Still under the user lock, after a success: arms the idle timer and tells the browser (may
    // add to the response). Empty: UserService::sendLoginResponseViaWebsockets.
    std::function<void(LoginResult&)> announce;
    // After the lock is released. Empty: UserService::startDifferentialUpdate.
    std::function<void(const LoginResult&)> afterRelease;
};

// The certificate update as the login and the single-sign-on entry start it (the update
// control supplies it; each may stay empty: no update runs).
struct CertificateUpdates {
    static constexpr const char* CLIENT_ID = "MervaneClient";
    // The update session's status is PAUSED.
    std::function<bool()> isPaused;
    // Run the update on the calling thread and return when it has ended.
    std::function<void(const std::string& clientId)> differential;
    std::function<void(const std::string& clientId)> full;
};

// What the service needs beside its own feature; each may stay empty or null.
struct UserServicePeers {
    LoginHooks hooks;
    UserPushes pushes;
    // Marks the database for the next scheduled backup.
    std::function<void()> scheduleBackup;
    // The idle logout, for its deadline and for disarming it after the idle logout.
    UserIdleTimer* idleTimer = nullptr;
    // Arms the idle logout after a successful login (login mark, deadline, timer reset push).
    std::function<void()> armIdleLogout;
    // The single-sign-on login's messages for the browser.
    UserContext* loginErrors = nullptr;
    // Applies the PKI environment that a single-sign-on login selected.
    std::function<void()> setPkiEnvironmentProperties;
    CertificateUpdates updates;
    // "dravik.enabled": every login response asks for the update after login.
    bool dravikEnabled = false;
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

    // The single-sign-on login of `principal`: its backend user (asked before the user lock)
    // joins the session with the principal's tokens, unless another local user is logged in; then
    // the new token is revoked, that user logged out and the browser told why.
    void oauthLogin(const TokenPrincipal& principal);

    // Ordinary (false) or single-sign-on (true) logout: the default user becomes current, the
    // backend login is dropped and the browser told who left (INFO "000009"). The revocation is
    // best effort: a provider that does not answer leaves the logout complete.
    void logout(bool ssoLogout);
    void logoutApp(bool ssoLogout);
    // The logout of a refused single-sign-on transition: no push, no record.
    void logoutBackend(const std::optional<std::string>& accessToken);
    // A local user works without backend authentication.
    bool isOfflineLoggedIn();
    bool isTransitionValid();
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

    // The login response: "message", "displayName" (authenticated), "accountDeleted",
    // "authenticated", "authenticatedAgainstBackend", "autoUpdateCertificates", "userName" and,
    // unless the default user is current, "startUpdateAfterLogin".
    LoginResponse createLoginResponse(const LoginResult& result);
    // After a success: arms the idle logout, adds "remainingSessionSeconds" and pushes the
    // response to "/topic/login".
    void sendLoginResponseViaWebsockets(bool authenticated, LoginResponse& response);
    // Runs the differential update on this thread when allowed and the response's
    // "startUpdateAfterLogin" is exactly "true".
    void startDifferentialUpdate(bool allowed, const LoginResponse& response);
    // The user's first AUTO_CERT_UPDATE row (key ignoring case), else the setting; "true"
    // ignoring case.
    bool isAutoUpdateEnabled(User& user) const;
    bool isUpdateStartAfterLoginEnabled();

    void obtainLock() { lock_.obtainLock(); }
    void releaseLock() noexcept;

    void handleExistingLogin(const UserLoginRequest& request);
    LoginState authenticateUser(const UserLoginRequest& request, LoginAttempt& attempt);
    std::optional<UserPtr> findUser(const UserLoginRequest& request, LoginAttempt& attempt);
    std::optional<UserPtr> findUser(const std::string& userName);

private:
    LoginResult finishLogin(LoginResult result);
    void afterRelease(const LoginResult& result);
    void revokeBestEffort(const std::optional<std::string>& token);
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
