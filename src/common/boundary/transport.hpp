#pragma once

// Inside the HTTPS listener (not for handlers: these are the Boost.Asio/Beast types behind
// https_server.hpp and streaming.hpp). What the connections share, the registry that caps and
// closes them, the queue behind a long-lived connection, and the step that runs work on the
// worker pool and resumes the connection's coroutine with the result.

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "common/boundary/https_server.hpp"
#include "common/boundary/streaming.hpp"
#include "common/boundary/tls_layer.hpp"
#include "common/control/thread_pool.hpp"

namespace mervane::common::boundary::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Completion token of the coroutines: errors come back as values, not exceptions (a closed or
// timed-out connection is an everyday outcome).
inline constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// What the registry may do to a connection; both calls come from any thread.
class Connection {
public:
    virtual ~Connection() = default;
    // Ends the connection cleanly: at once when it waits for a request, after the answer being
    // prepared, with the end of a streamed answer or with a WebSocket close frame.
    virtual void closeGracefully() = 0;
    // Closes the socket now.
    virtual void abort() = 0;

    // Clock ticks since when the connection waits for a next request; 0 while it does anything
    // else. Read by the registry when it needs room.
    std::atomic<Clock::rep> idleSince{0};
};

class ConnectionRegistry {
public:
    explicit ConnectionRegistry(std::size_t maxConnections) : max_(maxConnections) {}

    // Takes the connection in; at the cap the oldest idle one is closed to make room. False
    // when the cap is reached and none is idle.
    bool admit(const std::shared_ptr<Connection>& connection);
    void remove(const Connection* connection);
    std::size_t size() const;
    std::vector<std::shared_ptr<Connection>> all() const;

private:
    const std::size_t max_;
    mutable std::mutex mutex_;
    std::unordered_map<const Connection*, std::weak_ptr<Connection>> entries_;
};

// What every connection of one server shares. Lives until the last connection has ended.
struct ServerState {
    HttpsServerOptions options;
    std::shared_ptr<const RequestDispatcher> dispatcher;
    // The answers' "Date".
    const control::Clock& clock;
    // The handlers' threads, apart from the I/O threads.
    common::control::ThreadPool workers;
    ConnectionRegistry connections;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    std::atomic<bool> stopping{false};
    // Connections accepted since the start.
    std::atomic<std::uint64_t> accepted{0};

    ServerState(HttpsServerOptions serverOptions, std::shared_ptr<const RequestDispatcher> serverDispatcher,
                const control::Clock& serverClock)
        : options(serverOptions),
          dispatcher(std::move(serverDispatcher)),
          clock(serverClock),
          workers({.threads = serverOptions.workerThreads,
                   .maxQueued = serverOptions.maxConnections,
                   .spin = std::chrono::microseconds(50)}),
          connections(serverOptions.maxConnections) {}
};

// The texts waiting for a long-lived connection's writer. It holds no transport object, so a
// handle to it may outlive the connection and the server.
class OutputQueue {
public:
    explicit OutputQueue(std::size_t maxQueued) : max_(maxQueued) {}

    // The connection's writer is woken through this after each push and end request; it runs
    // under the queue's lock and only posts.
    void attach(std::function<void()> wake);
    SendResult push(std::string text);
    std::optional<std::string> pop();
    // Asks the writer to end the connection once the queue is empty; false when asked before
    // or already ended.
    bool requestEnd();
    bool endRequested() const;
    bool isOpen() const;
    // The connection has ended: what is queued is dropped and pushes answer CLOSED.
    void detach();

private:
    const std::size_t max_;
    mutable std::mutex mutex_;
    std::deque<std::string> queue_;
    std::function<void()> wake_;
    bool open_ = true;
    bool endRequested_ = false;
};

// Runs work() (moved away from the caller's object) on a worker and resumes the calling
// coroutine on its own executor with the result. A bounded call answers nullopt when the queue
// is full or the pool has stopped (and when the work threw); an unbounded one runs the work here
// once the pool has stopped, so that callbacks promised to a handler still come.
//
// Coroutines here take their arguments by reference to named objects of the caller, never
// temporaries with destructors: g++ 12 may destroy such a temporary of a co_await expression
// twice.
template <class Work>
auto onWorker(common::control::ThreadPool& workers, bool bounded, Work& work)
    -> asio::awaitable<std::optional<std::invoke_result_t<Work&>>> {
    using Result = std::optional<std::invoke_result_t<Work&>>;
    auto run = [](Work& task) {
        Result result;
        try {
            result.emplace(task());
        } catch (...) {
        }
        return result;
    };
    return asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
        [&workers, bounded, run](auto handler, Work* source) {
            auto executor = asio::get_associated_executor(handler);
            auto resume = std::make_shared<decltype(handler)>(std::move(handler));
            auto job = [resume, executor, run, task = std::make_shared<Work>(std::move(*source))]() {
                asio::post(executor,
                           [resume, result = run(*task)]() mutable { (*resume)(std::move(result)); });
            };
            if (bounded ? workers.trySubmit(job) : workers.submit(job)) return;
            if (bounded) {
                asio::post(executor, [resume]() mutable { (*resume)(Result{}); });
            } else {
                job();
            }
        },
        asio::use_awaitable, &work);
}

// "address:port" of the socket's peer; empty when it is gone.
std::string peerAddress(const Tcp::socket& socket);
// The value of a "Date" header for the time.
std::string httpDate(std::chrono::system_clock::time_point at);

// Starts one accepted connection; it runs until closed.
void startHttpConnection(ServerState& server, Tcp::socket socket);

// The handle of a streamed answer.
class StreamChannel final : public ResponseStream {
public:
    explicit StreamChannel(std::size_t maxQueued) : queue(maxQueued) {}
    SendResult write(std::string chunk) override { return queue.push(std::move(chunk)); }
    void end() override { queue.requestEnd(); }
    bool isOpen() const override { return queue.isOpen() && !queue.endRequested(); }

    OutputQueue queue;
};

// The handle of a WebSocket session.
class WebSocketChannel final : public WebSocketSession {
public:
    WebSocketChannel(std::size_t maxQueued, std::string remoteAddress)
        : queue(maxQueued), remoteAddress_(std::move(remoteAddress)) {}
    SendResult sendText(std::string text) override { return queue.push(std::move(text)); }
    void close(std::uint16_t code, std::string reason) override;
    bool isOpen() const override { return queue.isOpen() && !queue.endRequested(); }
    const std::string& remoteAddress() const override { return remoteAddress_; }

    // The close frame the server sends: the first close() decides.
    WebSocketClose closeFrame() const;

    OutputQueue queue;

private:
    const std::string remoteAddress_;
    mutable std::mutex mutex_;
    WebSocketClose closeFrame_{1000, {}};
    bool closeAsked_ = false;
};

// The WebSocket session of an upgraded connection, from the handshake answer to its end;
// `request` is the upgrade request as read. `channel` is set once the session is open.
asio::awaitable<void> runWebSocket(ServerState& server, TlsStream& stream,
                                   const http::request<http::string_body>& request,
                                   const std::string& remoteAddress, const WebSocketCallbacks& callbacks,
                                   const WebSocketOptions& options,
                                   std::shared_ptr<WebSocketChannel>& channel);

}  // namespace mervane::common::boundary::transport
