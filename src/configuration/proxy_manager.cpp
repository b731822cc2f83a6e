#include "configuration/proxy_manager.hpp"

#include <algorithm>
#include <cctype>
#include <regex>

#include "common/control/decimal.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/configuration_repository.hpp"
#include "configuration/mervane_configurator.hpp"

namespace mervane::configuration {

using common::control::MervaneConfigurationException;

namespace {

constexpr std::string_view HOST_KEY = "HTTPS_PROXY_HOST";
constexpr std::string_view PORT_KEY = "HTTPS_PROXY_PORT";
constexpr std::string_view TYPE_KEY = "HTTPS_PROXY_TYPE";

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

const std::regex& hostPattern() {
    static const std::regex pattern{std::string(ProxyManager::HOST_PATTERN)};
    return pattern;
}

}  // namespace

ProxyManager::ProxyManager(const AbstractConfigurator& configurator, ConfigurationRepository& repository,
                           common::control::Logger& logger, const common::control::MetadataManager& messages,
                           OidcProxyUpdate oidcUpdate, std::optional<std::string> oidcHost)
    : configurator_(configurator),
      repository_(repository),
      logger_(logger),
      messages_(messages),
      oidcUpdate_(std::move(oidcUpdate)),
      oidcHost_(std::move(oidcHost)) {
    std::string enabled = configurator_.readProperty("ENABLE_PROXY_SETTINGS");
    std::transform(enabled.begin(), enabled.end(), enabled.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    proxySettingEnabled_ = enabled == "true";
    selector_ =
        std::make_shared<MervaneProxySelector>(logger_, std::make_shared<SystemProxySelector>(), this);
}

ProxyManager::~ProxyManager() = default;

std::string ProxyManager::storedValue(std::string_view key) {
    auto row = repository_.findConfigurationByConfigKey(key);
    if (!row) return {};
    return (*row)->getConfigValue().value_or(std::string());
}

void ProxyManager::applyStoredSettings() {
    const std::string host = storedValue(HOST_KEY);
    const std::string port = storedValue(PORT_KEY);
    const std::string type = storedValue(TYPE_KEY);
    selector_->updateCurrentProxy(type, host, port);
}

ProxyOutput ProxyManager::getProxy() {
    return ProxyOutput{proxySettingEnabled_, storedValue(HOST_KEY), storedValue(PORT_KEY)};
}

std::string ProxyManager::getProxyType() {
    std::string type = storedValue(TYPE_KEY);
    return type.empty() ? std::string("SYSTEM") : type;
}

void ProxyManager::setProxyFromInput(const ProxyInput& input) {
    validateProxyHostAndPort(input.hostname, input.port);
    repository_.updateConfigurationInNewTransaction(HOST_KEY, input.hostname);
    repository_.updateConfigurationInNewTransaction(PORT_KEY, input.port);
    applyStoredSettings();
}

void ProxyManager::setProxyTypeFromInput(const ProxyTypeInput& input) {
    if (!isProxyTypeValid(input.proxyType)) {
        throw MervaneConfigurationException(
            messages_.getMessage("invalidProxyType", {std::string("DIRECT,MANUAL,SYSTEM")}),
            std::string("invalidProxyType"));
    }
    repository_.updateConfigurationInNewTransaction(TYPE_KEY, input.proxyType);
    applyStoredSettings();
}

void ProxyManager::setStartupProxy() {
    if (!proxySettingEnabled_) return;
    for (std::string_view key : {HOST_KEY, PORT_KEY, TYPE_KEY}) {
        auto row = repository_.findConfigurationByConfigKey(key);
        if (!row || !(*row)->getConfigValue().value_or(std::string()).empty()) continue;
        std::string value = configurator_.readProperty(key);
        if (key == TYPE_KEY) value = upper(value);
        if (!value.empty()) repository_.updateConfiguration(key, value);
    }
    applyStoredSettings();
}

void ProxyManager::validateProxyHostAndPort(std::string_view host, std::string_view port) {
    auto portError = [this] {
        return MervaneConfigurationException(messages_.getMessage("invalidProxyPortNumber"),
                                             std::string("invalidProxyPortNumber"));
    };
    if (host.empty() && !port.empty()) {
        logger_.log(common::control::Level::INFO, "000520X",
                    "Empty proxy host is invalid. The configuration has been reset.", VALIDATION_CLASS_NAME);
        throw portError();
    }
    if (!port.empty()) {
        auto value = common::control::decimal::parse<std::int32_t>(port);
        if (!value) {
            logger_.logWithTranslation(common::control::Level::SEVERE, "000295X", "invalidProxyPortNumber",
                                       {}, VALIDATION_CLASS_NAME);
            throw portError();
        }
        if (*value < LOWEST_PORT || *value > HIGHEST_PORT) {
            logger_.logWithTranslation(common::control::Level::SEVERE, "000296X",
                                       "invalidProxyPortNumberBounds", {"0", "65535"}, VALIDATION_CLASS_NAME);
            throw portError();
        }
    }
    if (!host.empty() && !std::regex_match(host.begin(), host.end(), hostPattern())) {
        logger_.logWithTranslation(common::control::Level::SEVERE, "000255X", "proxyHttpsProtocol", {},
                                   VALIDATION_CLASS_NAME);
        throw MervaneConfigurationException(messages_.getMessage("proxyHttpsProtocol"),
                                            std::string("proxyHttpsProtocol"));
    }
}

bool ProxyManager::isProxyTypeValid(std::string_view type) {
    if (trim(type).empty()) return true;
    const std::string mode = upper(type);
    return std::find(PROXY_TYPES.begin(), PROXY_TYPES.end(), mode) != PROXY_TYPES.end();
}

void ProxyManager::updateOidcProxySettings(ProxyType type, std::string_view host, int port) {
    if (oidcHost_ && !oidcHost_->empty()) return;
    if (!oidcUpdate_) return;
    if (type == ProxyType::MANUAL && !host.empty()) {
        oidcUpdate_(std::string(host), port);
    } else {
        oidcUpdate_(std::nullopt, 80);
    }
}

}  // namespace mervane::configuration
