#pragma once

// Connections that outlive the handler that opened them: a streamed HTTP answer (long polling,
// a body of events) and a WebSocket session. Both are fed from any thread through a bounded
// queue, and neither holds a worker thread while it waits for the next message.
//
//   router.get("/events", [&hub](const HttpRequest&) {
//       return HttpResponse::streamed(200, "text/plain", {
//           .onOpen = [&hub](const std::shared_ptr<ResponseStream>& stream) { hub.add(stream); },
//           .onClose = [] {},
//       });
//   });
//
//   router.addWebSocket("/ws/", [&hub](const HttpRequest&) -> WebSocketDecision {
//       return WebSocketCallbacks{
//           .onOpen = [&hub](const std::shared_ptr<WebSocketSession>& session) { hub.add(session); },
//           .onMessage = [](WebSocketSession& session, std::string text) { session.sendText(text); },
//           .onClose = [&hub](WebSocketSession& session, const WebSocketClose&) { hub.remove(session); },
//       };
//   });
//
// Callbacks run on the server's worker threads, one at a time per connection and in order (a
// session's next message is read only after onMessage returned), so they may block briefly;
// onClose comes once and last. The objects stay valid for as long as someone holds them, also
// after the connection or the server has gone: sending then answers CLOSED.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mervane::common::boundary {

enum class SendResult {
    QUEUED,
    // The queue holds its most messages already; the text was dropped. The caller decides
    // whether the peer is too slow to keep (close()).
    QUEUE_FULL,
    // The connection has ended or is closing; the text was dropped.
    CLOSED,
};

// The body of an answer that is written after its handler has returned. Status and headers
// went out already, with chunked transfer coding.
class ResponseStream {
public:
    virtual ~ResponseStream() = default;
    // Queues one piece of the body (an empty text is sent as nothing).
    virtual SendResult write(std::string chunk) = 0;
    // Ends the answer once the queued pieces are out; the connection then serves the client's
    // next request. Idempotent.
    virtual void end() = 0;
    virtual bool isOpen() const = 0;
};

struct ResponseStreamCallbacks {
    // On the worker thread of the request, right after the handler returned; the stream may be
    // written to at once.
    std::function<void(const std::shared_ptr<ResponseStream>&)> onOpen;
    // Once, when the answer has ended: by end(), because the client went away or stopped
    // reading (write deadline), or at the server's shutdown.
    std::function<void()> onClose;
    // The most pieces waiting to be written.
    std::size_t maxQueued = 1024;
};

// Why a WebSocket session ended. code is the close code the peer sent or the server chose
// (1000 normal, 1001 going away, 1006 when the connection just broke or timed out).
struct WebSocketClose {
    std::uint16_t code = 1006;
    std::string reason;
};

class WebSocketSession {
public:
    virtual ~WebSocketSession() = default;
    // Queues a text message.
    virtual SendResult sendText(std::string text) = 0;
    // Sends the queued messages, then the close frame; the session ends when the peer answers
    // it (or after the close deadline). Idempotent.
    virtual void close(std::uint16_t code = 1000, std::string reason = {}) = 0;
    virtual bool isOpen() const = 0;
    // "address:port" of the peer.
    virtual const std::string& remoteAddress() const = 0;
};

struct WebSocketCallbacks {
    std::function<void(const std::shared_ptr<WebSocketSession>&)> onOpen;
    // A complete text message. A binary message ends the session with 1003.
    std::function<void(WebSocketSession&, std::string text)> onMessage;
    std::function<void(WebSocketSession&, const WebSocketClose&)> onClose;
};

struct WebSocketOptions {
    // A peer that sends nothing (not even the answer to the server's ping, sent after half of
    // this) for so long is disconnected. Absent: the server's setting.
    std::optional<std::chrono::milliseconds> pingTimeout;
    // The most messages waiting to be sent.
    std::size_t maxQueuedMessages = 1024;
    // Larger incoming messages end the session with 1009.
    std::size_t maxMessageBytes = 1024u * 1024u;
};

}  // namespace mervane::common::boundary
