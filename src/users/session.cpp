/*
 * Moves the session between users and carries identity-provider tokens through their refresh and
 * revocation. A login decrypts the stored salt, derives the container key without holding mutex_,
 * and hands the id, name and key to switchUser, which publishes them together and then updates the
 * logging context. Later calls to getCurrentUser query the repository by the id stored there, or
 * by the default user's name while no id is set, and throw until setApplicationStarted(true) has
 * been called. Token refreshes are serialized by a separate semaphore, so mutex_ stays free during
 * the provider's answer. UserContext is independent of this state and keeps its message queue
 * under its own lock.
 */
#include "users/session.hpp"

#include <ios>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/logging_context.hpp"
#include "users/user_exceptions.hpp"

namespace mervane::users {

using common::control::KAVROException;
using common::control::LoggingContext;
using common::control::Secret;
using common::control::textOf;

// The repository, factory, crypto engine, settings and logger are kept as references, so they must
// outlive the session. The profile and the peers are owned.
Session::Session(UserRepository& users, const UserFactory& factory, const crypto::UserCryptoEngine& crypto,
                 const UserSettings& settings, common::control::Logger& logger, bool dravikEnabled,
                 std::string activeProfile, SessionPeers peers)
    : users_(users),
      factory_(factory),
      crypto_(crypto),
      settings_(settings),
      logger_(logger),
      dravikEnabled_(dravikEnabled),
      activeProfile_(std::move(activeProfile)),
      peers_(std::move(peers)) {}

void Session::setApplicationStarted(bool started) {
    std::lock_guard lock(mutex_);
    applicationStarted_ = started;
}

bool Session::isApplicationStarted() const {
    std::lock_guard lock(mutex_);
    return applicationStarted_;
}

void Session::setDefaultUserName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    defaultUserName_ = std::move(name);
}

std::optional<std::string> Session::getDefaultUserName() const {
    std::lock_guard lock(mutex_);
    return defaultUserName_;
}

std::optional<std::string> Session::getUserId() const {
    std::lock_guard lock(mutex_);
    return currentUserName_;
}

// Changes the name only. The current user's id and container key stay, so getCurrentUser still
// finds the same user by id, while isDefaultUser may answer differently.
void Session::setUserId(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    currentUserName_ = std::move(name);
}

// Ids are copied under the lock and the repository is queried after it is released. A stored id
// takes precedence: if it finds nobody, the call throws and does not fall back to the default
// user.
UserPtr Session::getCurrentUser() {
    std::optional<std::string> id;
    std::optional<std::string> defaultName;
    {
        std::lock_guard lock(mutex_);
        if (!applicationStarted_)
            throw users::ApplicationNotStartedException(std::string(NOT_STARTED_MESSAGE));
        id = currentUserId_;
        // The default name is read only while no current id is set, which is the case before the
        // first login.
        if (!id) defaultName = defaultUserName_;
    }
    std::optional<UserPtr> found;
    if (id) {
        found = users_.findUserById(*id);
    } else if (defaultName) {
        found = users_.findUserByName(*defaultName);
    }
    // The result can be missing in two ways, an empty optional or a null pointer inside it, and
    // both end in the same exception.
    if (!found || !*found) throw users::UserException(std::string(NO_CURRENT_USER_MESSAGE));
    return *found;
}

bool Session::isDefaultUser() {
    std::lock_guard lock(mutex_);
    return isDefaultUserLocked();
}

// The caller must hold mutex_. Either match is enough, and two empty optionals compare equal:
// before any login, with both ids unset, the answer is true.
bool Session::isDefaultUserLocked() const {
    return currentUserId_ == defaultUserId_ || currentUserName_ == defaultUserName_;
}

// Must be called without mutex_, because getDefaultUserName locks it and the mutex is not
// recursive. An unset default name goes into the derivation as an empty string.
Secret Session::deriveContainerKey(const Secret& salt, const Secret& password,
                                   const std::optional<std::string>& userName) const {
    const std::string defaultName = getDefaultUserName().value_or(std::string());
    return Secret(crypto_.generateContainerKey(salt.text(), password.text(), userName, defaultName));
}

// All three fields change under one lock, so no reader can pair the new user with the previous
// user's container key.
void Session::switchUser(std::optional<std::string> userId, std::optional<std::string> userName,
                         Secret containerKey) {
    {
        std::lock_guard lock(mutex_);
        currentUserId_ = std::move(userId);
        currentUserName_ = std::move(userName);
        containerKey_ = std::move(containerKey);
    }
    // Runs after the lock is released, since userNameForLogs takes mutex_ itself. With false, a
    // thread whose logging context has no user yet is left as it is.
    setUserToMdc(false);
}

// Everything that can fail on bad input, such as decrypting the salt, decoding the password or
// deriving the key, comes before switchUser. An exception there leaves the previous user and key
// in place.
void Session::setCurrentUser(const UserPtr& user, const std::string& password) {
    const Secret salt(
        crypto_.getAESDecryptedSalt(textOf(settings_.getSecret()), user->getSalt().value_or("")));
    const Secret plain(crypto_.getBase64Decoded(
        std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size())));
    Secret key = deriveContainerKey(salt, plain, user->getUserName());
    switchUser(user->getEntityId(), user->getUserName(), std::move(key));
}

// Logs in the offline user without a password from outside: the stored one is decrypted with the
// settings' secret. The id recorded by getDefaultUser is preferred, then the name; with neither,
// or with no matching user, it throws and the current user stays.
void Session::setDefaultUser() {
    std::optional<std::string> id;
    std::optional<std::string> name;
    {
        std::lock_guard lock(mutex_);
        id = defaultUserId_;
        name = defaultUserName_;
    }
    std::optional<UserPtr> found;
    if (id) {
        found = users_.findUserById(*id);
    } else if (name) {
        found = users_.findUserByName(*name);
    }
    if (!found || !*found) throw KAVROException(std::string(DEFAULT_USER_NOT_INITIALIZED));
    const UserPtr& user = *found;
    const std::optional<Secret> secret = settings_.getSecret();
    const Secret salt(crypto_.getAESDecryptedSalt(textOf(secret), user->getSalt().value_or("")));
    const Secret password(
        crypto_.getAESDecryptedUserPassword(textOf(secret), user->getUserPassword().value_or("")));
    Secret key = deriveContainerKey(salt, password, user->getUserName());
    // Passes on the id and name read at the start, not the entity's own. If the default id was
    // unset, the current id becomes unset too, and getCurrentUser goes on finding this user by the
    // default name.
    switchUser(std::move(id), std::move(name), std::move(key));
}

// Besides the lookup, this records the id that setDefaultUser and isDefaultUser rely on. A lookup
// that finds nobody, or an unset name, clears that id. The query runs before the lock is taken.
std::optional<UserPtr> Session::getDefaultUser() {
    std::optional<UserPtr> found;
    if (auto name = getDefaultUserName()) found = users_.findUserByName(*name);
    std::lock_guard lock(mutex_);
    defaultUserId_ = found ? (*found)->getEntityId() : std::nullopt;
    return found;
}

// Gives null when there is no default user, whereas currentUserSettings throws if the current user
// cannot be found.
std::shared_ptr<configuration::ConfigurationHolder> Session::defaultUserSettings() {
    auto user = getDefaultUser();
    if (!user) return nullptr;
    return *user;
}

// Stores the user built by the factory, but does not record its id as the default one;
// getDefaultUser does that.
UserPtr Session::createDefaultUser() { return users_.create(factory_.getDefaultUser()); }

bool Session::userExists(const std::string& userName) { return users_.findUserByName(userName).has_value(); }

// If several pairs match the certificate, the first one the repository returns is taken.
std::optional<UserKeyPairPtr> Session::getCorrelatedKeyPair(const CertificatePtr& certificate) {
    auto pairs = users_.findUserKeyPairByCertificate(certificate);
    if (pairs.empty()) return std::nullopt;
    return pairs.front();
}

std::optional<UserKeyPairPtr> Session::getStoredKeyPair(const CertificatePtr& certificate) {
    auto pairs = users_.findUserKeyPairByCertificate(certificate, UserRepository::Pending::Unwritten);
    if (pairs.empty()) return std::nullopt;
    return pairs.front();
}

// The flag replaces the configured profile instead of adding to it: with activeProfile_ "rd" and
// the flag set, the result is "AFTERSALES" alone.
std::vector<std::string> Session::activeProfiles() const {
    if (dravikEnabled_) return {"AFTERSALES"};
    return {activeProfile_};
}

void Session::setUserToMdc(bool force) {
    if (!force) {
        auto existing = LoggingContext::get(LoggingContext::USER_ID);
        // A value made only of spaces, tabs or line breaks counts as no user, just like a missing
        // entry.
        bool blank = !existing || existing->find_first_not_of(" \t\r\n") == std::string::npos;
        if (blank) return;
    }
    LoggingContext::put(LoggingContext::USER_ID, userNameForLogs());
}

std::string Session::userNameForLogs() {
    std::lock_guard lock(mutex_);
    return isDefaultUserLocked() ? std::string("Default User") : currentUserName_.value_or(std::string());
}

std::string Session::getToken(const std::string& json, const char* key) {
    // With exceptions turned off, malformed JSON yields a discarded value that is no object, so it
    // ends in the same failure as a missing key. So does a value of another type, such as
    // {"access_token": 5}.
    nlohmann::json tree = nlohmann::json::parse(json, nullptr, false);
    if (tree.is_object()) {
        auto it = tree.find(key);
        if (it != tree.end() && it->is_string()) return it->get<std::string>();
    }
    throw std::ios_base::failure(std::string("Could not parse the required key: ") + key +
                                 " from the IDP response.");
}

std::string Session::getRefreshToken(const std::string& json) { return getToken(json, "refresh_token"); }

// The thread that gets the semaphore asks the provider; others wait for it, up to tokenWait_ (10
// seconds by default). A waiter returns normally whether the other refresh succeeded, failed or
// timed out, so a normal return does not prove that the token is new.
void Session::refreshTokens() {
    logger_.log(common::control::Level::INFO, "000717", "Refreshing the token.", "Session");
    if (tokenRefresh_.try_acquire()) {
        logger_.log(common::control::Level::INFO, "000714",
                    "Bearer token invalid, will request a new token now.", "Session");
        try {
            if (!peers_.requestNewTokens)
                throw KAVROException(std::string("No identity provider configured."));
            std::string answer = peers_.requestNewTokens(getRefreshTokenLocked());
            // An answer without an access token throws here, before either stored token has been
            // changed.
            setToken(getToken(answer));
            setRefreshTokenString(getRefreshToken(answer));
        } catch (const std::exception& e) {
            logger_.log(common::control::Level::INFO, "000714", "Not able to request a new token.",
                        "Session");
            // The permit must be given back before the throw. Otherwise later refreshes would find
            // it taken and only run into their timeout.
            tokenRefresh_.release();
            throw users::InvalidTokenException(std::string(e.what()));
        }
        tokenRefresh_.release();
        return;
    }
    logger_.log(common::control::Level::INFO, "000715",
                "Bearer token invalid, waiting for retrieval from other thread.", "Session");
    if (tokenRefresh_.try_acquire_for(tokenWait_)) {
        // The permit was acquired only to learn that the other thread is done, so it is returned
        // at once for the next refresh.
        tokenRefresh_.release();
        return;
    }
    logger_.log(common::control::Level::INFO, "000717",
                "Bearer token invalid, timeout occured while waiting for token.", "Session");
}

// Takes mutex_ itself, so unlike isDefaultUserLocked it must not be called with the lock held.
std::string Session::getRefreshTokenLocked() {
    std::lock_guard lock(mutex_);
    return refreshToken_.value_or(std::string());
}

void Session::applicationInvalidState(const std::string& reason) {
    logger_.log(common::control::Level::INFO, "000719",
                "Invalidating session, falling back to offline user login. Reason: " + reason, "Session");
    // The backend login ends here whatever the provider says: first drop it, then tell the
    // provider, so an unreachable provider cannot keep a token that no longer refreshes.
    std::optional<std::string> token;
    {
        std::lock_guard lock(mutex_);
        // Reading and clearing in one step means that of two concurrent calls only one gets the
        // token to revoke.
        token = std::exchange(token_, std::nullopt);
        backendAuthenticatedUser_.reset();
    }
    if (token && !token->empty()) {
        try {
            revokeToken(*token);
        } catch (const std::exception& e) {
            // A failed revocation is only logged, so the HTTP sessions below are still destroyed.
            logger_.logToFileOnly("Session", "Token revocation after the invalid state failed", e);
        }
    }
    destroyHttpSessions();
}

void Session::destroyHttpSessions() {
    if (peers_.destroySessions) peers_.destroySessions();
}

// The peer is checked first because calling an empty std::function throws std::bad_function_call.
void Session::revokeToken(const std::string& token) {
    if (!token.empty() && peers_.revokeToken) peers_.revokeToken(token);
}

std::optional<std::string> Session::getToken() {
    std::lock_guard lock(mutex_);
    return token_;
}
void Session::setToken(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}
void Session::setRefreshTokenString(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    refreshToken_ = std::move(token);
}
UserPtr Session::getBackendAuthenticatedUser() {
    std::lock_guard lock(mutex_);
    return backendAuthenticatedUser_;
}
void Session::setBackendAuthenticatedUser(UserPtr user) {
    std::lock_guard lock(mutex_);
    backendAuthenticatedUser_ = std::move(user);
}
std::optional<std::string> Session::getCurrentWindowsUser() {
    std::lock_guard lock(mutex_);
    return currentWindowsUser_;
}
void Session::setCurrentWindowsUser(std::optional<std::string> user) {
    std::lock_guard lock(mutex_);
    currentWindowsUser_ = std::move(user);
}
bool Session::isCheckLocalPassword() {
    std::lock_guard lock(mutex_);
    return checkLocalPassword_;
}
void Session::setCheckLocalPassword(bool value) {
    std::lock_guard lock(mutex_);
    checkLocalPassword_ = value;
}
bool Session::isTransitionValid() {
    std::lock_guard lock(mutex_);
    return transitionValid_;
}
void Session::setTransitionValid(bool value) {
    std::lock_guard lock(mutex_);
    transitionValid_ = value;
}
// Returns a copy made under the lock, so the caller's key stays usable when a login replaces the
// stored one meanwhile.
std::optional<Secret> Session::getContainerKey() {
    std::lock_guard lock(mutex_);
    if (!containerKey_) return std::nullopt;
    return containerKey_->copy();
}
void Session::clearSystemIntegrityCheckResult() {
    if (peers_.clearSystemIntegrityCheckResult) peers_.clearSystemIntegrityCheckResult();
}

// Copying and clearing happen under one lock, so a message added at the same time lands either in
// this batch or in the next, never in both or neither. Messages come out in the order they were
// added.
std::vector<std::string> UserContext::getLogingErrorMessages() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out(loginErrors_.begin(), loginErrors_.end());
    loginErrors_.clear();
    return out;
}

void UserContext::addLogingErrorMessage(std::string message) {
    std::lock_guard lock(mutex_);
    loginErrors_.push_back(std::move(message));
}

}  // namespace mervane::users
