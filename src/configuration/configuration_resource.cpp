#include "configuration/configuration_resource.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "common/boundary/request_body.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/configuration_exceptions.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/pki_endpoint_settings.hpp"

namespace mervane::configuration {

using common::boundary::HttpRequest;
using common::boundary::HttpResponse;
using common::boundary::JsonObject;
using common::boundary::readJsonBody;
using common::boundary::readJsonObject;
using common::control::MervaneConfigurationException;
using nlohmann::ordered_json;

// The request bodies, read by the one body reader (common/boundary/request_body.hpp).

void fromJson(const JsonObject& json, ProxyInput& input) {
    input.hostname = json.text("hostname").value_or(std::string());
    input.port = json.text("port").value_or(std::string());
}

void fromJson(const JsonObject& json, ProxyTypeInput& input) {
    input.proxyType = json.text("proxyType").value_or(std::string());
}

namespace {

// A settings row as a client sends it: only its id and value count.
Configuration configurationOf(const JsonObject& body) {
    Configuration row;
    if (auto id = body.text("id")) row.setEntityId(*id);
    if (auto value = body.text("configValue")) row.setConfigValue(*value);
    return row;
}

HttpResponse noCache(HttpResponse response) {
    response.setHeader("Cache-Control", ConfigurationsResource::NO_CACHE);
    return response;
}

HttpResponse jsonAnswer(const ordered_json& body) { return noCache(HttpResponse::json(200, body.dump())); }

HttpResponse messageAnswer(const std::string& text) { return jsonAnswer(ordered_json{{"message", text}}); }

HttpResponse emptyObject() { return jsonAnswer(ordered_json::object()); }

std::optional<bool> optionalFlag(const AbstractConfigurator& configurator, std::string_view key) {
    std::string value = configurator.readProperty(key, false);
    if (value.empty()) return std::nullopt;
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return value == "true";
}

}  // namespace

ConfigurationsResource::ConfigurationsResource(MervaneConfigurationsService& service,
                                               common::control::Logger& logger,
                                               common::control::MetadataManager& metadata,
                                               ConfigurationsResourcePeers peers)
    : service_(service), logger_(logger), metadata_(metadata), peers_(std::move(peers)) {
    const auto& configurator = service_.configurator();
    enableProxySettings_ = configurator.readProperty("ENABLE_PROXY_SETTINGS");
    businessEnvironment_ = configurator.readProperty("BUSINESS_ENVIRONMENT");
    pkiEnv_ = configurator.readProperty("pki.environment");
    pkiBaseUrl_ = configurator.readProperty("pki.base.url");
    dravikEnabled_ = optionalFlag(configurator, "dravik.enabled");
}

ordered_json ConfigurationsResource::toJson(const Configuration& row) {
    ordered_json out;
    out["id"] = row.getEntityId() ? ordered_json(*row.getEntityId()) : ordered_json(nullptr);
    out["createTimestamp"] = row.getCreateTimestamp() ? ordered_json(db::toMillis(*row.getCreateTimestamp()))
                                                      : ordered_json(nullptr);
    out["configKey"] = row.getConfigKey();
    out["configValue"] = row.getConfigValue() ? ordered_json(*row.getConfigValue()) : ordered_json(nullptr);
    out["description"] = row.getDescription() ? ordered_json(*row.getDescription()) : ordered_json(nullptr);
    return out;
}

void ConfigurationsResource::resetTimerAndAddRequestMetaData(const HttpRequest& request) {
    auto locale = request.header(common::boundary::LOCALE_HEADER);
    metadata_.setLocale(locale ? std::optional<std::string_view>(*locale)
                               : std::optional<std::string_view>("en"));
    if (peers_.resetTimerOnUserInteraction) peers_.resetTimerOnUserInteraction();
}

void ConfigurationsResource::triggerClientUpdate() {
    if (peers_.triggerClientUpdate) peers_.triggerClientUpdate();
}

HttpResponse ConfigurationsResource::createAndLogForbiddenResponse() {
    logger_.log(common::control::Level::WARNING, "000538",
                "Blocked attempt to configure proxy because it's disabled", CLASS_NAME);
    return noCache(HttpResponse::text(403, std::string(PROXY_DISABLED)));
}

void ConfigurationsResource::checkChangeable(const Configuration& input) {
    if (!input.getEntityId() || !service_.isChangeableRow(*input.getEntityId())) {
        throw MervaneConfigurationException(std::string(ConfigurationsService::CONFIGURATION_NOT_FOUND));
    }
}

HttpResponse ConfigurationsResource::proxyChange(const HttpRequest& request,
                                                 const std::function<void(const HttpRequest&)>& change) {
    if (!isProxySettingEnabled()) {
        HttpResponse refused = createAndLogForbiddenResponse();
        triggerClientUpdate();
        return refused;
    }
    resetTimerAndAddRequestMetaData(request);
    change(request);
    HttpResponse answer = noCache(HttpResponse::empty(204));
    triggerClientUpdate();
    return answer;
}

PreSupplyVins& ConfigurationsResource::preSupplyVins() {
    if (!preSupplyVins_) throw common::control::KAVROException("The pre-supply VINs are not available");
    return *preSupplyVins_;
}

HttpResponse ConfigurationsResource::setErrorResponse(const std::exception& error) {
    const std::string noUser = metadata_.getMessage("logoutNoUserLoggedIn");
    const std::string message = error.what();
    const bool blank =
        std::all_of(message.begin(), message.end(), [](unsigned char c) { return std::isspace(c); });
    const bool same =
        message.size() == noUser.size() &&
        std::equal(message.begin(), message.end(), noUser.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    return HttpResponse::json(!blank && same ? 401 : 400, ordered_json{{"message", noUser}}.dump());
}

HttpResponse ConfigurationsResource::preSupply(const std::function<HttpResponse()>& operation) {
    try {
        return operation();
    } catch (const common::control::KAVROCertificateException& error) {
        return setErrorResponse(error);
    }
}

void ConfigurationsResource::registerRoutes(common::boundary::Router& router) {
    router.get("/configurations/presupply", [this](const HttpRequest&) {
        return preSupply(
            [&] { return jsonAnswer(configuration::toJson(preSupplyVins().getPreSupplyConfigurations())); });
    });
    router.post("/configurations/presupply", [this](const HttpRequest& request) {
        logger_.logToFile(common::control::Level::INFO, CLASS_NAME,
                          "Call of endpoint: /configurations/presupply with request body: " + request.body);
        const auto input = readJsonBody<MultiplePreSupplyTargetVINRequest>(request);
        return preSupply([&] {
            ordered_json list = ordered_json::array();
            for (const auto& entry : preSupplyVins().addPreSupplyVinsAndDownloadCertificates(input))
                list.push_back(configuration::toJson(entry));
            return jsonAnswer(list);
        });
    });
    router.del("/configurations/presupply", [this](const HttpRequest& request) {
        logger_.logToFile(common::control::Level::INFO, CLASS_NAME,
                          "Call of endpoint: /configurations/presupply with request body: " + request.body);
        const auto input = readJsonBody<DeleteMultipleIdDTO>(request);
        return preSupply([&] {
            ordered_json list = ordered_json::array();
            for (const auto& entry :
                 preSupplyVins().deleteMultiplePreSupplyConfiguration(input.idsToDelete, input.deleteAll))
                list.push_back(configuration::toJson(entry));
            return jsonAnswer(list);
        });
    });
    router.get("/configurations", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        ordered_json rows = ordered_json::array();
        for (const auto& row : service_.getCurrentUserConfigurations()) rows.push_back(toJson(*row));
        return jsonAnswer(rows);
    });
    router.get("/configurations/general", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        ordered_json rows = ordered_json::array();
        for (const auto& row : service_.getGeneralConfigurations()) rows.push_back(toJson(*row));
        return jsonAnswer(rows);
    });
    // The path's id plays no part: the body names the row.
    router.put("/configurations/{id}", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        Configuration input = configurationOf(readJsonObject(request));
        checkChangeable(input);
        auto stored = service_.updateConfiguration(input);
        HttpResponse answer = jsonAnswer(toJson(*stored));
        triggerClientUpdate();
        return answer;
    });
    router.get("/configurations/rolesPriority", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        ordered_json list = ordered_json::array();
        for (const auto& p : service_.getRolesPriorityConfiguration()) {
            list.push_back(ordered_json{{"id", p.id}, {"role", p.role}});
        }
        return jsonAnswer(list);
    });
    router.post("/configurations/rolesPriority", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        Configuration input = configurationOf(readJsonObject(request));
        auto row = service_.getUserRolesConfiguration();
        Configuration change;
        change.setEntityId(row->getEntityId());
        change.setConfigValue(input.getConfigValue());
        auto stored = service_.updateConfiguration(change);
        HttpResponse answer = jsonAnswer(toJson(*stored));
        triggerClientUpdate();
        return answer;
    });
    router.get("/configurations/certificatesColumnOrder", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        return messageAnswer(service_.getCertificatesColumnOrder());
    });
    router.post("/configurations/certificatesColumnOrder", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        service_.setCertificatesColumnOrder(readJsonObject(request).text("message").value_or(""));
        return emptyObject();
    });
    router.get("/configurations/certificatesColumnVisibility", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        return messageAnswer(service_.getCertificatesColumnVisibility());
    });
    router.post("/configurations/certificatesColumnVisibility", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        service_.setCertificatesColumnVisibility(readJsonObject(request).text("message").value_or(""));
        return emptyObject();
    });
    router.get("/configurations/detailsPanelState", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        return messageAnswer(service_.getDetailsPanelState());
    });
    router.post("/configurations/detailsPanelState/{state}", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        service_.setDetailsPanelState(request.pathParameter("state").value_or(std::string()));
        return emptyObject();
    });
    router.get("/configurations/maxRowsPerPage", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        return noCache(HttpResponse::json(200, service_.getPaginationMaxRowsPerPage()));
    });
    router.post("/configurations/maxRowsPerPage", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        service_.updatePaginationMaxRowsPerPage(common::boundary::readTextBody(request));
        return noCache(HttpResponse::empty(204));
    });
    router.get("/configurations/proxy", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        auto proxy = service_.proxyManager().getProxy();
        return jsonAnswer(
            ordered_json{{"enabled", proxy.enabled}, {"hostname", proxy.hostname}, {"port", proxy.port}});
    });
    router.post("/configurations/proxy", [this](const HttpRequest& request) {
        return proxyChange(request, [this](const HttpRequest& r) {
            service_.proxyManager().setProxyFromInput(readJsonBody<ProxyInput>(r));
        });
    });
    router.get("/configurations/proxyType", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        return messageAnswer(service_.proxyManager().getProxyType());
    });
    router.post("/configurations/proxyType", [this](const HttpRequest& request) {
        return proxyChange(request, [this](const HttpRequest& r) {
            service_.proxyManager().setProxyTypeFromInput(readJsonBody<ProxyTypeInput>(r));
        });
    });
    router.post("/configurations/proxyWithType", [this](const HttpRequest& request) {
        return proxyChange(request, [this](const HttpRequest& r) {
            // Both halves are read before anything is stored: a body that lacks one changes nothing.
            const JsonObject body = readJsonObject(r);
            auto input = body.value<ProxyInput>("proxyInput");
            auto type = body.value<ProxyTypeInput>("proxyType");
            if (!input || !type) {
                throw common::control::InvalidInputException(
                    metadata_.getMessage("wrongInputAllParamsMandatory"));
            }
            service_.setWithProxyType(*input, *type);
        });
    });
    router.get("/configurations/proxy/oidc", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        auto oidc = service_.getOidcProxyProperties();
        return jsonAnswer(
            ordered_json{{"host", oidc.host}, {"port", oidc.port}, {"authServerUrl", oidc.authServerUrl}});
    });
    router.get("/configurations/activeProfiles", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        const bool aftersales = dravikEnabled_.value_or(false);
        return HttpResponse::json(200, ordered_json::array({aftersales ? "AFTERSALES" : "none"}).dump());
    });
    router.get("/configurations/applicationVersion", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        auto environment = businessEnvironmentOf(businessEnvironment_);
        if (!environment)
            throw std::invalid_argument("No enum constant BusinessEnvironment." + businessEnvironment_);
        const std::string version = service_.configurator().readProperty("info.build.version") + "_" +
                                    BusinessDivisionMapping::getMapping(*environment, pkiEnv_, pkiBaseUrl_);
        return noCache(HttpResponse::text(200, version));
    });
    router.get("/configurations/pkiLogoutUrl", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        return noCache(HttpResponse::text(200, service_.configurator().readProperty("pki.logout.url")));
    });
    router.get("/configurations/ssoLogoutUrl", [this](const HttpRequest& request) {
        resetTimerAndAddRequestMetaData(request);
        return noCache(HttpResponse::text(200, service_.configurator().readProperty("sso.logout.url")));
    });
    // GETs that spoil the session's tokens: another site may not make a browser send them.
    const common::boundary::RouteOptions changesState{.changesState = true};
    router.get(
        "/configurations/invalidateAccessToken",
        [this](const HttpRequest&) {
            service_.invalidateAccessToken();
            return HttpResponse::text(200, " the access token has been invalidated.");
        },
        changesState);
    router.get(
        "/configurations/invalidateRefreshToken",
        [this](const HttpRequest&) {
            service_.invalidateRefreshToken();
            return HttpResponse::text(200, " the refresh and access token has been invalidated.");
        },
        changesState);
}

}  // namespace mervane::configuration
