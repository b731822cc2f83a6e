/*
 * Builds the settings objects from one wiring bundle, registers their routes and runs their
 * start-up steps. Members are constructed in the order the struct declares them, so each one must
 * be declared after those passed to it.
 */
#include "configuration/settings_components.hpp"

namespace mervane::configuration {

SettingsComponents::SettingsComponents(SettingsWiring w)
    : repository(w.transactions, w.messages),
      proxyManager(w.configurator, repository, w.logger, w.messages, std::move(w.oidcProxyUpdate),
                   std::move(w.oidcProxyHost)),
      pkiProperties(w.configurator),
      pkiEnvironment(pkiProperties),
      pkiManager(pkiEnvironment),
      service(w.logger, w.session, repository, w.messages, w.configurator, proxyManager,
              std::move(w.cleanUp)),
      resource(service, w.logger, w.messages, std::move(w.resourcePeers)) {}

std::unique_ptr<SettingsComponents> SettingsComponents::wire(SettingsWiring wiring) {
    common::boundary::Router& router = wiring.router;
    auto components = std::make_unique<SettingsComponents>(std::move(wiring));
    components->resource.registerRoutes(router);
    return components;
}

// An empty setUpOutboundTls skips only its own step. If it throws, the two PKI steps after it do
// not run, while the proxy and start-up environment steps have already been done.
void SettingsComponents::applyStartUp(const std::function<void()>& setUpOutboundTls) {
    proxyManager.setStartupProxy();
    pkiManager.setStartUpEnvironment();
    if (setUpOutboundTls) setUpOutboundTls();
    pkiManager.backupPkiValues();
    pkiManager.setPkiEnvironmentProperties();
}

}  // namespace mervane::configuration
