#include "common/boundary/websocket_controller.hpp"

#include <nlohmann/json.hpp>

namespace mervane::common::boundary {

namespace {

// A JSON string literal of the text ("\"", "\\" and control characters escaped).
std::string jsonString(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PayloadValue optionalText(std::optional<std::string_view> text) {
    return text ? PayloadValue::of(std::string(*text)) : PayloadValue{};
}

PayloadValue nestedObject(std::optional<std::string> json) {
    if (!json) return PayloadValue{};
    return PayloadValue{std::move(json), true};
}

}  // namespace

WebsocketController::WebsocketController(control::EventBus& bus, control::Logger& logger,
                                         CurrentUserDetails currentUserDetails)
    : bus_(bus), logger_(logger), currentUserDetails_(std::move(currentUserDetails)) {}

WebsocketController::~WebsocketController() = default;

void WebsocketController::init(Router& router, control::Clock& clock, PushChannelOptions options) {
    EventBusBridgeOptions bridgeOptions;
    bridgeOptions.outboundPermitted.assign(ADDRESSES.begin(), ADDRESSES.end());
    bridgeOptions.pingTimeout = std::chrono::milliseconds(10000);
    bridgeOptions.maxAddressLength = 200;
    bridgeOptions.maxRegistrationsPerSocket = 1000;
    SockJsOptions sockJs;
    sockJs.ownOrigins = std::move(options.ownOrigins);
    bridge_ = std::make_unique<EventBusBridge>(bus_, logger_, std::move(bridgeOptions));
    bridge_->mount(router, std::string(PATH_PREFIX), clock, std::move(sockJs));
}

void WebsocketController::addUserDataIntoPayload(const UserDetailsWithSession& details, Payload& payload) {
    payload.emplace_back("displayName", PayloadValue::of(details.userName));
    payload.emplace_back("userName", PayloadValue::of(details.userName));
    payload.emplace_back("checkLocalPw", PayloadValue::of(details.checkLocalPassword));
    payload.emplace_back("isDefaultUser", PayloadValue::of(details.defaultUser));
    payload.emplace_back("isNewUser", PayloadValue::of(details.newUser));
    payload.emplace_back("isAuthenticatedAgainstBackend",
                         PayloadValue::of(details.authenticationAgainstBackend));
    payload.emplace_back("isAuthenticated", PayloadValue::of(!details.defaultUser));
    payload.emplace_back("remainingSessionSeconds", PayloadValue::of(details.remainingSessionSeconds));
}

std::string WebsocketController::convertMapWithStream(const Payload& payload) {
    std::string text = "{";
    bool first = true;
    for (const auto& [name, value] : payload) {
        if (!first) text += ", ";
        first = false;
        text += jsonString(name);
        text += ':';
        if (value.nested && value.text) {
            text += *value.text;
        } else {
            text += jsonString(value.text ? std::string_view(*value.text) : std::string_view("null"));
        }
    }
    text += '}';
    return text;
}

void WebsocketController::send(std::string_view address, const Payload& payload) {
    bus_.send<std::string>(std::string(address), convertMapWithStream(payload));
}

void WebsocketController::login(const LoginResponse& response) {
    Payload payload;
    for (const auto& [name, value] : response) payload.emplace_back(name, PayloadValue::of(value));
    send("/topic/login", payload);
}

void WebsocketController::logout(const UserDetailsWithSession& details, bool ssoLogout) {
    Payload payload;
    addUserDataIntoPayload(details, payload);
    send(ssoLogout ? "/topic/ssoLogout" : "/topic/logout", payload);
}

void WebsocketController::triggerClientUpdate() {
    send("/topic/triggerUpdate", {{"message", PayloadValue::of("Client should update data")}});
}

void WebsocketController::startCertificatesUpdate() {
    send("/topic/certsUpdateStarted", {{"message", PayloadValue::of("Certificates update process started")}});
}

void WebsocketController::sendUpdateStep(std::optional<std::string> details,
                                         std::optional<std::string_view> type) {
    send("/topic/newCertsUpdateStep",
         {{"details", nestedObject(std::move(details))}, {"type", optionalText(type)}});
}

void WebsocketController::sendUpdateRetry(std::optional<std::string> details, std::int32_t currentRetry,
                                          std::int32_t maxRetries, std::optional<std::string_view> endpoint,
                                          std::int64_t nextRetryTimestamp) {
    send("/topic/certsUpdateRetry", {{"details", nestedObject(std::move(details))},
                                     {"currentRetry", PayloadValue::of(std::int64_t{currentRetry})},
                                     {"maxRetries", PayloadValue::of(std::int64_t{maxRetries})},
                                     {"endpoint", optionalText(endpoint)},
                                     {"nextRetryTimestamp", PayloadValue::of(nextRetryTimestamp)}});
}

void WebsocketController::sendUpdateStopped(std::optional<std::string> details,
                                            std::optional<std::string_view> type, bool didFailAllRetries) {
    Payload payload{{"details", nestedObject(std::move(details))},
                    {"type", optionalText(type)},
                    {"didFailAllRetries", PayloadValue::of(didFailAllRetries)}};
    addUserDataIntoPayload(currentUserDetails_(), payload);
    send("/topic/certsUpdateStopped", payload);
}

void WebsocketController::progressOfPreSupplyVins(std::int32_t numberOfRequestsCompleted,
                                                  std::int32_t totalNumberOfRequests) {
    send("/topic/progressOfPreSupplyVins",
         {{"numberOfRequestsCompleted", PayloadValue::of(std::int64_t{numberOfRequestsCompleted})},
          {"totalNumberOfRequests", PayloadValue::of(std::int64_t{totalNumberOfRequests})}});
}

void WebsocketController::timerResetEvent() {
    const UserDetailsWithSession details = currentUserDetails_();
    if (details.defaultUser) return;
    Payload payload;
    addUserDataIntoPayload(details, payload);
    send("/topic/sessionTimerReset", payload);
}

}  // namespace mervane::common::boundary
