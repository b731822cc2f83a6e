/*
 * Listens on loopback and handles one text line per TCP connection, either from a script queue or
 * by passing the parsed request to the backend double in-process. The acceptor starts a Connection
 * for each socket; it reads up to the line feed, stores the parsed line, then follows the front
 * script or the relay path. The script queue, the received lines and the silent sockets are shared
 * between the runner's handlers and the test, so one mutex guards them.
 */
#include "testing/doubles/dravik_socket_double.hpp"

#include <boost/asio.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "testing/doubles/io_runner.hpp"
#include "testing/doubles/pki_backend_double.hpp"

namespace mervane::testing::doubles {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

enum class ScriptKind { Reply, Silence, Close };

struct LineScript {
    ScriptKind kind;
    std::string line;
    int remaining;
};

// Drops CR and LF, since a line break inside a payload would end the reply line early. JSON keeps
// its meaning, because raw line breaks can stand only between its tokens.
std::string oneLine(std::string text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

// The message of the backend's error body, or the body itself.
std::string messageOf(const HttpResponse& response) {
    const json body = json::parse(response.body, nullptr, false);
    if (body.is_object() && body.contains("message") && body["message"].is_string())
        return body["message"].get<std::string>();
    return oneLine(response.body);
}

}  // namespace

// Returns at the first mismatch, so `raw` is set in every case and `destination` may be set
// although `parsed` is false. In SEND:RAS:{...} the second colon is at index 8, which gives the
// destination substr(5, 3) = "RAS" and the JSON from index 9 on; later colons belong to the JSON.
DravikSocketDouble::ReceivedLine parseDravikLine(const std::string& line) {
    DravikSocketDouble::ReceivedLine parsed;
    parsed.raw = line;
    if (line.rfind("SEND:", 0) != 0) return parsed;
    const auto colon = line.find(':', 5);
    if (colon == std::string::npos) return parsed;
    parsed.destination = line.substr(5, colon - 5);
    const json request = json::parse(line.substr(colon + 1), nullptr, false);
    if (!request.is_object()) return parsed;
    for (const char* member : {"METHOD", "ENDPOINT", "RESOURCE"}) {
        if (!request.contains(member) || !request[member].is_string()) return parsed;
    }
    if (!request.contains("BODY")) return parsed;
    parsed.method = request["METHOD"].get<std::string>();
    parsed.endpoint = request["ENDPOINT"].get<std::string>();
    parsed.resource = request["RESOURCE"].get<std::string>();
    // dump() keeps the JSON type visible: an empty string comes back as two quote characters,
    // which relay() turns into an empty body.
    parsed.body = request["BODY"].dump();
    parsed.parsed = true;
    return parsed;
}

struct DravikSocketDouble::Impl {
    PkiBackendDouble* backend;
    Options options;
    // Declared ahead of the acceptor and the silent sockets, which use its context; members are
    // destroyed in reverse order, so the context outlives them.
    IoRunner runner{2};
    tcp::acceptor acceptor{net::make_strand(runner.context())};
    std::uint16_t port = 0;
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::deque<LineScript> scripts;
    std::vector<ReceivedLine> lines;
    std::vector<std::shared_ptr<tcp::socket>> silent;  // kept open until the double stops

    // Serves one accepted socket. Pending handlers hold a shared_ptr to it, so it lives until the
    // last one is done, or until stop() if it is in `silent`. The timer uses the socket's strand,
    // so their handlers never overlap.
    struct Connection : std::enable_shared_from_this<Connection> {
        Connection(Impl& owner, tcp::socket s)
            : impl(owner), socket(std::move(s)), timer(socket.get_executor()) {}
        Impl& impl;
        tcp::socket socket;
        net::steady_timer timer;
        net::streambuf buffer;
        std::string reply;

        void start() {
            net::async_read_until(
                socket, buffer, '\n',
                [self = shared_from_this()](boost::system::error_code error, std::size_t length) {
                    if (error) return self->close();
                    std::string line(net::buffers_begin(self->buffer.data()),
                                     net::buffers_begin(self->buffer.data()) + length);
                    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
                    self->answer(line);
                });
        }

        // Records the line before choosing an answer, so waitForLines() also counts lines that get
        // no reply. The script is copied out under the lock because popping the front entry
        // destroys it; the lock is released before relay(), so the backend is called without it.
        void answer(const std::string& line) {
            std::optional<LineScript> script;
            const ReceivedLine parsed = parseDravikLine(line);
            {
                std::lock_guard lock(impl.mutex);
                impl.lines.push_back(parsed);
                if (!impl.scripts.empty()) {
                    script = impl.scripts.front();
                    if (--impl.scripts.front().remaining <= 0) impl.scripts.pop_front();
                }
            }
            impl.arrived.notify_all();
            if (script && script->kind == ScriptKind::Close) return close();
            if (script && script->kind == ScriptKind::Silence) {
                std::lock_guard lock(impl.mutex);
                // An aliasing pointer: it points at the socket but shares ownership of the whole
                // Connection. Without it the connection would be destroyed after this handler, and
                // the client would see a close instead of silence.
                impl.silent.push_back(std::shared_ptr<tcp::socket>(shared_from_this(), &socket));
                return;
            }
            if (script) return send(script->line);
            relay(parsed);
        }

        // Builds the request that an HTTP read would have produced, since dispatch() takes it
        // without a socket. The resource /certs?id=7 gives the path /certs and the pair id=7,
        // while `target` keeps the raw text.
        void relay(const ReceivedLine& parsed) {
            if (!parsed.parsed) return send("RETURN:1:{\"message\":\"Malformed request line\"}");
            if (parsed.destination != impl.options.destination)
                return send("RETURN:1:{\"message\":\"Unknown destination " + parsed.destination + "\"}");
            if (!impl.backend) return send("RETURN:5:");
            HttpRequest request;
            request.method = parsed.method;
            request.target = parsed.resource;
            const auto question = parsed.resource.find('?');
            request.path = urlDecode(parsed.resource.substr(0, question), false);
            if (question != std::string::npos)
                request.query = parseQuery(parsed.resource.substr(question + 1));
            request.headers = {{"Authorization", "Bearer " + relayToken()},
                               {"Content-Type", "application/json"},
                               {"X-Relayed-By", "dravik-test-double"}};
            request.body = parsed.body == "\"\"" ? "" : parsed.body;
            const Outcome outcome = impl.backend->http().dispatch(std::move(request));
            std::string line;
            if (!outcome.response) {
                line = R"(RETURN:2:{"timeout":true,"message":"Backend timeout"})";
            } else if (outcome.response->status >= 200 && outcome.response->status < 300) {
                line = "RETURN:0:" + oneLine(outcome.response->body);
            } else {
                const json payload{{"httpstate", outcome.response->status},
                                   {"message", messageOf(*outcome.response)}};
                line = (outcome.response->status == 401 ? "RETURN:4:" : "RETURN:6:") + payload.dump();
            }
            // Waiting on the timer instead of sleeping leaves the runner's thread free for other
            // connections. The line moves to `reply` because the local string is gone when the
            // timer fires.
            if (outcome.delay.count() > 0) {
                reply = line;
                timer.expires_after(outcome.delay);
                timer.async_wait([self = shared_from_this()](boost::system::error_code error) {
                    if (!error) self->send(self->reply);
                });
                return;
            }
            send(line);
        }

        void send(const std::string& line) {
            // async_write doesn't own the bytes it sends, so they stay in this member until it
            // completes. The timer passes `reply` itself, which works because the sum is a new
            // string before it is assigned.
            reply = line + "\r\n";
            net::async_write(
                socket, net::buffer(reply),
                [self = shared_from_this()](boost::system::error_code, std::size_t) { self->close(); });
        }

        void close() {
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }
    };

    Impl(PkiBackendDouble* b, Options o) : backend(b), options(std::move(o)) {
        port = listenOnLoopback(acceptor, options.port, "dravik-socket");
        accept();
        runner.start();
    }

    void accept() {
        acceptor.async_accept(net::make_strand(runner.context()),
                              [this](boost::system::error_code error, tcp::socket socket) {
                                  if (error) return;
                                  std::make_shared<Connection>(*this, std::move(socket))->start();
                                  accept();
                              });
    }

    void script(ScriptKind kind, std::string line, int times) {
        std::lock_guard lock(mutex);
        scripts.push_back({kind, std::move(line), times});
    }

    void stop() {
        runner.stop();
        boost::system::error_code ignored;
        acceptor.close(ignored);
        std::lock_guard lock(mutex);
        for (auto& socket : silent) socket->close(ignored);
        silent.clear();
    }
};

DravikSocketDouble::DravikSocketDouble(PkiBackendDouble* backend) : DravikSocketDouble(backend, Options{}) {}

DravikSocketDouble::DravikSocketDouble(PkiBackendDouble* backend, Options options)
    : impl_(std::make_unique<Impl>(backend, std::move(options))) {}

DravikSocketDouble::~DravikSocketDouble() { stop(); }

void DravikSocketDouble::stop() { impl_->stop(); }

std::uint16_t DravikSocketDouble::port() const { return impl_->port; }

const std::string& DravikSocketDouble::relayToken() {
    static const std::string token = "dravik-relay-token";
    return token;
}

void DravikSocketDouble::scriptReply(std::string line, int times) {
    impl_->script(ScriptKind::Reply, std::move(line), times);
}

void DravikSocketDouble::scriptTimeoutReply(std::string message) {
    // The message "late" gives RETURN:2:{"message":"late","timeout":true}, as the JSON object
    // sorts its keys; dump() also escapes quotes in the message.
    impl_->script(ScriptKind::Reply, "RETURN:2:" + json{{"timeout", true}, {"message", message}}.dump(), 1);
}

void DravikSocketDouble::scriptSilence(int times) { impl_->script(ScriptKind::Silence, "", times); }

void DravikSocketDouble::scriptClose(int times) { impl_->script(ScriptKind::Close, "", times); }

void DravikSocketDouble::clearScripts() {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.clear();
}

std::vector<DravikSocketDouble::ReceivedLine> DravikSocketDouble::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lines;
}

// The predicate is checked before the first wait, so earlier lines count too. Lines are never
// removed, so `count` is the total since construction. Returns false if the time runs out first.
bool DravikSocketDouble::waitForLines(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->lines.size() >= count; });
}

}  // namespace mervane::testing::doubles
