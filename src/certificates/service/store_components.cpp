#include "certificates/service/store_components.hpp"

#include <stdexcept>
#include <string>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/kavro_exception.hpp"
#include "configuration/mervane_configurator.hpp"

namespace mervane::certificates::service {

namespace {

// Installs the settings' ZK-number pattern in the composition's test; without a value the
// pattern held so far stays ("^A?\d{10}$").
void installZkNumberPattern(const StoreWiring& wiring) {
    const std::string pattern = wiring.configurator.readProperty("zk.no.regexp", false);
    try {
        wiring.zkNumbers.install(pattern);
    } catch (const std::invalid_argument& e) {
        throw common::control::MervaneConfigurationException("zk.no.regexp: " + std::string(e.what()));
    }
}

}  // namespace

StoreComponents::StoreComponents(StoreWiring w)
    : wiring(std::move(w)),
      settings(StoreServiceSettings::read(wiring.configurator)),
      permissions(wiring.transactions),
      statusNames(wiring.configurator),
      storeSession(wiring.session),
      mappingsUpdater(
          {[session = &wiring.session] { return session->isDefaultUser(); },
           [session = &wiring.session] { return session->getToken().has_value(); },
           [pki = &wiring.pki] { return pki->getBackendIdentifiers(); },
           [pki = &wiring.pki](const std::vector<integration::BackendIdentifier>& identifiers) {
               return pki->getCertificatesChain(identifiers);
           },
           [importer = &wiring.tools.importer](const std::vector<std::string>& chain, bool underPkiChain,
                                               bool allowPrivateKeys) {
               std::vector<std::string> certificates = chain;
               importer->importCertificatesFromBase64NewTransaction(certificates, underPkiChain,
                                                                    allowPrivateKeys);
           },
           [tasks = &wiring.updateTasks](const std::vector<integration::BackendIdentifier>& identifiers) {
               tasks->updateBackendsForZkNoMapping(identifiers);
           }}),
      backendIdentifiers({wiring.tools.searchEngine, storeSession, wiring.logger, wiring.messages,
                          wiring.zkNumbers, [this] { mappingsUpdater.updateMappings(); }}),
      extendedValidation({wiring.tools.searchEngine, wiring.tools.validityFilters, storeSession,
                          [session = &wiring.session](const CertificatePtr& certificate) {
                              return session->getCorrelatedKeyPair(certificate);
                          },
                          wiring.logger, wiring.messages}),
      frame({wiring.transactions, wiring.logger, wiring.session, wiring.asyncPool}),
      errors({wiring.logger, wiring.messages}),
      store({frame, errors, wiring.logger, wiring.messages, wiring.configurator, wiring.session,
             wiring.certificates, wiring.storeQueries, extendedValidation}),
      onDemand({frame, wiring.logger, wiring.messages, wiring.environment, wiring.certificates,
                wiring.lookups, permissions, wiring.tools, wiring.updateTasks, settings,
                wiring.scheduleBackup}),
      secOcSteps({frame, errors, wiring.logger, wiring.messages, wiring.tools.enhancedRights,
                  wiring.backendLogin, wiring.updateTasks}),
      listing({frame, store, wiring.logger, wiring.tools.searchEngine, wiring.certificates,
               wiring.storeQueries, permissions, wiring.policy, statusNames}),
      validationSwitch({frame, extendedValidation}),
      imports({frame, store, wiring.logger, wiring.tools.importer, wiring.importSession, wiring.couplingKeys,
               wiring.scheduleBackup}),
      deletionAndExport({frame, store, wiring.logger, wiring.messages, wiring.tools.deleteCertificatesEngine,
                         wiring.tools.searchEngine, wiring.tools.factory, wiring.tools.systemIntegrityCheck,
                         wiring.zkNumbers, backendIdentifiers, wiring.integrityResult}),
      zkNoMapping({frame, backendIdentifiers}),
      ecuCertificates({frame, errors, store, wiring.logger, wiring.messages, wiring.session,
                       wiring.certificates, wiring.lookups, wiring.tools}),
      signing({frame, errors, wiring.logger, wiring.messages, wiring.tools, wiring.certificates, permissions,
               onDemand, wiring.couplingKeys}),
      replacementPackages({frame, wiring.logger, wiring.messages, wiring.zkNumbers, backendIdentifiers,
                           settings, wiring.packageFactory, wiring.targetDetermination}),
      enhancedRights({frame, errors, wiring.logger, wiring.messages, wiring.tools.enhancedRights,
                      wiring.tools.factory, wiring.certificates, wiring.lookups, permissions,
                      wiring.updateTasks, wiring.zkNumbers, backendIdentifiers}),
      activeForTesting(
          {frame, wiring.logger, wiring.messages, wiring.certificates, wiring.tools.searchEngine}),
      timeCertificates({frame, errors, wiring.logger, wiring.messages, wiring.session,
                        wiring.tools.searchEngine, wiring.tools.selection, wiring.tools.enhancedRights, wiring.tools.factory, wiring.certificates, wiring.policy,
                        wiring.backendLogin, wiring.updateTasks, onDemand, settings, wiring.scheduleBackup}),
      secocisCertificates({frame, errors, wiring.logger, wiring.messages, wiring.session,
                           wiring.tools.searchEngine, wiring.tools.selection, wiring.tools.enhancedRights, wiring.tools.factory, wiring.certificates,
                           wiring.policy, wiring.backendLogin, wiring.updateTasks, onDemand, settings,
                           wiring.scheduleBackup}),
      diagnosticSelection({frame, store, wiring.logger, wiring.messages, wiring.tools.selection,
                           wiring.tools.factory, wiring.certificates, permissions, onDemand, settings}),
      etmRootReplacementPackages({frame, errors, store, wiring.logger, wiring.messages, wiring.session,
                                  wiring.tools.searchEngine, wiring.tools.factory, wiring.lookups,
                                  wiring.packages, wiring.pki, wiring.updateTasks, wiring.zkNumbers,
                                  wiring.scheduleBackup}),
      etmVsmSimulation({frame, errors, wiring.logger, wiring.messages, wiring.tools, wiring.lookups,
                        wiring.backendLogin, wiring.updateTasks, onDemand}),
      secOcKavro({frame, errors, secOcSteps, wiring.logger, wiring.messages, wiring.session,
                  wiring.tools.selection, wiring.tools.factory, wiring.scheduleBackup}),
      secOcEtm({frame, errors, secOcSteps, wiring.tools.selection, wiring.tools.factory,
                wiring.scheduleBackup}) {
    installZkNumberPattern(wiring);
}

}  // namespace mervane::certificates::service
