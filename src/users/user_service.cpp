/*
 * Carries a user from login to logout by moving one shared Session between its default user, a
 * locally logged-in user and a backend-authenticated one. A local login takes the user lock,
 * refuses if someone is already logged in, authenticates, builds and announces the response, and
 * only then releases the lock and starts the certificate update. A single-sign-on login first puts
 * the backend user and tokens into the session; a local login or oauthRegister then completes it.
 * Two session flags link these steps: checkLocalPassword, while the local password is still
 * awaited, and transitionValid, which tells whether the last change of user was accepted. Logout,
 * idle logout and account deletion lead back to the default user.
 */
#include "users/user_service.hpp"

#include "common/control/ascii.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "users/token_principal.hpp"
#include "users/user_exceptions.hpp"

namespace mervane::users {

using common::control::InvalidInputException;
using common::control::KAVROException;
using common::control::Level;
using common::control::MetadataManager;

// Everything but the peers is held by reference, so those objects must outlive the service. The
// peers are taken by value and moved in, but the idle timer and login-error context inside them
// are plain pointers that are not owned here.
UserService::UserService(Session& session, UserRepository& users, const Authentificator& authentificator,
                         DefaultLoginStrategy& loginStrategy, DefaultLoginAttemptsStrategy& attemptsStrategy,
                         UserRegistrationEngine& registration, const UserSettings& settings,
                         common::control::Logger& logger, const MetadataManager& messages, UserLock& lock,
                         db::TransactionManager& transactions, DeleteUserAccountsEngine& accounts,
                         UserServicePeers peers)
    : session_(session),
      users_(users),
      authentificator_(authentificator),
      loginStrategy_(loginStrategy),
      attemptsStrategy_(attemptsStrategy),
      registration_(registration),
      settings_(settings),
      logger_(logger),
      messages_(messages),
      lock_(lock),
      transactions_(transactions),
      accounts_(accounts),
      peers_(std::move(peers)) {}

// Called from catch blocks that go on to rethrow, so a failing release is logged instead of
// thrown; otherwise it would replace the login error or finished result that the caller should
// get. Being noexcept, it would end the process on an exception not derived from std::exception.
void UserService::releaseLock() noexcept {
    try {
        lock_.releaseLock();
    } catch (const std::exception& e) {
        logger_.log(Level::WARNING, "000719", e.what(), "UserService");
    }
}

namespace {

// A coupled login creates or replaces the account of whatever name it carries, so the name must
// fit the audit-stamp columns (50 characters) and hold no control or markup characters, and the
// password must not be empty.
void checkCoupledLogin(const UserLoginRequest& request, const MetadataManager& messages) {
    // Counts characters, not bytes, because the limit is in characters and the name is UTF-8.
    std::size_t characters = 0;
    bool clean = true;
    const std::string& name = request.userName;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // A UTF-8 continuation byte has the form 10xxxxxx and is not counted. For "é" (C3 A9), C3
        // adds one and A9 adds nothing, so fifty such letters pass although they take 100 bytes.
        if ((c & 0xC0) != 0x80) ++characters;
        // The control characters U+0080 to U+009F are encoded as C2 followed by 80 to 9F, so they
        // need a look at the next byte. C2 85 is refused, while C2 A0, the no-break space, passes.
        // The size check keeps a trailing C2 from reading past the end.
        const bool c1Control = c == 0xC2 && i + 1 < name.size() &&
                               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                               static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1Control || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'')
            clean = false;
    }
    if (!clean || characters == 0 || characters > 50)
        throw InvalidInputException(messages.getMessage("coupledLoginUserNameInvalid"),
                                    "coupledLoginUserNameInvalid");
    if (request.userPassword.empty())
        throw InvalidInputException(messages.getMessage("coupledLoginPasswordMissing"),
                                    "coupledLoginPasswordMissing");
}

}  // namespace

// Errors take two ways out. What the coupled check or handleExistingLogin throws reaches the
// caller as an exception; a UserException raised during authentication becomes a normal result
// with status ERROR and its message as text. Other exceptions from that phase are rethrown after
// the lock is released.
LoginResult UserService::login(const UserLoginRequest& request) {
    // Checked before the lock is taken, so a refused name or password touches neither lock nor
    // session.
    if (peers_.dravikEnabled) checkCoupledLogin(request, messages_);
    obtainLock();
    // Passed by reference through the strategies, which report side effects in it. It is declared
    // outside the try block so that the UserException handler can still read accountDeleted after
    // authenticateUser was left by a throw.
    LoginAttempt attempt;
    try {
        session_.clearSystemIntegrityCheckResult();
        handleExistingLogin(request);
    } catch (...) {
        releaseLock();
        throw;
    }
    try {
        LoginResult result;
        result.state = authenticateUser(request, attempt);
        result.userStoreCreated = attempt.userStoreCreated;
        result.userRecreated = attempt.userRecreated;
        // A recreated user overrides whatever state authenticateUser returned. The user has to be
        // in the session before finishLogin, because the response takes its name and settings from
        // the session's current user, not from the request.
        if (attempt.userRecreated) {
            attemptsStrategy_.setRecreatedUserIntoSession(attempt, request.userPassword);
            result.state = {LoginState::Status::AUTHENTICATED, request.userName};
        }
        return finishLogin(std::move(result));
    } catch (const UserException& e) {
        LoginResult result;
        result.state = {LoginState::Status::ERROR, e.getMessage()};
        // Only the failed-login limit deletes the account; any other user error leaves it.
        result.accountDeleted = attempt.accountDeleted;
        // An exception thrown inside a handler is not caught by the catch (...) that follows it,
        // so this block needs its own release; without it, a failure while building the error
        // response would leave the user lock held.
        try {
            result.response = peers_.hooks.createLoginResponse ? peers_.hooks.createLoginResponse(result)
                                                               : createLoginResponse(result);
        } catch (...) {
            releaseLock();
            throw;
        }
        // Released before afterRelease, as on the success path. The outcome is ERROR here, so the
        // default follow-up starts no update, but a supplied hook is still called and has to look
        // at the state itself.
        releaseLock();
        afterRelease(result);
        return result;
    } catch (...) {
        releaseLock();
        throw;
    }
}

// Under the lock: the response, the announcement of a success; then, released, what follows.
LoginResult UserService::finishLogin(LoginResult result) {
    // Takes the result by value, fills it and returns it. The response must be built first, since
    // the announcement sends it and may add to it; what is added also shows in the returned
    // result.
    result.response = peers_.hooks.createLoginResponse ? peers_.hooks.createLoginResponse(result)
                                                       : createLoginResponse(result);
    if (result.state.isAuthenticated()) {
        if (peers_.hooks.announce) {
            peers_.hooks.announce(result);
        } else {
            sendLoginResponseViaWebsockets(true, result.response);
        }
    }
    releaseLock();
    afterRelease(result);
    return result;
}

// Must run without the lock: the differential update runs on the calling thread until it ends, and
// everyone else waiting for the user lock would wait as long.
void UserService::afterRelease(const LoginResult& result) {
    if (peers_.hooks.afterRelease) {
        peers_.hooks.afterRelease(result);
    } else {
        startDifferentialUpdate(result.state.isAuthenticated(), result.response);
    }
}

// The first matching row decides alone, even against the setting. A row without a value means off,
// whereas an empty setting means on: with no row and no setting the answer is true, with a row
// lacking a value it is false.
bool UserService::isAutoUpdateEnabled(User& user) const {
    for (const ConfigurationPtr& row : user.getConfigurations()) {
        if (row && common::control::ascii::equalsIgnoringCase(row->getConfigKey(), "AUTO_CERT_UPDATE"))
            return common::control::ascii::equalsIgnoringCase(row->getConfigValue().value_or(""), "true");
    }
    std::string value = settings_.readProperty("AUTO_CERT_UPDATE");
    if (value.empty()) value = "true";
    return common::control::ascii::equalsIgnoringCase(value, "true");
}

// All four conditions must hold: updates enabled, a local user current, a backend login present,
// and no local password still awaited.
bool UserService::isUpdateStartAfterLoginEnabled() {
    const UserPtr current = session_.getCurrentUser();
    return isAutoUpdateEnabled(*current) && !session_.isDefaultUser() &&
           session_.getBackendAuthenticatedUser() != nullptr && !session_.isCheckLocalPassword();
}

// Reads the session as well as the result, so it has to run after the session was changed and
// while the lock still keeps it stable. The state's text is the exception message for ERROR and is
// not read at all for AUTHENTICATED, which is why oauthRegister can leave it empty.
LoginResponse UserService::createLoginResponse(const LoginResult& result) {
    const auto& messages = messages_;
    const UserPtr current = session_.getCurrentUser();
    const bool autoUpdate = isAutoUpdateEnabled(*current);
    LoginResponse response;
    const std::string& text = result.state.text;
    switch (result.state.status) {
        case LoginState::Status::AUTHENTICATED: {
            const std::string name = current->getUserName().value_or("");
            // Coupled: the product's user has a store of their own, opened or just created.
            if (peers_.dravikEnabled) {
                response["message"] = messages.getMessage(
                    result.userStoreCreated ? "loginUserStoreCreated" : "loginStoreOpened", {name});
            } else {
                response["message"] = messages.getMessage("loginSuccessful");
            }
            response["displayName"] = name;
            break;
        }
        case LoginState::Status::USER_DOES_NOT_EXIST:
            response["message"] = messages.getMessage("loginUserDoesNotExist", {text});
            break;
        case LoginState::Status::WRONG_PASSWORD:
            response["message"] = messages.getMessage("loginWrongPassword", {text});
            break;
        case LoginState::Status::ERROR:
            response["message"] = messages.getMessage("loginErrorOccurred", {text});
            break;
    }
    response["accountDeleted"] = result.accountDeleted ? "true" : "false";
    response["authenticated"] = result.state.isAuthenticated() ? "true" : "false";
    response["authenticatedAgainstBackend"] = session_.getBackendAuthenticatedUser() ? "true" : "false";
    response["autoUpdateCertificates"] = autoUpdate ? "true" : "false";
    response["userName"] = session_.getCurrentUser()->getUserName().value_or("");
    // The key is left out when the default user is current and the login is not coupled;
    // startDifferentialUpdate treats a missing key like "false". The coupled "true" is also set on
    // failed logins, where the authenticated flag passed beside it stops the update.
    if (peers_.dravikEnabled) {
        response["startUpdateAfterLogin"] = "true";
    } else if (!session_.isDefaultUser()) {
        response["startUpdateAfterLogin"] = isUpdateStartAfterLoginEnabled() ? "true" : "false";
    }
    return response;
}

void UserService::sendLoginResponseViaWebsockets(bool authenticated, LoginResponse& response) {
    if (!authenticated) return;
    // Arming comes first because it sets the deadline from which the remaining seconds are then
    // computed; the other way round, the push would carry the old deadline's value or 0.
    if (peers_.armIdleLogout) peers_.armIdleLogout();
    response["remainingSessionSeconds"] = std::to_string(getRemainingSessionSeconds());
    if (peers_.pushes.login) peers_.pushes.login(response);
}

void UserService::startDifferentialUpdate(bool allowed, const LoginResponse& response) {
    if (!allowed) return;
    const auto it = response.find("startUpdateAfterLogin");
    if (it == response.end() || it->second != "true") return;
    if (!peers_.updates.differential) return;
    try {
        peers_.updates.differential(CertificateUpdates::CLIENT_ID);
    } catch (const std::exception& failure) {
        // The login has succeeded and was announced, so its answer stays a success; the update
        // tells of its own end (the stop push and the metrics, with whether every retry of a
        // backend request failed).
        logger_.logToFile(Level::WARNING, "UserService", "The certificate update after the login failed.",
                          &failure);
    }
}

// Completes only the backend half of a login. The current local user is not changed on success;
// with the default user current, a later login or oauthRegister has to supply the local user.
void UserService::oauthLogin(const TokenPrincipal& principal) {
    // The provider's user first: its errors reach the caller before anything changes.
    const MervaneUserPtr backend = authentificator_.backendLogin(&principal);
    UserLockGuard guard(lock_);
    const std::string backendName = backend->getUserName().value_or("");
    const std::string currentName = session_.getCurrentUser()->getUserName().value_or("");
    // Going online is allowed from the default user or from a local user of the same name. With
    // "anna" logged in offline, a token for "Anna" is accepted and one for "ben" is refused.
    if (!session_.isDefaultUser() && !common::control::ascii::equalsIgnoringCase(currentName, backendName)) {
        logger_.log(Level::WARNING, "000360",
                    "Transition from offline to online cannot be performed because there is a different user "
                    "logged in with Quenfar backend",
                    "UserService");
        logger_.log(Level::WARNING, "000360",
                    "Since transition is not possible the retrieved token will be revoked", "UserService");
        // The token passed is the refused one from the principal, not the session's. This call
        // also makes the default user current, which is why both names were copied beforehand for
        // the message below.
        logoutBackend(principal.accessToken);
        session_.setTransitionValid(false);
        if (peers_.loginErrors) {
            peers_.loginErrors->addLogingErrorMessage(
                messages_.getMessage("transitionNotPossible", {currentName, backendName}));
        }
        return;
    }
    // Only logs; nothing is registered here. The account comes into being when oauthRegister is
    // called.
    if (!findUser(backendName)) {
        logger_.log(Level::INFO, "000038", "User does not exist in DB. Registration will be performed next.",
                    "UserService");
    }
    session_.setTransitionValid(true);
    session_.setBackendAuthenticatedUser(backend);
    session_.setToken(principal.accessToken);
    session_.setRefreshTokenString(principal.refreshToken);
    // Set only while no local user is logged in. A same-named user who was working offline has
    // already given the local password and is not asked again.
    if (session_.isDefaultUser()) session_.setCheckLocalPassword(true);
    if (peers_.setPkiEnvironmentProperties) peers_.setPkiEnvironmentProperties();
    logger_.log(Level::FINE, "000041",
                "The user: " + backendName +
                    " was authenticated successfully against the backend and an access token was generated "
                    "with validity period: ",
                "UserService");
}

// Swallows standard exceptions so that the session clean-up after it in logoutApp and
// logoutBackend still runs when the provider cannot be reached. A missing or empty token is
// skipped.
void UserService::revokeBestEffort(const std::optional<std::string>& token) {
    if (!token || token->empty()) return;
    try {
        session_.revokeToken(*token);
    } catch (const std::exception& e) {
        // The local logout stands; the provider lets the token run out by itself.
        logger_.logToFileOnly("UserService", "Token revocation at the identity provider failed", e);
    }
}

void UserService::logoutBackend(const std::optional<std::string>& accessToken) {
    session_.destroyHttpSessions();
    revokeBestEffort(accessToken);
    session_.setBackendAuthenticatedUser(nullptr);
    session_.setToken(std::nullopt);
    session_.setCheckLocalPassword(false);
    session_.setRefreshTokenString(std::nullopt);
    session_.setDefaultUser();
}

bool UserService::isOfflineLoggedIn() {
    if (session_.isDefaultUser()) return false;
    return session_.getBackendAuthenticatedUser() == nullptr;
}

bool UserService::isTransitionValid() { return session_.isTransitionValid(); }

// Unlike login, this turns no UserException into an ERROR result: a missing backend user, an
// unusable name or a failed registration reaches the caller as an exception, once the lock is
// released.
LoginResult UserService::oauthRegister(const UserLoginRequest& request) {
    obtainLock();
    try {
        UserPtr backend = session_.getBackendAuthenticatedUser();
        if (!backend) {
            throw UserNotOnlineException(messages_.getMessage("userNotOnline"), "userNotOnline");
        }
        auto user = std::make_shared<MervaneUser>();
        const std::optional<std::string>& name = backend->getUserName();
        if (!name || name->empty()) throw KAVROException(std::string("Error: Found user with user name"));
        if (name == session_.getDefaultUserName()) {
            throw KAVROException("Error: Backend user's id cannot be the same as default user: " + *name);
        }
        // Name, organisation and role come from the backend user; the request supplies only the
        // password. For backend user "Anna" and request "ANNA", the account is registered as
        // "Anna".
        user->setUserName(name);
        user->setOrganisation(backend->getOrganisation());
        user->setRole(backend->getRole());
        LoginResult result;
        if (common::control::ascii::equalsIgnoringCase(request.userName, *name)) {
            user->setUserPassword(request.userPassword);
            MervaneUserPtr stored = registration_.registerUser(user);
            session_.setCurrentUser(stored, request.userPassword);
            session_.setCheckLocalPassword(false);
            result.state = {LoginState::Status::AUTHENTICATED, std::string()};
        } else {
            // A foreign name is answered, not thrown. Nothing is registered, the session keeps
            // waiting for the local password, and finishLogin announces nothing because the state
            // is not authenticated.
            result.state = {LoginState::Status::WRONG_PASSWORD, request.userName};
        }
        return finishLogin(std::move(result));
    } catch (...) {
        releaseLock();
        throw;
    }
}

MervaneUserPtr UserService::registerUser(const MervaneUserPtr& user) {
    UserLockGuard guard(lock_);
    return registration_.registerUser(user);
}

// Lets a login go on only from the default user. Its two refusals differ: a name that does not
// match the pending backend user leaves transitionValid alone, while an existing local login sets
// it to false.
void UserService::handleExistingLogin(const UserLoginRequest& request) {
    if (session_.isCheckLocalPassword()) {
        // The flag can be set without a backend user, because authenticateUser also sets it after
        // a failed local login; the null check lets such a retry through. With a backend user
        // present the names must be equal, case included.
        if (UserPtr backend = session_.getBackendAuthenticatedUser();
            backend && backend->getUserName().value_or("") != request.userName) {
            throw UserLoginException("The user id: " + request.userName +
                                     " is not authenticated against backend. Another user is in process of "
                                     "authentication");
        }
    }
    const auto current = session_.getUserId();
    const auto defaultName = session_.getDefaultUserName();
    // The session's user id is compared with a user name here, so it holds a name, not an entity
    // id. If both are absent, they compare as equal empty strings and the login goes on.
    if (common::control::ascii::equalsIgnoringCase(current.value_or(""), defaultName.value_or(""))) return;
    session_.setTransitionValid(false);
    logger_.log(common::control::Level::WARNING, "000039", messages_.getEnglishMessage("userAlreadyLoggedIn"),
                "UserLoginException");
    throw UserLoginException(messages_.getMessage("userAlreadyLoggedIn"), "userAlreadyLoggedIn");
}

std::optional<UserPtr> UserService::findUser(const std::string& userName) {
    return users_.findUserByName(userName);
}

// The stored user wins; the strategy is asked only when the repository has none, and may record
// what it did in the attempt. The overload taking a plain name never reaches the strategy, so use
// that one for mere lookups.
std::optional<UserPtr> UserService::findUser(const UserLoginRequest& request, LoginAttempt& attempt) {
    if (auto found = findUser(request.userName)) return found;
    return loginStrategy_.handleUserNotFound(request, attempt);
}

// Changes the session to the user only after authentication and the store update have both
// succeeded. An exception before that leaves the previous current user in place.
LoginState UserService::authenticateUser(const UserLoginRequest& request, LoginAttempt& attempt) {
    std::optional<UserPtr> found = findUser(request, attempt);
    // Covers both an empty optional and one holding a null pointer, since the user is dereferenced
    // below.
    if (!found || !*found) {
        session_.setTransitionValid(false);
        session_.setCheckLocalPassword(false);
        return {LoginState::Status::USER_DOES_NOT_EXIST, request.userName};
    }
    UserPtr user = *found;
    // A check that could not be made (an error, a peer that did not answer) raises instead of
    // answering WRONG_PASSWORD, so it never counts as a failed attempt.
    LoginState state = authentificator_.authentify(*user, request);
    if (!state.isAuthenticated()) {
        if (state.status == LoginState::Status::WRONG_PASSWORD) {
            // Failed attempts are counted only for a MervaneUser; for another kind of user the
            // cast yields null and the wrong password is merely reported. If the handler throws,
            // the lines below are skipped and login builds the ERROR result.
            auto mervane = std::dynamic_pointer_cast<MervaneUser>(user);
            if (mervane) attemptsStrategy_.handleInvalidLoginAttempt(mervane, request.userPassword, attempt);
        }
        session_.setCheckLocalPassword(true);
        return state;
    }
    // Settings and counter are changed before the update so that a single write stores both. The
    // reset means that only failures since the last success count: two wrong passwords followed by
    // the right one start again from zero.
    settings_.updateRegisteredUserConfigurations(*user);
    if (auto mervane = std::dynamic_pointer_cast<MervaneUser>(user))
        mervane->setNumberOfFailedLoginAttempts(0);
    // The instance returned by the update replaces the looked-up one, and from here on the
    // session, the clean-up hook and the log use it.
    user = users_.update(user);
    session_.setCurrentUser(user, request.userPassword);
    if (peers_.hooks.cleanUpCertificates) peers_.hooks.cleanUpCertificates(user);
    session_.setTransitionValid(true);
    logger_.logWithTranslation(common::control::Level::INFO, "000037", "userLoggedIn",
                               {user->getUserName().value_or("")}, "UserService");
    session_.setCheckLocalPassword(false);
    return state;
}

void UserService::logout(bool ssoLogout) {
    // logoutApp calls getCurrentUserDetails, which takes the same lock again, so the lock has to
    // allow repeated taking by one thread.
    UserLockGuard guard(lock_);
    logoutApp(ssoLogout);
    session_.setTransitionValid(true);
}

void UserService::logoutApp(bool ssoLogout) {
    // Taken before anything is cleared; later it would describe the default user instead of the
    // one who left. For the same reason the token is revoked before the session drops it.
    const UserDetailsWithSession leaving = getCurrentUserDetails();
    session_.clearSystemIntegrityCheckResult();
    session_.destroyHttpSessions();
    if (ssoLogout) revokeBestEffort(session_.getToken());
    session_.setBackendAuthenticatedUser(nullptr);
    session_.setToken(std::nullopt);
    session_.setCheckLocalPassword(false);
    session_.setDefaultUser();
    session_.setRefreshTokenString(std::nullopt);
    if (peers_.pushes.logout) peers_.pushes.logout(leaving, ssoLogout);
    logger_.logWithTranslation(Level::INFO, "000009", "logOutUserIs", {}, "UserService");
}

// Does nothing when the default user is current, so an idle event that arrives after a logout has
// no effect.
void UserService::handleIdleEvent(const std::string& /*message*/) {
    if (session_.getCurrentUser()->getUserName() == session_.getDefaultUserName()) return;
    // Copied before the logout, which clears it from the session. logout(false) does not revoke,
    // so the revocation follows below, after logout's lock guard has ended, and a slow provider
    // does not hold up other users of the lock.
    const std::optional<std::string> token = session_.getToken();
    logout(false);
    if (peers_.idleTimer) {
        peers_.idleTimer->setLoggedIn(false);
        peers_.idleTimer->task().reset();
    }
    logger_.logWithTranslation(Level::INFO, "000009", "automatedLogOutUserIs", {}, "UserService");
    // The logout dropped the tokens; the provider need not keep them valid either. A provider
    // that does not answer leaves the local logout as it is.
    if (token && !token->empty()) {
        try {
            session_.revokeToken(*token);
        } catch (const std::exception& e) {
            logger_.logToFileOnly("UserService", "Token revocation after the idle logout failed", e);
        }
    }
}

// The first name reported is stored but does not count as a change. Reports of "anna", "anna",
// "ben" answer false, false, true; a missing or empty name is ignored and the stored one kept.
bool UserService::updateWindowsUser(const std::optional<std::string>& name) {
    if (!name || name->empty()) return false;
    const std::optional<std::string> known = session_.getCurrentWindowsUser();
    if (known == name) return false;
    session_.setCurrentWindowsUser(name);
    return known.has_value();
}

UserDetailsWithSession UserService::getCurrentUserDetails() {
    logger_.logEnteringToFile("UserService", "getCurrentUserDetails");
    UserLockGuard guard(lock_);
    // Reads all names and flags in one transaction and under the lock, so that they describe the
    // same moment. The result is a copy that stays valid after both have ended.
    UserDetailsWithSession details = transactions_.run(db::Propagation::Required, [&] {
        const std::optional<UserPtr> defaultUser = session_.getDefaultUser();
        const UserPtr backend = session_.getBackendAuthenticatedUser();
        const UserPtr current = session_.getCurrentUser();
        const std::string defaultName = defaultUser && *defaultUser
                                            ? (*defaultUser)->getUserName().value_or("")
                                            : session_.getDefaultUserName().value_or("");
        const std::string currentName = current->getUserName().value_or("");
        const bool defaultCurrent = currentName == defaultName;
        UserDetailsWithSession out;
        out.checkLocalPassword = session_.isCheckLocalPassword();
        out.transitionValid = session_.isTransitionValid();
        // Four cases: no backend user shows the current user; a backend user with the default user
        // current shows the backend name, login still pending; matching names show the local
        // spelling as authenticated; two different names fall back to the default user.
        if (!backend) {
            out.userName = currentName;
            out.defaultUser = defaultCurrent;
        } else if (defaultCurrent) {
            // A single-sign-on login waits for the local password or a registration.
            out.userName = backend->getUserName().value_or("");
            out.newUser = isNewUser(*backend);
            out.authenticationAgainstBackend = true;
        } else if (common::control::ascii::equalsIgnoringCase(currentName,
                                                              backend->getUserName().value_or(""))) {
            // The single-sign-on login compares the names ignoring case; so does this.
            out.userName = currentName;
            out.authenticationAgainstBackend = true;
        } else {
            out.userName = defaultName;
            out.defaultUser = true;
        }
        return out;
    });
    // The values are already copied out, so the lock is not kept for the timer query and the
    // logging.
    guard.release();
    details.remainingSessionSeconds = getRemainingSessionSeconds();
    logger_.logWithTranslation(Level::FINE, "000534", "getCurrentUserDetails", {details.userName},
                               "UserService");
    logger_.logExitingToFile("UserService", "getCurrentUserDetails");
    return details;
}

// The division drops the fraction: 1999 ms left gives 1, and 999 ms gives 0. A 0 therefore does
// not prove that the deadline has passed. The comparison with the deadline keeps the result from
// going negative.
std::int64_t UserService::getRemainingSessionSeconds() {
    if (!peers_.idleTimer) return 0;
    const std::int64_t deadline = peers_.idleTimer->getExpirationTimestamp();
    if (deadline == UserIdleTimerTask::NO_DEADLINE) return 0;
    const std::int64_t now = peers_.idleTimer->nowMillis();
    if (now >= deadline) return 0;
    if (session_.isDefaultUser()) return 0;
    return (deadline - now) / 1000;
}

// Uses the lookup by name only, so asking whether a user is new never sets off the handling of
// unknown users. A user without a name is looked up as the empty string.
bool UserService::isNewUser(const User& user) {
    return !findUser(user.getUserName().value_or(std::string())).has_value();
}

// The users are converted to UserData inside the transaction, so callers get copies, not stored
// entities. The default user is left out by exact name.
std::vector<UserData> UserService::getUserAccounts() {
    return transactions_.run(db::Propagation::RequiresNew, [&] {
        const std::optional<std::string> defaultName = session_.getDefaultUserName();
        std::vector<UserData> accounts;
        for (const UserPtr& user : users_.findAllUsers()) {
            if (user->getUserName() == defaultName) continue;
            accounts.push_back(UserData::from(*user));
        }
        return accounts;
    });
}

// Compares exactly, so "anna" does not find "Anna". A user without a name never matches, because
// an empty optional is unequal to every string.
std::optional<UserData> UserService::getUserAccountByUsername(const std::string& name) {
    for (const UserPtr& user : users_.findAllUsers()) {
        if (user->getUserName() == name) return UserData::from(*user);
    }
    return std::nullopt;
}

// Compares entity ids, not names. When the session has no default user, nothing is refused.
void UserService::refuseDefaultAccount(const std::string& userId) {
    const std::optional<UserPtr> defaultUser = session_.getDefaultUser();
    if (defaultUser && *defaultUser && (*defaultUser)->getEntityId() == userId) {
        // The default user carries every offline operation of the workstation.
        throw InvalidInputException(messages_.getMessage("defaultUserNotDeletable"),
                                    "defaultUserNotDeletable");
    }
}

// The parameter is an entity id, while the session's getUserId yields a name; the current user is
// therefore looked up by name first and then compared by entity id.
void UserService::deleteAccount(const std::string& userId) {
    refuseDefaultAccount(userId);
    if (!session_.isDefaultUser()) {
        const std::optional<UserPtr> current = findUser(session_.getUserId().value_or(std::string()));
        // Logged out before the deletion, so that the session does not go on using a user whose
        // account is gone.
        if (current && *current && (*current)->getEntityId() == userId) logout(false);
    }
    accounts_.deleteAccount(userId);
    if (peers_.scheduleBackup) peers_.scheduleBackup();
}

void UserService::deleteAccounts(const std::vector<std::string>& userIds) {
    // A separate pass over all ids comes first. In a single loop, a default account in third place
    // would be refused only after the first two were already deleted.
    for (const std::string& id : userIds) refuseDefaultAccount(id);
    // If one deletion throws, the earlier ones stand and have each scheduled a backup, but the
    // client update below is not triggered. An empty list passes through and still triggers both
    // calls.
    for (const std::string& id : userIds) deleteAccount(id);
    if (peers_.pushes.triggerClientUpdate) peers_.pushes.triggerClientUpdate();
    if (peers_.scheduleBackup) peers_.scheduleBackup();
}

// In both branches setDefaultUser comes last, so if creation, the binding check or the update
// throws, the session has not been switched to the default user.
UserPtr startDefaultUser(Session& session, const UserFactory& factory, UserRepository& users,
                         const UserSettings& settings) {
    session.setDefaultUserName(std::string(DEFAULT_USER_NAME));
    if (!session.userExists(DEFAULT_USER_NAME)) {
        UserPtr created = session.createDefaultUser();
        session.setDefaultUser();
        return created;
    }
    // value() throws std::bad_optional_access if the repository finds no user although the session
    // reported one, so start-up stops instead of using an empty result.
    UserPtr stored = users.findUserByName(DEFAULT_USER_NAME).value();
    // Must precede the update: a failed check then leaves the stored user as it was.
    factory.checkMachineBinding(*stored);
    settings.updateDefaultUserConfigurations(stored->getConfigurations());
    stored = users.update(stored);
    session.setDefaultUser();
    return stored;
}

}  // namespace mervane::users
