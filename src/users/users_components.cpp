/*
 * Builds the objects of the users feature, connects them and takes the connections down again. The
 * helper functions translate options and configured values into the settings and peers that the
 * constructor hands to the members. The constructor then puts the session's user into the
 * transactions' audit stamp and, given a bus and a pool, subscribes the idle logout. Members refer
 * to each other, so their declaration order in the class, which is also the order of
 * initialisation, has to put each one before those that use it at construction.
 */
#include "users/users_components.hpp"

#include <algorithm>

#include "common/control/logger.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"

namespace mervane::users {

namespace {

// Works on a copy of the idle peers. The reset push always comes from the pushes, replacing one
// set in idlePeers, while a reportFailure given by the caller is kept. The default one holds the
// logger by reference, so the logger must outlive the timer.
IdleTimerPeers idlePeersOf(const UsersOptions& options, common::control::Logger& logger) {
    IdleTimerPeers peers = options.idlePeers;
    peers.timerResetEvent = options.pushes.timerResetEvent;
    if (!peers.reportFailure) {
        peers.reportFailure = [&logger](const std::exception_ptr& failure) {
            logger.logToFileOnly("UserIdleTimer", "Idle check failed", failure);
        };
    }
    return peers;
}

// Takes the options as non-const because the login hooks are moved out; the other values are
// copied. The peers keep references or pointers to the interaction, the timer and the error
// messages, which therefore have to live as long as the service.
UserServicePeers servicePeersOf(UsersOptions& options, UserInteraction& interaction, UserIdleTimer& timer,
                                UserContext& loginErrors) {
    UserServicePeers peers;
    peers.hooks = std::move(options.loginHooks);
    peers.armIdleLogout = [&interaction] { interaction.armIdleLogout(); };
    peers.pushes = options.pushes;
    peers.scheduleBackup = options.scheduleBackup;
    peers.idleTimer = &timer;
    peers.loginErrors = &loginErrors;
    peers.setPkiEnvironmentProperties = options.setPkiEnvironmentProperties;
    peers.updates = options.updates;
    peers.dravikEnabled = options.dravikEnabled;
    return peers;
}

// The token address comes from the plain key "token-uri" here, whereas oidcSettingsOf reads the
// one under the provider's prefix. The client id is the same key in both.
IdpSettings idpSettingsOf(const configuration::AbstractConfigurator& configurator, bool dravikEnabled) {
    return IdpSettings{
        configurator.readProperty("token-uri", false), configurator.readProperty("REVOKE_TOKEN_URI", false),
        configurator.readProperty("security.oauth2.client.registration.mervane.client-id", false),
        dravikEnabled};
}

OidcSettings oidcSettingsOf(const configuration::AbstractConfigurator& configurator) {
    // The environment selects the provider's block: a value of "test" makes the token address come
    // from "security.oauth2.client.provider.test.token-uri".
    const std::string provider =
        "security.oauth2.client.provider." + configurator.readProperty("pki.environment", false) + ".";
    OidcSettings settings;
    settings.clientId =
        configurator.readProperty("security.oauth2.client.registration.mervane.client-id", false);
    settings.authorizationUri = configurator.readProperty(provider + "authorization-uri", false);
    settings.tokenUri = configurator.readProperty(provider + "token-uri", false);
    settings.jwkSetUri = configurator.readProperty(provider + "jwk-set-uri", false);
    settings.issuer = configurator.readProperty(provider + "issuer-uri", false);
    const std::string skew = configurator.readProperty("security.oidc.max-time-skew", false);
    // At most nine digits are accepted, so the largest value, 999999999, fits even a 32-bit long
    // and stol cannot throw. "60" gives 60 seconds; an empty text, "-5" or "1m" leaves the default
    // of OidcSettings in place.
    if (!skew.empty() && skew.size() < 10 &&
        std::all_of(skew.begin(), skew.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        settings.maxTimeSkew = std::chrono::seconds(std::stol(skew));
    }
    return settings;
}

}  // namespace

// Some options are moved from on the way (crypto, peers, the login hooks), so a new member must
// not read those after the member that took them. The configured provider settings are read once,
// here; later changes to them do not reach identityProvider or oidc.
UsersComponents::UsersComponents(db::TransactionManager& transactions,
                                 const configuration::AbstractConfigurator& configurator,
                                 common::control::Logger& logger,
                                 const common::control::MetadataManager& messages,
                                 common::control::Clock& clock, UsersOptions options)
    : transactions_(transactions),
      clock_(clock),
      cryptoEngine_(options.crypto ? std::move(options.crypto)
                                   : std::make_shared<const crypto::UserCryptoEngine>(&logger)),
      crypto(*cryptoEngine_),
      settings(configurator, options.hostName),
      identityProvider(idpSettingsOf(configurator, options.dravikEnabled), options.idpExchange),
      oidc(oidcSettingsOf(configurator), options.idpExchange, clock),
      sessionHolder(logger),
      browserSessions(sessionHolder, clock),
      repository(transactions),
      factory(settings, crypto, logger, messages),
      session(repository, factory, crypto, settings, logger, options.dravikEnabled, options.activeProfile,
              std::move(options.peers)),
      validator(logger, messages, options.dravikEnabled),
      registration(transactions, validator, session, settings, repository, crypto, logger, messages,
                   options.scheduleBackup),
      accounts(transactions, repository, logger),
      authentificator(settings, crypto, &identityProvider),
      backendLoginCheck(session, options.dravikEnabled),
      loginStrategy(registration, logger, options.dravikEnabled),
      attemptsStrategy(session, repository, accounts, registration, settings, logger, messages,
                       options.dravikEnabled),
      idleTimer(configurator.readProperty("LOGOFF_NO_USER_ACTION"), options.eventBus, clock,
                idlePeersOf(options, logger), options.idleOptions),
      interaction(idleTimer),
      service(session, repository, authentificator, loginStrategy, attemptsStrategy, registration, settings,
              logger, messages, lock, transactions, accounts,
              servicePeersOf(options, interaction, idleTimer, loginErrors)),
      logger_(logger),
      dravikEnabled_(options.dravikEnabled),
      updates_(options.updates),
      homepage_(std::move(options.homepage)),
      callbackOrigin_(std::move(options.callbackOrigin)) {
    // Changes a copy of the current stamp, so its other fields stay as they were. The function
    // captures this, which is why the destructor has to take it out again.
    auto stamp = *transactions.auditStamp();
    stamp.userName = [this] { return session.getUserId(); };
    transactions.setAuditStamp(std::move(stamp));
    if (options.eventBus && options.asyncPool) {
        // The logout takes the user lock and may wait for it: never on the bus's own thread.
        idleSubscription_ = options.eventBus->consumer<std::string>(
            UserIdleTimer::IDLE_EVENT, [this, pool = options.asyncPool](const std::string& message) {
                // exchange returns the former value: the first event finds false and goes on, and
                // one that arrives while a logout is queued or running finds true and is dropped.
                if (idleLogoutRunning_.exchange(true)) return;
                try {
                    configuration::mdc_async::supplyAsync(
                        [this, message] {
                            try {
                                service.handleIdleEvent(message);
                            } catch (const std::exception& e) {
                                // Still armed: the next check publishes again.
                                logger_.logToFileOnly("UserService", "Idle logout failed", e);
                            }
                            // Placed after the inner catch so that a logout that failed with a
                            // std::exception also lets the next event through.
                            idleLogoutRunning_.store(false);
                        },
                        *pool);
                } catch (...) {
                    // Handing the task to the pool failed, so the task will not clear the flag.
                    // Left at true, it would make every later idle event return at once.
                    idleLogoutRunning_.store(false);
                    throw;
                }
            });
    }
}

UsersComponents::~UsersComponents() {
    // The subscription ends before the timer is cleaned up, and both happen while the service and
    // session still exist, since members are destroyed only after this body.
    idleSubscription_.reset();
    idleTimer.cleanUp();
    auto stamp = *transactions_.auditStamp();
    // The function would otherwise call a destroyed session the next time the transactions ask for
    // a user name.
    stamp.userName = nullptr;
    transactions_.setAuditStamp(std::move(stamp));
}

// The resource gets pointers and references to members of this object and must not outlive it. It
// is owned here, so a second call would destroy the resource made by the first.
void UsersComponents::registerRoutes(common::boundary::Router& router,
                                     common::control::MetadataManager& metadata,
                                     std::function<std::string()> logoutUrl) {
    UsersResourceSso sso;
    sso.oidc = &oidc;
    sso.sessions = &browserSessions;
    // Copied rather than moved, so the members keep their values after the call.
    sso.updates = updates_;
    sso.homepage = homepage_;
    sso.callbackOrigin = callbackOrigin_;
    sso.dravikEnabled = dravikEnabled_;
    resource_ = std::make_unique<UsersResource>(service, session, loginErrors, interaction, metadata, logger_,
                                                clock_, std::move(logoutUrl), std::move(sso));
    resource_->registerRoutes(router);
}

}  // namespace mervane::users
