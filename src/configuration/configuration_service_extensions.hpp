#pragma once

// The application-wide settings service: the user settings service plus the rows per page of
// the log table, the two test-only token invalidations, the single-sign-on client's configured
// proxy and identity-provider address, and the combined change of proxy type and address.

#include <string>

#include "configuration/configurations_service.hpp"
#include "configuration/proxy_manager.hpp"

namespace mervane::configuration {

class AbstractConfigurator;

struct ProxyOidcOutput {
    std::string host;
    std::string port;
    std::string authServerUrl;
};

struct ProxyWithType {
    ProxyInput proxyInput;
    ProxyTypeInput proxyType;
};

class MervaneConfigurationsService : public ConfigurationsService {
public:
    static constexpr std::string_view CLASS_NAME = "MervaneConfigurationsService";
    // The single-sign-on client's settings that the proxy query reports.
    static constexpr std::string_view OIDC_PROXY_HOST = "security.oidc.proxy-host";
    static constexpr std::string_view OIDC_PROXY_PORT = "security.oidc.proxy-port";
    static constexpr std::string_view OIDC_AUTH_SERVER_URL = "security.oidc.auth-server-url";

    // MervaneConfigurationException when pki.environment has no value.
    MervaneConfigurationsService(common::control::Logger& logger, SettingsSession& session,
                                 ConfigurationRepository& repository,
                                 const common::control::MetadataManager& messages,
                                 const AbstractConfigurator& configurator, ProxyManager& proxyManager,
                                 CertificatesCleanUpHooks cleanUp = {});

    std::string getPaginationMaxRowsPerPage();
    // MervaneConfigurationException "invalidPaginationMaxRowsPerPage" unless a 32-bit decimal integer.
    void updatePaginationMaxRowsPerPage(const std::optional<std::string>& value);
    // Only where pki.environment is exactly "TEST"; KAVROForbiddenException elsewhere.
    void invalidateAccessToken();
    void invalidateRefreshToken();
    ProxyOidcOutput getOidcProxyProperties();
    void setWithProxyType(const ProxyInput& input, const ProxyTypeInput& type);

    const AbstractConfigurator& configurator() const { return configurator_; }
    ProxyManager& proxyManager() { return proxyManager_; }

private:
    const AbstractConfigurator& configurator_;
    ProxyManager& proxyManager_;
    std::string pkiEnvironment_;
};

}  // namespace mervane::configuration
