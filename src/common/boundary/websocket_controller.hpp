#pragma once

// The push channel to the browser: the event-bus bridge mounted under "/ws/" (init) and one
// sender per kind of event. Other features call the senders directly; each builds the payload
// text of its address and sends it point to point on the in-process event bus, where the
// bridge hands it to one registered browser socket (several tabs registered for one address
// therefore see alternate messages). A message to an address nobody registered for is
// dropped. Senders run on the caller's thread, take no lock, log nothing and never wait for
// a client.
//
//   WebsocketController push(bus, [&users] { return users.getCurrentUserDetails(); });
//   push.init(router, clock, {.ownOrigins = ...});           // the composition root, once
//   push.triggerClientUpdate();                              // "/topic/triggerUpdate"
//   push.newCertificatesUpdateStep(&details, "FULL");         // details: anything with to_json
//
// Callers: login and logout (the user service, after a login and at every logout, local or
// single sign-on); triggerClientUpdate (the configuration resource after a change of the proxy,
// a user setting or the role priority, and the user service after deleting accounts);
// the four update senders (the update session); progressOfPreSupplyVins (the pre-supply VIN
// download); timerResetEvent (the idle timer's reset, on every request that moves the idle
// deadline).
//
// Payload text: a flat JSON object whose values are all strings ("true"/"false" for flags,
// decimal text for numbers, "null" for an absent value), members joined by ", ", except the
// nested "details" object of the update messages, written by the JSON writer as it is.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/boundary/event_bus_bridge.hpp"
#include "common/control/error_text.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::common::boundary {

// The user as the session shows it, for the user-data members of a payload.
struct UserDetailsWithSession {
    std::string userName;
    bool defaultUser = false;
    bool newUser = false;
    bool checkLocalPassword = false;
    bool authenticationAgainstBackend = false;
    bool transitionValid = true;
    // Seconds until the idle logout; 0 without a deadline.
    std::int64_t remainingSessionSeconds = 0;
};

// The login response, member name to text, as the user service builds it.
using LoginResponse = std::map<std::string, std::string, std::less<>>;

// One payload member's value: a text (nullopt: absent), or a JSON object text written as it is.
struct PayloadValue {
    std::optional<std::string> text;
    bool nested = false;

    static PayloadValue of(std::string value) { return {std::move(value), false}; }
    static PayloadValue of(const char* value) { return {std::string(value), false}; }
    static PayloadValue of(bool value) { return {value ? "true" : "false", false}; }
    static PayloadValue of(std::int64_t value) { return {std::to_string(value), false}; }
};
// Members in the order they are written.
using Payload = std::vector<std::pair<std::string, PayloadValue>>;

struct PushChannelOptions {
    // The server's own origins; a request with another Origin is refused.
    std::function<std::vector<std::string>()> ownOrigins;
};

class WebsocketController {
public:
    // In the order they are permitted.
    static constexpr std::array<std::string_view, 11> ADDRESSES{
        "/topic/login",
        "/topic/logout",
        "/topic/ssoLogout",
        "/topic/triggerUpdate",
        "/topic/certsUpdateStarted",
        "/topic/certsUpdateStopped",
        "/topic/newCertsUpdateStep",
        "/topic/certsUpdateRetry",
        "/topic/sessionTimerReset",
        "/topic/updateAlertMessages",
        "/topic/progressOfPreSupplyVins",
    };
    static constexpr std::string_view PATH_PREFIX = "/ws";

    // The current user's details (the user service's, under its user lock); its errors reach
    // the caller of the sender that asked.
    using CurrentUserDetails = std::function<UserDetailsWithSession()>;

    WebsocketController(control::EventBus& bus, control::Logger& logger,
                        CurrentUserDetails currentUserDetails);
    ~WebsocketController();
    WebsocketController(const WebsocketController&) = delete;
    WebsocketController& operator=(const WebsocketController&) = delete;

    // Mounts the bridge under "/ws/" with the eleven addresses, no inbound address, a ping
    // time-out of 10000 ms, addresses of at most 200 characters and 1000 registrations per
    // socket; the heartbeats and the ping time-out go by `clock`. Once, before the server starts.
    void init(Router& router, control::Clock& clock, PushChannelOptions options = {});
    // The bridge once init() has run (for diagnostics and tests).
    const EventBusBridge* bridge() const { return bridge_.get(); }

    // "/topic/login": the response's members (with "remainingSessionSeconds" added by the caller).
    void login(const LoginResponse& response);
    // "/topic/ssoLogout" when `ssoLogout`, else "/topic/logout": the user who leaves.
    void logout(const UserDetailsWithSession& details, bool ssoLogout);
    // "/topic/triggerUpdate": {"message":"Client should update data"}.
    void triggerClientUpdate();
    // "/topic/certsUpdateStarted": {"message":"Certificates update process started"}.
    void startCertificatesUpdate();
    // "/topic/newCertsUpdateStep": "details", "type" (the update type's name).
    template <class Details>
    void newCertificatesUpdateStep(const Details* details, std::optional<std::string_view> type) {
        sendUpdateStep(convertObjectToJson(details), type);
    }
    // "/topic/certsUpdateRetry": "details", "currentRetry", "maxRetries", "endpoint" and
    // "nextRetryTimestamp" (milliseconds since 1970-01-01 UTC).
    template <class Details>
    void certsUpdateRetry(const Details* details, std::int32_t currentRetry, std::int32_t maxRetries,
                          std::optional<std::string_view> endpoint, std::int64_t nextRetryTimestamp) {
        sendUpdateRetry(convertObjectToJson(details), currentRetry, maxRetries, endpoint, nextRetryTimestamp);
    }
    // "/topic/certsUpdateStopped": "details", "type", "didFailAllRetries" and the current user's data.
    template <class Details>
    void stopCertificatesUpdate(const Details* details, std::optional<std::string_view> type,
                                bool didFailAllRetries) {
        sendUpdateStopped(convertObjectToJson(details), type, didFailAllRetries);
    }
    // "/topic/progressOfPreSupplyVins": "numberOfRequestsCompleted", "totalNumberOfRequests".
    void progressOfPreSupplyVins(std::int32_t numberOfRequestsCompleted, std::int32_t totalNumberOfRequests);
    // "/topic/sessionTimerReset": the current user's data; nothing for the default user.
    void timerResetEvent();

    // The eight user-data members.
    static void addUserDataIntoPayload(const UserDetailsWithSession& details, Payload& payload);
    // The payload text.
    static std::string convertMapWithStream(const Payload& payload);
    // The object's JSON text (through its to_json); nullopt for no object. A value the writer
    // cannot write raises KAVROException "Cannot part class <type>object to Json". (Json is a
    // parameter so that this header needs only json_fwd.hpp: the caller, which has the to_json
    // of its object, brings the whole type.)
    template <class T, class Json = nlohmann::json>
    static std::optional<std::string> convertObjectToJson(const T* object) {
        if (object == nullptr) return std::nullopt;
        try {
            return Json(*object).dump();
        } catch (const std::exception&) {
            throw control::KAVROException("Cannot part class " + control::demangledTypeName(typeid(T)) +
                                          "object to Json");
        }
    }

private:
    void sendUpdateStep(std::optional<std::string> details, std::optional<std::string_view> type);
    void sendUpdateRetry(std::optional<std::string> details, std::int32_t currentRetry,
                         std::int32_t maxRetries, std::optional<std::string_view> endpoint,
                         std::int64_t nextRetryTimestamp);
    void sendUpdateStopped(std::optional<std::string> details, std::optional<std::string_view> type,
                           bool didFailAllRetries);
    void send(std::string_view address, const Payload& payload);

    control::EventBus& bus_;
    control::Logger& logger_;
    CurrentUserDetails currentUserDetails_;
    std::unique_ptr<EventBusBridge> bridge_;
};

}  // namespace mervane::common::boundary
