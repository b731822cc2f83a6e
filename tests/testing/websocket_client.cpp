/*
 * Drives a WebSocket client process run by node: calls become text commands, and its events are
 * read back as lines through client_.
 */
#include "testing/websocket_client.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace mervane::testing {

namespace {

std::vector<std::string> clientArguments(std::uint16_t port, std::string_view path,
                                         const WebSocketClientOptions& options) {
    // Without an origin "-" takes its place, so the second argument is present whether or not
    // --no-pong follows.
    std::vector<std::string> arguments{"wss://127.0.0.1:" + std::to_string(port) + std::string(path),
                                       options.origin.value_or("-")};
    if (!options.answerPings) arguments.emplace_back("--no-pong");
    return arguments;
}

}  // namespace

NodeWebSocketClient::NodeWebSocketClient(std::uint16_t port, std::string_view path,
                                         WebSocketClientOptions options)
    : client_("websocket_client.js", clientArguments(port, path, options)) {}

void NodeWebSocketClient::send(std::string_view text) { client_.command("send " + std::string(text)); }

void NodeWebSocketClient::close(int code, std::string_view reason) {
    client_.command("close " + std::to_string(code) + " " + std::string(reason));
}

std::optional<std::string> NodeWebSocketClient::next(std::chrono::milliseconds limit) {
    return client_.next(limit);
}

std::optional<std::string> NodeWebSocketClient::nextEvent(std::chrono::milliseconds limit) {
    // One deadline covers the whole loop, so a stream of pings cannot stretch the wait beyond the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Time spent on pings can leave a negative rest, say -3 ms, which is raised to 0 before it
        // is handed on.
        auto line = next(std::max(left, std::chrono::milliseconds(0)));
        if (!line || *line != "ping") return line;
    }
}

}  // namespace mervane::testing
