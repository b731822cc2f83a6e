/*
 * Serves the settings over HTTP: registerRoutes ties each path to a handler and to the
 * documentation of its request, answers and failures. Outside the pre-supply and token routes, a
 * handler applies the request's locale and resets the timer, then reads its input, calls the
 * service and wraps the result. Proxy changes run inside proxyChange and the pre-supply operations
 * inside preSupply, which hold the refusal and the error answers these routes share. Where a
 * handler triggers a client update, it does so after the answer is built. Exceptions not caught
 * here leave the handler.
 */
#include "configuration/configuration_resource.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/boundary/api_answers.hpp"
#include "common/boundary/request_body.hpp"
#include "common/control/json_shape.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/text_forms.hpp"
#include "configuration/configuration_exceptions.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/pki_endpoint_settings.hpp"
#include "configuration/proxy_manager.hpp"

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
    // A member left out becomes an empty text, so the proxy checks see no difference between a
    // missing port and an empty one.
    input.hostname = json.text("hostname").value_or(std::string());
    input.port = json.text("port").value_or(std::string());
}

void fromJson(const JsonObject& json, ProxyTypeInput& input) {
    input.proxyType = json.text("proxyType").value_or(std::string());
}

namespace {

// A settings row as a client sends it: only its id and value count.
struct RowInput {
    // Both members are optional so that one left out stays apart from one sent as an empty text.
    std::optional<std::string> id;
    std::optional<std::string> configValue;
};

void fromJson(const JsonObject& json, RowInput& input) {
    input.id = json.text("id");
    input.configValue = json.text("configValue");
}

// Builds a carrier for a change, not a complete row: key and description stay at their defaults.
// An id that was left out stays unset, which checkChangeable then turns into an error.
Configuration configurationOf(const RowInput& input) {
    Configuration row;
    if (input.id) row.setEntityId(*input.id);
    if (input.configValue) row.setConfigValue(*input.configValue);
    return row;
}

// A layout text under "message"; the other members are ignored.
struct MessageInput {
    std::optional<std::string> message;
};

void fromJson(const JsonObject& json, MessageInput& input) { input.message = json.text("message"); }

// Both halves of a proxy change.
struct ProxyWithTypeInput {
    // Optional so that the handler can tell a half that was left out from one that was sent with
    // empty texts, which stands for no proxy.
    std::optional<ProxyInput> proxyInput;
    std::optional<ProxyTypeInput> proxyType;
};

void fromJson(const JsonObject& json, ProxyWithTypeInput& input) {
    input.proxyInput = json.value<ProxyInput>("proxyInput");
    input.proxyType = json.value<ProxyTypeInput>("proxyType");
}

// This writer and the two below serve the answers and also produce the samples for the interface
// document, so a renamed member changes in both places at once.
ordered_json roleJson(const RolePriorityConfiguration& role) {
    return ordered_json{{"id", role.id}, {"role", role.role}};
}

ordered_json proxyJson(const ProxyOutput& proxy) {
    return ordered_json{{"enabled", proxy.enabled}, {"hostname", proxy.hostname}, {"port", proxy.port}};
}

ordered_json oidcJson(const ProxyOidcOutput& oidc) {
    return ordered_json{{"host", oidc.host}, {"port", oidc.port}, {"authServerUrl", oidc.authServerUrl}};
}

// Takes the response by value and returns it, so any factory's result can be wrapped in one
// expression. An answer built without it does not get this header here, as with the list of active
// profiles.
HttpResponse noCache(HttpResponse response) {
    response.setHeader("Cache-Control", ConfigurationsResource::NO_CACHE);
    return response;
}

HttpResponse jsonAnswer(const ordered_json& body) { return noCache(HttpResponse::json(200, body.dump())); }

HttpResponse messageAnswer(const std::string& text) { return jsonAnswer(ordered_json{{"message", text}}); }

// The object is made explicitly because a default-constructed JSON value is null and would be
// written as "null" and not as "{}".
HttpResponse emptyObject() { return jsonAnswer(ordered_json::object()); }

// Gives three outcomes: none for an empty text, true for "true" in any case, false for every other
// text. "TRUE" is lowered to "true" and gives true; "yes" gives false, and so does " true",
// because blanks are not trimmed.
std::optional<bool> optionalFlag(const AbstractConfigurator& configurator, std::string_view key) {
    std::string value = configurator.readProperty(key, false);
    if (value.empty()) return std::nullopt;
    // The parameter is an unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return value == "true";
}

// ---- the interface document

namespace api = common::boundary::api;
using common::boundary::ApiAnswer;
using common::boundary::RouteDocumentation;
using common::boundary::RouteOptions;
using common::control::JsonShape;

// Derives a shape from two written samples, one filled and one bare, so that the document follows
// what the real writers put out. The bare sample shows which members may come without a value. Its
// address points at the caller's argument, which lives until the call ends.
template <class Written>
JsonShape written(const Written& example, const Written& bare, std::string description = {}) {
    return JsonShape::of(example, &bare).describe(std::move(description));
}

JsonShape rowShape(std::string description = "A settings row") {
    Configuration example("CERTIFICATES_COLUMN_ORDER", std::string("value"), std::string("description"));
    example.setEntityId(std::string("0f0e0d0c-0b0a-4909-8807-060504030201"));
    // A fixed time, and not the current one, keeps the generated document the same from run to
    // run. toJson writes it as the same number of milliseconds.
    example.setCreateTimestamp(db::Timestamp(std::chrono::milliseconds(1700000000000LL)));
    return written(ConfigurationsResource::toJson(example), ConfigurationsResource::toJson(Configuration()),
                   std::move(description));
}

JsonShape messageShape(std::string description) {
    return JsonShape::object({{"message", JsonShape::text()}}, std::move(description));
}

JsonShape emptyObjectShape() { return JsonShape::object({}, "An empty object"); }

// The forms of the members the checks of the proxy settings read (ProxyManager): a host with a
// port or without, or neither (no proxy); a port without a host is refused.
JsonShape proxyInputShape(std::string description) {
    // Two alternatives are needed because the port depends on the host. The first requires a host
    // name, and the "?" at the end of its port pattern lets the port be empty. So "proxy.example"
    // fits with "3128" or with an empty port. The port range comes from ProxyManager's constants,
    // but the description spells it out by hand, so change both together.
    JsonShape proxy =
        JsonObject::shapeOf<ProxyInput>("A proxy")
            .withMember("hostname", JsonShape::text("The proxy's host name")
                                        .withPattern(std::string(ProxyManager::HOST_PATTERN))
                                        .withExample("proxy.example"))
            .withMember("port", JsonShape::text(
                                    "The proxy's port, 0 to 65535, as decimal text (a sign and leading zeros "
                                    "are taken too); empty: none")
                                    .withPattern("^" +
                                                 common::control::forms::decimalAlternatives(
                                                     ProxyManager::LOWEST_PORT, ProxyManager::HIGHEST_PORT) +
                                                 "?$")
                                    .withExample("3128"))
            .require("hostname");
    // Neither member is required here, and a given one must have length 0. That matches fromJson,
    // which reads a missing member and an empty one as the same empty text.
    JsonShape none = JsonObject::shapeOf<ProxyInput>("No proxy")
                         .withMember("hostname", JsonShape::text("Empty or missing").withLength(0, 0))
                         .withMember("port", JsonShape::text("Empty or missing").withLength(0, 0));
    return JsonShape::anyOf(
        {std::move(proxy), std::move(none)},
        std::move(description) + " (a host with or without a port, or neither: no proxy)");
}

JsonShape proxyTypeShape(std::string description) {
    // The pattern is built from ProxyManager's own list, so a type added there is taken over
    // without a change here. The description names the types by hand and has to be kept in step.
    return JsonObject::shapeOf<ProxyTypeInput>(std::move(description))
        .withMember(
            "proxyType",
            JsonShape::text("The proxy's type, DIRECT, MANUAL or SYSTEM (taken in any case; a blank text "
                            "too, which keeps none)")
                .withPattern(common::control::forms::anyCasePattern(
                    {ProxyManager::PROXY_TYPES.begin(), ProxyManager::PROXY_TYPES.end()}, true))
                .withExample("DIRECT"));
}

// A VIN of the pre-supply list, as the certificate store checks it (17 letters, digits, "_" or "?").
JsonShape preSupplyVin() {
    // The class and the count of exactly 17 are written out here, so a change of the store's check
    // has to be repeated in this pattern. The example fits: 3 letters, 10 digits and 4 letters
    // make 17.
    return JsonShape::text(
               "A vehicle's VIN: 17 letters, digits, \"_\" or \"?\" (another is answered with a "
               "row of its own that says so)")
        .withPattern("^[A-Za-z0-9_?]{17}$")
        .withExample("WDD1234567890ABCD");
}

JsonShape preSupplyShape() {
    PreSupplyConfigurationWithLimitDTO example{100,
                                               {{std::string("0f0e0d0c-0b0a-4909-8807-060504030201"),
                                                 std::string("WDD12345678901234"), std::string("PENDING")}}};
    // The bare sample holds one default entry and not an empty list, because an empty list would
    // show nothing of an entry's members without values.
    PreSupplyConfigurationWithLimitDTO bare{0, {PreSupplyConfigurationDTO{}}};
    return written(toJson(example), toJson(bare),
                   "The pre-supply VINs of the current user, and how many may be");
}

JsonShape preSupplyEntriesShape() {
    const PreSupplyConfigurationDTO example{std::string("0f0e0d0c-0b0a-4909-8807-060504030201"),
                                            std::string("WDD12345678901234"), std::string("PENDING")};
    return JsonShape::arrayOf(written(toJson(example), toJson(PreSupplyConfigurationDTO{})),
                              "Each requested VIN with its status");
}

JsonShape deletionsShape() {
    // The sample sets the success flag and a reason together just to show the type of each member;
    // it does not picture a real result.
    const DeleteMultipleIdDTOResponse example{std::string("0f0e0d0c-0b0a-4909-8807-060504030201"), true,
                                              std::string("The reason")};
    return JsonShape::arrayOf(written(toJson(example), toJson(DeleteMultipleIdDTOResponse{})),
                              "Each identifier, whether its VIN was deleted and why not");
}

std::vector<ApiAnswer> settingFailures() {
    return {api::result(400, "A setting is missing or invalid, or no row has the identifier")};
}

std::vector<ApiAnswer> proxyRefusal() {
    return {api::text(403, "Proxy changes are not enabled (\"" +
                               std::string(ConfigurationsResource::PROXY_DISABLED) + "\")")};
}

// The 401 and the first 400 show the same message because setErrorResponse sends the no-user text
// with either status, so a client has to go by the status. The last 400 has the other answer form,
// for a request that names nothing to work on.
std::vector<ApiAnswer> preSupplyFailures() {
    return {api::json(401, "The default user is the current user", messageShape("\"No user logged in.\"")),
            api::json(400, "The pre-supply VINs cannot be read or changed",
                      messageShape("\"No user logged in.\"")),
            api::result(400, "The request names no VIN or identifier")};
}

// The documentation of a route: its failures always include those without an answer of their own.
RouteOptions documented(RouteDocumentation doc, std::initializer_list<std::vector<ApiAnswer>> answers,
                        bool changesState = false) {
    // These two headers are listed for each route that is documented through this function;
    // withoutPreamble afterwards replaces the locale entry where it does not apply.
    doc.headers = {{"Locale"}, {"X-Correlation-ID"}};
    // The inner call joins the route's own groups of failures, and the outer one adds the
    // unexpected failures to them. A new route therefore lists only what is particular to it.
    doc.answers = api::answers({api::answers(answers), api::unexpectedFailures()});
    return RouteOptions{.changesState = changesState, .documentation = std::move(doc)};
}

// The documentation of a route that runs without the request preamble: it declares "Locale" but
// does not apply it.
RouteOptions withoutPreamble(RouteOptions options) {
    // The loop takes each header by reference, because a copy would leave the route's list
    // unchanged. The entry is replaced in place, so the order of the headers stays. It is meant
    // for handlers that do not call resetTimerAndAddRequestMetaData.
    for (auto& header : options.documentation.headers)
        if (header.name == common::boundary::LOCALE_HEADER) header = api::unappliedLocale();
    return options;
}

}  // namespace

ConfigurationsResource::ConfigurationsResource(MervaneConfigurationsService& service,
                                               common::control::Logger& logger,
                                               common::control::MetadataManager& metadata,
                                               ConfigurationsResourcePeers peers)
    : service_(service), logger_(logger), metadata_(metadata), peers_(std::move(peers)) {
    // The settings below are read once and kept, so a later change of one of them does not reach
    // the routes until a new resource is built. The build version and the logout addresses, in
    // contrast, are read on each request.
    const auto& configurator = service_.configurator();
    enableProxySettings_ = configurator.readProperty("ENABLE_PROXY_SETTINGS");
    businessEnvironment_ = configurator.readProperty("BUSINESS_ENVIRONMENT");
    pkiEnv_ = configurator.readProperty("pki.environment");
    pkiBaseUrl_ = configurator.readProperty("pki.base.url");
    // Kept as an optional so that a flag that is not set stays apart from one set to false.
    dravikEnabled_ = optionalFlag(configurator, "dravik.enabled");
}

// Writes the same five members in the same order for each row. A member without a value is written
// as null and not left out, so a client finds every member in any row.
ordered_json ConfigurationsResource::toJson(const Configuration& row) {
    ordered_json out;
    // Both branches are spelled as JSON values because the conditional operator needs one common
    // type, and a text and a null pointer have none.
    out["id"] = row.getEntityId() ? ordered_json(*row.getEntityId()) : ordered_json(nullptr);
    out["createTimestamp"] = row.getCreateTimestamp() ? ordered_json(db::toMillis(*row.getCreateTimestamp()))
                                                      : ordered_json(nullptr);
    out["configKey"] = row.getConfigKey();
    out["configValue"] = row.getConfigValue() ? ordered_json(*row.getConfigValue()) : ordered_json(nullptr);
    out["description"] = row.getDescription() ? ordered_json(*row.getDescription()) : ordered_json(nullptr);
    return out;
}

// Handlers call this before they work, so that messages made later come out in the request's
// language. It sets a locale in any case, "en" when the header is missing, so a handler does not
// depend on what was set before.
void ConfigurationsResource::resetTimerAndAddRequestMetaData(const HttpRequest& request) {
    auto locale = request.header(common::boundary::LOCALE_HEADER);
    metadata_.setLocale(locale ? std::optional<std::string_view>(*locale)
                               : std::optional<std::string_view>("en"));
    // The callback may be unset, so it is checked before the call; the resource then works without
    // a timer.
    if (peers_.resetTimerOnUserInteraction) peers_.resetTimerOnUserInteraction();
}

void ConfigurationsResource::triggerClientUpdate() {
    // Optional like the timer callback: without it, a change is stored and answered but no update
    // is triggered.
    if (peers_.triggerClientUpdate) peers_.triggerClientUpdate();
}

// Logs the attempt and builds the 403. Triggering the client update is left to proxyChange, which
// does it for refusals and for changes.
HttpResponse ConfigurationsResource::createAndLogForbiddenResponse() {
    logger_.log(common::control::Level::WARNING, "000538",
                "Blocked attempt to configure proxy because it's disabled", CLASS_NAME);
    return noCache(HttpResponse::text(403, std::string(PROXY_DISABLED)));
}

// Has to run before an update that takes its id from the client. The missing id is tested first
// because the second test reads the id. A missing id and a row that may not be changed raise the
// same error with the same text.
void ConfigurationsResource::checkChangeable(const Configuration& input) {
    if (!input.getEntityId() || !service_.isChangeableRow(*input.getEntityId())) {
        throw MervaneConfigurationException(std::string(ConfigurationsService::CONFIGURATION_NOT_FOUND));
    }
}

// The common frame of the three proxy changes. The permission is checked first, so a refused
// request has no body read, no locale applied and no timer reset. A body that is malformed
// therefore still gets the 403 while proxy settings are disabled.
HttpResponse ConfigurationsResource::proxyChange(const HttpRequest& request,
                                                 const std::function<void(const HttpRequest&)>& change) {
    if (!isProxySettingEnabled()) {
        HttpResponse refused = createAndLogForbiddenResponse();
        triggerClientUpdate();
        return refused;
    }
    resetTimerAndAddRequestMetaData(request);
    // If the change throws, the lines below are skipped: no 204 is built and no client update is
    // triggered, and the exception goes on to the caller.
    change(request);
    HttpResponse answer = noCache(HttpResponse::empty(204));
    triggerClientUpdate();
    return answer;
}

// Turns an unset pointer into an exception, so the handlers can use the reference without a check
// of their own. preSupply handles only KAVROCertificateException, so this plain KAVROException is
// not turned into its 401 or 400 answer.
PreSupplyVins& ConfigurationsResource::preSupplyVins() {
    if (!preSupplyVins_) throw common::control::KAVROException("The pre-supply VINs are not available");
    return *preSupplyVins_;
}

// Chooses the status by comparing the error's text with the no-user message, ignoring case. "no
// user logged in." matches "No user logged in." and gives 401, while a text of another length
// gives 400. Because the text decides, the code that raises the error has to use the same message
// in the same language.
HttpResponse ConfigurationsResource::setErrorResponse(const std::exception& error) {
    const std::string noUser = metadata_.getMessage("logoutNoUserLoggedIn");
    const std::string message = error.what();
    // An empty text counts as blank too, since all_of is true for an empty range. Without this
    // test, an empty error text would equal an empty message and give 401.
    const bool blank =
        std::all_of(message.begin(), message.end(), [](unsigned char c) { return std::isspace(c); });
    // The sizes are compared first because this form of std::equal takes no end for the second
    // text and would read past a shorter one.
    const bool same =
        message.size() == noUser.size() &&
        std::equal(message.begin(), message.end(), noUser.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    // The body carries the no-user message for both statuses; the error's own text is used only
    // for the comparison.
    return HttpResponse::json(!blank && same ? 401 : 400, ordered_json{{"message", noUser}}.dump());
}

// Runs the operation at once and turns a certificate exception into the answer of
// setErrorResponse; others pass through. The handlers read the request body before they call this,
// so an error in the body does not end up here.
HttpResponse ConfigurationsResource::preSupply(const std::function<HttpResponse()>& operation) {
    try {
        return operation();
    } catch (const common::control::KAVROCertificateException& error) {
        return setErrorResponse(error);
    }
}

// The handlers capture this object by pointer, so it has to outlive the router's use of the
// routes. The groups of refusals below are made once and copied into each route that lists them.
void ConfigurationsResource::registerRoutes(common::boundary::Router& router) {
    const auto preamble = api::invalidHeaders();
    const auto browser = api::foreignOrigin();
    const auto body = api::jsonBodyRefusals();
    const std::vector<std::string> json{"application/json"};
    const std::vector<std::string> text{"text/plain"};

    // The handlers of this path do not call resetTimerAndAddRequestMetaData: they neither apply
    // the locale nor reset the timer. withoutPreamble makes the documentation say so for the
    // locale.
    router.get(
        "/configurations/presupply",
        [this](const HttpRequest&) {
            return preSupply([&] {
                return jsonAnswer(configuration::toJson(preSupplyVins().getPreSupplyConfigurations()));
            });
        },
        withoutPreamble(documented(
            {.summary = "The pre-supply VINs of the current user", .answerShape = preSupplyShape()},
            {preSupplyFailures()})));
    router.post(
        "/configurations/presupply",
        [this](const HttpRequest& request) {
            // The raw body is logged before it is parsed, so the entry is there even when reading
            // the body throws.
            logger_.logToFile(
                common::control::Level::INFO, CLASS_NAME,
                "Call of endpoint: /configurations/presupply with request body: " + request.body);
            const auto input = readJsonBody<MultiplePreSupplyTargetVINRequest>(request);
            // The inner lambda captures by reference, which holds because preSupply runs it before
            // it returns, while the input is still alive.
            return preSupply([&] {
                // Started as an explicit array so that a result without entries is written as "[]"
                // and not as "null".
                ordered_json list = ordered_json::array();
                for (const auto& entry : preSupplyVins().addPreSupplyVinsAndDownloadCertificates(input))
                    list.push_back(configuration::toJson(entry));
                return jsonAnswer(list);
            });
        },
        withoutPreamble(documented(
            {.summary = "Adds pre-supply VINs (or replaces them) and downloads their certificates",
             .requestMediaTypes = json,
             .requestShape =
                 JsonObject::shapeOf<MultiplePreSupplyTargetVINRequest>(
                     "The VINs, and whether they replace the stored ones")
                     .withMember("targetVINs", JsonShape::arrayOf(preSupplyVin(), "The VINs"))
                     .withMember("replaceVINs", JsonShape::boolean("They replace the stored VINs (true or "
                                                                   "false, also as text; none: false)")),
             .answerShape = preSupplyEntriesShape()},
            {preSupplyFailures(), body, browser})));
    router.del(
        "/configurations/presupply",
        [this](const HttpRequest& request) {
            logger_.logToFile(
                common::control::Level::INFO, CLASS_NAME,
                "Call of endpoint: /configurations/presupply with request body: " + request.body);
            const auto input = readJsonBody<DeleteMultipleIdDTO>(request);
            return preSupply([&] {
                ordered_json list = ordered_json::array();
                // Both the identifiers and the flag are passed on as they were read; which of them
                // counts when both are given is not decided here.
                for (const auto& entry :
                     preSupplyVins().deleteMultiplePreSupplyConfiguration(input.idsToDelete, input.deleteAll))
                    list.push_back(configuration::toJson(entry));
                return jsonAnswer(list);
            });
        },
        withoutPreamble(documented(
            {.summary = "Deletes pre-supply VINs by their identifiers, or all of them",
             .requestMediaTypes = json,
             .requestShape =
                 JsonObject::shapeOf<DeleteMultipleIdDTO>("The identifiers, or \"deleteAll\" for every VIN")
                     .withMember("idsToDelete",
                                 JsonShape::arrayOf(JsonShape::text("A pre-supply VIN's identifier")
                                                        .withFormat("uuid")
                                                        .withExample("0f0e0d0c-0b0a-4909-8807-060504030201"),
                                                    "The identifiers"))
                     .withMember("deleteAll", JsonShape::boolean("Every VIN of the current user (true or "
                                                                 "false, also as text; none: false)")),
             .answerShape = deletionsShape()},
            {preSupplyFailures(), body, browser})));
    router.get(
        "/configurations",
        [this](const HttpRequest& request) {
            // Comes first so that the locale is in place before the service is asked and can raise
            // an error with a message.
            resetTimerAndAddRequestMetaData(request);
            ordered_json rows = ordered_json::array();
            for (const auto& row : service_.getCurrentUserConfigurations()) rows.push_back(toJson(*row));
            return jsonAnswer(rows);
        },
        documented(
            {.summary = "The current user's settings rows", .answerShape = JsonShape::arrayOf(rowShape())},
            {preamble}));
    router.get(
        "/configurations/general",
        [this](const HttpRequest& request) {
            resetTimerAndAddRequestMetaData(request);
            ordered_json rows = ordered_json::array();
            // Differs from the route above only in the service call, which gives the rows of all
            // users and not those of the current one.
            for (const auto& row : service_.getGeneralConfigurations()) rows.push_back(toJson(*row));
            return jsonAnswer(rows);
        },
        documented(
            {.summary = "The settings rows of every user", .answerShape = JsonShape::arrayOf(rowShape())},
            {preamble}));
    // The path's id plays no part: the body names the row.
    router.put(
        "/configurations/{id}",
        [this](const HttpRequest& request) {
            resetTimerAndAddRequestMetaData(request);
            Configuration input = configurationOf(readJsonBody<RowInput>(request));
            // Checked before the update, so that an id the client made up, or a row that is not
            // open to change, ends in an exception with nothing stored.
            checkChangeable(input);
            auto stored = service_.updateConfiguration(input);
            // Written from the row the service gives back and not from the input, which holds no
            // key and no description.
            HttpResponse answer = jsonAnswer(toJson(*stored));
            triggerClientUpdate();
            return answer;
        },
        documented(
            {.summary = "Changes the value of the settings row the body names (the path's identifier "
                        "plays no part)",
             .pathParameters = {{"id", true, JsonShape::text("Any text: the body names the row")}},
             .requestMediaTypes = json,
             .requestShape = JsonObject::shapeOf<RowInput>("The row's identifier and its new value")
                                 .withMember("id", JsonShape::text("The settings row's identifier")
                                                       .withFormat("uuid")
                                                       .withExample("0f0e0d0c-0b0a-4909-8807-060504030201"))
                                 .withMember("configValue", JsonShape::text("The row's new value")),
             .answerShape = rowShape("The stored row")},
            {preamble, settingFailures(), body, browser}));
    router.get(
        "/configurations/rolesPriority",
        [this](const HttpRequest& request) {
            resetTimerAndAddRequestMetaData(request);
            ordered_json list = ordered_json::array();
            for (const auto& p : service_.getRolesPriorityConfiguration()) list.push_back(roleJson(p));
            return jsonAnswer(list);
        },
        documented({.summary = "The current user's roles, by priority",
                    .answerShape = JsonShape::arrayOf(JsonShape::of(roleJson({"1", "After-Sales BASIC"})),
                                                      "Each role with its position (\"1\" first)")},
                   {preamble, settingFailures()}));
    router.post(
        "/configurations/rolesPriority",
        [this](const HttpRequest& request) {
            resetTimerAndAddRequestMetaData(request);
            const RowInput input = readJsonBody<RowInput>(request);
            // The row to change comes from the service and not from the client, so checkChangeable
            // is not needed. A body with the id "x" and the value "Production" changes the current
            // user's role row, not a row "x".
            auto row = service_.getUserRolesConfiguration();
            Configuration change;
            change.setEntityId(row->getEntityId());
            // The optional is handed on as it is, so a body without "configValue" passes on a
            // missing value, not an empty text.
            change.setConfigValue(input.configValue);
            auto stored = service_.updateConfiguration(change);
            HttpResponse answer = jsonAnswer(toJson(*stored));
            triggerClientUpdate();
            return answer;
        },
        documented(
            {.summary = "Changes the current user's role priority",
             .requestMediaTypes = json,
             .requestShape =
                 JsonObject::shapeOf<RowInput>("The new value under \"configValue\"")
                     .withMember("id", JsonShape::text("Not read: the current user's role row is changed"))
                     .withMember("configValue",
                                 JsonShape::text("The user roles' texts by priority, joined by \",\"")
                                     .withExample("Supplier,Development ENHANCED,Production,After-Sales "
                                                  "ENHANCED,After-Sales STANDARD,After-Sales BASIC,Internal "
                                                  "Diagnostic Test Tool,eVMT Test Tool")),
             .answerShape = rowShape("The user's role row with its new value")},
            {preamble, settingFailures(), body, browser}));
    // Registers one reading route per call and takes the getter as a member pointer, so the layout
    // settings share one handler. This helper may capture by reference, as it is used only within
    // registerRoutes. The handler it creates outlives the call and therefore captures the getter
    // by value.
    const auto layoutRead = [&](std::string path, std::string summary,
                                std::string (MervaneConfigurationsService::*read)()) {
        router.get(
            path,
            [this, read](const HttpRequest& request) {
                resetTimerAndAddRequestMetaData(request);
                // The parentheses around the member access are required, because a call binds more
                // tightly than the ".*" operator.
                return messageAnswer((service_.*read)());
            },
            documented({.summary = std::move(summary), .answerShape = messageShape("The stored text")},
                       {preamble, settingFailures()}));
    };
    // The writing counterpart of layoutRead. A body without "message" is stored as an empty text
    // and not refused. Unlike the routes that answer with a stored row, it triggers no client
    // update.
    const auto layoutWrite = [&](std::string path, std::string summary,
                                 void (MervaneConfigurationsService::*write)(const std::string&)) {
        router.post(
            path,
            [this, write](const HttpRequest& request) {
                resetTimerAndAddRequestMetaData(request);
                (service_.*write)(readJsonBody<MessageInput>(request).message.value_or(""));
                return emptyObject();
            },
            documented(
                {.summary = std::move(summary),
                 .requestMediaTypes = json,
                 .requestShape = JsonObject::shapeOf<MessageInput>("The text under \"message\"")
                                     .withMember("message", JsonShape::text("The text to store as it is")),
                 .answerShape = emptyObjectShape()},
                {preamble, settingFailures(), body, browser}));
    };
    layoutRead("/configurations/certificatesColumnOrder", "The order of the certificate table's columns",
               &MervaneConfigurationsService::getCertificatesColumnOrder);
    layoutWrite("/configurations/certificatesColumnOrder",
                "Stores the order of the certificate table's columns",
                &MervaneConfigurationsService::setCertificatesColumnOrder);
    layoutRead("/configurations/certificatesColumnVisibility", "Which columns of the certificate table show",
               &MervaneConfigurationsService::getCertificatesColumnVisibility);
    layoutWrite("/configurations/certificatesColumnVisibility",
                "Stores which columns of the certificate table show",
                &MervaneConfigurationsService::setCertificatesColumnVisibility);
    layoutRead("/configurations/detailsPanelState", "Whether the details panel is open",
               &MervaneConfigurationsService::getDetailsPanelState);
    router.post(
        "/configurations/detailsPanelState/{state}",
        [this](const HttpRequest& request) {
            resetTimerAndAddRequestMetaData(request);
            // The state is part of the path, so no body is read and the documentation lists no
            // body refusals. It is passed on without a check of its value.
            service_.setDetailsPanelState(request.pathParameter("state").value_or(std::string()));
            return emptyObject();
        },
        documented({.summary = "Stores whether the details panel is open",
                    .pathParameters = {{"state", true,
                                        JsonShape::text("The panel's state, stored as it is (the browser "
                                                        "interface sends \"true\" or \"false\")")
                                            .withExample("true")}},
                    .answerShape = emptyObjectShape()},
                   {preamble, settingFailures(), browser}));
    router.get(
        "/configurations/maxRowsPerPage",
        [this](const HttpRequest& request) {
            resetTimerAndAddRequestMetaData(request);
            // The service's result becomes the body directly, without a JSON writer, so it has to
            // be a valid JSON number already: a stored 25 goes out as 25, without quotes.
            return noCache(HttpResponse::json(200, service_.getPaginationMaxRowsPerPage()));
        },
        documented({.summary = "The most rows a page of the certificate table shows",
                    .answerShape = JsonShape::integer("The stored number")},
                   {preamble, settingFailures()}));
    router.post(
        "/configurations/maxRowsPerPage",
        [this](const HttpRequest& request) {
            resetTimerAndAddRequestMetaData(request);
            // The body is plain text and not JSON, so it is read with the text reader. Whether it
            // is a usable number is left to the service, whose exception skips the 204 below.
            service_.updatePaginationMaxRowsPerPage(common::boundary::readTextBody(request));
            return noCache(HttpResponse::empty(204));
        },
        documented({.summary = "Stores the most rows a page of the certificate table shows",
                    .requestMediaTypes = text,
                    .successStatus = 204,
                    .requestShape = common::control::forms::int32Text("The number of rows").withExample("25"),
                    .answerDescription = "Stored"},
                   {preamble,
                    settingFailures(),
                    {api::result(400, "The text is no number of rows it takes")},
                    browser}));
    router.get(
        "/configurations/proxy",
        [this](const HttpRequest& request) {
            resetTimerAndAddRequestMetaData(request);
            return jsonAnswer(proxyJson(service_.proxyManager().getProxy()));
        },
        documented({.summary = "The proxy",
                    .answerShape = JsonShape::of(proxyJson({true, "proxy.example", "3128"}))
                                       .describe("Whether a proxy is used, and its host and port")},
                   {preamble, settingFailures()}));
    router.post(
        "/configurations/proxy",
        [this](const HttpRequest& request) {
            // The body is read inside the callback and not before, so proxyChange can refuse the
            // request without touching it.
            return proxyChange(request, [this](const HttpRequest& r) {
                service_.proxyManager().setProxyFromInput(readJsonBody<ProxyInput>(r));
            });
        },
        documented({.summary = "Changes the proxy's host and port",
                    .requestMediaTypes = json,
                    .successStatus = 204,
                    .requestShape = proxyInputShape("The host and port; both empty: no proxy"),
                    .answerDescription = "Changed"},
                   {proxyRefusal(), preamble, settingFailures(), body, browser}));
    router.get(
        "/configurations/proxyType",
        [this](const HttpRequest& request) {
            resetTimerAndAddRequestMetaData(request);
            return messageAnswer(service_.proxyManager().getProxyType());
        },
        documented({.summary = "The proxy's type", .answerShape = messageShape("The type under \"message\"")},
                   {preamble, settingFailures()}));
    router.post(
        "/configurations/proxyType",
        [this](const HttpRequest& request) {
            return proxyChange(request, [this](const HttpRequest& r) {
                service_.proxyManager().setProxyTypeFromInput(readJsonBody<ProxyTypeInput>(r));
            });
        },
        documented({.summary = "Changes the proxy's type",
                    .requestMediaTypes = json,
                    .successStatus = 204,
                    .requestShape = proxyTypeShape("The type"),
                    .answerDescription = "Changed"},
                   {proxyRefusal(), preamble, settingFailures(), body, browser}));
    router.post(
        "/configurations/proxyWithType",
        [this](const HttpRequest& request) {
            return proxyChange(request, [this](const HttpRequest& r) {
                // Both halves are read before anything is stored: a body that lacks one changes nothing.
                const auto input = readJsonBody<ProxyWithTypeInput>(r);
                if (!input.proxyInput || !input.proxyType) {
                    // The message comes in the request's language, because proxyChange has set the
                    // locale before it runs this callback.
                    throw common::control::InvalidInputException(
                        metadata_.getMessage("wrongInputAllParamsMandatory"));
                }
                // One service call takes both halves, so host, port and type are handed over
                // together and not as two separate changes.
                service_.setWithProxyType(*input.proxyInput, *input.proxyType);
            });
        },
        documented({.summary = "Changes the proxy's host, port and type together",
                    .requestMediaTypes = json,
                    .successStatus = 204,
                    .requestShape =
                        JsonObject::shapeOf<ProxyWithTypeInput>("Both halves; one missing changes nothing")
                            .withMember("proxyInput", proxyInputShape("The host and port"))
                            .withMember("proxyType", proxyTypeShape("The type"))
                            .require("proxyInput")
                            .require("proxyType"),
                    .answerDescription = "Changed"},
                   {proxyRefusal(),
                    preamble,
                    settingFailures(),
                    {api::result(400, "A half of the change is missing")},
                    body,
                    browser}));
    router.get(
        "/configurations/proxy/oidc",
        [this](const HttpRequest& request) {
            resetTimerAndAddRequestMetaData(request);
            return jsonAnswer(oidcJson(service_.getOidcProxyProperties()));
        },
        documented({.summary = "The proxy the single sign-on goes through",
                    .answerShape = JsonShape::of(oidcJson({"proxy.example", "3128", "https://login.example"}))
                                       .describe("The proxy's host and port, and the identity provider")},
                   {preamble, settingFailures()}));
    router.get(
        "/configurations/activeProfiles",
        [this](const HttpRequest& request) {
            resetTimerAndAddRequestMetaData(request);
            // A flag that is not set counts as false, so the answer is ["AFTERSALES"] only when
            // the setting held "true" as the resource was built. Otherwise it is ["none"], a list
            // with one entry and not an empty one.
            const bool aftersales = dravikEnabled_.value_or(false);
            return HttpResponse::json(200, ordered_json::array({aftersales ? "AFTERSALES" : "none"}).dump());
        },
        documented({.summary = "The active profile",
                    .answerShape = JsonShape::arrayOf(JsonShape::oneOf({"AFTERSALES", "none"}),
                                                      "\"AFTERSALES\" while coupled with the diagnostic "
                                                      "product, else \"none\"")},
                   {preamble}));
    router.get(
        "/configurations/applicationVersion",
        [this](const HttpRequest& request) {
            resetTimerAndAddRequestMetaData(request);
            // The text kept by the constructor is turned into an environment on each request. An
            // unknown text does not stop the resource from being built; it makes only this route
            // fail.
            auto environment = businessEnvironmentOf(businessEnvironment_);
            if (!environment)
                throw std::invalid_argument("No enum constant BusinessEnvironment." + businessEnvironment_);
            // The environment may be read here because the check above has ruled out an empty
            // optional. A version "1.2.3" and a division "X" would give "1.2.3_X".
            const std::string version = service_.configurator().readProperty("info.build.version") + "_" +
                                        business_division::getMapping(*environment, pkiEnv_, pkiBaseUrl_);
            return noCache(HttpResponse::text(200, version));
        },
        documented({.summary = "The application's version with its business division",
                    .answerMediaTypes = text,
                    .answerDescription = "The version, \"_\" and the division"},
                   {preamble, {api::result(400, "The business environment is not known")}}));
    router.get(
        "/configurations/pkiLogoutUrl",
        [this](const HttpRequest& request) {
            resetTimerAndAddRequestMetaData(request);
            // Read on each request, unlike the settings the constructor keeps, and sent as plain
            // text without quotes.
            return noCache(HttpResponse::text(200, service_.configurator().readProperty("pki.logout.url")));
        },
        documented({.summary = "Where the identity provider's logout is", .answerMediaTypes = text},
                   {preamble}));
    router.get(
        "/configurations/ssoLogoutUrl",
        [this](const HttpRequest& request) {
            resetTimerAndAddRequestMetaData(request);
            return noCache(HttpResponse::text(200, service_.configurator().readProperty("sso.logout.url")));
        },
        documented({.summary = "Where the single sign-on's logout is", .answerMediaTypes = text},
                   {preamble}));
    // GETs that spoil the session's tokens: another site may not make a browser send them.
    const std::vector<ApiAnswer> testOnly{api::badRequest(403, "Only in the test environment")};
    router.get(
        "/configurations/invalidateAccessToken",
        [this](const HttpRequest&) {
            // The success text is built only after the service call returns, so an exception from
            // it leaves the handler and no success is reported. The route is a GET, so the last
            // argument of documented marks it as one that changes state; a similar route needs the
            // same mark.
            service_.invalidateAccessToken();
            return HttpResponse::text(200, " the access token has been invalidated.");
        },
        withoutPreamble(documented({.summary = "Spoils the session's access token (test environment only)",
                                    .answerMediaTypes = text},
                                   {testOnly, preamble, browser}, true)));
    router.get(
        "/configurations/invalidateRefreshToken",
        [this](const HttpRequest&) {
            // Spoils both tokens, as its text says, whereas the route above spoils only the access
            // token. It carries the same mark for a state change.
            service_.invalidateRefreshToken();
            return HttpResponse::text(200, " the refresh and access token has been invalidated.");
        },
        withoutPreamble(
            documented({.summary = "Spoils the session's refresh and access tokens (test environment only)",
                        .answerMediaTypes = text},
                       {testOnly, preamble, browser}, true)));
}

}  // namespace mervane::configuration
