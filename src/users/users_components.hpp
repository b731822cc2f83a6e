#pragma once

// The users feature wired once, for the composition root:
//
//   users::UsersComponents users(transactions, configurator, logger, messages, clock, options);
//   users.session.setApplicationStarted(true);            // once the start before the frame is through
//   users.registerRoutes(router, metadata, logoutUrl);
//   users::startDefaultUser(users.session, users.factory, users.repository, users.settings);
//   users.startIdleTimer();                                // after the configuration check
//
// The system feature fills the options (host name, coupled mode, peers, backup mark, the push
// channel, the event bus and pool of the idle logout); the users feature itself depends on
// nothing of the system feature.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/control/event_bus.hpp"
#include "users/browser_sessions.hpp"
#include "users/oidc_client.hpp"
#include "users/user_idle_timer.hpp"
#include "users/user_service.hpp"
#include "users/users_resource.hpp"

namespace mervane::common::control {
class ThreadPool;
}

namespace mervane::users {

struct UsersOptions {
    // The workstation's host name (host::getHostName).
    std::function<std::string()> hostName;
    // "dravik.enabled"; absent counts as false.
    bool dravikEnabled = false;
    std::string activeProfile = "rd";
    SessionPeers peers;
    // The users' cipher engine; empty: the standard one (tests slow its key derivation down).
    std::shared_ptr<const crypto::UserCryptoEngine> crypto;
    // Marks the database for the next scheduled backup.
    std::function<void()> scheduleBackup;
    // Without an announcement of its own, a successful login arms the idle logout.
    LoginHooks loginHooks;
    UserPushes pushes;
    // "idleEvent" travels on this bus and is handled on this pool; without both the idle
    // timer publishes nothing and nobody is logged out.
    common::control::EventBus* eventBus = nullptr;
    common::control::ThreadPool* asyncPool = nullptr;
    // What the idle timer asks of the update and the import (its reset push comes from `pushes`).
    IdleTimerPeers idlePeers;
    IdleTimerOptions idleOptions;
    // The identity provider's requests (token refresh, revocation, code exchange, key set)
    // through the composition's outbound HTTP client; empty: no single sign-on.
    IdpExchange idpExchange;
    // The update after a login and at the single-sign-on entry.
    CertificateUpdates updates;
    // Applies the PKI environment at a single-sign-on login.
    std::function<void()> setPkiEnvironmentProperties;
    // The browser interface's home page for a request, and the origin ("https://host:port") the
    // provider sends the browser back to.
    std::function<std::string(const common::boundary::HttpRequest&)> homepage;
    std::function<std::string()> callbackOrigin;
};

class UsersComponents {
public:
    // The single-sign-on login, the browser's sessions and the idle logout go by `clock`.
    UsersComponents(db::TransactionManager& transactions,
                    const configuration::AbstractConfigurator& configurator, common::control::Logger& logger,
                    const common::control::MetadataManager& messages, common::control::Clock& clock,
                    UsersOptions options);
    // The audit stamp of the transactions names the session's current user until destroyed.
    ~UsersComponents();
    UsersComponents(const UsersComponents&) = delete;
    UsersComponents& operator=(const UsersComponents&) = delete;

    // The /users resources; `logoutUrl` gives the identity provider's logout address.
    void registerRoutes(common::boundary::Router& router, common::control::MetadataManager& metadata,
                        std::function<std::string()> logoutUrl);
    // Starts the idle timer's checks (std::invalid_argument for a LOGOFF_NO_USER_ACTION that
    // is not a decimal integer).
    void startIdleTimer() { idleTimer.setup(); }

private:
    db::TransactionManager& transactions_;
    common::control::Clock& clock_;
    std::shared_ptr<const crypto::UserCryptoEngine> cryptoEngine_;

public:
    const crypto::UserCryptoEngine& crypto;
    UserSettings settings;
    // The identity provider's token refresh and revocation; the OpenID Connect login.
    AuthenticationServiceEsi identityProvider;
    OidcClient oidc;
    // The browser's HTTP sessions with their single-sign-on principal, all registered with the
    // holder that a logout empties.
    common::control::MervaneSessionHolder sessionHolder;
    BrowserSessions browserSessions;
    UserRepository repository;
    UserFactory factory;
    Session session;
    // The single-sign-on login's error messages for the browser.
    UserContext loginErrors;
    UserValidator validator;
    UserRegistrationEngine registration;
    DeleteUserAccountsEngine accounts;
    Authentificator authentificator;
    BackendLoginCheck backendLoginCheck;
    DefaultLoginStrategy loginStrategy;
    DefaultLoginAttemptsStrategy attemptsStrategy;
    // Serialises the changes of who is logged in within this composition.
    UserLock lock;
    UserIdleTimer idleTimer;
    UserInteraction interaction;
    UserService service;

private:
    common::control::Logger& logger_;
    bool dravikEnabled_;
    CertificateUpdates updates_;
    std::function<std::string(const common::boundary::HttpRequest&)> homepage_;
    std::function<std::string()> callbackOrigin_;
    std::unique_ptr<UsersResource> resource_;
    // One idle logout at a time: the check publishes every period while the user is still logged
    // in, and a second logout started before the first ended logged the user out twice.
    std::atomic<bool> idleLogoutRunning_{false};
    common::control::EventBus::Subscription idleSubscription_;
};

}  // namespace mervane::users
