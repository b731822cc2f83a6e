#include "certificates/control/importing/certificates_components.hpp"

#include <unordered_map>

#include "certificates/control/validation/certificate_checks.hpp"
#include "certificates/repository/entity_mappings.hpp"
#include "configuration/mervane_configurator.hpp"
#include "users/session.hpp"
#include "users/user_repository.hpp"

namespace mervane::certificates::control::importing {

namespace {

std::optional<std::string> setting(const configuration::AbstractConfigurator& configurator, const char* key) {
    return configurator.readProperty(key, false);
}

// The session's key-pair lookup for a certificate the check holds by reference.
struct KeyPairLookup {
    users::Session& session;
    std::optional<users::UserKeyPairPtr> getCorrelatedKeyPair(const entity::Certificate& certificate) {
        // Non-owning: the lookup reads the record during the call only.
        const entity::CertificatePtr view(entity::CertificatePtr(),
                                          const_cast<entity::Certificate*>(&certificate));
        // The check changes nothing: no pending change to write before each lookup.
        return session.getStoredKeyPair(view);
    }
    std::optional<common::control::Secret> getContainerKey() { return session.getContainerKey(); }
};

// The same lookup over the key pairs of every certificate of one user, read once for a check of
// the whole store; a certificate of another user is looked up on its own.
struct StoreKeyPairLookup {
    KeyPairLookup own;
    const std::optional<std::string>& userId;
    const std::unordered_map<std::string, std::vector<users::UserKeyPairPtr>>& pairs;
    std::optional<users::UserKeyPairPtr> getCorrelatedKeyPair(const entity::Certificate& certificate) {
        if (!userId || certificate.getUserId() != userId || !certificate.getEntityId())
            return own.getCorrelatedKeyPair(certificate);
        const auto found = pairs.find(*certificate.getEntityId());
        if (found == pairs.end() || found->second.empty()) return std::nullopt;
        return found->second.front();
    }
    std::optional<common::control::Secret> getContainerKey() { return own.getContainerKey(); }
};

SystemIntegrityChecker::Checks integrityChecks(const common::control::MetadataManager& messages,
                                               common::control::Logger& logger, users::Session& session,
                                               users::UserRepository& users,
                                               repository::CertificateRepository& repository,
                                               repository::CertificateStoreQueries& storeQueries,
                                               const entity::EntityEnvironment& environment) {
    SystemIntegrityChecker::Checks checks;
    checks.extendedValidation = [&messages, &environment](const entity::Certificate& c) {
        return validation::certificate::extendedValidation(c, messages, environment);
    };
    // A store's certificates have few issuers: each issuer's key is made once.
    checks.verifySignature = [&logger, keys = std::make_shared<validation::certificate::IssuerKeys>()](
                                 const entity::RawData* issuer, const entity::RawData* data) {
        return issuer && data && validation::certificate::verifySignature(*issuer, *data, logger, *keys);
    };
    checks.keyPairMatches = [&logger, &session](const entity::Certificate& c) {
        KeyPairLookup lookup{session};
        return validation::certificate::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(lookup, c, logger);
    };
    checks.keyPairCheckFor = [&logger, &session, &users](const entity::UserPtr& user) {
        auto userId = std::make_shared<const std::optional<std::string>>(user ? repository::userIdOf(user)
                                                                              : std::optional<std::string>());
        auto pairs =
            std::make_shared<const std::unordered_map<std::string, std::vector<users::UserKeyPairPtr>>>(
                *userId ? users.findUserKeyPairsOfCertificatesOf(**userId)
                        : std::unordered_map<std::string, std::vector<users::UserKeyPairPtr>>());
        return [&logger, &session, userId, pairs](const entity::Certificate& c) {
            StoreKeyPairLookup lookup{KeyPairLookup{session}, *userId, *pairs};
            return validation::certificate::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(lookup, c,
                                                                                               logger);
        };
    };
    checks.clearContext = [&repository] { repository.clearContext(); };
    checks.loadTrees = [&storeQueries](const entity::UserPtr& user,
                                       const std::vector<entity::CertificatePtr>& tops) {
        storeQueries.loadTreesUnder(user, tops);
    };
    return checks;
}

}  // namespace

CertificatesComponents::CertificatesComponents(CertificatesWiring w)
    : standalone_(w.transactions.clock()),
      environment(w.environment ? *w.environment : standalone_),
      zkNumbers(w.zkNumbers ? *w.zkNumbers : standaloneZkNumbers_),
      chainSession(w.session),
      repository(w.transactions, &w.logger),
      lookups(w.transactions),
      identicals(w.transactions),
      storeQueries(w.transactions),
      packages(w.transactions),
      pkiKnownHandler(chainSession, repository, identicals, w.updateStatus),
      policy(chainSession, identicals, w.logger, w.messages, pkiKnownHandler),
      searchEngine({repository, lookups, identicals, storeQueries}, chainSession, w.messages),
      validityFilters(searchEngine, chainSession, w.logger, w.messages, environment),
      selection(searchEngine, validityFilters, w.logger, w.messages),
      enhancedRights(searchEngine, validityFilters, w.logger, w.messages),
      permissionRanking(chainSession, w.logger, w.messages),
      deleteEngine(chain::DeleteEngineServices{chainSession, repository, packages, searchEngine, w.logger,
                                               w.messages, policy, [this] { integrityResult.clear(); }}),
      deleteUnderBackends(deleteEngine, searchEngine, chainSession, w.transactions),
      chainOfTrust(chain::ChainServices{w.logger, repository, identicals, w.messages, chainSession, policy,
                                        deleteEngine, searchEngine, w.userCrypto, environment.clock()}),
      factory(
          w.logger, w.messages, [session = &w.session] { return session->getCurrentUser(); }, zkNumbers),
      importPolicy(policy),
      placement(chainOfTrust),
      importer(ImporterServices{
          w.logger,
          w.messages,
          factory,
          importPolicy,
          placement,
          [users = &w.users](const UserPtr& user) { users->update(user); },
          &w.transactions,
          [configurator = &w.configurator] { return setting(*configurator, "pkcs12.default.password"); },
          ImportValidation::standard(w.messages, environment),
          [session = &w.session] { return session->getCurrentUser(); },
          {},
          w.groupAuditRecords}),
      importSession(w.logger, w.messages),
      engine(EngineServices{
          w.logger, w.messages, importer, [session = &w.session] { return session->getCurrentUser(); },
          [this] { integrityResult.clear(); }, &w.transactions,
          [configurator = &w.configurator]() -> std::optional<std::string> {
              return configurator->getPKCS12PackagePassword();
          },
          [configurator = &w.configurator] { return setting(*configurator, "ECIES_PACKAGE_IV"); }}),
      integrityChecker(w.messages, integrityChecks(w.messages, w.logger, w.session, w.users, repository,
                                                   storeQueries, environment)) {
    if (w.eventBus) deleteUnderBackendsSubscription_ = deleteUnderBackends.subscribe(*w.eventBus);
}

}  // namespace mervane::certificates::control::importing
