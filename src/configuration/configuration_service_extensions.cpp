#include "configuration/configuration_service_extensions.hpp"

#include "common/control/decimal.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/configuration_exceptions.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::configuration {

using common::control::MervaneConfigurationException;

MervaneConfigurationsService::MervaneConfigurationsService(
    common::control::Logger& logger, SettingsSession& session, ConfigurationRepository& repository,
    const common::control::MetadataManager& messages, const AbstractConfigurator& configurator,
    ProxyManager& proxyManager, CertificatesCleanUpHooks cleanUp)
    : ConfigurationsService(logger, session, repository, messages, std::move(cleanUp)),
      configurator_(configurator),
      proxyManager_(proxyManager),
      pkiEnvironment_(configurator.readProperty("pki.environment")) {
    if (pkiEnvironment_.empty()) {
        throw MervaneConfigurationException(std::string("The setting pki.environment has no value."));
    }
}

std::string MervaneConfigurationsService::getPaginationMaxRowsPerPage() {
    return transactions().run([&] {
        auto user = session_.currentUserSettings();
        return user_configuration::getConfigurationForUser(*user, "PAGINATION_MAX_ROWS_PER_PAGE", logger_,
                                                           messages_)
            ->getConfigValue()
            .value_or(std::string());
    });
}

void MervaneConfigurationsService::updatePaginationMaxRowsPerPage(const std::optional<std::string>& value) {
    transactions().run([&] {
        auto user = session_.currentUserSettings();
        auto row = user_configuration::getConfigurationForUser(*user, "PAGINATION_MAX_ROWS_PER_PAGE", logger_,
                                                               messages_);
        auto parsed = value ? common::control::decimal::parse<std::int32_t>(*value) : std::nullopt;
        if (!parsed) {
            throw MervaneConfigurationException(messages_.getMessage("invalidPaginationMaxRowsPerPage"),
                                                std::string("invalidPaginationMaxRowsPerPage"));
        }
        row->setConfigValue(std::to_string(*parsed));
        repository_.update(row);
    });
}

void MervaneConfigurationsService::invalidateAccessToken() {
    if (pkiEnvironment_ != "TEST") {
        static constexpr const char* text = "The Access token invalidated is not completed (only TEST ENV)";
        logger_.log(common::control::Level::WARNING, "000725X", text, CLASS_NAME);
        throw KAVROForbiddenException(text);
    }
    session_.setToken(std::string());
    logger_.log(common::control::Level::INFO, "000726X", "The Access token has been invalidated", CLASS_NAME);
}

void MervaneConfigurationsService::invalidateRefreshToken() {
    if (pkiEnvironment_ != "TEST") {
        static constexpr const char* text = "The token invalidated is not completed (only TEST ENV)";
        logger_.log(common::control::Level::WARNING, "000725X", text, CLASS_NAME);
        throw KAVROForbiddenException(text);
    }
    session_.setRefreshTokenString(std::string());
    session_.setToken(std::string());
    logger_.log(common::control::Level::INFO, "000726X", "The refresh token has been invalidated",
                CLASS_NAME);
}

ProxyOidcOutput MervaneConfigurationsService::getOidcProxyProperties() {
    return ProxyOidcOutput{configurator_.readProperty(OIDC_PROXY_HOST, false),
                           configurator_.readProperty(OIDC_PROXY_PORT),
                           configurator_.readProperty(OIDC_AUTH_SERVER_URL)};
}

void MervaneConfigurationsService::setWithProxyType(const ProxyInput& input, const ProxyTypeInput& type) {
    proxyManager_.setProxyTypeFromInput(type);
    proxyManager_.setProxyFromInput(input);
}

}  // namespace mervane::configuration
