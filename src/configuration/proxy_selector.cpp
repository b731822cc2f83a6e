#include "configuration/proxy_selector.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/control/decimal.hpp"
#include "common/control/logger.hpp"
#include "configuration/proxy_manager.hpp"

namespace mervane::configuration {

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

std::string schemeOf(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos) return {};
    std::string scheme(uri.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

}  // namespace

std::string_view proxyTypeName(ProxyType type) {
    switch (type) {
        case ProxyType::DIRECT:
            return "DIRECT";
        case ProxyType::MANUAL:
            return "MANUAL";
        case ProxyType::SYSTEM:
            return "SYSTEM";
    }
    return "SYSTEM";
}

std::vector<Proxy> SystemProxySelector::select(std::string_view uri) {
    if (uri.empty()) throw std::invalid_argument("URI can't be null.");
    return {Proxy::system()};
}

MervaneProxySelector::MervaneProxySelector(common::control::Logger& logger,
                                           std::shared_ptr<ProxySelector> defaultSelector,
                                           ProxyManager* manager)
    : logger_(logger), defaultSelector_(std::move(defaultSelector)), manager_(manager) {
    if (!defaultSelector_) {
        static constexpr const char* text =
            "ProxySelector can't be initialized without the current default selector";
        logger_.log(common::control::Level::WARNING, "000453", text, CLASS_NAME);
        throw std::invalid_argument(text);
    }
}

std::optional<Proxy> MervaneProxySelector::currentProxy() const {
    std::lock_guard lock(mutex_);
    return currentProxy_;
}

std::vector<Proxy> MervaneProxySelector::select(std::string_view uri) {
    if (uri.empty()) {
        logger_.log(common::control::Level::WARNING, "000452", "URI can't be null", CLASS_NAME);
        throw std::invalid_argument("URI can't be null.");
    }
    const std::string scheme = schemeOf(uri);
    if (scheme == "http" || scheme == "https" || scheme == "socket") {
        if (auto current = currentProxy()) return {*current};
    }
    if (!systemProxiesEnabled()) {
        logger_.log(common::control::Level::INFO, "000214",
                    "Handling of URI '" + std::string(uri) + "' faild. Passing to default ProxySelector",
                    CLASS_NAME);
    }
    return defaultSelector_->select(uri);
}

void MervaneProxySelector::connectFailed(std::string_view uri,
                                         const std::shared_ptr<const ProxyAddress>& address,
                                         std::string_view error) {
    if (uri.empty() || !address || error.empty()) throw std::invalid_argument("Arguments can't be null.");
    if (auto current = currentProxy(); current && current->address == address) return;
    defaultSelector_->connectFailed(uri, address, error);
    logger_.log(common::control::Level::INFO, "000455",
                "Connection to " + std::string(uri) + " failed. Handling is passed to default ProxySelector",
                CLASS_NAME);
}

void MervaneProxySelector::updateCurrentProxy(std::string_view type, std::string_view host,
                                              std::string_view port) {
    const std::string mode = upper(type);
    std::string change;
    if (mode.empty() || mode == "SYSTEM") {
        if (useSystemProxies_.exchange(true)) return;
        {
            std::lock_guard lock(mutex_);
            currentProxy_.reset();
        }
        if (manager_) manager_->updateOidcProxySettings(ProxyType::SYSTEM, "", 0);
        change = "System";
    } else if (mode == "MANUAL") {
        int portNumber = 0;
        if (!port.empty()) {
            if (auto parsed = common::control::decimal::parse<std::int32_t>(port)) {
                portNumber = *parsed;
            } else {
                logger_.log(common::control::Level::INFO, "000454",
                            "Passed port " + std::string(port) + " can't be parsed so default port 0 is used",
                            CLASS_NAME);
            }
        }
        if (host.empty()) return;
        {
            std::lock_guard lock(mutex_);
            if (currentProxy_ && currentProxy_->kind == Proxy::Kind::HTTP &&
                currentProxy_->address->host == host && currentProxy_->address->port == portNumber) {
                return;
            }
            useSystemProxies_.store(false);
            currentProxy_ = Proxy::http(std::string(host), portNumber);
        }
        if (manager_) manager_->updateOidcProxySettings(ProxyType::MANUAL, host, portNumber);
        change = "Manual; " + std::string(host) + ":" + std::to_string(portNumber);
    } else if (mode == "DIRECT") {
        {
            std::lock_guard lock(mutex_);
            if (currentProxy_ && currentProxy_->kind == Proxy::Kind::NO_PROXY) return;
            useSystemProxies_.store(false);
            currentProxy_ = Proxy::noProxy();
        }
        if (manager_) manager_->updateOidcProxySettings(ProxyType::DIRECT, "", 0);
        change = "Direct";
    } else {
        return;
    }
    logger_.logWithTranslation(common::control::Level::INFO, "000213", "proxySet", {change}, CLASS_NAME);
}

void proxy_selection::apply(CURL* handle, const Proxy& proxy) {
    switch (proxy.kind) {
        case Proxy::Kind::NO_PROXY:
            // The empty text also turns off the proxy environment variables.
            curl_easy_setopt(handle, CURLOPT_PROXY, "");
            break;
        case Proxy::Kind::HTTP:
            curl_easy_setopt(handle, CURLOPT_PROXY, proxy.address->host.c_str());
            curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(proxy.address->port));
            curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
            curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
            break;
        case Proxy::Kind::SYSTEM:
            // libcurl reads the proxy environment variables itself.
            curl_easy_setopt(handle, CURLOPT_PROXY, nullptr);
            break;
    }
}

void proxy_selection::applyTo(ProxySelector& selector, CURL* handle, std::string_view url) {
    auto proxies = selector.select(url);
    apply(handle, proxies.empty() ? Proxy::system() : proxies.front());
}

}  // namespace mervane::configuration
