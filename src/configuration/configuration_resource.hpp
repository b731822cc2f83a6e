#pragma once

// The REST resource under /configurations: the current user's settings, the table layout, the
// role priority, the proxy, the single-sign-on proxy values, the active profiles, the
// application version, the logout addresses and the two test-only token operations.
//
//   ConfigurationsResource resource(service, logger, messages, peers);
//   resource.registerRoutes(dispatcher.router());

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/boundary/http.hpp"
#include "configuration/configuration_service_extensions.hpp"
#include "configuration/pre_supply_vins.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::common::control {
class Logger;
}

namespace mervane::configuration {

struct ConfigurationsResourcePeers {
    // Resets the idle-logout deadline (the user's activity). Empty: nothing.
    std::function<void()> resetTimerOnUserInteraction;
    // Tells the browser to reload its data ("/topic/triggerUpdate"). Empty: nothing.
    std::function<void()> triggerClientUpdate;
};

class ConfigurationsResource {
public:
    static constexpr std::string_view CLASS_NAME = "mervane.configuration.ConfigurationsResource";
    static constexpr std::string_view NO_CACHE = "no-cache, no-store";
    static constexpr std::string_view PROXY_DISABLED = "Proxy configuration is disabled.";

    ConfigurationsResource(MervaneConfigurationsService& service, common::control::Logger& logger,
                           common::control::MetadataManager& metadata,
                           ConfigurationsResourcePeers peers = {});

    void registerRoutes(common::boundary::Router& router);
    // The pre-supply VIN operations, which the certificate update implements; set by the
    // composition root before the first request (until then the three requests fail).
    void setPreSupplyVins(PreSupplyVins* vins) { preSupplyVins_ = vins; }

    // The JSON form of a row: id, createTimestamp, configKey, configValue, description.
    static nlohmann::ordered_json toJson(const Configuration& row);

private:
    using Request = common::boundary::HttpRequest;
    using Response = common::boundary::HttpResponse;

    void resetTimerAndAddRequestMetaData(const Request& request);
    bool isProxySettingEnabled() const { return enableProxySettings_ == "true"; }
    Response createAndLogForbiddenResponse();
    void triggerClientUpdate();
    // The row a PUT may change: one of the current user's rows shown by GET /configurations,
    // or the default user's row shown by GET /configurations/general.
    void checkChangeable(const Configuration& input);

    Response proxyChange(const Request& request, const std::function<void(const Request&)>& change);
    PreSupplyVins& preSupplyVins();
    // The answer to the service's KAVROCertificateException: 401 for "no user logged in", else 400.
    Response setErrorResponse(const std::exception& error);
    // Runs a pre-supply operation, its KAVROCertificateException answered by setErrorResponse.
    Response preSupply(const std::function<Response()>& operation);

    MervaneConfigurationsService& service_;
    common::control::Logger& logger_;
    common::control::MetadataManager& metadata_;
    ConfigurationsResourcePeers peers_;
    std::string enableProxySettings_;
    std::string businessEnvironment_;
    std::string pkiEnv_;
    std::string pkiBaseUrl_;
    std::optional<bool> dravikEnabled_;
    PreSupplyVins* preSupplyVins_ = nullptr;
};

}  // namespace mervane::configuration
