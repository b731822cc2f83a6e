#pragma once

// Loads, validates, stores and applies the proxy settings of the default user's rows
// (HTTPS_PROXY_TYPE, HTTPS_PROXY_HOST, HTTPS_PROXY_PORT), and keeps the composition's
// MervaneProxySelector through which its outgoing connections ask for their proxy. The whole
// feature is switched by ENABLE_PROXY_SETTINGS.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "configuration/proxy_selector.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::common::control {
class Logger;
}

namespace mervane::configuration {

class AbstractConfigurator;
class ConfigurationRepository;

struct ProxyInput {
    std::string hostname;
    std::string port;
};
struct ProxyTypeInput {
    std::string proxyType;
};
struct ProxyOutput {
    bool enabled = false;
    std::string hostname;
    std::string port;
};

// The single-sign-on client's side of a proxy switch: the proxy host and port of every tenant
// configuration (no host clears it). Empty: nothing to tell.
using OidcProxyUpdate = std::function<void(std::optional<std::string> host, int port)>;

class ProxyManager {
public:
    static constexpr std::string_view CLASS_NAME = "ProxyManager";
    static constexpr std::string_view VALIDATION_CLASS_NAME = "ConfigurationsService";
    // A proxy host: dot-separated labels of letters, digits and inner "-" (checked with this
    // pattern, and shown with it in the interface document).
    // The types a proxy change takes (in any case), and the ports.
    static constexpr std::array<std::string_view, 3> PROXY_TYPES{"DIRECT", "MANUAL", "SYSTEM"};
    static constexpr std::int64_t LOWEST_PORT = 0;
    static constexpr std::int64_t HIGHEST_PORT = 65535;
    static constexpr std::string_view HOST_PATTERN =
        R"(^(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]*[a-zA-Z0-9])\.)*([A-Za-z0-9]|[A-Za-z0-9][A-Za-z0-9\-]*[A-Za-z0-9])$)";

    // Its MervaneProxySelector starts in system mode, over a selector that follows the system's
    // settings.
    // `oidcHost`: the single-sign-on client's own proxy host, which wins when not empty.
    ProxyManager(const AbstractConfigurator& configurator, ConfigurationRepository& repository,
                 common::control::Logger& logger, const common::control::MetadataManager& messages,
                 OidcProxyUpdate oidcUpdate = {}, std::optional<std::string> oidcHost = std::nullopt);
    virtual ~ProxyManager();
    ProxyManager(const ProxyManager&) = delete;
    ProxyManager& operator=(const ProxyManager&) = delete;

    virtual ProxyOutput getProxy();
    // The stored type as stored; "SYSTEM" for a missing or empty row.
    virtual std::string getProxyType();
    virtual void setProxyFromInput(const ProxyInput& input);
    virtual void setProxyTypeFromInput(const ProxyTypeInput& input);
    // Start-up: fills empty stored rows from the settings files and applies the stored settings.
    virtual void setStartupProxy();
    // MervaneConfigurationException for a refused host or port. The port must be a decimal
    // number: it is applied as one, so a hexadecimal or octal form would end up as port 0.
    virtual void validateProxyHostAndPort(std::string_view host, std::string_view port);
    static bool isProxyTypeValid(std::string_view type);

    bool isProxySettingEnabled() const { return proxySettingEnabled_; }
    MervaneProxySelector& selector() { return *selector_; }
    // Called by the selector on every switch.
    void updateOidcProxySettings(ProxyType type, std::string_view host, int port);

private:
    std::string storedValue(std::string_view key);
    void applyStoredSettings();

    const AbstractConfigurator& configurator_;
    ConfigurationRepository& repository_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    OidcProxyUpdate oidcUpdate_;
    std::optional<std::string> oidcHost_;
    bool proxySettingEnabled_;
    std::shared_ptr<MervaneProxySelector> selector_;
};

}  // namespace mervane::configuration
