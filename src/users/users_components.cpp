#include "users/users_components.hpp"

namespace mervane::users {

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
                   std::move(options.scheduleBackup)),
      accounts(transactions, repository),
      authentificator(settings, crypto),
      loginStrategy(registration, logger, options.dravikEnabled),
      attemptsStrategy(session, repository, accounts, registration, settings, logger, messages,
                       options.dravikEnabled),
      service(session, repository, authentificator, loginStrategy, attemptsStrategy, registration, settings,
              logger, messages, lock, std::move(options.loginHooks)) {
    auto stamp = *transactions.auditStamp();
    stamp.userName = [this] { return session.getUserId(); };
    transactions.setAuditStamp(std::move(stamp));
}

UsersComponents::~UsersComponents() {
    auto stamp = *transactions_.auditStamp();
    stamp.userName = nullptr;
    transactions_.setAuditStamp(std::move(stamp));
}

}  // namespace mervane::users
