#include "certificates/control/importing/certificates_components.hpp"

#include "configuration/mervane_configurator.hpp"
#include "users/session.hpp"
#include "users/user_repository.hpp"

namespace mervane::certificates::control::importing {

namespace {

std::optional<std::string> setting(const configuration::AbstractConfigurator& configurator, const char* key) {
    return configurator.readProperty(key, false);
}

}  // namespace

CertificatesComponents::CertificatesComponents(CertificatesWiring w)
    : chainSession(w.session),
      repository(w.transactions, &w.logger),
      pkiKnownHandler(chainSession, repository, w.updateStatus),
      policy(chainSession, repository, w.logger, w.messages, pkiKnownHandler),
      searchEngine(repository, w.users, w.messages),
      deleteEngine(repository, chainSession, w.logger, w.messages, [this] { integrityResult.clear(); }),
      chainOfTrust(chain::ChainServices{w.logger, repository, w.messages, chainSession, policy, deleteEngine,
                                        searchEngine, w.userCrypto}),
      factory(w.logger, w.messages, [session = &w.session] { return session->getCurrentUser(); }),
      importPolicy(policy),
      placement(chainOfTrust),
      importer(ImporterServices{
          w.logger, w.messages, factory, importPolicy, placement,
          [users = &w.users](const UserPtr& user) { users->update(user); }, &w.transactions,
          [configurator = &w.configurator] { return setting(*configurator, "pkcs12.default.password"); },
          ImportValidation::standard(w.messages), [session = &w.session] { return session->getCurrentUser(); },
          {}}),
      importSession(w.logger, w.messages),
      engine(EngineServices{w.logger, w.messages, importer,
                            [session = &w.session] { return session->getCurrentUser(); },
                            [this] { integrityResult.clear(); }, &w.transactions,
                            [configurator = &w.configurator]() -> std::optional<std::string> {
                                return configurator->getPKCS12PackagePassword();
                            }}) {}

}  // namespace mervane::certificates::control::importing
