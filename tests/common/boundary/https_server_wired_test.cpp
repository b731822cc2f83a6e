// The HTTPS listener over its own loopback port: framing and limits, deadlines, the connection
// cap, streamed answers, WebSocket sessions (with the npm "ws" client) and the shutdown. The
// deadlines are set short here; their defaults are the server's settings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/boundary/https_server.hpp"
#include "common/boundary/origin_check_filter.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "common/boundary/transport.hpp"
#include "testing/manual_clock.hpp"
#include "testing/raw_clients.hpp"
#include "testing/websocket_client.hpp"

namespace mervane::common::boundary {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mervane::testing::NodeWebSocketClient;
using mervane::testing::TcpConnection;
using mervane::testing::TlsConnection;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Something the handlers hand over to the test thread (a stream, a session, a close).
template <class T>
class Mailbox {
public:
    // Called from the server's threads. The value is stored under the lock, and the waiting thread
    // is woken after the lock is released, so it does not wake just to block on the mutex.
    void put(T value) {
        {
            std::lock_guard guard(mutex_);
            values_.push_back(std::move(value));
        }
        arrived_.notify_all();
    }
    // Gives the oldest value first and removes it, so successive calls see the arrivals in order.
    // The predicate covers both a value that arrived before the call and a spurious wake-up. When
    // the limit passes with nothing there, the result is nullopt, which the tests turn into a
    // failure with ASSERT_TRUE or EXPECT_TRUE.
    std::optional<T> take(std::chrono::milliseconds limit = 10s) {
        std::unique_lock guard(mutex_);
        if (!arrived_.wait_for(guard, limit, [this] { return !values_.empty(); })) return std::nullopt;
        T value = std::move(values_.front());
        values_.erase(values_.begin());
        return value;
    }
    // Reads the count without waiting. It says what has arrived so far, not that nothing will
    // follow.
    std::size_t size() {
        std::lock_guard guard(mutex_);
        return values_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<T> values_;
};

class HttpsServerTest : public ::testing::Test {
protected:
    // Routes and the filter are registered before a server exists; start() creates it later around
    // the same dispatcher. The handlers capture this, so the fixture must outlive every callback
    // the server can still make.
    HttpsServerTest() {
        auto& router = dispatcher->router();
        router.get("/hello", [](const HttpRequest&) { return HttpResponse::text(200, "hello"); });
        router.post("/echo",
                    [](const HttpRequest& request) { return HttpResponse::text(200, request.body); });
        router.get("/slow", [this](const HttpRequest&) {
            // Tells the test that the handler is running, before it blocks on the promise.
            slowEntered.put(true);
            // A promise gives out its future once, so /slow can be requested a single time per
            // test; a second get_future() would throw std::future_error.
            release.get_future().wait();
            return HttpResponse::text(200, "slow done");
        });
        // The handler returns at once and the answer stays open: onOpen passes the stream to the
        // test thread, which writes to it and ends it.
        router.get("/events", [this](const HttpRequest&) {
            return HttpResponse::streamed(200, "text/plain",
                                          {.onOpen = [this](const auto& stream) { streams.put(stream); },
                                           .onClose = [this] { streamsClosed.put(true); }});
        });
        // "count" pieces of "size" bytes (a tag and filler), failing before piece "fail".
        router.get("/pieces", [this](const HttpRequest& request) {
            // Without parameters the source makes three pieces, never fails (next starts at 0 and
            // does not reach -1) and adds no filler.
            const int count = std::stoi(request.queryParameter("count").value_or("3"));
            const int fail = std::stoi(request.queryParameter("fail").value_or("-1"));
            const std::size_t size = std::stoul(request.queryParameter("size").value_or("0"));
            return HttpResponse::pieced(
                200, "text/plain",
                [this, count, fail, size, next = 0]() mutable -> std::optional<std::string> {
                    // Counts calls, not pieces: the call that throws and the one that returns
                    // nullopt are included, so a complete answer of 24 pieces makes 25 calls.
                    ++pieceCalls;
                    // Tested before the end and before next is advanced. With fail=2 the calls
                    // return piece 0 and piece 1, and the third one throws.
                    if (next == fail) throw std::runtime_error("the source broke");
                    if (next == count) return std::nullopt;
                    std::string piece = "piece " + std::to_string(next++) + "\n";
                    // The filler goes after the newline, so a padded piece still begins with its
                    // tag: size=2097152 gives "piece 0", a newline and then dots up to exactly
                    // that many bytes.
                    if (piece.size() < size) piece.resize(size, '.');
                    return piece;
                },
                [this](const PiecesOutcome& outcome) { piecesEnded.put(outcome); });
        });
        // Echoes text on the session it came from, and hands sessions and closes to the test
        // thread. The one-second ping time-out is what the two ping tests measure against: one
        // expects a close between 900 ms and 4 s, the other sleeps 2500 ms.
        router.addWebSocket(
            "/ws/echo",
            [this](const HttpRequest&) -> WebSocketDecision {
                return WebSocketCallbacks{
                    .onOpen =
                        [this](const std::shared_ptr<WebSocketSession>& session) { sessions.put(session); },
                    .onMessage = [](WebSocketSession& session,
                                    std::string text) { session.sendText("echo:" + text); },
                    .onClose = [this](WebSocketSession&, const WebSocketClose& close) { closes.put(close); }};
            },
            WebSocketOptions{.pingTimeout = 1000ms});
        // A decision that holds an HTTP response instead of callbacks refuses the upgrade with
        // that response.
        router.addWebSocket("/ws/refuse", [](const HttpRequest&) -> WebSocketDecision {
            return HttpResponse::text(403, "not you");
        });
        dispatcher->addHttpFilter(std::make_shared<OriginCheckFilter>(
            [this] { return OriginCheckFilter::loopbackOrigins(server ? server->port() : 0); }));
    }

    // The server must stop before any member goes. Members are destroyed in reverse order, so the
    // mailboxes declared after the server would vanish first while its callbacks could still put
    // values into them. Tests that stop the server themselves cause a second stop() here.
    ~HttpsServerTest() override {
        if (server) server->stop();
    }

    // Port 0 lets the system pick a free port, so tests can run side by side. The body limit
    // becomes 4096 whenever it equals the default, even if a test passed that default on purpose;
    // a different value is kept.
    void start(HttpsServerOptions options = {}) {
        options.port = 0;
        if (options.maxBodyBytes == HttpsServerOptions{}.maxBodyBytes) options.maxBodyBytes = 4096;
        // Inside this namespace a plain testing:: means mervane::testing, which is why
        // GoogleTest's own names are written with a leading ::. Assigning here destroys an earlier
        // server, so a test that starts twice stops the first one beforehand.
        server = std::make_unique<HttpsServer>(options, testing::selfSignedTlsIdentity(), dispatcher, clock);
        server->start();
    }
    // Valid only after start(), as it dereferences the server.
    std::uint16_t port() const { return server->port(); }

    // The answers' "Date": 2026-12-21 10:00:00 UTC, a Monday.
    testing::ManualClock clock;
    // Shared with the server. Tests that need further routes add them through this pointer before
    // they call start().
    std::shared_ptr<RequestDispatcher> dispatcher = std::make_shared<RequestDispatcher>();
    std::unique_ptr<HttpsServer> server;
    Mailbox<bool> slowEntered;
    // Lets the /slow handler return. It can be set once.
    std::promise<void> release;
    // Atomic because the source counts on a server thread while the test thread reads.
    std::atomic<int> pieceCalls{0};
    Mailbox<PiecesOutcome> piecesEnded;
    Mailbox<std::shared_ptr<ResponseStream>> streams;
    Mailbox<bool> streamsClosed;
    Mailbox<std::shared_ptr<WebSocketSession>> sessions;
    Mailbox<WebSocketClose> closes;
};

// ---- framing and limits ------------------------------------------------------------------

struct FramingCase {
    const char* name;
    std::string request;
    int status;
    std::string body;  // expected exactly
    bool staysOpen;    // the connection serves a next request
};

// Every case opens its own connection, so a refusal that closes one cannot disturb the next. The
// answers' Date is compared exactly, which works because the server takes its time from the manual
// clock.
TEST_F(HttpsServerTest, EachRequestGetsItsAnswerOrItsRefusal) {
    start();
    // 70 * 1024 is 71680 bytes, more than the 65536 of 64 KiB.
    const std::string big(70 * 1024, 'x');
    // The body limit in force is the 4096 set by start(). A Content-Length of 5000 exceeds it
    // before any body is sent, and the chunk size 1388 is hexadecimal for the same 5000. In the
    // accepted chunked case, the chunks of 3 and 2 bytes join to "abcde". A 404 leaves the
    // connection usable, while the 400, 413 and 431 answers end it.
    const FramingCase cases[] = {
        {"plain GET keeps the connection", "GET /hello HTTP/1.1\r\nHost: a\r\n\r\n", 200, "hello", true},
        {"a body by length", "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nabcde", 200, "abcde",
         true},
        {"a chunked body",
         "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: "
         "chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         200, "abcde", true},
        {"unknown path is the router's 404", "GET /nothing HTTP/1.1\r\nHost: a\r\n\r\n", 404,
         R"({"message":"Not Found"})", true},
        {"HTTP/1.0 ends after its answer", "GET /hello HTTP/1.0\r\n\r\n", 200, "hello", false},
        {"Connection: close is honoured", "GET /hello HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 200,
         "hello", false},
        {"bad escape in the path", "GET /a%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400,
         R"({"message":"Malformed percent-encoding"})", false},
        {"not HTTP at all", "HELLO THERE\r\n\r\n", 400, R"({"message":"Bad Request"})", false},
        {"a head over the limit", "GET /hello HTTP/1.1\r\nHost: a\r\nX-Big: " + big + "\r\n\r\n", 431,
         R"({"message":"Request Header Fields Too Large"})", false},
        {"a declared body over the limit", "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5000\r\n\r\n",
         413, R"({"message":"Request body too large"})", false},
        {"a trailer that takes the head over its limit",
         "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Big: " +
             big + "\r\n\r\n",
         431, R"({"message":"Request Header Fields Too Large"})", false},
        {"a chunked body over the limit",
         "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" +
             std::string(5000, 'y') + "\r\n0\r\n\r\n",
         413, R"({"message":"Request body too large"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsConnection connection(port());
        ASSERT_TRUE(connection.send(c.request));
        const auto answer = connection.readResponse();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, c.body);
        EXPECT_EQ(answer->header("Date"), "Mon, 21 Dec 2026 10:00:00 GMT");
        if (c.staysOpen) {
            // A second request on the same connection shows that the server consumed exactly the
            // first one; a byte left over from its body would be read as the start of this request
            // line.
            ASSERT_TRUE(connection.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n"));
            const auto next = connection.readResponse();
            ASSERT_TRUE(next);
            EXPECT_EQ(next->body, "hello");
        } else {
            EXPECT_TRUE(connection.closedWithin(3s));
        }
    }
}

// A chunked body's trailer is read into the head's fields: the two together stay within the
// head's limit, and the parser, which holds a field's length in 16 bits and throws on a longer
// one, never sees a head or a trailer above 64 KiB, whatever the setting says.
TEST_F(HttpsServerTest, ATrailerCountsAgainstTheHeadsLimit) {
    // Builds a request with the three-byte body "abc". Both arguments must bring their own line
    // ends; the last CRLF added here closes the trailer section, so an empty trailer still gives a
    // complete request.
    const auto chunked = [](const std::string& headField, const std::string& trailer) {
        return "POST /echo HTTP/1.1\r\nHost: a\r\n" + headField +
               "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n" + trailer + "\r\n";
    };
    const std::string kilobyte(1024, 'k');
    struct Case {
        const char* why;
        std::size_t limit;
        std::string request;
        int status;
    };
    // In the second case the head is 2115 bytes (a 2048-byte value plus the request line, field
    // names and line ends) and the trailer field is 2055. Each is under 4096, but their sum of
    // 4170 is not. The last two cases raise the setting to 1 MiB, so the refusal there comes from
    // the 64 KiB bound and not from the setting.
    const Case cases[] = {
        {"head and trailer within the limit", 4096,
         chunked("X-A: " + kilobyte + "\r\n", "X-B: " + kilobyte + "\r\n"), 200},
        {"each within the limit, together over it", 4096,
         chunked("X-A: " + kilobyte + kilobyte + "\r\n", "X-B: " + kilobyte + kilobyte + "\r\n"), 431},
        {"many small trailer fields after a large head", 4096,
         chunked("X-A: " + kilobyte + kilobyte + "\r\n",
                 [] {
                     std::string fields;
                     // A field takes 8 to 10 bytes depending on the digits of i, 2390 in all.
                     // Added to the head of 2115 bytes that makes 4505, over 4096 although no
                     // single field is large.
                     for (int i = 0; i < 250; ++i) fields += "X-" + std::to_string(i) + ": v\r\n";
                     return fields;
                 }()),
         431},
        {"a trailer that does not end within the limit", 4096, chunked("", "X-B: " + std::string(8192, 't')),
         431},
        {"a head field above 64 KiB under a larger setting", 1024 * 1024,
         "GET /hello HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(70 * 1024, 'h') + "\r\n\r\n", 431},
        {"a trailer field above 64 KiB under a larger setting", 1024 * 1024,
         chunked("", "X-Big: " + std::string(70 * 1024, 't') + "\r\n"), 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The limit is fixed when a server is built, so each case gets a fresh one and the one
        // before is stopped first.
        if (server) server->stop();
        start({.maxHeaderBytes = c.limit});
        TlsConnection connection(port());
        ASSERT_TRUE(connection.send(c.request));
        const auto answer = connection.readResponse();
        ASSERT_TRUE(answer) << "an answer, not a closed connection";
        EXPECT_EQ(answer->status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(answer->body, "abc");
        }
    }
}

// A client that sends its whole body before reading (as curl and most libraries do) must still
// get the refusal: a socket closed with the body unread is reset by the kernel, and the reset
// takes the answer the client has not read yet with it.
TEST_F(HttpsServerTest, ARefusedBodySentInFullStillGetsItsAnswer) {
    // This route's limit of 64 bytes lies below the server's 4096, so its refusal follows the
    // route's own setting.
    dispatcher->router().post(
        "/small", [](const HttpRequest& request) { return HttpResponse::text(200, request.body); },
        RouteOptions{.maxBodyBytes = 64});
    start();
    // 8 MiB is 8388608 bytes, which is 800000 in hexadecimal: the chunk size written in the last
    // case must change along with this.
    const std::string body(8 * 1024 * 1024, 'z');
    const auto declared = [&](const char* path) {
        return std::string("POST ") + path +
               " HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"a declared length over the server's limit", declared("/echo")},
        {"a declared length over the route's limit", declared("/small")},
        {"a chunk over the limit",
         "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n800000\r\n" + body +
             "\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsConnection connection(port());
        // The whole request has to go out before the first read, otherwise the test would not
        // cover a client that ignores the early refusal.
        ASSERT_TRUE(connection.send(c.request));
        const auto answer = connection.readResponse();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 413);
        EXPECT_EQ(answer->body, R"({"message":"Request body too large"})");
        // A client that waits after sending is not kept waiting for long.
        EXPECT_TRUE(connection.closedWithin(3s));
    }
}

TEST_F(HttpsServerTest, HeadAnswersCarryTheLengthButNoBody) {
    // The fixture registers /hello for GET; HEAD gets a handler of its own that returns the same
    // body, and it is the server that must leave the body out.
    dispatcher->router().add("HEAD", "/hello",
                             [](const HttpRequest&) { return HttpResponse::text(200, "hello"); });
    start();
    TlsConnection connection(port());
    // Both requests go out in one write. Were the five bytes of "hello" sent after the HEAD
    // answer, they would stand where the second answer's status line is expected.
    connection.send("HEAD /hello HTTP/1.1\r\nHost: a\r\n\r\nGET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    const auto head = connection.readHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Length"), "5");
    // The next answer follows at once: the first had no body.
    const auto next = connection.readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "hello");
}

TEST_F(HttpsServerTest, AnnouncedBodyIsAskedForWithContinue) {
    start();
    TlsConnection connection(port());
    // With this Expect field the client holds its body back until an interim 100 answer arrives.
    // The test reads that answer first and sends the three bytes afterwards, so a server that
    // silently waited for the body would fail at readHead().
    connection.send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    const auto interim = connection.readHead();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    connection.send("abc");
    const auto answer = connection.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "abc");
}

TEST_F(HttpsServerTest, PlainHttpGetsNoHttpAnswer) {
    start();
    TcpConnection plain(port());
    plain.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    // The client speaks plain text to a TLS port. Whether it gets a TLS alert, other bytes or
    // nothing is left open; what must not appear is an HTTP answer.
    EXPECT_THAT(plain.receive(3s), ::testing::Not(HasSubstr("HTTP/")));
}

// ---- deadlines ---------------------------------------------------------------------------

// Each connection misses one deadline; all run at once, so the test takes the longest one.
TEST_F(HttpsServerTest, EachConnectionIsClosedAtTheDeadlineItMisses) {
    // The three time-outs are 300 ms apart, and the body rate of 100 bytes per second turns
    // received bytes into extra time.
    HttpsServerOptions options;
    options.handshakeTimeout = 600ms;
    options.requestHeadTimeout = 900ms;
    options.keepAliveTimeout = 1200ms;
    options.bodyMinBytesPerSecond = 100;
    start(options);

    struct Missed {
        const char* name;
        std::chrono::milliseconds deadline;  // from the start of the test
        std::function<bool(Clock::time_point until)> closedBy;
    };
    const auto begin = Clock::now();
    // A bare TCP connection that sends nothing, so its TLS handshake never completes and the
    // handshake deadline applies.
    TcpConnection silent(port());
    TlsConnection trickling(port());
    TlsConnection idle(port());
    TlsConnection slowBody(port());
    idle.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(idle.readResponse());
    // The keep-alive time runs from the end of the answer, not from the start of the test, so the
    // elapsed part is noted here and added to the 1200 ms later.
    const auto idleSince = Clock::now() - begin;
    // Declares 1000 bytes and sends 20, then stays silent. The connection is neither idle nor
    // still in its head, which leaves the body rate to end it.
    slowBody.send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n\r\n" + std::string(20, 'b'));
    // head deadline, then 20 bytes at 100 per second
    const auto bodyDeadline = Clock::now() - begin + 900ms + 200ms;
    trickling.send("GET /hello HTTP/1.1\r\n");

    std::atomic<bool> stopTrickle{false};
    // Runs beside the waits below so that the head keeps growing meanwhile. It ends after 40 lines
    // (about 4 s), when told to stop, or when a send fails because the server has closed the
    // connection.
    std::thread trickle([&] {
        // One header line every 100 ms: each read is quick, the whole head never is.
        for (int i = 0; i < 40 && !stopTrickle; ++i) {
            std::this_thread::sleep_for(100ms);
            if (!trickling.send("X-Line: " + std::to_string(i) + "\r\n")) break;
        }
    });
    // Gives the time at which the close was noticed, never earlier than the close itself.
    // Connections are waited for one after another, so one that closed during an earlier wait gets
    // a later time; the upper margin in expectAround leaves room for that.
    const auto closedAt = [&](auto& connection) -> std::optional<std::chrono::milliseconds> {
        if (!connection.closedWithin(5s)) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    };
    const auto silentClosed = closedAt(silent);
    const auto idleClosed = closedAt(idle);
    const auto bodyClosed = closedAt(slowBody);
    stopTrickle = true;
    // The thread must have finished before this connection is waited on, since it uses the same
    // TlsConnection object.
    trickle.join();
    const auto tricklingClosed = closedAt(trickling);

    // The window runs from 100 ms before the deadline to 1500 ms after it: for the handshake's 600
    // ms that is 500 to 2100 ms. A failed ASSERT leaves this lambda only, so the other deadlines
    // are still checked.
    const auto expectAround = [](const char* name, std::optional<std::chrono::milliseconds> at,
                                 auto deadline) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(at.has_value()) << "never closed";
        const auto expected = std::chrono::duration_cast<std::chrono::milliseconds>(deadline);
        EXPECT_GE(at->count(), expected.count() - 100);
        EXPECT_LE(at->count(), expected.count() + 1500);
    };
    expectAround("TLS handshake", silentClosed, 600ms);
    expectAround("keep-alive idle", idleClosed, idleSince + 1200ms);
    expectAround("body rate", bodyClosed, bodyDeadline);
    // The trickle began within a few milliseconds of the start.
    EXPECT_TRUE(tricklingClosed.has_value());
    // Only an upper bound is checked, 900 + 1500 = 2400 ms from the start, because this close is
    // noticed after the three other waits and its time says nothing about being too early.
    if (tricklingClosed) {
        EXPECT_LE(tricklingClosed->count(), 900 + 1500);
    }
}

// ---- connection cap ----------------------------------------------------------------------

TEST_F(HttpsServerTest, AtTheCapTheOldestIdleConnectionMakesRoom) {
    HttpsServerOptions options;
    options.maxConnections = 3;
    start(options);
    std::vector<std::unique_ptr<TlsConnection>> connections;
    // Reading the answer before the next connection opens makes this one idle, and the pause gives
    // the three distinct idle times, with connections[0] the oldest.
    for (int i = 0; i < 3; ++i) {
        connections.push_back(std::make_unique<TlsConnection>(port()));
        connections.back()->send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
        ASSERT_TRUE(connections.back()->readResponse());
        std::this_thread::sleep_for(20ms);  // idle since different times
    }
    // The fourth connection under a cap of three; it must be served, not turned away.
    TlsConnection newcomer(port());
    newcomer.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    const auto answer = newcomer.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "hello");
    EXPECT_TRUE(connections[0]->closedWithin(3s)) << "the oldest idle one";
    // Exactly one connection was to be given up, so the two younger ones must still answer.
    for (int i = 1; i < 3; ++i) {
        connections[i]->send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_TRUE(connections[i]->readResponse()) << "connection " << i << " stays";
    }
}

TEST_F(HttpsServerTest, AtTheCapWithNoneIdleANewConnectionIsClosedUnanswered) {
    HttpsServerOptions options;
    options.maxConnections = 2;
    start(options);
    TcpConnection first(port());  // both still owe their handshake: not idle
    TcpConnection second(port());
    // Gives the server time to accept the first two, so that the third is the one that meets the
    // cap.
    std::this_thread::sleep_for(100ms);
    TcpConnection third(port());
    EXPECT_TRUE(third.closedWithin(3s));
    // The newcomer is the one dropped; a connection still in its handshake is not sacrificed for
    // it.
    EXPECT_FALSE(first.closedWithin(200ms));
}

// ---- streamed answers and the worker pool ------------------------------------------------

TEST_F(HttpsServerTest, StreamedAnswerIsWrittenFromAnyThreadAndTheConnectionGoesOn) {
    start();
    TlsConnection connection(port());
    connection.send("GET /events HTTP/1.1\r\nHost: a\r\n\r\n");
    const auto head = connection.readHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(head->header("Content-Type"), "text/plain");
    auto stream = streams.take();
    ASSERT_TRUE(stream);
    // The thread holds its own copy of the shared pointer and is joined at once, so both writes
    // and the end are queued before the first chunk is read.
    std::thread([stream = *stream] {
        EXPECT_EQ(stream->write("first\n"), SendResult::QUEUED);
        EXPECT_EQ(stream->write("second\n"), SendResult::QUEUED);
        stream->end();
    }).join();
    EXPECT_EQ(connection.readChunk(), "first\n");
    EXPECT_EQ(connection.readChunk(), "second\n");
    // An empty string stands for the zero-length chunk that ends a chunked body; a body that was
    // cut off gives nullopt instead.
    EXPECT_EQ(connection.readChunk(), "");
    EXPECT_TRUE(streamsClosed.take());
    // The test's pointer keeps the stream object alive after the answer has ended, and a late
    // write is refused by its result.
    EXPECT_EQ((*stream)->write("late"), SendResult::CLOSED);

    connection.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    const auto next = connection.readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "hello");
}

// A body made piece by piece goes out as chunks in order and the connection goes on; a source
// that fails cuts the answer off without its last chunk, so the client sees it incomplete.
TEST_F(HttpsServerTest, PiecedAnswerIsWrittenPieceByPieceAndAFailingSourceCutsItOff) {
    start();
    TlsConnection connection(port());
    connection.send("GET /pieces?count=3 HTTP/1.1\r\nHost: a\r\n\r\n");
    const auto head = connection.readHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(head->header("Content-Type"), "text/plain");
    EXPECT_EQ(connection.readChunk(), "piece 0\n");
    EXPECT_EQ(connection.readChunk(), "piece 1\n");
    EXPECT_EQ(connection.readChunk(), "piece 2\n");
    EXPECT_EQ(connection.readChunk(), "");
    // The same connection serves another request, which is possible because the last chunk marked
    // where the body stopped.
    connection.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    const auto next = connection.readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "hello");

    TlsConnection broken(port());
    broken.send("GET /pieces?count=5&fail=2 HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(broken.readHead());
    EXPECT_EQ(broken.readChunk(), "piece 0\n");
    EXPECT_EQ(broken.readChunk(), "piece 1\n");
    // The source threw on its third call. No zero-length chunk arrives, so the client can tell
    // this answer from a complete one.
    EXPECT_EQ(broken.readChunk(), std::nullopt);
    EXPECT_TRUE(broken.closedWithin(5s));

    // HTTP/1.0 knows no chunks: the pieces follow one another and the connection ends the body.
    TlsConnection old(port());
    old.send("GET /pieces?count=2 HTTP/1.0\r\nHost: a\r\n\r\n");
    const auto plain = old.readHead();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    // Without the chunked field, the close is the only mark of the body's end, so the test waits
    // for it.
    EXPECT_FALSE(plain->header("Transfer-Encoding"));
    EXPECT_TRUE(old.closedWithin(5s));
}

// The source is asked for a piece only once the one before is written: a client that reads
// slowly holds up the source instead of filling the server's memory.
TEST_F(HttpsServerTest, APiecedAnswerIsMadeNoFasterThanTheClientReads) {
    start();
    TlsConnection connection(port());
    // 24 pieces of 2097152 bytes (2 MiB) make 48 MiB in all, far more than the ten pieces allowed
    // to be made before the client has read its second.
    constexpr int kPieces = 24;
    connection.send("GET /pieces?count=" + std::to_string(kPieces) +
                    "&size=2097152 HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(connection.readHead());
    const auto first = connection.readChunk();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rfind("piece 0\n", 0), 0u);
    // What the socket buffers hold is a few pieces at most, whenever this is read.
    EXPECT_LE(pieceCalls.load(), 10);
    for (int i = 1; i < kPieces; ++i) {
        const auto piece = connection.readChunk();
        ASSERT_TRUE(piece) << i;
        EXPECT_EQ(piece->size(), 2097152u);
    }
    EXPECT_EQ(connection.readChunk(), "");
    // One call for each piece and a last one that returned nullopt. The count is final here, since
    // the ending chunk just read follows that last call.
    EXPECT_EQ(pieceCalls.load(), kPieces + 1);
}

// The source's owner hears how the answer ended: delivered once its last byte went out whole,
// not when the source failed or the client went away first.
struct PiecesEndCase {
    // Becomes part of the test's name, for which GoogleTest accepts letters, digits and
    // underscores and no duplicates; the free text used in the other case tables would not do.
    const char* name;
    std::string request;
    // Chunks read before the client resets the connection; -1: the whole answer.
    int chunks;
    bool delivered;
    // Compared exactly when given. An empty value on an undelivered case still demands that some
    // failure text is present, while a delivered case demands none.
    std::string failure;  // empty: any
};

// Adds the parameter to the fixture, so each case runs as a test of its own with a new server and
// empty mailboxes.
class PiecesEnd : public HttpsServerTest, public ::testing::WithParamInterface<PiecesEndCase> {};

TEST_P(PiecesEnd, TheSourceHearsWhetherItsAnswerWasDelivered) {
    const auto& c = GetParam();
    start();
    // A small window, so that what the client does not read stays with the server.
    TlsConnection connection(port(), 10s, 64 * 1024);
    connection.send(c.request);
    const auto head = connection.readHead();
    ASSERT_TRUE(head);
    if (c.chunks < 0) {
        // Reads to the end in the way the answer is framed. With chunks the loop stops at the
        // empty last chunk or, for the failing source, at nullopt; without them the close ends the
        // body.
        if (head->header("Transfer-Encoding")) {
            while (const auto chunk = connection.readChunk()) {
                if (chunk->empty()) break;
            }
        } else {
            EXPECT_TRUE(connection.closedWithin(5s));
        }
    } else {
        for (int i = 0; i < c.chunks; ++i) ASSERT_TRUE(connection.readChunk());
        // This is TlsConnection's own reset(), which breaks the connection off while most of the
        // 48 MiB is still to come. It is not the smart pointer's method of the same name used in
        // other tests.
        connection.reset();
    }
    // The outcome is reported from a server thread, possibly after the client has seen the end, so
    // it is waited for.
    const auto outcome = piecesEnded.take();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->delivered, c.delivered);
    if (c.delivered) {
        EXPECT_EQ(outcome->failure, "");
    } else if (c.failure.empty()) {
        EXPECT_NE(outcome->failure, "");
    } else {
        EXPECT_EQ(outcome->failure, c.failure);
    }
    // The outcome must be reported once; a second report would be left in the mailbox.
    EXPECT_EQ(piecesEnded.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PiecesEnd,
    ::testing::Values(
        PiecesEndCase{"Whole", "GET /pieces?count=3 HTTP/1.1\r\nHost: a\r\n\r\n", -1, true, ""},
        PiecesEndCase{"WholeWithoutChunks", "GET /pieces?count=2 HTTP/1.0\r\nHost: a\r\n\r\n", -1, true, ""},
        PiecesEndCase{"FailingSource", "GET /pieces?count=5&fail=2 HTTP/1.1\r\nHost: a\r\n\r\n", -1, false,
                      "The answer's source failed"},
        PiecesEndCase{"ClientGoneAfterTheFirstPiece",
                      "GET /pieces?count=24&size=2097152 HTTP/1.1\r\nHost: a\r\n\r\n", 1, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpsServerTest, StreamEndsWhenTheClientGoesAway) {
    start();
    // Held by pointer so that the test can drop the client in the middle of the answer.
    auto connection = std::make_unique<TlsConnection>(port());
    connection->send("GET /events HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(connection->readHead());
    auto stream = streams.take();
    ASSERT_TRUE(stream);
    // Destroys the client object. The server has no write pending at that moment, so it has to
    // notice the departure by itself and close the stream.
    connection.reset();
    EXPECT_TRUE(streamsClosed.take(5s));
    EXPECT_FALSE((*stream)->isOpen());
    EXPECT_EQ((*stream)->write("nobody listens"), SendResult::CLOSED);
}

// With a single worker, held streams and sessions must not take it.
TEST_F(HttpsServerTest, LongLivedConnectionsHoldNoWorker) {
    HttpsServerOptions options;
    // With one worker, a single stream or session that kept it would leave every later request
    // unanswered, so the test needs no timing to detect it.
    options.workerThreads = 1;
    start(options);
    std::vector<std::unique_ptr<TlsConnection>> held;
    // Reading each head shows that the request was handled while the earlier streams were still
    // open.
    for (int i = 0; i < 5; ++i) {
        held.push_back(std::make_unique<TlsConnection>(port()));
        held.back()->send("GET /events HTTP/1.1\r\nHost: a\r\n\r\n");
        ASSERT_TRUE(held.back()->readHead());
    }
    NodeWebSocketClient client(port(), "/ws/echo");
    ASSERT_EQ(client.nextEvent(), "open");
    TlsConnection other(port());
    other.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    const auto answer = other.readResponse(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "hello");
    // The session must also still be served after the ordinary request, again by the single
    // worker.
    client.send("still here");
    EXPECT_EQ(client.nextEvent(), "message echo:still here");
}

// ---- WebSocket sessions ------------------------------------------------------------------

TEST_F(HttpsServerTest, WebSocketSessionEchoesAndTakesMessagesFromAnyThread) {
    start();
    NodeWebSocketClient client(port(), "/ws/echo");
    // The client reports what happens as lines of text: "open", "message" with the text, "close"
    // with code and reason, or "refused" with the status.
    ASSERT_EQ(client.nextEvent(), "open");
    auto session = sessions.take();
    ASSERT_TRUE(session);
    EXPECT_THAT((*session)->remoteAddress(), StartsWith("127.0.0.1:"));

    client.send("hello there");
    EXPECT_EQ(client.nextEvent(), "message echo:hello there");
    // Sends from a thread that is neither the server's nor the one that opened the client. The
    // messages must then arrive in the order in which they were queued.
    std::thread([session = *session] {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(session->sendText("push " + std::to_string(i)), SendResult::QUEUED);
    }).join();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.nextEvent(), "message push " + std::to_string(i));

    (*session)->close(4000, "enough");
    // Codes from 4000 to 4999 are left to applications by the WebSocket protocol, so this one
    // cannot be confused with a code the server chose itself. The client receives both code and
    // reason.
    EXPECT_EQ(client.nextEvent(), "close 4000 enough");
    const auto closed = closes.take();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->code, 4000);
    EXPECT_FALSE((*session)->isOpen());
    // The session object outlives its connection through the shared pointer, and sending on it
    // reports CLOSED.
    EXPECT_EQ((*session)->sendText("after the end"), SendResult::CLOSED);
}

TEST_F(HttpsServerTest, ClientCloseReachesOnClose) {
    start();
    NodeWebSocketClient client(port(), "/ws/echo");
    ASSERT_EQ(client.nextEvent(), "open");
    client.close(4001, "done here");
    // Only the code is compared on the client's side; the reason is checked below, where the
    // server received it.
    EXPECT_THAT(client.nextEvent(), ::testing::Optional(StartsWith("close 4001")));
    const auto closed = closes.take();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->code, 4001);
    EXPECT_EQ(closed->reason, "done here");
}

TEST_F(HttpsServerTest, UpgradesAreRefusedByTheRouteTheFiltersOrForWantOfARoute) {
    start();
    // Needs the real port, so it is built after start(). It matches the loopback origins the
    // filter is given.
    const std::string own = "https://localhost:" + std::to_string(port());
    const struct {
        const char* path;
        std::optional<std::string> origin;
        std::string event;
    } cases[] = {
        {"/ws/refuse", std::nullopt, "refused 403"},
        {"/ws/echo", std::string("https://evil.example"), "refused 403"},
        {"/no/route", std::nullopt, "refused 404"},
        {"/ws/echo", own, "open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        NodeWebSocketClient client(port(), c.path, {.origin = c.origin, .answerPings = true});
        EXPECT_EQ(client.nextEvent(), c.event);
    }
}

TEST_F(HttpsServerTest, PeerThatAnswersNoPingIsDisconnectedAfterThePingTimeout) {
    start();
    NodeWebSocketClient client(port(), "/ws/echo", {.origin = std::nullopt, .answerPings = false});
    ASSERT_EQ(client.nextEvent(), "open");
    // Measured from the client's view of the opening, which may lie a little after the server's;
    // the lower bound of 900 ms instead of 1000 allows for it.
    const auto opened = Clock::now();
    const auto closed = closes.take(10s);
    ASSERT_TRUE(closed);
    const auto after = Clock::now() - opened;
    // 1006 is never sent in a close frame: it stands for a connection that ended without one. Both
    // ends report it here, as the server cuts the connection without a closing handshake.
    EXPECT_EQ(closed->code, 1006);
    EXPECT_GE(after, 900ms);
    EXPECT_LE(after, 4s);
    EXPECT_THAT(client.nextEvent(), ::testing::Optional(StartsWith("close 1006")));
}

TEST_F(HttpsServerTest, PeerThatAnswersPingsStays) {
    start();
    NodeWebSocketClient client(port(), "/ws/echo");
    ASSERT_EQ(client.nextEvent(), "open");
    std::this_thread::sleep_for(2500ms);  // more than twice the ping time-out
    client.send("awake");
    EXPECT_EQ(client.nextEvent(), "message echo:awake");
    // Nothing in the mailbox means that the session was not closed in the meantime, not even for a
    // moment.
    EXPECT_EQ(closes.size(), 0u);
}

// ---- shutdown ----------------------------------------------------------------------------

TEST_F(HttpsServerTest, StopEndsEveryKindOfConnectionCleanly) {
    start();
    TlsConnection idle(port());
    idle.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(idle.readResponse());
    TlsConnection streaming(port());
    streaming.send("GET /events HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(streaming.readHead());
    // Waiting for the stream, and below for the session, makes sure that the server side has
    // opened them before the stop; otherwise their close callbacks might have nothing to report.
    ASSERT_TRUE(streams.take());
    NodeWebSocketClient client(port(), "/ws/echo");
    ASSERT_EQ(client.nextEvent(), "open");
    ASSERT_TRUE(sessions.take());

    const auto begin = Clock::now();
    server->stop();
    // An open stream and an open session would last indefinitely, so a stop that waited for them
    // to finish by themselves would exceed this.
    EXPECT_LT(Clock::now() - begin, 2s);
    EXPECT_TRUE(idle.closedWithin(1s));
    EXPECT_EQ(streaming.readChunk(1s), "") << "the streamed answer ends with its last chunk";
    EXPECT_TRUE(streaming.closedWithin(1s));
    // 1001 is the protocol's code for an endpoint that is going away. The client gets a proper
    // close, unlike the 1006 of a connection that is cut.
    EXPECT_EQ(client.nextEvent(), "close 1001 Server shutting down");
    EXPECT_TRUE(streamsClosed.take(1s));
    EXPECT_TRUE(closes.take(1s));
    // Read after stop() has returned: the server object still exists and must have let go of all
    // its connections.
    EXPECT_EQ(server->connectionCount(), 0u);
}

TEST_F(HttpsServerTest, StopWaitsForTheHandlerStillRunning) {
    start();
    // The request runs on a thread of its own because its answer cannot come before the promise is
    // set further down.
    auto slow = std::async(std::launch::async, [this] {
        TlsConnection connection(port());
        connection.send("GET /slow HTTP/1.1\r\nHost: a\r\n\r\n");
        return connection.readResponse(20s);
    });
    // Without this wait the stop could come before the handler was entered, and there would be
    // nothing to wait for.
    ASSERT_TRUE(slowEntered.take());
    auto stopped = std::async(std::launch::async, [this] { server->stop(); });
    // The stop must still be blocked after half a second, since the handler has not been released.
    EXPECT_EQ(stopped.wait_for(500ms), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
    slow.get();  // cut off or answered: either is fine once the server stops
}

// ---- the queue behind a long-lived connection ---------------------------------------------

TEST(OutputQueueTest, HoldsAtMostItsBoundAndNothingOnceEnded) {
    // A bound of two messages, so that the third push meets a full queue.
    transport::OutputQueue queue(2);
    int wakes = 0;
    queue.attach([&wakes] { ++wakes; });
    EXPECT_EQ(queue.push("a"), SendResult::QUEUED);
    EXPECT_EQ(queue.push("b"), SendResult::QUEUED);
    // The refused message leaves the queue as it was: after one pop there is room again, and "c"
    // must be pushed anew.
    EXPECT_EQ(queue.push("c"), SendResult::QUEUE_FULL);
    EXPECT_EQ(queue.pop(), "a");
    EXPECT_EQ(queue.push("c"), SendResult::QUEUED);
    // The first request to end returns true and a repeated one false, so a caller can tell whether
    // it was the one that ended the queue.
    EXPECT_TRUE(queue.requestEnd());
    EXPECT_FALSE(queue.requestEnd());
    EXPECT_EQ(queue.push("d"), SendResult::CLOSED) << "nothing after the end was asked for";
    EXPECT_EQ(queue.pop(), "b") << "what was queued before still goes out";
    // Three accepted pushes and the first requestEnd() make four. The push on the full queue, the
    // second requestEnd() and the push after the end add nothing.
    EXPECT_EQ(wakes, 4);
    queue.detach();
    EXPECT_FALSE(queue.isOpen());
    // "c" was still queued when the queue was detached. Asking for the end lets waiting messages
    // go out, but detaching discards them.
    EXPECT_EQ(queue.pop(), std::nullopt);
}

}  // namespace
}  // namespace mervane::common::boundary
