#include "system/system_resource.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/boundary/api_answers.hpp"
#include "common/control/json_shape.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/random.hpp"
#include "common/control/secret_settings.hpp"
#include "configuration/builtin_settings.hpp"
#include "configuration/general_properties_manager.hpp"
#include "configuration/layered_settings.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/pki_endpoint_settings.hpp"
#include "configuration/properties_file.hpp"
#include "configuration/system_properties.hpp"
#include "system/backup_recovery.hpp"
#include "system/coupling_keys.hpp"
#include "users/session.hpp"

extern char** environ;

namespace mervane::system {

using common::boundary::HttpRequest;
using common::boundary::HttpResponse;
using common::control::UnauthorizedOperationException;

namespace {

HttpResponse noCache(HttpResponse response) {
    response.setHeader("Cache-Control", "no-cache, no-store");
    return response;
}

std::map<std::string, std::string> propertiesOf(std::string_view fileName) {
    std::map<std::string, std::string> entries;
    const auto& files = configuration::builtinSettings();
    const auto it = files.find(fileName);
    if (it == files.end()) return entries;
    for (const auto& [key, value] : configuration::parseProperties(it->second)) entries[key] = value;
    return entries;
}

std::map<std::string, std::string> environmentEntries() {
    std::map<std::string, std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        entries.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return entries;
}

nlohmann::ordered_json versionBody(const std::string& server, const std::string& api,
                                   const std::string& build, const std::string& system) {
    return nlohmann::ordered_json{
        {"serverVersion", server}, {"apiVersion", api}, {"build", build}, {"system", system}};
}

nlohmann::ordered_json detailJson(const InstallationDetails& detail) {
    return {{"property", detail.property},
            {"value", detail.value ? nlohmann::ordered_json(*detail.value) : nlohmann::ordered_json()}};
}

// ---- the interface document

namespace api = common::boundary::api;
using common::boundary::ApiAnswer;
using common::boundary::RouteDocumentation;
using common::boundary::RouteOptions;
using common::control::JsonShape;

const std::vector<std::string> ANSWER_TYPES{"application/json", "text/plain", "*/*"};

// `headers`: the route declares "Locale" and "X-Correlation-ID"; `locale`: it applies "Locale".
RouteOptions documented(RouteDocumentation doc, std::initializer_list<std::vector<ApiAnswer>> answers,
                        bool headers = true, bool changesState = false, bool locale = true) {
    if (headers) {
        doc.headers = {locale ? common::boundary::ApiParameter{"Locale"} : api::unappliedLocale(),
                       {"X-Correlation-ID"}};
        doc.answers = api::answers({api::answers(answers), api::invalidHeaders(), api::unexpectedFailures()});
    } else {
        doc.answers = api::answers({api::answers(answers), api::unexpectedFailures()});
    }
    if (doc.answerMediaTypes.empty()) doc.answerMediaTypes = ANSWER_TYPES;
    return RouteOptions{.changesState = changesState, .documentation = std::move(doc)};
}

std::vector<ApiAnswer> couplingFailures() {
    return {api::result(500, "The coupling store cannot be read"),
            api::badRequest(400, "No coupling key pair is stored yet")};
}

}  // namespace

// ---------------------------------------------------------------- installation details

InstallationDetailsController::InstallationDetailsController(std::function<Sources()> sources)
    : sources_(std::move(sources)) {}

InstallationDetailsController InstallationDetailsController::forProcess(
    std::string profile, const configuration::KavroGeneralPropertiesManager& overrides) {
    return InstallationDetailsController([profile = std::move(profile), &overrides] {
        Sources sources;
        std::map<std::string, std::string> processProperties;
        for (const auto& [key, value] : configuration::SystemProperties::snapshot())
            processProperties[key] = value;
        sources.ordered.push_back(processProperties);
        sources.ordered.push_back(environmentEntries());
        if (!profile.empty())
            sources.ordered.push_back(propertiesOf(configuration::profileFileName(profile)));
        sources.ordered.push_back(propertiesOf("application.properties"));
        sources.processProperties = std::move(processProperties);
        sources.overrideFile = overrides.getGeneralPropertiesEntries();
        return sources;
    });
}

std::map<std::string, std::optional<std::string>> InstallationDetailsController::extractInstallationDetails()
    const {
    const Sources sources = sources_();
    std::map<std::string, std::optional<std::string>> details;
    std::optional<std::string> chainExchange;
    bool chainExchangeFound = false;
    for (const auto& source : sources.ordered) {
        for (const auto& [key, value] : source) details[key] = value;
        if (!chainExchangeFound) {
            if (const auto it = source.find(std::string(CHAIN_EXCHANGE_FLAG)); it != source.end()) {
                chainExchange = it->second;
                chainExchangeFound = true;
            }
        }
    }
    details[std::string(CHAIN_EXCHANGE_FLAG)] = chainExchange;
    for (const auto& [key, value] : sources.processProperties) details[key] = value;
    if (sources.overrideFile) {
        for (const auto& [key, value] : *sources.overrideFile) {
            if (const auto it = details.find(key); it != details.end()) it->second = value;
        }
    }
    return details;
}

bool InstallationDetailsController::isSecretKey(std::string_view key) {
    return common::control::isSecretSettingKey(key);
}

// ---------------------------------------------------------------- home page, time-outs

bool node_server::isDevServer(const std::optional<std::string>& referer) {
    return referer && referer->find("localhost:3000") != std::string::npos;
}

std::string node_server::getClientHomepage(const HttpRequest& request, std::uint16_t serverPort) {
    if (isDevServer(request.header("referer"))) return "http://localhost:3000" + std::string(HOME_PAGE_PATH);
    std::string host = "localhost";
    std::string port = std::to_string(serverPort);
    const auto signOnHost = configuration::SystemProperties::get(SIGN_ON_HOST_PROPERTY);
    if (signOnHost && !signOnHost->empty()) {
        const auto colon = signOnHost->find(':');
        if (colon != std::string::npos && signOnHost->find(':', colon + 1) == std::string::npos) {
            host = signOnHost->substr(0, colon);
            const std::string portText = signOnHost->substr(colon + 1);
            if (portText.empty() || portText.size() > 9 ||
                !std::all_of(portText.begin(), portText.end(),
                             [](unsigned char c) { return std::isdigit(c); })) {
                throw std::invalid_argument("For input string: \"" + portText + "\"");
            }
            port = std::to_string(std::stol(portText));
        } else {
            host = *signOnHost;
        }
    }
    return "https://" + host + ":" + port + std::string(HOME_PAGE_PATH);
}

RestTemplateConfig::RestTemplateConfig(configuration::MervaneGeneralPropertiesManager& properties,
                                       common::control::Logger& logger)
    : properties_(properties), logger_(logger) {}

PkiHttpTimeouts RestTemplateConfig::createRestTemplate() {
    const std::string connect = properties_.getPkiHttpConnectionTimeout();
    const std::string read = properties_.getPkiHttpReadTimeout();
    auto wholeMillis = [](const std::string& text) {
        return !text.empty() && text.size() <= 9 &&
               std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    if (wholeMillis(connect) && wholeMillis(read)) {
        return PkiHttpTimeouts{std::chrono::milliseconds(std::stol(connect)),
                               std::chrono::milliseconds(std::stol(read))};
    }
    logger_.log(common::control::Level::WARNING, "000379X",
                "Mervane found invalid PKI HTTP timeouts configuration. Defaults will be used",
                "RestTemplateConfig");
    properties_.restTemplateConnectionTimeoutsFromEnv();
    return PkiHttpTimeouts{};
}

// ---------------------------------------------------------------- alerts

void AlertMessage::addMessageId(const std::string& id) {
    std::lock_guard guard(mutex_);
    if (removed_.count(id) != 0) return;
    if (std::find(pending_.begin(), pending_.end(), id) != pending_.end()) return;
    pending_.push_back(id);
}

void AlertMessage::removeFirstMessageId() {
    std::lock_guard guard(mutex_);
    if (pending_.empty()) return;
    removed_.insert(pending_.front());
    pending_.pop_front();
}

std::vector<std::string> AlertMessage::messageIds() const {
    std::lock_guard guard(mutex_);
    return {pending_.begin(), pending_.end()};
}

// ---------------------------------------------------------------- service

MervaneSystemService::MervaneSystemService(common::control::Logger& logger,
                                           common::control::MetadataManager& metadata,
                                           users::Session& session, InstallationDetailsController details,
                                           SystemCouplingManager& coupling, MervaneSystemRecovery* recovery)
    : logger_(logger),
      metadata_(metadata),
      session_(session),
      details_(std::move(details)),
      coupling_(coupling),
      recovery_(recovery) {}

void MervaneSystemService::requireDefaultUser(std::string_view messageKey) {
    if (session_.isDefaultUser()) return;
    UnauthorizedOperationException error(metadata_.getMessage(messageKey), std::string(messageKey));
    logger_.log(common::control::Level::WARNING, "000014X", metadata_.getEnglishMessage(messageKey),
                "UnauthorizedOperationException");
    throw error;
}

std::string MervaneSystemService::generateKeyPair() {
    requireDefaultUser("unAuthorizedOperationForRegisteredUser");
    std::string publicKey = coupling_.generateCouplingKeyPair();
    // A GET that replaces the stored key pair: leave a trace of every call.
    logger_.log(common::control::Level::INFO, "000504",
                metadata_.getEnglishMessage("systemPublicKeyGenerated") + " (coupling key pair replaced)",
                CLASS_NAME);
    if (recovery_ != nullptr) recovery_->scheduleCouplingBackup();
    return publicKey;
}

std::string MervaneSystemService::getPublicKeyForCommunication() {
    requireDefaultUser("publicKey401ForRegisterUser");
    std::string key = coupling_.getPublicKey();
    logger_.log(common::control::Level::INFO, "000504", metadata_.getMessage("systemPublicKeyGenerated"),
                CLASS_NAME);
    return key;
}

std::string MervaneSystemService::getX25519PublicKeyForCommunication() {
    std::string key = coupling_.getX25519PublicKey();
    logger_.log(common::control::Level::INFO, "000504", metadata_.getMessage("systemPublicKeyGenerated"),
                CLASS_NAME);
    return key;
}

std::string MervaneSystemService::generateTesterNonce() {
    std::string nonce = common::control::secure_random::generateSecureNumber(32);
    logger_.log(common::control::Level::INFO, "000503", metadata_.getMessage("testerNonceGenerated"),
                CLASS_NAME);
    return nonce;
}

std::vector<InstallationDetails> MervaneSystemService::getInstallationDetails() const {
    std::vector<InstallationDetails> list;
    for (const auto& [key, value] : details_.extractInstallationDetails()) {
        if (InstallationDetailsController::isSecretKey(key)) continue;
        list.push_back(InstallationDetails{key, value});
    }
    return list;
}

// ---------------------------------------------------------------- resources

MervaneSystemResources::MervaneSystemResources(SystemResourceWiring wiring)
    : wiring_(std::move(wiring)),
      service_(wiring_.logger, wiring_.metadata, wiring_.session,
               InstallationDetailsController::forProcess(wiring_.configurator.settings().profile(),
                                                         wiring_.overrides),
               wiring_.coupling, &wiring_.recovery),
      serverVersion_(wiring_.configurator.readProperty("info.build.version", false)),
      apiVersion_(wiring_.configurator.readProperty("info.build.api.version", false)),
      propertyPKIEnv_(wiring_.configurator.readProperty("pki.environment", false)),
      propertyBusinessEnv_(wiring_.configurator.readProperty("BUSINESS_ENVIRONMENT", false)),
      pkiBaseUrl_(wiring_.configurator.readProperty("pki.base.url", false)) {}

std::string MervaneSystemResources::versionJson(std::string_view className) const {
    const std::string environment = propertyPKIEnv_.empty() ? std::string("-") : propertyPKIEnv_;
    static const std::map<std::string, std::string, std::less<>> LETTERS = {{"AFTERSALES", "D"},
                                                                            {"PRODUCTION", "P"},
                                                                            {"DEVELOPMENT_INTERNAL", "E"},
                                                                            {"DEVELOPMENT_SUPPLIER", "S"},
                                                                            {"REACT", ""}};
    const auto letter = LETTERS.find(propertyBusinessEnv_);
    if (letter == LETTERS.end())
        throw std::invalid_argument("No business environment " + propertyBusinessEnv_);
    auto& logger = wiring_.logger;
    logger.log(common::control::Level::INFO, "000450",
               wiring_.metadata.getEnglishMessage("serverVersionCheck") + " " + serverVersion_, className);
    logger.log(common::control::Level::INFO, "000451",
               wiring_.metadata.getEnglishMessage("apiVersionCheck") + " " + apiVersion_, className);
    return versionBody(serverVersion_, apiVersion_, letter->second,
                       configuration::business_division::getPKIMappingFull(environment, pkiBaseUrl_))
        .dump();
}

void MervaneSystemResources::registerRoutes(common::boundary::Router& router) {
    registerVersioned(router, "", "MervaneSystemResource", true, true, true);
    registerVersioned(router, "/v1", "MervaneSystemResourceV1", false, false, false);
    registerVersioned(router, "/v2", "MervaneSystemResourceV2", true, false, true);
    registerVersioned(router, "/v3", "MervaneSystemResourceV3", true, true, true);

    auto& metadata = wiring_.metadata;
    auto applyLocale = [&metadata](const HttpRequest& request) {
        const auto locale = request.header("Locale");
        metadata.setLocale(locale ? std::optional<std::string_view>(*locale)
                                  : std::optional<std::string_view>("en"));
    };
    const auto detailExample = detailJson({"server.port", std::string("8443")});
    const auto detailBare = detailJson({"server.port", std::nullopt});
    router.get(
        "/system/installationDetails",
        [this, applyLocale](const HttpRequest& request) {
            applyLocale(request);
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const auto& detail : service_.getInstallationDetails()) list.push_back(detailJson(detail));
            return noCache(HttpResponse::json(200, list.dump()));
        },
        documented({.summary = "The effective settings, without passwords and secrets",
                    .answerShape = JsonShape::arrayOf(JsonShape::of(detailExample, &detailBare),
                                                      "Each setting's key and value, in no set order")},
                   {}));
    auto& alerts = wiring_.alerts;
    const auto alertIds = JsonShape::arrayOf(JsonShape::text(), "The pending alert ids, oldest first");
    router.get(
        "/system/alertMessages",
        [applyLocale, &alerts](const HttpRequest& request) {
            applyLocale(request);
            return noCache(HttpResponse::json(200, nlohmann::json(alerts.messageIds()).dump()));
        },
        documented({.summary = "The pending alerts", .answerShape = alertIds}, {}));
    router.del(
        "/system/alertMessages",
        [applyLocale, &alerts](const HttpRequest& request) {
            applyLocale(request);
            alerts.removeFirstMessageId();
            return noCache(HttpResponse::json(200, nlohmann::json(alerts.messageIds()).dump()));
        },
        documented({.summary = "Removes the oldest pending alert", .answerShape = alertIds},
                   {api::foreignOrigin()}));
}

void MervaneSystemResources::registerVersioned(common::boundary::Router& router, std::string_view prefix,
                                               std::string_view className, bool publicKey, bool x25519,
                                               bool nonce) {
    const std::string base = std::string(prefix) + "/system";
    const std::string name(className);
    auto& metadata = wiring_.metadata;
    auto& logger = wiring_.logger;
    auto applyLocale = [&metadata](const HttpRequest& request) {
        const auto locale = request.header("Locale");
        metadata.setLocale(locale ? std::optional<std::string_view>(*locale)
                                  : std::optional<std::string_view>("en"));
    };

    // Versions 1 and 2 are kept for older clients only.
    const bool deprecated = prefix == "/v1" || prefix == "/v2";
    const auto versionShape = JsonShape::of(versionBody("SPRINT-25.44", "3.0", "P", "PROD"))
                                  .describe(
                                      "The server's and the interface's versions, the business environment's "
                                      "letter and the PKI the server works with");
    router.get(
        base + "/version",
        [this, name](const HttpRequest&) { return noCache(HttpResponse::json(200, versionJson(name))); },
        documented({.summary = "The server's version", .deprecated = deprecated, .answerShape = versionShape},
                   {}, false));
    const std::vector<ApiAnswer> notDefaultUser{
        api::badRequest(401, "The current user is not the default user")};
    // A GET that replaces the coupling key pair: the origin check refuses it from other sites.
    router.get(
        base + "/generateKeyPair",
        [this, applyLocale, name, &logger](const HttpRequest& request) {
            logger.logEnteringToFile(name, "generateKeyPair");
            applyLocale(request);
            return noCache(HttpResponse::text(200, service_.generateKeyPair()));
        },
        documented({.summary = "Replaces the coupling key pair (default user only)",
                    .deprecated = deprecated,
                    .answerDescription = "The new public key, as Base64 text"},
                   {notDefaultUser,
                    {api::result(500, "The coupling store cannot be written")},
                    api::foreignOrigin()},
                   true, true));
    if (publicKey) {
        router.get(
            base + "/publicKey",
            [this, applyLocale, name, &logger, &metadata](const HttpRequest& request) {
                logger.logEnteringToFile(name, "getPublicKey");
                applyLocale(request);
                std::string key;
                try {
                    key = service_.getPublicKeyForCommunication();
                } catch (const UnauthorizedOperationException& error) {
                    return HttpResponse::text(401, error.getMessage());
                }
                logger.log(common::control::Level::INFO, "000445",
                           metadata.getEnglishMessage("returnPublicKey") + key, name);
                return noCache(HttpResponse::text(200, key));
            },
            documented({.summary = "The public key of the coupling key pair (default user only)",
                        .deprecated = deprecated,
                        .answerDescription = "The public key, as Base64 text"},
                       {{api::text(401, "The current user is not the default user")}, couplingFailures()}));
    }
    if (x25519) {
        router.get(
            base + "/publicKey/x25519",
            [this, applyLocale, name, &logger, &metadata](const HttpRequest& request) {
                logger.logEnteringToFile(name, "getX25519PublicKey");
                applyLocale(request);
                const std::string key = service_.getX25519PublicKeyForCommunication();
                logger.log(common::control::Level::INFO, "000445",
                           metadata.getEnglishMessage("returnPublicKey") + key, name);
                return noCache(HttpResponse::json(200, nlohmann::ordered_json{{"publicKey", key}}.dump()));
            },
            documented(
                {.summary = "The X25519 public key of the coupling",
                 .answerMediaTypes = {"application/json"},
                 .deprecated = deprecated,
                 .answerShape = JsonShape::object({{"publicKey", JsonShape::text("Base64 of the key")}})},
                {couplingFailures()}));
    }
    if (nonce) {
        router.get(
            base + "/generateTesterNonce",
            [this, name, &logger](const HttpRequest&) {
                logger.logEnteringToFile(name, "generateTesterNonce");
                std::string value = service_.generateTesterNonce();
                logger.logExitingToFile(name, "generateTesterNonce");
                return noCache(HttpResponse::text(200, std::move(value)));
            },
            documented({.summary = "A fresh tester nonce",
                        .deprecated = deprecated,
                        .answerDescription = "32 random bytes, as Base64 text"},
                       {}, true, false, false));
    }
}

}  // namespace mervane::system
