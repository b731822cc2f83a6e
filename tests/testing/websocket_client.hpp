#pragma once

// The npm "ws" WebSocket client (tests/clients/websocket_client.js, run by node) as a child
// process that a test drives: commands go to its standard input, its events come back line by
// line ("open", "message <text>", "ping", "close <code> <reason>", "refused <status>",
// "error <text>").

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "testing/node_client.hpp"

namespace mervane::testing {

struct WebSocketClientOptions {
    // Sent as the "Origin" header when set.
    std::optional<std::string> origin;
    // false: the server's pings stay unanswered, as from a client that hangs.
    bool answerPings = true;
};

class NodeWebSocketClient {
public:
    // Connects to wss://127.0.0.1:port<path>.
    NodeWebSocketClient(std::uint16_t port, std::string_view path, WebSocketClientOptions options = {});

    void send(std::string_view text);
    void close(int code, std::string_view reason = {});

    // The next event line; nullopt when none comes within the limit or the client has ended.
    std::optional<std::string> next(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The next event that is not a ping.
    std::optional<std::string> nextEvent(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    NodeClient client_;
};

}  // namespace mervane::testing
