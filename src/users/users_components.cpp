#include "users/users_components.hpp"

#include "common/control/logger.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"

namespace mervane::users {

namespace {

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

UserServicePeers servicePeersOf(UsersOptions& options, UserInteraction& interaction, UserIdleTimer& timer) {
    UserServicePeers peers;
    peers.hooks = std::move(options.loginHooks);
    if (!peers.hooks.announce) {
        peers.hooks.announce = [&interaction](LoginResult&) { interaction.armIdleLogout(); };
    }
    peers.pushes = options.pushes;
    peers.scheduleBackup = options.scheduleBackup;
    peers.idleTimer = &timer;
    return peers;
}

}  // namespace

UsersComponents::UsersComponents(db::TransactionManager& transactions,
                                 const configuration::AbstractConfigurator& configurator,
                                 common::control::Logger& logger,
                                 const common::control::MetadataManager& messages, UsersOptions options)
    : transactions_(transactions),
      cryptoEngine_(options.crypto ? std::move(options.crypto)
                                   : std::make_shared<const crypto::UserCryptoEngine>()),
      crypto(*cryptoEngine_),
      settings(configurator, options.hostName),
      repository(transactions),
      factory(settings, crypto, logger, messages),
      session(repository, factory, crypto, settings, logger, options.dravikEnabled, options.activeProfile,
              std::move(options.peers)),
      validator(logger, messages, options.dravikEnabled),
      registration(transactions, validator, session, settings, repository, crypto, logger, messages,
                   options.scheduleBackup),
      accounts(transactions, repository, logger),
      authentificator(settings, crypto),
      loginStrategy(registration, logger, options.dravikEnabled),
      attemptsStrategy(session, repository, accounts, registration, settings, logger, messages,
                       options.dravikEnabled),
      idleTimer(configurator.readProperty("LOGOFF_NO_USER_ACTION"), options.eventBus,
                idlePeersOf(options, logger), options.idleOptions),
      interaction(idleTimer),
      service(session, repository, authentificator, loginStrategy, attemptsStrategy, registration, settings,
              logger, messages, lock, transactions, accounts,
              servicePeersOf(options, interaction, idleTimer)),
      logger_(logger) {
    auto stamp = *transactions.auditStamp();
    stamp.userName = [this] { return session.getUserId(); };
    transactions.setAuditStamp(std::move(stamp));
    if (options.eventBus && options.asyncPool) {
        // The logout takes the user lock and may wait for it: never on the bus's own thread.
        idleSubscription_ = options.eventBus->consumer<std::string>(
            UserIdleTimer::IDLE_EVENT, [this, pool = options.asyncPool](const std::string& message) {
                configuration::MdcDecoratorCompletableFuture::supplyAsync(
                    [this, message] {
                        try {
                            service.handleIdleEvent(message);
                        } catch (const std::exception& e) {
                            // Still armed: the next check publishes again.
                            logger_.logToFileOnly("UserService", "Idle logout failed", e);
                        }
                    },
                    *pool);
            });
    }
}

UsersComponents::~UsersComponents() {
    idleSubscription_.reset();
    idleTimer.cleanUp();
    auto stamp = *transactions_.auditStamp();
    stamp.userName = nullptr;
    transactions_.setAuditStamp(std::move(stamp));
}

void UsersComponents::registerRoutes(common::boundary::Router& router,
                                     common::control::MetadataManager& metadata,
                                     std::function<std::string()> logoutUrl) {
    resource_ = std::make_unique<UsersResource>(service, session, loginErrors, interaction, metadata, logger_,
                                                std::move(logoutUrl));
    resource_->registerRoutes(router);
}

}  // namespace mervane::users
