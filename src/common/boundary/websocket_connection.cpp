// A WebSocket session on an upgraded connection: one coroutine reads messages and hands each to
// the route's callbacks on a worker (the next is read only after it returned), another writes
// what the session's queue holds, each write under the write deadline. Pings, pongs and the
// close handshake are Beast's; the ping time-out is its idle time-out.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "common/boundary/transport.hpp"

namespace mervane::common::boundary::transport {

namespace {

using namespace asio::experimental::awaitable_operators;
namespace websocket = beast::websocket;

using WebSocketStream = websocket::stream<TlsLayer>;

// What the two halves of a session share, on the connection's I/O thread.
struct SessionState {
    WebSocketStream& ws;
    WebSocketChannel& channel;
    asio::steady_timer& signal;
    WebSocketClose ended{1006, {}};
    bool readerDone = false;
};

asio::awaitable<void> readMessages(ServerState& server, SessionState& session,
                                   const WebSocketCallbacks& callbacks) {
    for (;;) {
        beast::flat_buffer message;
        auto [error, count] = co_await session.ws.async_read(message, nothrow);
        if (error) {
            if (error == websocket::error::message_too_big) session.ended = WebSocketClose{1009, {}};
            break;
        }
        if (!session.ws.got_text()) {
            session.channel.close(1003, "Text messages only");
            continue;
        }
        if (!session.channel.isOpen()) continue;  // closing: what still arrives is dropped
        auto text = std::make_shared<std::string>(beast::buffers_to_string(message.data()));
        auto deliver = [&callbacks, &session, text] {
            if (callbacks.onMessage) callbacks.onMessage(session.channel, std::move(*text));
            return true;
        };
        auto handled = co_await onWorker(server.workers, false, deliver);
        if (!handled) session.channel.close(1011, "Internal error");
    }
    session.readerDone = true;
    session.signal.cancel();
}

// One write, or the close, under the deadline: a client that stops reading is cut off.
template <class Operation>
asio::awaitable<bool> withinDeadline(SessionState& session, std::chrono::milliseconds limit,
                                     Operation& operation) {
    asio::steady_timer deadline(co_await asio::this_coro::executor);
    deadline.expires_after(limit);
    auto expire = [&]() -> asio::awaitable<void> {
        auto [error] = co_await deadline.async_wait(nothrow);
        if (!error) beast::get_lowest_layer(session.ws).close();
    };
    auto done = co_await (operation() || expire());
    co_return done.index() == 0 && std::get<0>(done);
}

asio::awaitable<void> writeMessages(ServerState& server, SessionState& session) {
    const auto limit = server.options.writeTimeout;
    for (;;) {
        // Asked before draining, so messages sent just before the close still go ahead of it.
        const bool ending = session.channel.queue.endRequested();
        while (!session.readerDone) {
            auto text = session.channel.queue.pop();
            if (!text) break;
            session.ws.text(true);
            auto write = [&]() -> asio::awaitable<bool> {
                auto [error, count] = co_await session.ws.async_write(asio::buffer(*text), nothrow);
                co_return !error;
            };
            const bool written = co_await withinDeadline(session, limit, write);
            if (!written) {
                beast::get_lowest_layer(session.ws).close();
                co_return;
            }
        }
        if (session.readerDone) co_return;
        if (ending) {
            const WebSocketClose frame = session.channel.closeFrame();
            const websocket::close_reason reason(static_cast<websocket::close_code>(frame.code),
                                                 frame.reason);
            // The reader ends once the peer answers the close frame.
            auto close = [&]() -> asio::awaitable<bool> {
                auto [error] = co_await session.ws.async_close(reason, nothrow);
                co_return !error;
            };
            co_await withinDeadline(session, server.options.closeTimeout, close);
            co_return;
        }
        // Asked while a message was written: its wake came before this wait would start.
        if (session.channel.queue.endRequested()) continue;
        session.signal.expires_at(asio::steady_timer::time_point::max());
        co_await session.signal.async_wait(nothrow);
    }
}

}  // namespace

asio::awaitable<void> runWebSocket(ServerState& server, TlsStream& stream,
                                   const http::request<http::string_body>& request,
                                   const std::string& remoteAddress, const WebSocketCallbacks& callbacks,
                                   const WebSocketOptions& options, std::shared_ptr<WebSocketChannel>& slot) {
    // The session's own time-outs replace the connection's.
    beast::get_lowest_layer(stream).expires_never();
    WebSocketStream ws(TlsLayer{stream});
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = server.options.closeTimeout;
    timeout.idle_timeout = options.pingTimeout.value_or(server.options.webSocketPingTimeout);
    timeout.keep_alive_pings = true;
    ws.set_option(timeout);
    ws.read_message_max(options.maxMessageBytes);
    if (auto [error] = co_await ws.async_accept(request, nothrow); error) co_return;

    const auto executor = co_await asio::this_coro::executor;
    auto signal = std::make_shared<asio::steady_timer>(executor);
    auto channel = std::make_shared<WebSocketChannel>(options.maxQueuedMessages, remoteAddress);
    channel->queue.attach([weak = std::weak_ptr<asio::steady_timer>(signal), executor] {
        asio::post(executor, [weak] {
            if (auto timer = weak.lock()) timer->cancel();
        });
    });
    slot = channel;
    if (server.stopping.load()) channel->close(1001, "Server shutting down");

    SessionState session{ws, *channel, *signal};
    auto open = [&callbacks, channel] {
        if (callbacks.onOpen) callbacks.onOpen(channel);
        return true;
    };
    co_await onWorker(server.workers, false, open);
    co_await (readMessages(server, session, callbacks) && writeMessages(server, session));
    // The close frame the peer sent (its answer to ours included), else what broke.
    if (const auto& reason = ws.reason(); reason.code != websocket::close_code::none) {
        session.ended = WebSocketClose{static_cast<std::uint16_t>(reason.code),
                                       std::string(reason.reason.data(), reason.reason.size())};
    }
    channel->queue.detach();
    auto closed = [&callbacks, channel, ended = session.ended] {
        if (callbacks.onClose) callbacks.onClose(*channel, ended);
        return true;
    };
    co_await onWorker(server.workers, false, closed);
}

}  // namespace mervane::common::boundary::transport
