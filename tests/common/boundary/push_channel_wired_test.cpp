// The push channel over its own HTTPS listener, with the stock npm clients: sockjs-client with
// the event-bus bridge client (tests/clients/eventbus_client.js, eventbus_fleet.js) on every
// transport the server offers, the "ws" client and raw TLS requests for what a stock client
// never sends. Time of the bridge (ping time-out, heartbeats) is a manual clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "common/boundary/https_server.hpp"
#include "common/boundary/origin_check_filter.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "common/boundary/websocket_controller.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/manual_clock.hpp"
#include "testing/node_client.hpp"
#include "testing/raw_clients.hpp"
#include "testing/websocket_client.hpp"

namespace mervane::common::boundary {
namespace {

using namespace std::chrono_literals;
using mervane::testing::NodeClient;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view TRIGGER_UPDATE = R"({"message":"Client should update data"})";

class PushChannelTest : public ::testing::Test {
protected:
    PushChannelTest() {
        dispatcher->addHttpFilter(std::make_shared<OriginCheckFilter>(
            [this] { return OriginCheckFilter::loopbackOrigins(server ? server->port() : 0); }));
        push.init(dispatcher->router(), clock,
                  {.ownOrigins = [this] { return OriginCheckFilter::loopbackOrigins(port()); }});
        HttpsServerOptions options;
        options.port = 0;
        server = std::make_unique<HttpsServer>(options, testing::selfSignedTlsIdentity(), dispatcher, clock);
        server->start();
    }
    ~PushChannelTest() override { server->stop(); }

    std::uint16_t port() const { return server ? server->port() : 0; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port()) + "/ws"; }

    // An event-bus client registered for the address, once the server has handled the register.
    std::unique_ptr<NodeClient> registered(std::string_view address, std::vector<std::string> flags = {}) {
        std::vector<std::string> arguments{url()};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        auto client = std::make_unique<NodeClient>("eventbus_client.js", arguments);
        EXPECT_THAT(client->nextStartingWith("open", 20s).value_or("nothing"), StartsWith("open"));
        client->command("register " + std::string(address));
        client->command("sync");
        EXPECT_EQ(client->next(20s).value_or("nothing"), "synced");
        return client;
    }

    // One request over TLS; the answer as read (chunked bodies decoded).
    std::optional<testing::RawResponse> request(const std::string& method, const std::string& path,
                                                const std::string& body = {},
                                                const std::string& extraHeaders = {}) {
        testing::TlsConnection connection(port());
        connection.send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return connection.readResponse(10s);
    }

    testing::ManualClock clock;
    control::EventBus bus;
    testing::RecordingLogger logger;
    WebsocketController push{
        bus, logger, [] { return UserDetailsWithSession{.userName = "mervane", .defaultUser = true}; }};
    std::shared_ptr<RequestDispatcher> dispatcher = std::make_shared<RequestDispatcher>();
    std::unique_ptr<HttpsServer> server;
};

// ---- transports ---------------------------------------------------------------------------

TEST_F(PushChannelTest, EveryTransportDeliversTheSameMessage) {
    for (const char* transport : {"websocket", "xhr-streaming", "eventsource", "xhr-polling"}) {
        SCOPED_TRACE(transport);
        auto client = registered("/topic/triggerUpdate", {std::string("--transports=") + transport});
        push.triggerClientUpdate();
        EXPECT_EQ(client->nextStartingWith("rec ", 20s).value_or("nothing"),
                  "rec /topic/triggerUpdate " + std::string(TRIGGER_UPDATE));
        // A second message on the same socket (a new poll, or the same stream).
        push.triggerClientUpdate();
        EXPECT_EQ(client->nextStartingWith("rec ", 20s).value_or("nothing"),
                  "rec /topic/triggerUpdate " + std::string(TRIGGER_UPDATE));
        // The client goes away; its HTTP session ends once it has not polled for the disconnect
        // delay, so that the next transport's socket is the only one registered.
        // The server may learn of the client's end only after a moment.
        client.reset();
        for (int i = 0; i < 100 && push.bridge()->socketCount() > 0; ++i) {
            clock.advance(1s);
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(push.bridge()->socketCount(), 0u);
    }
}

TEST_F(PushChannelTest, ManyClientsEachGetTheirTurnAndEveryMessageArrivesOnce) {
    constexpr int clients = 20;
    constexpr int messages = 1000;
    NodeClient fleet("eventbus_fleet.js", {url(), std::to_string(clients), "/topic/progressOfPreSupplyVins",
                                           std::to_string(messages)});
    ASSERT_EQ(fleet.next(60s).value_or("nothing"), "ready");
    for (int i = 1; i <= messages; ++i) push.progressOfPreSupplyVins(i, messages);
    // received, duplicates, fewest and most per client: the sockets take turns.
    EXPECT_EQ(fleet.next(60s).value_or("nothing"), "done 1000 0 50 50");
}

// ---- clients that vanish ------------------------------------------------------------------

// An HTTP transport as its client drives it: the request that holds the receiver (the long poll
// or the stream) and how a frame arrives on it.
struct HttpTransport {
    const char* name;
    const char* method;
    const char* transport;
    bool polling;  // the receiver is a second request after the one that opened the session
    std::string framed(const std::string& frame) const {
        return std::string(transport) == "eventsource" ? "data: " + frame + "\r\n\r\n" : frame + "\n";
    }
};

const HttpTransport kHttpTransports[] = {
    {"xhr-polling", "POST", "xhr", true},
    {"xhr-streaming", "POST", "xhr_streaming", false},
    {"eventsource", "GET", "eventsource", false},
};

class AbandonedSession : public PushChannelTest {
protected:
    // A request on a connection of its own, which stays open for the answer.
    std::unique_ptr<testing::TlsConnection> sent(const std::string& method, const std::string& path,
                                                 const std::string& body = {}) {
        auto connection = std::make_unique<testing::TlsConnection>(port());
        connection->send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
        return connection;
    }

    // Opens the session and returns the connection of its receiver once the server holds it
    // (its head has come, and with a stream the open frame).
    std::unique_ptr<testing::TlsConnection> heldReceiver(const HttpTransport& transport,
                                                         const std::string& id) {
        const std::string path = "/ws/1/" + id + "/" + transport.transport;
        if (transport.polling) {
            auto opened = sent(transport.method, path);
            EXPECT_EQ(opened->readResponse(10s).value_or(testing::RawResponse{}).body, "o\n");
        }
        auto receiver = sent(transport.method, path);
        EXPECT_EQ(receiver->readHead(10s).value_or(testing::RawResponse{}).status, 200);
        if (!transport.polling) {
            EXPECT_THAT(receiver->readChunk(10s).value_or("nothing"),
                        ::testing::EndsWith(transport.framed("o")));
        }
        return receiver;
    }

    // The bridge's timer looks once a second: the clock moves on a second at a time until no
    // socket is left (the server learns of a closed connection only after a moment).
    bool everySocketEnds() {
        for (int i = 0; i < 60 && push.bridge()->socketCount() > 0; ++i) {
            clock.advance(1s);
            for (int j = 0; j < 20 && push.bridge()->socketCount() > 0; ++j)
                std::this_thread::sleep_for(10ms);
        }
        return push.bridge()->socketCount() == 0;
    }

    void pastThePingTimeOut() {
        for (int i = 0; i < 11; ++i) clock.advance(1s);
    }
};

TEST_F(AbandonedSession, EveryHttpTransportOutlivesAClientThatVanishesOrFallsSilent) {
    struct Case {
        const char* why;
        // Given the held receiver; what the receiver still gets, when anything.
        std::function<std::optional<std::string>(std::unique_ptr<testing::TlsConnection>& receiver,
                                                 const std::string& id)>
            act;
        std::string closeFrame;  // the last frame on the receiver; empty: it is gone first
    };
    const std::string register_ = R"(["{\"type\":\"register\",\"address\":\"/topic/login\"}"])";
    const std::vector<Case> cases{
        {"the client goes away while its receiver is held",
         [](auto& receiver, const std::string&) {
             receiver.reset();
             return std::optional<std::string>();
         },
         ""},
        // The bridge closes the socket with the receiver still attached: the close frame is
        // written to it and the receiver ends, once.
        {"the client stays connected but says nothing past the ping time-out",
         [this](auto&, const std::string&) {
             pastThePingTimeOut();
             return std::optional<std::string>();
         },
         R"(c[3000,"Go away!"])"},
        {"a send too large for the session while the receiver is held",
         [this](auto&, const std::string& id) {
             auto send =
                 sent("POST", "/ws/1/" + id + "/xhr_send", "[\"" + std::string(70 * 1024, 'x') + "\"]");
             EXPECT_EQ(send->readResponse(10s).value_or(testing::RawResponse{}).status, 413);
             return std::optional<std::string>();
         },
         R"(c[1009,"Message too big"])"},
        {"the client goes away in the middle of a send, then from its receiver",
         [this, &register_](auto& receiver, const std::string& id) {
             auto send = std::make_unique<testing::TlsConnection>(port());
             send->send("POST /ws/1/" + id + "/xhr_send HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                        std::to_string(register_.size()) + "\r\n\r\n" + register_.substr(0, 10));
             send.reset();
             receiver.reset();
             return std::optional<std::string>();
         },
         ""},
        {"a message is delivered, then the client goes away",
         [this, &register_](auto& receiver, const std::string& id) {
             EXPECT_EQ(sent("POST", "/ws/1/" + id + "/xhr_send", register_)
                           ->readResponse(10s)
                           .value_or(testing::RawResponse{})
                           .status,
                       204);
             push.login({{"userName", "alice"}});
             auto frame = receiver->readChunk(10s);
             receiver.reset();
             return frame;
         },
         ""},
    };
    int session = 0;
    for (const auto& transport : kHttpTransports) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(transport.name) + ": " + c.why);
            const std::string id = "gone" + std::to_string(++session);
            auto receiver = heldReceiver(transport, id);
            ASSERT_EQ(push.bridge()->socketCount(), 1u);
            if (auto frame = c.act(receiver, id)) {
                EXPECT_THAT(*frame, HasSubstr("/topic/login"));
            }
            if (!c.closeFrame.empty()) {
                EXPECT_EQ(receiver->readChunk(10s).value_or("nothing"), transport.framed(c.closeFrame));
                EXPECT_EQ(receiver->readChunk(10s).value_or("nothing"), "") << "the receiver ends with it";
            }
            EXPECT_TRUE(everySocketEnds());
            // The server goes on serving, the same session id included.
            const auto info = request("GET", "/ws/info");
            ASSERT_TRUE(info);
            EXPECT_EQ(info->status, 200);
        }
    }
}

// Before any receiver is held: a polling client that took its open frame and never polls again.
// The session ends on its own timer with nothing attached and leaves the registry, so that a
// poll that comes late opens a new session under the same id.
TEST_F(AbandonedSession, APollingClientThatNeverComesBackIsLetGo) {
    for (const char* when : {"the first time", "under the id of a session that ended"}) {
        SCOPED_TRACE(when);
        EXPECT_EQ(sent("POST", "/ws/1/quiet/xhr")->readResponse(10s).value_or(testing::RawResponse{}).body,
                  "o\n");
        ASSERT_EQ(push.bridge()->socketCount(), 1u);
        EXPECT_TRUE(everySocketEnds());
    }
    const auto info = request("GET", "/ws/info");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
}

TEST_F(AbandonedSession, AWebSocketClientThatGoesAwayWithoutACloseFrameLeavesNothingBehind) {
    for (const bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "after a register" : "right after the upgrade");
        {
            testing::TlsConnection socket(port());
            socket.send(
                "GET /ws/000/dropped/websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n");
            ASSERT_THAT(socket.readUntil("\r\n\r\n", 10s).value_or("nothing"), StartsWith("HTTP/1.1 101"));
            if (registered) {
                // The register, then a publish whose refusal tells that the register was handled.
                const std::string message = R"(["{\"type\":\"register\",\"address\":\"/topic/login\"}",)"
                                            R"("{\"type\":\"publish\",\"address\":\"/x\"}"])";
                ASSERT_LT(message.size(), 126u);
                std::string frame{static_cast<char>(0x81), static_cast<char>(0x80 | message.size())};
                const char mask[4] = {5, 6, 7, 8};
                frame.append(mask, 4);
                for (std::size_t i = 0; i < message.size(); ++i)
                    frame += static_cast<char>(message[i] ^ mask[i % 4]);
                socket.send(frame);
                ASSERT_TRUE(socket.readUntil("access_denied", 10s));
            } else {
                for (int i = 0; i < 200 && push.bridge()->socketCount() == 0; ++i)
                    std::this_thread::sleep_for(10ms);
            }
            ASSERT_EQ(push.bridge()->socketCount(), 1u);
        }
        push.login({{"userName", "nobody listens"}});
        EXPECT_TRUE(everySocketEnds());
    }
}

// ---- the bridge's refusals ----------------------------------------------------------------

TEST_F(PushChannelTest, EveryClientMessageButRegistrationsAndPingsIsRefused) {
    auto client = registered("/topic/login");
    struct Case {
        const char* why;
        std::string command;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"a send to a permitted address", "send /topic/login hello", "err access_denied"},
        {"a publish", "publish /topic/triggerUpdate hello", "err access_denied"},
        {"a register for an address outside the list", "register /topic/other", "err access_denied"},
        {"an address longer than 200 characters", "register /topic/" + std::string(194, 'x'),
         "err max_address_length_reached"},
        {"a message that is not JSON", "raw not json", "err invalid_json"},
        {"JSON that is not an object", "raw [1,2]", "err invalid_json"},
        {"no type", R"(raw {"address":"/topic/login"})", "err missing_type"},
        {"no address", R"(raw {"type":"register"})", "err missing_address"},
        {"an unknown type", R"(raw {"type":"subscribe","address":"/topic/login"})", "err invalid_type"},
        {"a message nested deeper than any the bridge reads",
         R"(raw {"type":"register","address":"/topic/login","headers":)" + std::string(8, '[') +
             std::string(8, ']') + "}",
         "err invalid_json"},
    };
    for (const auto& c : cases) {
        client->command(c.command);
        EXPECT_EQ(client->next(20s).value_or("nothing"), c.answer) << c.why;
    }
    // Nothing reaches the in-process bus, an unlisted address delivers nothing, and the socket
    // still serves its registration.
    bus.send<std::string>("/topic/other", "secret");
    push.login({{"userName", "alice"}});
    EXPECT_EQ(client->next(20s).value_or("nothing"), R"(rec /topic/login {"userName":"alice"})");
}

TEST_F(PushChannelTest, AnUnregisteredSocketGetsNothingMore) {
    auto first = registered("/topic/logout");
    auto second = registered("/topic/logout");
    first->command("unregister /topic/logout");
    first->command("sync");
    ASSERT_EQ(first->next(20s).value_or("nothing"), "synced");
    for (int i = 0; i < 3; ++i)
        push.logout(UserDetailsWithSession{.userName = "u" + std::to_string(i)}, false);
    for (int i = 0; i < 3; ++i) {
        EXPECT_THAT(second->nextStartingWith("rec ", 20s).value_or("nothing"),
                    HasSubstr(R"("userName":"u)" + std::to_string(i) + "\""));
    }
    first->command("sync");
    EXPECT_EQ(first->next(20s).value_or("nothing"), "synced");
}

TEST_F(PushChannelTest, ASocketThatStopsPingingIsClosedAfterTheTimeOut) {
    // Both ping once at the start; only one keeps pinging.
    auto silent = registered("/topic/login", {"--ping=2000000000"});
    auto alive = registered("/topic/logout", {"--ping=2000000000"});
    clock.advance(9999ms);
    alive->command(R"(raw {"type":"ping"})");
    alive->command("sync");
    ASSERT_EQ(alive->next(20s).value_or("nothing"), "synced");
    silent->command("sync");
    ASSERT_EQ(silent->next(20s).value_or("nothing"), "synced");  // not yet
    // The bridge looks once a second: by then the silent socket's last ping is more than the
    // time-out ago, the other's is not.
    clock.advance(1001ms);
    EXPECT_THAT(silent->nextStartingWith("close", 20s).value_or("nothing"), StartsWith("close 3000"));
    alive->command("sync");
    EXPECT_EQ(alive->next(20s).value_or("nothing"), "synced");
}

// ---- what stock clients never send ----------------------------------------------------------

TEST_F(PushChannelTest, BrokenFramesAndOversizedMessagesCloseTheSocket) {
    struct Case {
        const char* why;
        std::string text;
        std::string close;
    };
    const std::vector<Case> cases{
        {"a frame that is not JSON", "not json", "close 1002"},
        {"an array with a number", "[1]", "close 1002"},
        {"an array inside the array", R"([["x"]])", "close 1002"},
        {"a message above 64 KiB", "[\"" + std::string(70 * 1024, 'x') + "\"]", "close 1009"},
    };
    for (const auto& c : cases) {
        testing::NodeWebSocketClient client(port(), "/ws/000/session/websocket");
        ASSERT_EQ(client.nextEvent().value_or("nothing"), "open") << c.why;
        ASSERT_EQ(client.nextEvent().value_or("nothing"), "message o") << c.why;
        client.send(c.text);
        EXPECT_THAT(client.nextEvent().value_or("nothing"), StartsWith(c.close)) << c.why;
    }
    // A client that just goes away leaves nothing behind.
    {
        testing::NodeWebSocketClient client(port(), "/ws/000/gone/websocket");
        ASSERT_EQ(client.nextEvent().value_or("nothing"), "open");
        client.send(R"(["{\"type\":\"register\",\"address\":\"/topic/login\"}"])");
    }
    for (int i = 0; i < 200 && push.bridge()->socketCount() > 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(push.bridge()->socketCount(), 0u);
}

TEST_F(PushChannelTest, HttpEndpointsAnswerAsSockJsClientsExpect) {
    auto info = request("GET", "/ws/info");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
    const auto document = nlohmann::json::parse(info->body);
    EXPECT_EQ(document["websocket"], true);
    EXPECT_EQ(document["cookie_needed"], false);
    EXPECT_EQ(document["origins"], nlohmann::json::array({"*:*"}));
    EXPECT_TRUE(document["entropy"].is_number_unsigned());

    struct Case {
        const char* why;
        std::string method;
        std::string path;
        std::string body;
        int status;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"greeting", "GET", "/ws", "", 200, "Welcome to SockJS!\n"},
        {"a new session opens", "POST", "/ws/1/s1/xhr", "", 200, "o\n"},
        {"messages of an open session", "POST", "/ws/1/s1/xhr_send", R"(["{\"type\":\"ping\"}"])", 204, ""},
        {"an empty send", "POST", "/ws/1/s1/xhr_send", "", 500, "Payload expected."},
        {"a send that is not JSON", "POST", "/ws/1/s1/xhr_send", "[\"x", 500, "Broken JSON encoding."},
        {"a send that refuses to be read as texts", "POST", "/ws/1/s1/xhr_send", "{}", 500,
         "Broken JSON encoding."},
        {"a send to no session", "POST", "/ws/1/nobody/xhr_send", "[\"x\"]", 404, "Not Found"},
        {"a send nested as deep as its size allows", "POST", "/ws/1/s1/xhr_send", std::string(60 * 1024, '['),
         500, "Broken JSON encoding."},
        {"the bridge answers a refused send on the next poll", "POST", "/ws/1/s1/xhr_send",
         R"(["{\"type\":\"send\",\"address\":\"/topic/login\"}"])", 204, ""},
        {"the poll", "POST", "/ws/1/s1/xhr", "", 200,
         R"(a["{\"type\":\"err\",\"body\":\"access_denied\"}"])"
         "\n"},
        {"an id with a dot", "POST", "/ws/1/s.1/xhr", "", 404, "Not Found"},
        {"a transport not served", "GET", "/ws/1/s2/htmlfile", "", 404, "Not Found"},
        {"a WebSocket path without an upgrade", "GET", "/ws/1/s2/websocket", "", 400,
         "Can \"Upgrade\" only to \"WebSocket\"."},
        {"an oversized send closes the session", "POST", "/ws/1/s1/xhr_send",
         "[\"" + std::string(70 * 1024, 'x') + "\"]", 413, "Payload too large."},
        {"the closed session's next poll", "POST", "/ws/1/s1/xhr", "", 200, "c[1009,\"Message too big\"]\n"},
    };
    for (const auto& c : cases) {
        auto answer = request(c.method, c.path, c.body);
        ASSERT_TRUE(answer) << c.why;
        EXPECT_EQ(answer->status, c.status) << c.why;
        EXPECT_EQ(answer->body, c.answer) << c.why;
    }
}

TEST_F(PushChannelTest, LongPollsFollowEachOtherOnAKeptAliveConnection) {
    testing::TlsConnection connection(port());
    auto post = [&](const std::string& path, const std::string& body = {}) {
        connection.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    post("/ws/1/kept/xhr");
    ASSERT_EQ(connection.readResponse(10s).value_or(testing::RawResponse{}).body, "o\n");
    post("/ws/1/kept/xhr_send", R"(["{\"type\":\"register\",\"address\":\"/topic/login\"}"])");
    ASSERT_EQ(connection.readResponse(10s).value_or(testing::RawResponse{}).status, 204);
    for (int i = 0; i < 3; ++i) {
        post("/ws/1/kept/xhr");
        ASSERT_TRUE(connection.readHead(10s)) << i;
        push.login({{"n", std::to_string(i)}});
        EXPECT_EQ(connection.readChunk(10s).value_or("nothing"),
                  R"(a["{\"type\":\"rec\",\"address\":\"/topic/login\",\"body\":\"{\\\"n\\\":\\\")" +
                      std::to_string(i) +
                      R"(\\\"}\"}"])"
                      "\n")
            << i;
        EXPECT_EQ(connection.readChunk(10s).value_or("nothing"), "") << i;  // the last chunk
    }
}

TEST_F(PushChannelTest, RequestsFromAnotherOriginAreRefused) {
    const std::string foreign = "Origin: https://evil.example\r\n";
    const std::string own = "Origin: https://127.0.0.1:" + std::to_string(port()) + "\r\n";
    EXPECT_EQ(request("GET", "/ws/info", "", foreign)->status, 403);
    EXPECT_EQ(request("POST", "/ws/1/s3/xhr", "", foreign)->status, 403);
    EXPECT_EQ(request("GET", "/ws/1/s3/eventsource", "", foreign)->status, 403);
    auto mine = request("GET", "/ws/info", "", own);
    EXPECT_EQ(mine->status, 200);
    EXPECT_EQ(mine->header("Access-Control-Allow-Origin").value_or(""),
              "https://127.0.0.1:" + std::to_string(port()));

    testing::NodeWebSocketClient upgrade(port(), "/ws/000/s4/websocket", {.origin = "https://evil.example"});
    EXPECT_EQ(upgrade.nextEvent().value_or("nothing"), "refused 403");
    testing::NodeWebSocketClient allowed(port(), "/ws/000/s5/websocket",
                                         {.origin = "https://localhost:" + std::to_string(port())});
    EXPECT_EQ(allowed.nextEvent().value_or("nothing"), "open");
}

TEST_F(PushChannelTest, AClientThatStopsReadingNeverBlocksTheSender) {
    // A WebSocket whose client reads nothing: its frames pile up until the queue is full.
    testing::TlsConnection stalled(port());
    stalled.send(
        "GET /ws/000/stalled/websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n");
    const auto handshake = stalled.readUntil("\r\n\r\n", 10s);
    ASSERT_THAT(handshake.value_or("nothing"), StartsWith("HTTP/1.1 101"));
    // One masked client frame: the register, then a publish whose refusal tells that the
    // register has been handled.
    const std::string message = R"(["{\"type\":\"register\",\"address\":\"/topic/newCertsUpdateStep\"}",)"
                                R"("{\"type\":\"publish\",\"address\":\"/x\"}"])";
    ASSERT_LT(message.size(), 65536u);
    // The length in its shortest form, as the protocol demands.
    std::string frame{static_cast<char>(0x81)};
    if (message.size() < 126) {
        frame += static_cast<char>(0x80 | message.size());
    } else {
        frame += {static_cast<char>(0x80 | 126), static_cast<char>(message.size() >> 8),
                  static_cast<char>(message.size() & 0xff)};
    }
    const char mask[4] = {1, 2, 3, 4};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < message.size(); ++i) frame += static_cast<char>(message[i] ^ mask[i % 4]);
    stalled.send(frame);
    ASSERT_TRUE(stalled.readUntil("access_denied", 10s));

    // From here on the client reads nothing.
    const std::string big(16 * 1024, 'x');
    for (int i = 0; i < 2000; ++i) bus.send<std::string>("/topic/newCertsUpdateStep", big);
    bus.drain();
    const auto records = logger.fileOnly();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& record) {
        return record.message.find("dropped: the queue of client socket") != std::string::npos;
    }));
}

}  // namespace
}  // namespace mervane::common::boundary
