// One accepted connection: TLS handshake, then requests one after the other (each head and body
// read here, handled on a worker, answered here), until the client or a deadline ends it or it
// becomes a streamed answer's or a WebSocket session's.

#include <malloc.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "common/boundary/transport.hpp"

namespace mervane::common::boundary::transport {

namespace {

using namespace asio::experimental::awaitable_operators;
using RequestParser = http::request_parser<http::string_body>;

constexpr std::size_t READ_SIZE = 16 * 1024;
// Beast keeps a field's length in 16 bits and throws on a longer field from inside its read, which
// ends the connection without an answer. No head, and no trailer of a chunked body, may be
// larger than this (whatever the setting says), so none can hold such a field.
constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;
// After a refused body: how long a pause in the client's sending ends the wait for the rest.
constexpr std::chrono::milliseconds REFUSED_BODY_PAUSE{250};

enum class Phase { HANDSHAKE, IDLE, REQUEST, STREAMING, WEBSOCKET };

HttpResponse plainAnswer(int status, std::string text) { return HttpResponse::text(status, std::move(text)); }

std::size_t headLimit(const HttpsServerOptions& options) {
    return std::min(options.maxHeaderBytes, MAX_HEAD_BYTES);
}

HttpStatusError headTooLarge() {
    return HttpStatusError(431, "Request Header Fields Too Large", "requestHeadTooLarge");
}
HttpStatusError bodyTooLarge() {
    return HttpStatusError(413, "Request body too large", "requestBodyTooLarge");
}

// What a read error of a request gets: a refusal of what the client sent, nothing for a
// connection that broke or timed out.
std::optional<HttpStatusError> refusalForReadError(const boost::system::error_code& error) {
    // A full buffer: a head, or a chunked body's trailer, that does not end within the limit.
    if (error == http::error::header_limit || error == http::error::buffer_overflow) return headTooLarge();
    if (error == http::error::body_limit) return bodyTooLarge();
    // The parser's own errors are faults of the request; a broken or timed-out connection is not.
    if (error.category() == http::make_error_code(http::error::bad_target).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message &&
        error != http::error::need_more) {
        return HttpStatusError(400, "Bad Request", "requestMalformed");
    }
    return std::nullopt;
}

// The bytes a message's fields take in a head ("name: value" and the line break).
std::size_t fieldBytes(const http::request<http::string_body>& message) {
    std::size_t bytes = 0;
    for (const auto& field : message) bytes += field.name_string().size() + field.value().size() + 4;
    return bytes;
}

template <class Message>
void writeHead(Message& out, const HttpResponse& response, bool keepAlive, const control::Clock& clock) {
    out.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers) {
        if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
            beast::iequals(name, "Connection")) {
            continue;
        }
        out.insert(name, value);
    }
    if (response.headers.find("Date") == response.headers.end())
        out.set(http::field::date, httpDate(clock.wallNow()));
    out.keep_alive(keepAlive);
}

bool expectsContinue(const http::request<http::string_body>& request) {
    const auto expect = request.find(http::field::expect);
    return expect != request.end() && beast::iequals(expect->value(), "100-continue");
}

// Outcome of the worker's part of a request.
struct Handled {
    HttpResponse response;
    std::shared_ptr<StreamChannel> stream;
};

struct UpgradeDecision {
    HttpResponse refusal;
    std::optional<WebSocketCallbacks> accepted;
    const Router::WebSocketEndpoint* endpoint = nullptr;
};

class HttpConnection final : public Connection, public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(ServerState& server, Tcp::socket socket)
        : server_(server),
          remoteAddress_(peerAddress(socket)),
          stream_(std::move(socket), server.tls),
          buffer_(headLimit(server.options)),
          signal_(stream_.get_executor()) {}

    asio::any_io_executor executor() { return stream_.get_executor(); }

    asio::awaitable<void> run();

    void closeGracefully() override {
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->closeOnStrand(); });
    }
    void abort() override {
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->lowest().close(); });
    }

private:
    const HttpsServerOptions& options() const { return server_.options; }
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    void closeOnStrand();
    void wake() { signal_.cancel(); }
    // Room for the next read: the buffer holds at most a head's worth of what the client sent.
    std::size_t readRoom() const { return std::min(READ_SIZE, buffer_.max_size() - buffer_.size()); }
    // The error mapping's answer (the dispatcher's) to a refusal of the frame's own.
    HttpResponse refusal(const HttpStatusError& error, const HttpRequest& request) const {
        return server_.dispatcher->mapException(std::make_exception_ptr(error), request);
    }
    std::function<void()> waker();
    void finish();

    asio::awaitable<bool> serveRequest();
    asio::awaitable<bool> readBody(RequestParser& parser, const HttpRequest& request, unsigned version,
                                   bool head);
    asio::awaitable<bool> answer(HttpResponse& response, unsigned version, bool keepAlive, bool head);
    asio::awaitable<bool> serveUpgrade(RequestParser& parser, HttpRequest& request);
    asio::awaitable<bool> serveStream(HttpResponse& response, const std::shared_ptr<StreamChannel>& channel,
                                      unsigned version, bool keepAlive, bool head);
    asio::awaitable<void> watchPeer();
    asio::awaitable<bool> servePieces(HttpResponse& response, unsigned version, bool keepAlive, bool head);
    asio::awaitable<bool> pumpStream(StreamChannel& channel, bool chunked);
    asio::awaitable<boost::system::error_code> writePiece(const std::string& piece, bool chunked);
    asio::awaitable<void> dropRefusedBody();
    asio::awaitable<void> closeTls();

    ServerState& server_;
    const std::string remoteAddress_;
    TlsStream stream_;
    // Requests and answers are read and written through it; the handshake and the close use the
    // stream itself.
    TlsLayer layer_{stream_};
    beast::flat_buffer buffer_;
    // Woken (cancelled) when a streamed answer has something to write.
    asio::steady_timer signal_;

    // Touched on the connection's I/O thread only.
    Phase phase_ = Phase::HANDSHAKE;
    bool closing_ = false;     // end after the current answer
    bool cleanClose_ = false;  // end with a TLS close
    bool watching_ = false;    // a streamed answer's read for the client's end is pending
    bool peerGone_ = false;
    std::shared_ptr<StreamChannel> streamChannel_;
    std::shared_ptr<WebSocketChannel> webSocket_;
};

void HttpConnection::closeOnStrand() {
    closing_ = true;
    switch (phase_) {
        case Phase::HANDSHAKE:
            lowest().close();
            break;
        case Phase::IDLE:
            cleanClose_ = true;
            lowest().cancel();
            break;
        case Phase::REQUEST:
            break;  // the answer says "Connection: close"
        case Phase::STREAMING:
            if (streamChannel_) streamChannel_->end();
            break;
        case Phase::WEBSOCKET:
            if (webSocket_) webSocket_->close(1001, "Server shutting down");
            break;
    }
}

std::function<void()> HttpConnection::waker() {
    return [weak = weak_from_this(), executor = stream_.get_executor()] {
        asio::post(executor, [weak] {
            if (auto self = weak.lock()) self->wake();
        });
    };
}

void HttpConnection::finish() {
    idleSince.store(0);
    if (streamChannel_) streamChannel_->queue.detach();
    if (webSocket_) webSocket_->queue.detach();
    server_.connections.remove(this);
}

asio::awaitable<void> HttpConnection::run() {
    struct Leave {
        HttpConnection& connection;
        ~Leave() { connection.finish(); }
    } leave{*this};

    lowest().expires_after(options().handshakeTimeout);
    if (auto [error] = co_await stream_.async_handshake(asio::ssl::stream_base::server, nothrow); error) {
        co_return;  // plain HTTP among others: no HTTP answer
    }
    while (!closing_) {
        if (buffer_.size() == 0) {
            phase_ = Phase::IDLE;
            idleSince.store(Clock::now().time_since_epoch().count());
            lowest().expires_after(options().keepAliveTimeout);
            auto [error, count] = co_await layer_.async_read_some(buffer_.prepare(readRoom()), nothrow);
            idleSince.store(0);
            if (error || closing_) break;
            buffer_.commit(count);
        }
        phase_ = Phase::REQUEST;
        if (!co_await serveRequest()) break;
    }
    if (cleanClose_) co_await closeTls();
}

asio::awaitable<bool> HttpConnection::serveRequest() {
    RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(headLimit(options())));
    parser.body_limit(options().maxBodyBytes);
    // The whole head counts, not each read of it.
    lowest().expires_after(options().requestHeadTimeout);
    auto [headError, headBytes] = co_await http::async_read_header(layer_, buffer_, parser, nothrow);
    if (headError) {
        if (auto refused = refusalForReadError(headError)) {
            HttpResponse answered = refusal(*refused, HttpRequest());
            co_await answer(answered, 11, false, false);
            // A declared length over the server-wide limit ends here, before the route's check.
            if (cleanClose_ && headError == http::error::body_limit) co_await dropRefusedBody();
        }
        co_return false;
    }
    const auto& in = parser.get();
    const unsigned version = in.version();
    const bool head = in.method() == http::verb::head;
    const bool keepAlive = in.keep_alive();

    HttpRequest request;
    std::optional<HttpResponse> badTarget;
    try {
        request.setTarget(std::string_view(in.method_string()), std::string_view(in.target()));
    } catch (const HttpStatusError& error) {
        badTarget = refusal(error, HttpRequest());
    }
    if (badTarget) {
        co_await answer(*badTarget, version, false, head);
        co_return false;
    }
    for (const auto& field : in) {
        request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    }
    request.remoteAddress = remoteAddress_;
    if (request.header("Upgrade")) co_return co_await serveUpgrade(parser, request);

    // The route's own limit, known from the head: a larger body is refused before it is read.
    const std::uint64_t bodyLimit = std::min<std::uint64_t>(
        options().maxBodyBytes,
        server_.dispatcher->router().optionsFor(request.method, request.segments).maxBodyBytes);
    if (const auto length = parser.content_length(); length && *length > bodyLimit) {
        HttpResponse tooLarge = refusal(bodyTooLarge(), request);
        co_await answer(tooLarge, version, false, head);
        if (cleanClose_) co_await dropRefusedBody();  // the refusal went out
        co_return false;
    }
    parser.body_limit(bodyLimit);

    if (!parser.is_done()) {
        if (expectsContinue(in)) {
            http::response<http::empty_body> proceed{http::status::continue_, version};
            lowest().expires_after(options().writeTimeout);
            if (auto [error, count] = co_await http::async_write(layer_, proceed, nothrow); error)
                co_return false;
        }
        const std::size_t headFields = fieldBytes(parser.get());
        if (!co_await readBody(parser, request, version, head)) co_return false;
        // A trailer's fields join the head's: together they stay within the head's limit.
        if (headBytes + fieldBytes(parser.get()) - headFields > headLimit(options())) {
            HttpResponse tooLarge = refusal(headTooLarge(), request);
            co_await answer(tooLarge, version, false, head);
            co_return false;
        }
    }
    request.body = std::move(parser.get().body());

    auto work = [&server = server_, request = std::move(request), wake = waker()]() mutable {
        Handled result{server.dispatcher->dispatch(request), nullptr};
        if (result.response.stream) {
            const auto& callbacks = *result.response.stream;
            result.stream = std::make_shared<StreamChannel>(callbacks.maxQueued);
            result.stream->queue.attach(std::move(wake));
            try {
                if (callbacks.onOpen) callbacks.onOpen(result.stream);
            } catch (...) {
                result.stream->end();
            }
        }
        return result;
    };
    auto handled = co_await onWorker(server_.workers, true, work);
    if (!handled) handled.emplace(Handled{plainAnswer(503, "Server busy"), nullptr});
    if (handled->stream) {
        co_return co_await serveStream(handled->response, handled->stream, version, keepAlive && !closing_,
                                       head);
    }
    if (handled->response.pieces) {
        co_return co_await servePieces(handled->response, version, keepAlive && !closing_, head);
    }
    co_return co_await answer(handled->response, version, keepAlive && !closing_, head);
}

asio::awaitable<bool> HttpConnection::servePieces(HttpResponse& response, unsigned version, bool keepAlive,
                                                  bool head) {
    // HTTP/1.0 knows no chunks: the body ends with the connection.
    const bool chunked = version >= 11;
    if (!chunked) keepAlive = false;
    http::response<http::empty_body> out;
    out.version(version);
    writeHead(out, response, keepAlive, server_.clock);
    if (chunked) out.chunked(true);
    http::response_serializer<http::empty_body> serializer(out);
    lowest().expires_after(options().writeTimeout);
    auto [error, count] = co_await http::async_write_header(layer_, serializer, nothrow);
    bool written = !error;
    // Why the body did not reach the connection whole; empty while it may.
    std::string failure = error ? error.message() : std::string();
    std::shared_ptr<BodyPieces> source = std::move(response.pieces);
    if (written && !head && !response.body.empty()) {
        const auto pieceError = co_await writePiece(response.body, chunked);
        written = !pieceError;
        if (pieceError) failure = pieceError.message();
    }
    bool complete = head;
    if (head) failure = "Only the head was asked for";
    // Each piece is made on a worker while the one before is written, so that an answer takes
    // the longer of the two, not their sum: two pieces are held at most.
    using Piece = std::optional<std::optional<std::string>>;
    // A coroutine of its own, so that the work it hands over lives until the worker is done.
    auto make = [this, &source]() -> asio::awaitable<Piece> {
        auto next = [held = source] { return (*held)(); };
        co_return co_await onWorker(server_.workers, false, next);
    };
    Piece piece;
    if (written && !head && !closing_) piece = co_await make();
    while (written && !head) {
        // A shutdown cuts a long answer off between two pieces.
        if (closing_) {
            failure = "The server is shutting down";
            break;
        }
        if (!piece) {
            failure = "The answer's source failed";
            break;
        }
        if (!*piece) {
            complete = true;
            break;
        }
        if ((*piece)->empty()) {
            piece = co_await make();
            continue;
        }
        const std::string current = std::move(**piece);
        auto [sent, following] = co_await (writePiece(current, chunked) && make());
        written = !sent;
        if (sent) failure = sent.message();
        piece = std::move(following);
    }
    if (written && complete && chunked && !head) {
        lowest().expires_after(options().writeTimeout);
        const auto last = http::make_chunk_last();
        auto [lastError, lastCount] = co_await asio::async_write(layer_, last, nothrow);
        written = !lastError;
        if (lastError) failure = lastError.message();
    }
    const bool delivered = written && complete && !head;
    if (!delivered && failure.empty()) failure = "The answer was cut off";
    // The source's owner hears how the answer ended before the connection goes on. The pieces
    // were made on any of the workers, and each worker's arena of the allocator keeps what its
    // pieces freed: after an answer over a whole store, hundreds of megabytes that no later
    // answer needs. The source's state goes first, then the freed memory goes back.
    auto release = [held = std::move(source), end = std::move(response.piecesEnd),
                    outcome = PiecesOutcome{delivered, delivered ? std::string() : failure}]() mutable {
        if (end) {
            try {
                end(outcome);
            } catch (...) {
            }
        }
        held.reset();
        ::malloc_trim(0);
        return true;
    };
    co_await onWorker(server_.workers, false, release);
    const bool keep = written && complete && keepAlive && !closing_;
    if (written && complete && !keep) cleanClose_ = true;
    co_return keep;
}

asio::awaitable<bool> HttpConnection::readBody(RequestParser& parser, const HttpRequest& request,
                                               unsigned version, bool head) {
    const auto start = Clock::now();
    const std::size_t rate = options().bodyMinBytesPerSecond;
    std::uint64_t received = 0;
    while (!parser.is_done()) {
        if (rate > 0) {
            lowest().expires_at(start + options().requestHeadTimeout +
                                std::chrono::milliseconds(received * 1000 / rate));
        } else {
            lowest().expires_never();
        }
        auto [error, count] = co_await http::async_read_some(layer_, buffer_, parser, nothrow);
        if (error) {
            if (auto refused = refusalForReadError(error)) {
                HttpResponse answered = refusal(*refused, request);
                co_await answer(answered, version, false, head);
                if (cleanClose_ && error == http::error::body_limit) co_await dropRefusedBody();
            }
            co_return false;
        }
        received += count;
    }
    co_return true;
}

asio::awaitable<bool> HttpConnection::answer(HttpResponse& response, unsigned version, bool keepAlive,
                                             bool head) {
    http::response<http::string_body> out;
    out.version(version);
    writeHead(out, response, keepAlive, server_.clock);
    out.content_length(response.body.size());
    if (!head) out.body() = std::move(response.body);
    lowest().expires_after(options().writeTimeout);
    auto [error, count] = co_await http::async_write(layer_, out, nothrow);
    if (error) co_return false;
    if (!keepAlive) cleanClose_ = true;
    co_return keepAlive;
}

asio::awaitable<bool> HttpConnection::serveUpgrade(RequestParser& parser, HttpRequest& request) {
    const unsigned version = parser.get().version();
    auto decide = [&server = server_, request = std::move(request)]() mutable {
        UpgradeDecision result;
        result.refusal =
            server.dispatcher->runHttpFilters(request, [&](HttpRequest& r, HttpResponse& answer) {
                result.endpoint = server.dispatcher->router().findWebSocket(r.path);
                if (result.endpoint == nullptr) {
                    answer = plainAnswer(404, "Not Found");
                    return;
                }
                WebSocketDecision made = result.endpoint->route(r);
                if (auto* callbacks = std::get_if<WebSocketCallbacks>(&made)) {
                    result.accepted = std::move(*callbacks);
                } else {
                    answer = std::get<HttpResponse>(std::move(made));
                }
            });
        return result;
    };
    auto decision = co_await onWorker(server_.workers, true, decide);
    if (!decision) decision.emplace(UpgradeDecision{plainAnswer(503, "Server busy"), std::nullopt, nullptr});
    if (!decision->accepted || closing_) {
        co_return co_await answer(decision->refusal, version, parser.get().keep_alive() && !closing_, false);
    }
    phase_ = Phase::WEBSOCKET;
    co_await runWebSocket(server_, stream_, parser.get(), remoteAddress_, *decision->accepted,
                          decision->endpoint->options, webSocket_);
    co_return false;
}

asio::awaitable<bool> HttpConnection::serveStream(HttpResponse& response,
                                                  const std::shared_ptr<StreamChannel>& channel,
                                                  unsigned version, bool keepAlive, bool head) {
    phase_ = Phase::STREAMING;
    streamChannel_ = channel;
    if (closing_) channel->end();
    // HTTP/1.0 knows no chunks: the body ends with the connection.
    const bool chunked = version >= 11;
    if (!chunked) keepAlive = false;

    http::response<http::empty_body> out;
    out.version(version);
    writeHead(out, response, keepAlive, server_.clock);
    if (chunked) out.chunked(true);
    http::response_serializer<http::empty_body> serializer(out);
    lowest().expires_after(options().writeTimeout);
    auto [error, count] = co_await http::async_write_header(layer_, serializer, nothrow);
    bool written = !error;
    if (written && !head && !response.body.empty()) {
        written = !co_await writePiece(response.body, chunked);
    }
    if (written && !head) {
        peerGone_ = false;
        watching_ = true;
        written = co_await (watchPeer() && pumpStream(*channel, chunked));
    }
    channel->queue.detach();
    streamChannel_.reset();
    if (const auto& callbacks = *response.stream; callbacks.onClose) {
        auto onClose = callbacks.onClose;
        if (!server_.workers.submit([onClose] { onClose(); })) onClose();
    }
    phase_ = Phase::REQUEST;
    const bool keep = written && keepAlive && !closing_ && !peerGone_;
    if (written && !keep) cleanClose_ = true;
    co_return keep;
}

// While an answer streams, a read that learns when the client goes away (or sends its next
// request, which waits in the buffer).
asio::awaitable<void> HttpConnection::watchPeer() {
    lowest().expires_never();
    // A client that sent a head's worth ahead is not read further until its answer is out.
    if (readRoom() == 0) {
        watching_ = false;
        co_return;
    }
    auto [error, count] = co_await layer_.async_read_some(buffer_.prepare(readRoom()), nothrow);
    watching_ = false;
    if (!error) {
        buffer_.commit(count);
    } else if (error != asio::error::operation_aborted) {
        peerGone_ = true;
        signal_.cancel();
    }
}

asio::awaitable<bool> HttpConnection::pumpStream(StreamChannel& channel, bool chunked) {
    bool written = true;
    for (;;) {
        // Asked before draining: nothing is queued once the end is asked, so the pieces pushed
        // just before it are still written ahead of the last chunk.
        const bool ending = channel.queue.endRequested();
        while (written && !peerGone_) {
            auto piece = channel.queue.pop();
            if (!piece) break;
            if (!piece->empty()) written = !co_await writePiece(*piece, chunked);
        }
        if (!written || peerGone_) {
            written = false;
            break;
        }
        if (ending) {
            if (chunked) {
                lowest().expires_after(options().writeTimeout);
                const auto last = http::make_chunk_last();
                auto [error, count] = co_await asio::async_write(layer_, last, nothrow);
                written = !error;
            }
            break;
        }
        // Asked while a piece was written: its wake came before this wait would start.
        if (channel.queue.endRequested()) continue;
        signal_.expires_at(asio::steady_timer::time_point::max());
        co_await signal_.async_wait(nothrow);
    }
    // The watching read must end before the connection reads again.
    if (watching_) lowest().cancel();
    co_return written;
}

asio::awaitable<boost::system::error_code> HttpConnection::writePiece(const std::string& piece,
                                                                      bool chunked) {
    lowest().expires_after(options().writeTimeout);
    const auto buffer = asio::buffer(piece);
    if (!chunked) {
        auto [error, count] = co_await asio::async_write(layer_, buffer, nothrow);
        co_return error;
    }
    const auto chunk = http::make_chunk(buffer);
    auto [error, count] = co_await asio::async_write(layer_, chunk, nothrow);
    co_return error;
}

// A refused body may still be on its way. Closed with it unread, the socket is reset by the
// kernel, and a client still sending (most send the whole body before they read) loses the
// refusal with the reset: read and drop what comes until the client pauses, closes, or the
// close deadline has passed.
asio::awaitable<void> HttpConnection::dropRefusedBody() {
    const auto deadline = Clock::now() + options().closeTimeout;
    for (;;) {
        lowest().expires_at(std::min(deadline, Clock::now() + REFUSED_BODY_PAUSE));
        buffer_.consume(buffer_.size());
        auto [error, count] = co_await layer_.async_read_some(buffer_.prepare(readRoom()), nothrow);
        if (error) co_return;
        buffer_.commit(count);
    }
}

asio::awaitable<void> HttpConnection::closeTls() {
    // Our close_notify goes out; the peer's is not waited for (many clients never send it).
    SSL* ssl = stream_.native_handle();
    SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
    lowest().expires_after(options().closeTimeout);
    co_await stream_.async_shutdown(nothrow);
    lowest().close();
}

}  // namespace

void startHttpConnection(ServerState& server, Tcp::socket socket) {
    auto connection = std::make_shared<HttpConnection>(server, std::move(socket));
    if (!server.connections.admit(connection)) return;  // the socket closes with it
    // Handed over while the shutdown began: the shutdown may have missed it.
    if (server.stopping.load()) connection->closeGracefully();
    asio::co_spawn(
        connection->executor(), [connection]() { return connection->run(); }, asio::detached);
}

}  // namespace mervane::common::boundary::transport
