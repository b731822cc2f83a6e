/*
 * Decides what follows a login that found no user or did not match the password, and records the
 * result in the caller's LoginAttempt. Coupled mode registers accounts itself; the other mode
 * reports an unknown name and counts wrong passwords. After a coupled replacement the session
 * still lacks the new user until setRecreatedUserIntoSession is called with the same attempt.
 */
#include "users/login_strategies.hpp"

#include "common/control/ascii.hpp"
#include "common/control/logger.hpp"
#include "common/control/markup_escape.hpp"
#include "common/control/metadata_manager.hpp"
#include "users/authentificator.hpp"
#include "users/user_exceptions.hpp"

namespace mervane::users {

namespace markup = common::control::markup;
using common::control::MetadataManager;

namespace {
// Either sign is enough: the DEFAULT role, or the session's default name ignoring case. Without a
// role match and without a default name the answer is no.
bool isDefaultAccount(const User& user, const Session& session) {
    if (user.getRole() && *user.getRole() == UserRole::DEFAULT) return true;
    auto defaultName = session.getDefaultUserName();
    return defaultName &&
           common::control::ascii::equalsIgnoringCase(user.getUserName().value_or(""), *defaultName);
}
}  // namespace

std::optional<UserPtr> DefaultLoginStrategy::handleUserNotFound(const UserLoginRequest& request,
                                                                LoginAttempt& attempt) {
    if (dravikEnabled_) {
        auto user = std::make_shared<MervaneUser>();
        user->setUserName(request.userName);
        user->setUserPassword(request.userPassword);
        attempt.userStoreCreated = true;
        return registration_.registerUser(user);
    }
    // The name comes straight from the request, so its reserved characters are escaped before it
    // is logged.
    logger_.logWithTranslation(common::control::Level::INFO, "000040", "unknownUser",
                               {markup::escapeReservedCharacters(request.userName)}, "DefaultLoginStrategy");
    return std::nullopt;
}

// Only name and organisation come from the old user; its entity id, role and failure count are not
// copied.
MervaneUserPtr DefaultLoginAttemptsStrategy::createDravikUser(const MervaneUser& old,
                                                              const std::string& password) {
    auto user = std::make_shared<MervaneUser>();
    user->setUserName(old.getUserName());
    user->setUserPassword(password);
    user->setOrganisation(old.getOrganisation());
    return user;
}

void DefaultLoginAttemptsStrategy::handleInvalidLoginAttempt(const MervaneUserPtr& user,
                                                             const std::string& password,
                                                             LoginAttempt& attempt) {
    const auto& messages = messages_;
    // The default user's account carries every offline operation: a failed login never
    // deletes or replaces it (nor counts towards deleting it).
    if (isDefaultAccount(*user, session_)) {
        logger_.logWithTranslation(common::control::Level::INFO, "000212X", "userLoginPasswordsNotMatch",
                                   {user->getUserName().value_or("")}, "DefaultLoginAttemptsStrategy");
        session_.setTransitionValid(true);
        return;
    }
    if (dravikEnabled_) {
        // The product vouches for the user, so the account is replaced rather than counted; the
        // record names whose store goes.
        logger_.log(
            common::control::Level::WARNING, "000215X",
            "Password invalid for user " +
                markup::escapeReservedCharacters(user->getUserName().value_or("")) +
                ". The certificate store has been deleted; a new one is created with the entered password.",
            "DefaultLoginAttemptsStrategy");
        // Committed on its own before the new user is registered, so the old account is gone by
        // then and a later failure does not bring it back. value() throws when the user has no
        // entity id.
        accounts_.deleteAccNewTransc(user->getEntityId().value());
        attempt.recreatedUser = createDravikUser(*user, password);
        attempt.recreatedUser = registration_.registerUser(attempt.recreatedUser);
        logger_.logWithTranslation(common::control::Level::INFO, "000036", "loginUserStoreCreated",
                                   {user->getUserName().value_or("")}, "DefaultLoginAttemptsStrategy");
        attempt.userRecreated = true;
        attempt.userStoreCreated = true;
        return;
    }
    logger_.logWithTranslation(common::control::Level::INFO, "000212X", "userLoginPasswordsNotMatch",
                               {user->getUserName().value_or("")}, "DefaultLoginAttemptsStrategy");
    // Read before the count changes, so a property that does not start with a number throws from
    // stoi with nothing stored.
    const int limit = std::stoi(settings_.readProperty("NUMBER_OF_FAILED_LOGIN_ATTEMPTS"));
    // A missing count is 0. With a limit of 3, the first two failures store 1 and 2 and return
    // below; the third stores 3 and goes on to the deletion.
    const int count = user->getNumberOfFailedLoginAttempts().value_or(0) + 1;
    user->setNumberOfFailedLoginAttempts(count);
    users_.update(user);
    if (count < limit) {
        session_.setTransitionValid(true);
        return;
    }
    // Backend user and token leave the session before the account does. deleteAccount joins an
    // active transaction, unlike the call used in coupled mode.
    session_.setBackendAuthenticatedUser(nullptr);
    session_.setToken(std::nullopt);
    accounts_.deleteAccount(user->getEntityId().value());
    logger_.logWithTranslation(common::control::Level::WARNING, "000215X", "loginFailedAccountDeleted", {},
                               "DefaultLoginAttemptsStrategy");
    session_.setTransitionValid(true);
    // The attempt is passed by reference, so this mark can still be read after the throw below.
    attempt.accountDeleted = true;
    throw users::UserException(messages.getMessage("loginFailedAccountDeleted"), "loginFailedAccountDeleted");
}

void DefaultLoginAttemptsStrategy::setRecreatedUserIntoSession(const LoginAttempt& attempt,
                                                               const std::string& password) {
    // Without a replaced account the session stays as it is, so a call after another outcome
    // changes nothing.
    if (!attempt.recreatedUser) return;
    session_.setCurrentUser(attempt.recreatedUser, password);
    session_.setTransitionValid(true);
    session_.setCheckLocalPassword(false);
    session_.setBackendAuthenticatedUser(nullptr);
}

}  // namespace mervane::users
