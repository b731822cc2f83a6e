/*
 * Runs a scriptable HTTP or HTTPS server on loopback, along with the URL helpers and canned
 * answers it uses. The acceptor hands each socket to a Session, which reads a request, converts it
 * and asks Core::decide for the outcome; dispatch() reaches the same decision without a socket.
 * decide() logs the request, then takes the first matching script or else calls the handler. Core
 * is shared by the sessions and the public methods: its mutex guards the request log and the
 * script queue, while the counters are atomic. A Session stays alive through its pending handlers
 * and loops until the connection ends.
 */
#include "testing/doubles/http_double.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>

#include "common/boundary/tls_layer.hpp"
#include "testing/doubles/io_runner.hpp"
#include "testing/doubles/test_tls.hpp"

namespace mervane::testing::doubles {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
namespace transport = mervane::common::boundary::transport;

namespace {

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts are needed because std::tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Decodes %XX and copies a malformed or cut-off escape unchanged, so "%zz" and a final "%4" stay
// as they are. "%2F" gives 2 << 4 | 15 = 47, which is '/'. Callers pass plusIsSpace for queries
// and forms; in a path a '+' is an ordinary character.
std::string urlDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high << 4 | low));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

// Works byte by byte, so a UTF-8 "ü" becomes %C3%BC. A space becomes %20 rather than '+', which
// urlDecode reads back the same in both modes. The unsigned type keeps the digit index within 0 to
// 15 for bytes above 127.
std::string urlEncode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

// Splits before decoding, so an encoded '&' or '=' stays part of its name or value.
// "a=1&b&&c=x+y%26z" gives a="1", b="" and c="x y&z"; the empty piece is skipped. Order and
// repeated names are kept.
NameValues parseQuery(std::string_view query) {
    NameValues pairs;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            pairs.emplace_back(urlDecode(piece.substr(0, eq), true),
                               eq == std::string_view::npos ? "" : urlDecode(piece.substr(eq + 1), true));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return pairs;
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

// Returns the first of repeated names. Unlike header names, query names are compared
// case-sensitively, in their decoded form.
std::optional<std::string> HttpRequest::queryValue(std::string_view name) const {
    for (const auto& [key, value] : query)
        if (key == name) return value;
    return std::nullopt;
}

// The scheme and its space take 7 characters and match in any case, so "bearer abc" gives "abc". A
// missing header, another scheme and an empty token all give "".
std::string HttpRequest::bearerToken() const {
    const auto value = header("Authorization");
    if (!value || value->size() < 7 || !equalsIgnoringCase(value->substr(0, 7), "Bearer ")) return "";
    return value->substr(7);
}

NameValues HttpRequest::form() const { return parseQuery(body); }

HttpResponse HttpResponse::json(int status, std::string body) {
    return HttpResponse{status, std::move(body), "application/json", {}};
}

HttpResponse HttpResponse::text(int status, std::string body) {
    return HttpResponse{status, std::move(body), "text/plain", {}};
}

HttpResponse HttpResponse::redirect(std::string location) {
    HttpResponse response{302, "", "text/plain", {}};
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

bool Route::matches(const HttpRequest& request) const {
    if (method != "*" && method != request.method) return false;
    if (path == "*") return true;
    if (!path.empty() && path.back() == '*')
        return request.path.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
    return request.path == path;
}

namespace script {

Scripted answer(HttpResponse response) { return Scripted{std::move(response), {}, false}; }

Scripted status(int status, std::string body) { return answer(HttpResponse::json(status, std::move(body))); }

Scripted invalidToken() {
    return status(401, R"({"message":"Invalid token","code":"UNAUTHORIZED","statusCode":401})");
}

Scripted emptyBody(int status) { return answer(HttpResponse{status, "", "application/json", {}}); }

Scripted malformed(int status) { return answer(HttpResponse::json(status, "{\"certificate\": <not json")); }

// Without a response, decide() still goes on to the handler and keeps the delay, so the normal
// answer arrives late.
Scripted delayed(std::chrono::milliseconds delay, std::optional<HttpResponse> response) {
    return Scripted{std::move(response), delay, false};
}

// The drop flag stops decide() before the handler runs; the empty outcome then makes the session
// close the connection once the delay is over.
Scripted drop(std::chrono::milliseconds delay) { return Scripted{std::nullopt, delay, true}; }

}  // namespace script

// Each step runs only if the one before it succeeded, so the exception reports the first error.
// Address reuse has to be set before bind to have an effect. With port 0 the system picks a free
// port, which is why the result is read back from the socket.
std::uint16_t listenOnLoopback(tcp::acceptor& acceptor, std::uint16_t port, const std::string& name) {
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
    beast::error_code error;
    acceptor.open(endpoint.protocol(), error);
    // A fixed port given back by an earlier run may still linger in TIME_WAIT.
    if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error)
        throw std::runtime_error(name + " cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 error.message());
    return acceptor.local_endpoint().port();
}

namespace {

// ---- shared state ------------------------------------------------------------------------

struct ScriptEntry {
    Route route;
    Scripted answer;
    int remaining;
};

struct Core {
    HttpDouble::Handler handler;
    mutable std::mutex mutex;
    mutable std::condition_variable received;
    std::vector<HttpRequest> requests;
    std::deque<ScriptEntry> scripts;
    // Counts connections before any TLS handshake, while `handshakes` counts completed ones only;
    // the difference shows clients that connected but failed or gave up on TLS, or are still
    // negotiating.
    std::atomic<std::size_t> accepted{0};
    std::atomic<std::size_t> handshakes{0};

    // Logs the request before deciding, so dropped ones are seen too. The lock is released before
    // the handler runs, so a handler can read the log or add scripts without a deadlock. It can
    // also be entered from several threads, since dispatch() runs it on the caller's thread; state
    // it shares needs its own protection.
    Outcome decide(HttpRequest request) {
        std::optional<Scripted> chosen;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            for (auto it = scripts.begin(); it != scripts.end(); ++it) {
                // Entries that don't match are passed over and stay queued, so scripts for
                // different routes don't block each other; on the same route the oldest goes
                // first.
                if (!it->route.matches(request)) continue;
                chosen = it->answer;
                // An entry added with a count of 2 drops to 1, then to 0, and is removed. erase()
                // invalidates the iterator, so the loop must end right after it; the answer was
                // copied out before.
                if (--it->remaining <= 0) scripts.erase(it);
                break;
            }
        }
        received.notify_all();
        Outcome outcome;
        if (chosen) {
            outcome.delay = chosen->delay;
            if (chosen->drop) return outcome;
            if (chosen->response) {
                outcome.response = chosen->response;
                return outcome;
            }
        }
        try {
            outcome.response = handler(request);
        } catch (const std::exception& e) {
            outcome.response = HttpResponse::json(
                500, std::string(R"({"message":"test double failed: )") + e.what() + "\"}");
        }
        return outcome;
    }
};

// For "/a%20b?x=1" `target` keeps the raw text, `path` becomes "/a b" and `query` holds x=1. The
// '?' is searched before decoding, so an encoded %3F stays in the path.
HttpRequest toRequest(const http::request<http::string_body>& message) {
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    const auto question = request.target.find('?');
    request.path = urlDecode(std::string_view(request.target).substr(0, question), false);
    if (question != std::string::npos)
        request.query = parseQuery(std::string_view(request.target).substr(question + 1));
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = message.body();
    request.received = std::chrono::system_clock::now();
    return request;
}

http::response<http::string_body> toMessage(const HttpResponse& response, unsigned version, bool keepAlive) {
    http::response<http::string_body> message;
    message.version(version);
    message.result(static_cast<unsigned>(response.status));
    if (http::int_to_status(static_cast<unsigned>(response.status)) == http::status::unknown)
        message.reason("Custom Status");
    message.set(http::field::server, "mervane-test-double");
    if (!response.contentType.empty() && !response.body.empty())
        message.set(http::field::content_type, response.contentType);
    // insert() adds a field where set() would replace it, so a response can carry the same header
    // name several times.
    for (const auto& [name, value] : response.headers) message.insert(name, value);
    message.body() = response.body;
    message.keep_alive(keepAlive);
    // Must come after the body is assigned, because it derives the Content-Length from it.
    message.prepare_payload();
    return message;
}

// One connection: read a request, decide, wait, answer or drop, and read the next one. Over TLS
// the HTTP reads and writes go through the server's type-erased layer, so that the TLS stack
// beneath them is compiled once (in tls_layer.cpp), not for every operation of this file.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
    static constexpr bool plain = std::is_same_v<Stream, beast::tcp_stream>;
    struct NoLayer {
        explicit NoLayer(Stream&) {}
    };
    using Layer = std::conditional_t<plain, NoLayer, transport::TlsLayer>;

public:
    Session(Stream stream, std::shared_ptr<Core> core)
        : stream_(std::move(stream)), layer_(stream_), core_(std::move(core)), timer_(stream_.get_executor()) {}

    void start() {
        if constexpr (plain) {
            read();
        } else {
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code error) {
                                        if (error) return;
                                        ++self->core_->handshakes;
                                        self->read();
                                    });
        }
    }

private:
    // What the HTTP operations read and write.
    auto& io() {
        if constexpr (plain)
            return stream_;
        else
            return layer_;
    }

    void read() {
        // A parser handles one message, so each request gets a new one. The limit of 64 MiB is set
        // before reading and replaces Beast's much smaller default for requests.
        parser_.emplace();
        parser_->body_limit(64 * 1024 * 1024);
        http::async_read_header(io(), buffer_, *parser_,
                                [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                                    if (error) return self->close();
                                    self->continueIfAsked();
                                });
    }

    // A client that announces a large body waits for "100 Continue" before it sends it.
    void continueIfAsked() {
        const auto& header = parser_->get();
        if (!beast::iequals(header[http::field::expect], "100-continue")) return readBody();
        // Kept in a member because async_write only refers to the message, which must exist until
        // the write completes. The body is read only after that, as the client holds it back until
        // then.
        continue_.emplace(http::status::continue_, header.version());
        http::async_write(io(), *continue_,
                          [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                              if (error) return self->close();
                              self->readBody();
                          });
    }

    void readBody() {
        http::async_read(io(), buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                             if (error) return self->close();
                             self->answer(self->parser_->release());
                         });
    }

    // Saves the version and keep-alive choice now, because finish() may run after the message is
    // gone. decide() runs the handler right here, so a slow handler occupies a runner thread,
    // while a scripted delay only sets the timer.
    void answer(http::request<http::string_body> message) {
        version_ = message.version();
        keepAlive_ = message.keep_alive();
        outcome_ = core_->decide(toRequest(message));
        if (outcome_.delay.count() > 0) {
            timer_.expires_after(outcome_.delay);
            timer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
                if (!error) self->finish();
            });
        } else {
            finish();
        }
    }

    void finish() {
        if (!outcome_.response) return close();
        response_ = toMessage(*outcome_.response, version_, keepAlive_);
        http::async_write(io(), response_,
                          [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                              // Either reads the next request on the same connection or closes it,
                              // as the client's request asked for through its version and
                              // Connection header.
                              if (error || !self->keepAlive_) return self->close();
                              self->read();
                          });
    }

    void close() {
        beast::error_code ignored;
        // Reaches the TCP socket below TLS as well, so both kinds of connection end the same way,
        // without a TLS closing exchange. Errors are ignored because the peer may already be gone.
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream_).socket().close(ignored);
    }

    // Has to stay first: members are initialized in declaration order, and the layer takes this
    // stream while the timer takes its executor.
    Stream stream_;
    Layer layer_;
    std::shared_ptr<Core> core_;
    net::steady_timer timer_;
    // Kept across requests, because one read can bring in the start of the next request; a new
    // buffer for each request would lose those bytes.
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::empty_body>> continue_;
    http::response<http::string_body> response_;
    Outcome outcome_;
    unsigned version_ = 11;
    bool keepAlive_ = true;
};

}  // namespace

struct HttpDouble::Impl {
    Options options;
    std::shared_ptr<Core> core = std::make_shared<Core>();
    // Declared before the acceptor, which is built on its context and must be destroyed before it.
    IoRunner runner;
    std::optional<ssl::context> tlsContext;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;

    Impl(Options o, Handler handler)
        : options(std::move(o)), runner(options.threads), acceptor(net::make_strand(runner.context())) {
        core->handler = std::move(handler);
        if (options.tls) {
            tlsContext.emplace(ssl::context::tls_server);
            // Rules out the versions before TLS 1.2, so a client limited to an older one fails in
            // the handshake and never reaches the handler.
            tlsContext->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                                    ssl::context::no_tlsv1_1);
            const auto& certificate = options.tls->serverCertificatePem();
            const auto& key = options.tls->serverKeyPem();
            tlsContext->use_certificate_chain(net::buffer(certificate.data(), certificate.size()));
            tlsContext->use_private_key(net::buffer(key.data(), key.size()), ssl::context::pem);
        }
        // The handler and the TLS context are in place before the first accept is queued, and the
        // port is known before the runner starts. A port that can't be bound makes the constructor
        // throw.
        port = listenOnLoopback(acceptor, options.port, options.name);
        accept();
        runner.start();
    }

    void accept() {
        acceptor.async_accept(
            net::make_strand(runner.context()), [this](beast::error_code error, tcp::socket socket) {
                if (error) return;  // closed
                ++core->accepted;
                if (tlsContext) {
                    std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
                        beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tlsContext), core)
                        ->start();
                } else {
                    std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), core)
                        ->start();
                }
                // Queues the next accept; without this the server would take a single connection.
                // An error returns earlier and so ends the chain.
                accept();
            });
    }

    void stop() {
        runner.stop();
        beast::error_code ignored;
        acceptor.close(ignored);
    }
};

HttpDouble::HttpDouble(Options options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

HttpDouble::~HttpDouble() { stop(); }

void HttpDouble::stop() { impl_->stop(); }

std::uint16_t HttpDouble::port() const { return impl_->port; }

std::string HttpDouble::baseUrl() const {
    return std::string(impl_->options.tls ? "https" : "http") + "://localhost:" + std::to_string(impl_->port);
}

void HttpDouble::script(Route route, Scripted answer, int times) {
    std::lock_guard lock(impl_->core->mutex);
    impl_->core->scripts.push_back({std::move(route), std::move(answer), times});
}

void HttpDouble::clearScripts() {
    std::lock_guard lock(impl_->core->mutex);
    impl_->core->scripts.clear();
}

// Counts entries, not the uses left in them: a script added with a count of 3 counts as 1 until
// its third use.
std::size_t HttpDouble::pendingScripts() const {
    std::lock_guard lock(impl_->core->mutex);
    return impl_->core->scripts.size();
}

std::size_t HttpDouble::connectionsAccepted() const { return impl_->core->accepted.load(); }

std::size_t HttpDouble::tlsHandshakes() const { return impl_->core->handshakes.load(); }

std::chrono::nanoseconds HttpDouble::cpuTime() const { return impl_->runner.cpuTime(); }

std::vector<HttpRequest> HttpDouble::requests() const {
    std::lock_guard lock(impl_->core->mutex);
    return impl_->core->requests;
}

std::vector<HttpRequest> HttpDouble::requestsTo(std::string_view path) const {
    std::lock_guard lock(impl_->core->mutex);
    std::vector<HttpRequest> matching;
    for (const auto& request : impl_->core->requests)
        if (request.path == path) matching.push_back(request);
    return matching;
}

void HttpDouble::clearRequests() {
    std::lock_guard lock(impl_->core->mutex);
    impl_->core->requests.clear();
}

// Counts the requests now in the log, including those that came before the call, so
// clearRequests() starts the count again. Returns false if the time runs out first.
bool HttpDouble::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->core->mutex);
    return impl_->core->received.wait_for(lock, timeout,
                                          [&] { return impl_->core->requests.size() >= count; });
}

// Takes a request without a network connection, so the connection counters don't change, but the
// log and the scripts treat it like any other. A delay is not waited for here; it is returned in
// the Outcome for the caller to apply. The time is stamped only if the caller left it unset.
Outcome HttpDouble::dispatch(HttpRequest request) {
    if (request.received == std::chrono::system_clock::time_point{})
        request.received = std::chrono::system_clock::now();
    return impl_->core->decide(std::move(request));
}

}  // namespace mervane::testing::doubles
