#pragma once

// The in-process event bus seen from the browser through SockJS (sockjs.hpp). Every SockJS
// message is one JSON object:
//
//   client -> server   {"type":"register","address":"/topic/login"}
//                      {"type":"unregister","address":"/topic/login"}
//                      {"type":"ping"}
//                      {"type":"send"|"publish","address":...,"body":...}   always refused
//   server -> client   {"type":"rec","address":"/topic/login","body":"<the message text>"}
//                      {"type":"err","body":"access_denied"}
//
// The channel is outbound only: a client may register for the permitted addresses (exact
// matches) and receives the texts sent on the bus to them; nothing a client sends reaches the
// bus. A registered socket is one consumer of its address, so a message sent point to point
// (EventBus::send) reaches one registered socket, the sockets taking turns.
//
// Refusals, each answered with an "err" message whose body names it: "invalid_json" (not a JSON
// object), "missing_type", "missing_address", "invalid_type", "access_denied" (a send or publish,
// or a register for an address not permitted), "max_address_length_reached",
// "max_registrations_reached". A socket that has sent no ping for the ping time-out is closed
// (the stock client pings every 5 s).
//
// Delivery never waits for a client: the bus's thread only queues the "rec" message on the
// socket, and when the socket's queue is full the message is dropped and a record written.
//
//   EventBusBridge bridge(bus, logger, {.outboundPermitted = {"/topic/login"}});
//   bridge.mount(router, "/ws", clock, sockJsOptions);

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/boundary/sockjs.hpp"
#include "common/control/event_bus.hpp"
#include "common/control/logger.hpp"

namespace mervane::common::boundary {

struct EventBusBridgeOptions {
    // The addresses a client may register for.
    std::vector<std::string> outboundPermitted;
    std::chrono::milliseconds pingTimeout{10000};
    std::size_t maxAddressLength = 200;
    std::size_t maxRegistrationsPerSocket = 1000;
};

class EventBusBridge {
public:
    static constexpr std::string_view CLASS_NAME = "EventBusBridge";

    EventBusBridge(control::EventBus& bus, control::Logger& logger, EventBusBridgeOptions options);
    // Closes every socket and drops every registration.
    ~EventBusBridge();
    EventBusBridge(const EventBusBridge&) = delete;
    EventBusBridge& operator=(const EventBusBridge&) = delete;

    // Serves the SockJS endpoints under `prefix` ("/ws") on the router; once. `clock` times the
    // heartbeats and the ping time-out.
    void mount(Router& router, std::string prefix, control::Clock& clock, SockJsOptions sockJs = {});

    // Client sockets open now.
    std::size_t socketCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<SockJsServer> sockJs_;
};

}  // namespace mervane::common::boundary
