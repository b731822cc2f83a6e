#include "users/users_components.hpp"

namespace mervane::users {

UsersComponents::UsersComponents(db::TransactionManager& transactions,
                                 const configuration::AbstractConfigurator& configurator,
                                 common::control::Logger& logger,
                                 const common::control::MetadataManager& messages, UsersOptions options)
    : settings(configurator, options.hostName),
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
              logger, messages, lock, std::move(options.loginHooks)) {}

}  // namespace mervane::users
