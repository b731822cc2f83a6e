#pragma once

// SockJS endpoints under a path prefix of the frame's router, so that the stock SockJS browser
// client reaches the server through a WebSocket and, where none can be opened, through HTTP
// streaming or long polling:
//
//   GET  <prefix>                         greeting
//   GET  <prefix>/info {"websocket":true,"origins":["*:*"],"cookie_needed":false,"entropy":n} GET
//   <prefix>/<server>/<session>/websocket      upgrade; frames "o", "h", "a[...]", "c[code,reason]" POST
//   <prefix>/<server>/<session>/xhr_streaming  one answer carries frames until 128 KiB are out GET
//   <prefix>/<server>/<session>/eventsource    the same as server-sent events POST
//   <prefix>/<server>/<session>/xhr            long poll: one answer per frame POST
//   <prefix>/<server>/<session>/xhr_send       the client's messages, a JSON array of texts
//
// The iframe, htmlfile and JSONP transports are not served: they exist for browsers without
// cross-origin XHR, and their iframe page would load the client script from elsewhere.
//
//   SockJsServer sockJs("/ws", callbacks, clock, options);
//   sockJs.mount(dispatcher.router());
//
// A request whose Origin is present and not one of the server's own is refused with 403, the
// WebSocket upgrade as every HTTP transport. No transport holds a worker thread between
// messages: WebSocket sessions and held HTTP answers are the frame's (streaming.hpp). Each
// socket queues at most `maxQueuedMessages`; a message beyond that is dropped and send()
// says so. One timer thread sends the heartbeats, ends sessions whose client has stopped
// polling, and runs the application's own periodic check (`onSweep`).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/boundary/http.hpp"
#include "common/control/clock.hpp"

namespace mervane::common::boundary {

// One client connection, whatever transport carries it. Usable from any thread; stays valid
// for as long as someone holds it (sending then answers CLOSED).
class SockJsSocket {
public:
    virtual ~SockJsSocket() = default;
    // Queues one message (a text) for the client.
    virtual SendResult send(std::string message) = 0;
    // Sends the close frame; the application's onClose follows. Idempotent.
    virtual void close(std::uint16_t code = 3000, std::string reason = "Go away!") = 0;
    virtual bool isOpen() const = 0;
    // The transport and the session id, for log records.
    virtual const std::string& id() const = 0;
};

// The application behind the endpoints. Callbacks run on the frame's worker threads (onClose
// of a timed-out session on the timer thread); a socket's messages come one at a time and in
// order, and onClose comes once and last.
struct SockJsCallbacks {
    std::function<void(const std::shared_ptr<SockJsSocket>&)> onOpen;
    std::function<void(SockJsSocket&, std::string message)> onMessage;
    std::function<void(SockJsSocket&)> onClose;
};

struct SockJsOptions {
    // A heartbeat frame goes out when nothing else was sent for so long.
    std::chrono::milliseconds heartbeat{25000};
    // An HTTP session whose client has no poll or stream open for so long is closed.
    std::chrono::milliseconds disconnectDelay{5000};
    // A streaming answer ends (and the client opens the next) once it has carried this much.
    std::size_t streamingResponseLimit = 128u * 1024u;
    std::size_t maxQueuedMessages = 1024;
    // A larger client frame closes the socket (WebSocket 1009, xhr_send 413).
    std::size_t maxMessageBytes = 64u * 1024u;
    // The server's own origins ("https://localhost:61000"); empty: any Origin is refused.
    std::function<std::vector<std::string>()> ownOrigins;
    // Called on the timer thread at every tick, after the sessions' own chores.
    std::function<void()> onSweep;
    std::chrono::milliseconds sweepInterval{1000};
};

class SockJsServer {
public:
    // `prefix`: "/ws" (no trailing "/"). The heartbeats and time-outs go by `clock`.
    SockJsServer(std::string prefix, SockJsCallbacks callbacks, control::Clock& clock,
                 SockJsOptions options = {});
    // Stops the timer and closes every session (the application's onClose runs for each).
    ~SockJsServer();
    SockJsServer(const SockJsServer&) = delete;
    SockJsServer& operator=(const SockJsServer&) = delete;

    // Adds the routes and the WebSocket endpoint; once, before the server starts.
    void mount(Router& router);
    // Sessions open now, of every transport.
    std::size_t sessionCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The frame of a list of messages: "a" and a JSON array of the texts (non-ASCII escaped).
std::string sockJsMessageFrame(const std::vector<std::string>& messages);
// The messages of a client frame (a JSON array of texts, or one text); nullopt when the frame is
// not such JSON.
std::optional<std::vector<std::string>> parseSockJsClientFrame(std::string_view frame);

}  // namespace mervane::common::boundary
