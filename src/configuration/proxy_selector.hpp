#pragma once

// Proxy selection of the program's outgoing connections. The composition's selector (its proxy
// manager's) answers, per URI, the proxies to try, and says whether the network layer follows
// the operating system's proxy settings. For libcurl (the outbound HTTPS
// client) the system settings are the proxy environment variables (https_proxy, no_proxy, ...),
// which libcurl itself reads when no proxy is set on the handle.
//
//   proxy_selection::applyTo(selector, handle, url);   // before curl_easy_perform

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mervane::common::control {
class Logger;
}

namespace mervane::configuration {

enum class ProxyType { DIRECT = 0, MANUAL = 1, SYSTEM = 2 };
std::string_view proxyTypeName(ProxyType type);

// A host and port; selectors compare the identity of the object, not its text.
struct ProxyAddress {
    std::string host;
    int port = 0;
};

// One answer of a selector.
struct Proxy {
    enum class Kind {
        NO_PROXY,  // a direct connection
        HTTP,      // through the HTTP proxy at `address`
        SYSTEM     // whatever the operating system's proxy settings give
    };
    Kind kind = Kind::NO_PROXY;
    std::shared_ptr<const ProxyAddress> address;

    static Proxy noProxy() { return {}; }
    static Proxy http(std::string host, int port) {
        return {Kind::HTTP, std::make_shared<const ProxyAddress>(ProxyAddress{std::move(host), port})};
    }
    static Proxy system() { return {Kind::SYSTEM, nullptr}; }
};

class ProxySelector {
public:
    virtual ~ProxySelector() = default;
    // std::invalid_argument for an empty URI.
    virtual std::vector<Proxy> select(std::string_view uri) = 0;
    virtual void connectFailed(std::string_view uri, const std::shared_ptr<const ProxyAddress>& address,
                               std::string_view error) = 0;
};

// Follows the operating system's settings.
class SystemProxySelector : public ProxySelector {
public:
    std::vector<Proxy> select(std::string_view uri) override;
    void connectFailed(std::string_view, const std::shared_ptr<const ProxyAddress>&,
                       std::string_view) override {}
};

class ProxyManager;

class MervaneProxySelector : public ProxySelector {
public:
    static constexpr std::string_view CLASS_NAME = "MervaneProxySelector";

    // std::invalid_argument (after the WARNING "000453") without a previous selector.
    MervaneProxySelector(common::control::Logger& logger, std::shared_ptr<ProxySelector> defaultSelector,
                         ProxyManager* manager = nullptr);

    std::vector<Proxy> select(std::string_view uri) override;
    void connectFailed(std::string_view uri, const std::shared_ptr<const ProxyAddress>& address,
                       std::string_view error) override;

    // Switches the mode (type text ignoring case; empty means SYSTEM). Called by the proxy manager.
    void updateCurrentProxy(std::string_view type, std::string_view host, std::string_view port);

    std::optional<Proxy> currentProxy() const;
    const std::shared_ptr<ProxySelector>& defaultSelector() const { return defaultSelector_; }
    // Whether the system's proxy settings apply (system mode, the start).
    bool systemProxiesEnabled() const noexcept { return useSystemProxies_.load(); }

private:
    common::control::Logger& logger_;
    std::shared_ptr<ProxySelector> defaultSelector_;
    ProxyManager* manager_;
    mutable std::mutex mutex_;
    std::optional<Proxy> currentProxy_;
    std::atomic<bool> useSystemProxies_{true};
};

// Applying a selector's choice to one libcurl handle.
namespace proxy_selection {

// Sets the handle's proxy for `url` from the first answer of the selector.
void applyTo(ProxySelector& selector, CURL* handle, std::string_view url);
void apply(CURL* handle, const Proxy& proxy);

}  // namespace proxy_selection

}  // namespace mervane::configuration
