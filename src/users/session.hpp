#pragma once

// The login session of one composition: whose store is open (current user, or the default
// offline user), the current user's container key, the identity-provider tokens with their
// single-flight refresh, the backend-authenticated user and the login-dialogue flags. Every
// service asks it for the current user.
//
// The lock guards the in-memory fields only. It is never held across a database query, a key
// derivation or a call to a peer, so a request asking for the current user never waits behind a
// login: the login derives the new container key first and then switches user and key in one
// step under the lock.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "configuration/settings_session.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "users/user_factory.hpp"
#include "users/user_repository.hpp"
#include "users/user_settings.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::users {

// What the session needs of the identity-provider client and the browser's HTTP sessions;
// filled by the composition root (each may stay empty).
struct SessionPeers {
    // The token endpoint's JSON answer for a refresh token; throws on failure.
    std::function<std::string(const std::string& refreshToken)> requestNewTokens;
    // Revokes an access token (never called with an empty one); throws on failure.
    std::function<void(const std::string& token)> revokeToken;
    // Invalidates every HTTP session of the browser.
    std::function<void()> destroySessions;
    // Clears the result of the last store integrity check.
    std::function<void()> clearSystemIntegrityCheckResult;
};

class Session : public configuration::SettingsSession {
public:
    static constexpr const char* NOT_STARTED_MESSAGE =
        "Application is not started up yet - cannot get the current user.";
    static constexpr const char* NO_CURRENT_USER_MESSAGE = "Error getting current user.";
    static constexpr const char* DEFAULT_USER_NOT_INITIALIZED = "Default user is not yet initialized";

    Session(UserRepository& users, const UserFactory& factory, const crypto::UserCryptoEngine& crypto,
            const UserSettings& settings, common::control::Logger& logger, bool dravikEnabled = false,
            std::string activeProfile = "rd", SessionPeers peers = {});
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Set by the composition once the start before the frame is through; until then there is
    // no current user.
    void setApplicationStarted(bool started);
    bool isApplicationStarted() const;
    void setDefaultUserName(std::optional<std::string> name);
    std::optional<std::string> getDefaultUserName() const;
    // The current user's name; the audit stamps of entities and records.
    std::optional<std::string> getUserId() const;
    void setUserId(std::optional<std::string> name);

    UserPtr getCurrentUser();
    bool isDefaultUser();
    // `password`: Base64 of the UTF-8 password, as the login request carries it.
    void setCurrentUser(const UserPtr& user, const std::string& password);
    void setDefaultUser();
    std::optional<UserPtr> getDefaultUser();
    UserPtr createDefaultUser();
    bool userExists(const std::string& userName);
    std::optional<UserKeyPairPtr> getCorrelatedKeyPair(const CertificatePtr& certificate);
    // The same for a check that changes nothing (the integrity check): pending changes of the
    // transaction stay unwritten.
    std::optional<UserKeyPairPtr> getStoredKeyPair(const CertificatePtr& certificate);
    std::vector<std::string> activeProfiles() const;
    void setUserToMdc(bool force);
    // What the logging context's "userId" shows: "Default User" while the default user is the
    // current one, else the current user's name.
    std::string userNameForLogs();

    // Single-flight token refresh; InvalidTokenException when this thread's refresh fails.
    void refreshTokens();
    // Handler of "applicationInvalidState": drops the backend login, keeps the local one.
    void applicationInvalidState(const std::string& reason);

    std::optional<std::string> getToken();
    void setToken(std::optional<std::string> token) override;
    void setRefreshTokenString(std::optional<std::string> token) override;

    // The settings services' view of the current and the default user.
    std::shared_ptr<configuration::ConfigurationHolder> currentUserSettings() override {
        return getCurrentUser();
    }
    std::shared_ptr<configuration::ConfigurationHolder> defaultUserSettings() override;
    UserPtr getBackendAuthenticatedUser();
    void setBackendAuthenticatedUser(UserPtr user);
    std::optional<std::string> getCurrentWindowsUser();
    void setCurrentWindowsUser(std::optional<std::string> user);
    bool isCheckLocalPassword();
    void setCheckLocalPassword(bool value);
    bool isTransitionValid();
    void setTransitionValid(bool value);
    // A copy that wipes itself; absent before the first login.
    std::optional<common::control::Secret> getContainerKey();
    void clearSystemIntegrityCheckResult();
    // Invalidates every HTTP session of the browser.
    void destroyHttpSessions();
    // Revokes an access token at the identity provider; an empty one is not sent. Throws
    // what the revocation throws.
    void revokeToken(const std::string& token);

    // "access_token" / "refresh_token" of an identity-provider answer (std::ios_base::failure
    // "Could not parse the required key: <key> from the IDP response." when absent).
    static std::string getToken(const std::string& json, const char* key = "access_token");
    static std::string getRefreshToken(const std::string& json);

    // Whether the calling thread's refresh waits are bounded by this (tests shorten it).
    void setTokenWaitTimeout(std::chrono::milliseconds timeout) { tokenWait_ = timeout; }

private:
    bool isDefaultUserLocked() const;
    std::string getRefreshTokenLocked();
    // The container key of the user (the key derivation; runs without the lock).
    common::control::Secret deriveContainerKey(const common::control::Secret& salt,
                                               const common::control::Secret& password,
                                               const std::optional<std::string>& userName) const;
    // Switches the current user and its container key together.
    void switchUser(std::optional<std::string> userId, std::optional<std::string> userName,
                    common::control::Secret containerKey);

    UserRepository& users_;
    const UserFactory& factory_;
    const crypto::UserCryptoEngine& crypto_;
    const UserSettings& settings_;
    common::control::Logger& logger_;
    bool dravikEnabled_;
    std::string activeProfile_;
    SessionPeers peers_;

    mutable std::mutex mutex_;
    bool applicationStarted_ = false;
    std::optional<std::string> defaultUserName_;
    std::optional<std::string> currentUserName_;
    bool checkLocalPassword_ = false;
    bool transitionValid_ = true;
    std::optional<std::string> token_;
    std::optional<std::string> refreshToken_;
    std::optional<std::string> defaultUserId_;
    std::optional<std::string> currentUserId_;
    std::optional<std::string> currentWindowsUser_;
    UserPtr backendAuthenticatedUser_;
    std::optional<common::control::Secret> containerKey_;
    std::binary_semaphore tokenRefresh_{1};
    std::chrono::milliseconds tokenWait_{std::chrono::seconds(10)};
};

// The queue of login error messages that the single-sign-on login fills and the browser
// collects; one per composition.
class UserContext {
public:
    // Every queued message, once.
    std::vector<std::string> getLogingErrorMessages();
    void addLogingErrorMessage(std::string message);

private:
    std::mutex mutex_;
    std::deque<std::string> loginErrors_;
};

}  // namespace mervane::users
