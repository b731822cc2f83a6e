#pragma once

// The per-user settings feature as the composition root wires it: the settings repository,
// the proxy manager with its proxy selector, the PKI endpoint holder with its
// environment manager, the settings service and the /configurations resource.
//
//   auto settings = SettingsComponents::wire(SettingsWiring{transactions, messages, logger, session,
//                                                            configurator, router, peers, cleanUp});
//   ...after the configuration check and the default user:
//   settings->applyStartUp([&] { SSLValidation(...).configure(outboundTls); });
//   ...at every single-sign-on login: settings->pkiManager.setPkiEnvironmentProperties();

#include <functional>
#include <memory>

#include "configuration/configuration_repository.hpp"
#include "configuration/configuration_resource.hpp"
#include "configuration/configuration_service_extensions.hpp"
#include "configuration/pki_endpoint_settings.hpp"
#include "configuration/proxy_manager.hpp"

namespace mervane::configuration {

struct SettingsWiring {
    db::TransactionManager& transactions;
    common::control::MetadataManager& messages;
    common::control::Logger& logger;
    SettingsSession& session;
    const AbstractConfigurator& configurator;
    common::boundary::Router& router;
    ConfigurationsResourcePeers resourcePeers = {};
    CertificatesCleanUpHooks cleanUp = {};
    // The single-sign-on client's tenant proxy settings and its own fixed proxy host.
    OidcProxyUpdate oidcProxyUpdate = {};
    std::optional<std::string> oidcProxyHost = std::nullopt;
};

struct SettingsComponents {
    explicit SettingsComponents(SettingsWiring wiring);

    ConfigurationRepository repository;
    ProxyManager proxyManager;
    MervanePkiAndOidcPropertiesManager pkiProperties;
    PkiEnvironmentManager pkiEnvironment;
    MervanePkiManager pkiManager;
    MervaneConfigurationsService service;
    ConfigurationsResource resource;

    // Builds everything and registers the /configurations routes on the router.
    static std::unique_ptr<SettingsComponents> wire(SettingsWiring wiring);

    // The start-up steps after the configuration check and the default user: the stored proxy
    // settings, then the endpoint snapshot around the outbound TLS trust set-up.
    void applyStartUp(const std::function<void()>& setUpOutboundTls);
};

}  // namespace mervane::configuration
