#include "users/user_service.hpp"

#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::users {

using common::control::MetadataManager;
using common::control::UserException;
using common::control::UserLoginException;

UserService::UserService(Session& session, UserRepository& users, const Authentificator& authentificator,
                         DefaultLoginStrategy& loginStrategy, DefaultLoginAttemptsStrategy& attemptsStrategy,
                         UserRegistrationEngine& registration, const UserSettings& settings,
                         common::control::Logger& logger, const MetadataManager& messages, UserLock& lock,
                         LoginHooks hooks)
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
      hooks_(std::move(hooks)) {}

void UserService::releaseLock() noexcept {
    try {
        lock_.releaseLock();
    } catch (const std::exception& e) {
        logger_.log(common::control::Level::WARNING, "000719", e.what(), "UserService");
    }
}

LoginResult UserService::login(const UserLoginRequest& request) {
    obtainLock();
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
        if (attempt.userRecreated) {
            attemptsStrategy_.setRecreatedUserIntoSession(attempt, request.userPassword);
            result.state = {LoginState::Status::AUTHENTICATED, request.userName};
        }
        if (hooks_.announce) hooks_.announce(result);
        releaseLock();
        if (hooks_.afterRelease) hooks_.afterRelease(result);
        return result;
    } catch (const UserException& e) {
        LoginResult result;
        result.state = {LoginState::Status::ERROR, e.getMessage()};
        result.accountDeleted = true;
        releaseLock();
        if (hooks_.afterRelease) hooks_.afterRelease(result);
        return result;
    } catch (...) {
        releaseLock();
        throw;
    }
}

MervaneUserPtr UserService::registerUser(const MervaneUserPtr& user) {
    UserLockGuard guard(lock_);
    return registration_.registerUser(user);
}

void UserService::handleExistingLogin(const UserLoginRequest& request) {
    if (session_.isCheckLocalPassword()) {
        if (UserPtr backend = session_.getBackendAuthenticatedUser();
            backend && backend->getUserName().value_or("") != request.userName) {
            throw UserLoginException("The user id: " + request.userName +
                                     " is not authenticated against backend. Another user is in process of "
                                     "authentication");
        }
    }
    const auto current = session_.getUserId();
    const auto defaultName = session_.getDefaultUserName();
    if (equalsIgnoreCase(current.value_or(""), defaultName.value_or(""))) return;
    session_.setTransitionValid(false);
    logger_.log(common::control::Level::WARNING, "000039", messages_.getEnglishMessage("userAlreadyLoggedIn"),
                "UserLoginException");
    throw UserLoginException(messages_.getMessage("userAlreadyLoggedIn"), "userAlreadyLoggedIn");
}

std::optional<UserPtr> UserService::findUser(const std::string& userName) {
    return users_.findUserByName(userName);
}

std::optional<UserPtr> UserService::findUser(const UserLoginRequest& request, LoginAttempt& attempt) {
    if (auto found = findUser(request.userName)) return found;
    return loginStrategy_.handleUserNotFound(request, attempt);
}

LoginState UserService::authenticateUser(const UserLoginRequest& request, LoginAttempt& attempt) {
    std::optional<UserPtr> found = findUser(request, attempt);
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
            auto mervane = std::dynamic_pointer_cast<MervaneUser>(user);
            if (mervane) attemptsStrategy_.handleInvalidLoginAttempt(mervane, request.userPassword, attempt);
        }
        session_.setCheckLocalPassword(true);
        return state;
    }
    settings_.updateRegisteredUserConfigurations(*user);
    if (auto mervane = std::dynamic_pointer_cast<MervaneUser>(user))
        mervane->setNumberOfFailedLoginAttempts(0);
    user = users_.update(user);
    session_.setCurrentUser(user, request.userPassword);
    if (hooks_.cleanUpCertificates) hooks_.cleanUpCertificates(user);
    session_.setTransitionValid(true);
    logger_.logWithTranslation(common::control::Level::INFO, "000037", "userLoggedIn",
                               {user->getUserName().value_or("")}, "UserService");
    session_.setCheckLocalPassword(false);
    return state;
}

UserPtr startDefaultUser(Session& session, const UserFactory& factory, UserRepository& users,
                         const UserSettings& settings) {
    session.setDefaultUserName(std::string(DEFAULT_USER_NAME));
    if (!session.userExists(DEFAULT_USER_NAME)) {
        UserPtr created = session.createDefaultUser();
        session.setDefaultUser();
        return created;
    }
    UserPtr stored = users.findUserByName(DEFAULT_USER_NAME).value();
    factory.checkMachineBinding(*stored);
    settings.updateDefaultUserConfigurations(stored->getConfigurations());
    stored = users.update(stored);
    session.setDefaultUser();
    return stored;
}

}  // namespace mervane::users
