/*
 * Runs the whole application inside the test process and checks from outside what its HTTPS port
 * accepts and refuses. The fixture sets the process-wide SystemProperties, builds the application
 * from them, adds two routes of its own, starts it and keeps the port it got. Ordinary requests go
 * through httpsCall. TLS versions, key-exchange groups and suites are probed with OpenSSL directly
 * or with its command-line client, where the offer can be fixed exactly. One added route holds its
 * request until the test releases it, which lets the shutdown test watch a request in flight.
 */
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "common/control/openssl_handles.hpp"
#include "configuration/system_properties.hpp"
#include "system/application.hpp"
#include "testing/https_client.hpp"
#include "testing/pkcs12_fixtures.hpp"

namespace mervane::system {
namespace {

using namespace std::chrono_literals;
using common::boundary::HttpRequest;
using common::boundary::HttpResponse;
using configuration::SystemProperties;

// Status 0, which no HTTP reply carries, stands for a call without an answer, so later comparisons
// with an expected status fail as well.
struct Answer {
    int status = 0;
    std::string body;
    std::string contentType;
};

// One HTTPS request on a fresh connection; the server's self-signed certificate is not checked.
// A POST carries an empty body.
std::optional<Answer> tryHttpsCall(std::uint16_t port, const std::string& method, const std::string& path,
                                   const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : headers) lines.push_back(name + ": " + value);
    const auto reply = testing::tryHttpsCall(
        port, method, path, lines, method == "POST" ? std::optional<std::string>("") : std::nullopt);
    if (!reply) return std::nullopt;
    return Answer{static_cast<int>(reply->status), reply->body, reply->header("Content-Type").value_or("")};
}

// For calls that have to be answered. A missing reply records a failure but does not end the test,
// and the caller gets a default Answer with status 0. Where silence is the expected result, as
// after the shutdown, call tryHttpsCall instead.
Answer httpsCall(std::uint16_t port, const std::string& method, const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto answer = tryHttpsCall(port, method, path, headers);
    EXPECT_TRUE(answer) << method << " " << path << " got no answer";
    return answer.value_or(Answer{});
}

// Whether a TLS handshake with the given highest protocol version succeeds.
bool handshakeWith(std::uint16_t port, int maxVersion) {
    const mervane::common::control::SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_security_level(context.get(), 0);  // let the client offer old versions
    // The client offers the whole range from TLS 1.0 up to maxVersion. With TLS1_1_VERSION, for
    // example, it offers 1.1 and 1.0, and success means that the server took one of them.
    SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(context.get(), maxVersion);
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
    const mervane::common::control::SslPtr ssl(SSL_new(context.get()));
    // SSL_set_fd does not hand over ownership: the socket still closes the descriptor. Since ssl
    // is declared after socket, it is freed first, while the descriptor is still open.
    SSL_set_fd(ssl.get(), socket.impl()->sockfd());
    const bool ok = SSL_connect(ssl.get()) == 1;
    // A refused handshake leaves entries in this thread's OpenSSL error queue, where a later
    // SSL_get_error on the same thread could take them for its own.
    ERR_clear_error();
    return ok;
}

// The local address the port listens on, from the kernel's socket table ("0100007F" is 127.0.0.1).
std::vector<std::string> listeningAddresses(std::uint16_t port) {
    std::vector<std::string> addresses;
    // Both tables are read so that an additional IPv6 listener on the port would show up too.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line holds the column headings.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            // A row begins like "0: 0100007F:1F90 00000000:0000 0A", and only these four fields
            // are needed.
            fields >> slot >> local >> remote >> state;
            const auto colon = local.find(':');
            if (state != "0A" || colon == std::string::npos) continue;  // LISTEN
            // The port is in hexadecimal: "1F90" is 8080. The address before the colon stays as
            // the kernel prints it, a 32-bit word whose bytes appear reversed on a little-endian
            // machine.
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port)
                addresses.push_back(local.substr(0, colon));
        }
    }
    return addresses;
}

// Each test gets its own application, folder and pair of promises. The members are declared in
// order of dependence: the backend is built on the clock, and the application receives both.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SystemProperties::clear();
        folder = std::filesystem::temp_directory_path() /
                 ("mervane-server-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Remains of a run that never reached TearDown would otherwise be reused, and the check
        // that the key store exists could pass on an old file.
        std::filesystem::remove_all(folder);
        SystemProperties::set("program.data.path", (folder / "data").string() + "/");
        SystemProperties::set("log.path.prefix", (folder / "logs").string());
        // Port 0 asks for any free port, so the number is known only after start() and is read
        // back below.
        SystemProperties::set("server.https.port", "0");
        SystemProperties::set("server.ssl.key-store-password", "test-password");
        SystemProperties::set("kavro.shutdown.timeout.http", "10000");

        application =
            std::make_unique<Application>(configuration::MervaneConfigurator::fromProcess(), backend, clock);
        // entered tells the test that the request is inside the handler, and release lets it go
        // on. Both promises work once, so a second request to this route in the same test would
        // throw.
        application->dispatcher().router().get("/test/slow", [this](const HttpRequest&) {
            entered.set_value();
            release.get_future().wait();
            return HttpResponse::text(200, "slow done");
        });
        // Answers instead of accepting, so that a client sees the route was reached.
        application->dispatcher().router().addWebSocket(
            "/ws/", [](const HttpRequest&) -> common::boundary::WebSocketDecision {
                return HttpResponse::text(200, "upgraded");
            });
        application->start();
        port = application->port();
        ASSERT_NE(port, 0);
    }

    void TearDown() override {
        // The application goes first: its data and logs lie under the folder, and it can still
        // consult the settings while it runs.
        application.reset();
        SystemProperties::clear();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
    common::control::SystemClock clock;
    logs::LogBackend backend{clock};
    std::unique_ptr<Application> application;
    std::uint16_t port = 0;
    std::promise<void> entered;
    std::promise<void> release;
};

TEST_F(ServerTest, HealthAnswersOverTlsOnLoopbackOnly) {
    const Answer health = httpsCall(port, "GET", "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, R"({"status":"UP"})");
    EXPECT_EQ(health.contentType, "application/json");

    // Comparing the whole list also rules out a second listener: a wildcard bind would show as
    // "00000000", an IPv6 one as a longer address.
    EXPECT_EQ(listeningAddresses(port), (std::vector<std::string>{"0100007F"}));
    EXPECT_TRUE(std::filesystem::exists(folder / "data" / "mervaneEServer.p12"));
}

TEST_F(ServerTest, OnlyTls12And13AreSpoken) {
    EXPECT_TRUE(handshakeWith(port, TLS1_3_VERSION));
    EXPECT_TRUE(handshakeWith(port, TLS1_2_VERSION));
    EXPECT_FALSE(handshakeWith(port, TLS1_1_VERSION));
    EXPECT_FALSE(handshakeWith(port, TLS1_VERSION));
}

// One handshake by the openssl command-line client, which offers exactly the given key-exchange
// groups (and, with TLS 1.2, the given suite), so what the server agrees to is what it offers. An
// empty configuration keeps the machine's own OpenSSL defaults out of the client.
struct Handshake {
    bool established = false;
    std::string output;
};

Handshake sClient(std::uint16_t port, const std::string& groups, const std::string& version,
                  const std::string& suite = "") {
    // The time limit ends a client that hangs, and the empty standard input makes s_client quit
    // after the handshake instead of waiting for data to send.
    std::string command = "OPENSSL_CONF=/dev/null timeout 60 openssl s_client -connect 127.0.0.1:" +
                          std::to_string(port) + " " + version + " -groups " + groups;
    // The -cipher option governs suites up to TLS 1.2 only, so the TLS 1.3 cases pass none.
    if (!suite.empty()) command += " -cipher " + suite;
    Handshake handshake;
    const int status = testing::pkcs12::run(command + " </dev/null", &handshake.output);
    // A failed handshake can still print "New, (NONE), Cipher is (NONE)", which contains the
    // wanted text, hence the explicit exclusion. The last condition catches output that ends
    // before any such summary.
    handshake.established =
        status == 0 && handshake.output.find(", Cipher is (NONE)") == std::string::npos &&
        handshake.output.find(", Cipher is ") != std::string::npos;
    return handshake;
}

struct GroupCase {
    const char* group;    // as the client names it
    const char* tempKey;  // the server's key share as the client reports it; null: refused
};

// Finite-field groups cost the server up to ~150 ms of CPU a handshake (ffdhe8192) at the choice of
// any local client; X25519 costs about 1 ms.
TEST_F(ServerTest, KeyExchangeIsX25519P256OrP384Only) {
    // Each client offers a single group, so the server cannot fall back to another one and hide
    // that it refuses this one.
    const GroupCase cases[] = {
        {"x25519", "Server Temp Key: X25519"},
        {"P-256", "Server Temp Key: ECDH, prime256v1"},
        {"P-384", "Server Temp Key: ECDH, secp384r1"},
        {"P-521", nullptr},
        {"x448", nullptr},
        {"ffdhe2048", nullptr},
        {"ffdhe3072", nullptr},
        {"ffdhe4096", nullptr},
        {"ffdhe6144", nullptr},
        {"ffdhe8192", nullptr},
    };
    for (const auto& c : cases) {
        const Handshake handshake = sClient(port, c.group, "-tls1_3");
        // The null key doubles as the expected outcome: a row either names the key share to find
        // or demands a failed handshake.
        EXPECT_EQ(handshake.established, c.tempKey != nullptr) << c.group << "\n" << handshake.output;
        if (c.tempKey != nullptr) {
            EXPECT_NE(handshake.output.find(c.tempKey), std::string::npos) << c.group << "\n" << handshake.output;
            EXPECT_NE(handshake.output.find("New, TLSv1.3, Cipher is "), std::string::npos) << handshake.output;
        }
    }
}

struct Tls12Case {
    const char* groups;
    const char* suite;
    const char* tempKey;  // null: refused
};

// In TLS 1.2 the client's groups also name the curves it takes server certificates on, so every
// client here offers P-256, the curve of the server's key; the server then picks its own
// preference among the groups it shares with the client.
TEST_F(ServerTest, Tls12IsEcdheEcdsaWithAesGcmOrChaCha20Only) {
    // In the rows with P-521 or x448 the client lists that group first, and P-256 in the report
    // shows that the server passed it over. The refused rows offer a usable group, so the suite is
    // what decides.
    const Tls12Case cases[] = {
        {"x25519:P-256", "ECDHE-ECDSA-AES128-GCM-SHA256", "Server Temp Key: X25519"},
        {"P-256", "ECDHE-ECDSA-AES256-GCM-SHA384", "Server Temp Key: ECDH, prime256v1"},
        {"P-256", "ECDHE-ECDSA-CHACHA20-POLY1305", "Server Temp Key: ECDH, prime256v1"},
        // Not the groups TLS 1.3 refuses either.
        {"P-521:P-256", "ECDHE-ECDSA-AES128-GCM-SHA256", "Server Temp Key: ECDH, prime256v1"},
        {"x448:P-256", "ECDHE-ECDSA-AES128-GCM-SHA256", "Server Temp Key: ECDH, prime256v1"},
        // No CBC, no CCM, no key transport.
        {"P-256", "ECDHE-ECDSA-AES128-SHA256", nullptr},
        {"P-256", "ECDHE-ECDSA-AES256-SHA", nullptr},
        {"P-256", "ECDHE-ECDSA-AES128-CCM", nullptr},
        {"P-256", "AES128-GCM-SHA256", nullptr},
    };
    for (const auto& c : cases) {
        const Handshake handshake = sClient(port, c.groups, "-tls1_2", c.suite);
        const std::string name = std::string(c.groups) + " " + c.suite + "\n";
        EXPECT_EQ(handshake.established, c.tempKey != nullptr) << name << handshake.output;
        if (c.tempKey != nullptr) {
            EXPECT_NE(handshake.output.find(c.tempKey), std::string::npos) << name << handshake.output;
            EXPECT_NE(handshake.output.find(std::string("New, TLSv1.2, Cipher is ") + c.suite), std::string::npos)
                << name << handshake.output;
        }
    }
}

TEST_F(ServerTest, PlainHttpGetsNoHttpAnswer) {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
    // Bounds the read below in case the server neither answers nor closes.
    socket.setReceiveTimeout(Poco::Timespan(5, 0));
    const std::string request = "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    std::string received;
    char buffer[1024];
    try {
        // An orderly close returns 0 and ends the loop; a reset or time-out throws. What arrived
        // before is kept in each case.
        for (int n; (n = socket.receiveBytes(buffer, sizeof(buffer))) > 0;) received.append(buffer, n);
    } catch (const Poco::Exception&) {
        // reset or time-out: nothing more arrives
    }
    // The server may send a TLS alert before it closes, so the test looks for an HTTP status line
    // rather than for silence.
    EXPECT_EQ(received.find("HTTP/"), std::string::npos) << received;
    EXPECT_EQ(httpsCall(port, "GET", "/health").status, 200) << "the server keeps serving";
}

TEST_F(ServerTest, UnknownPathAndWrongMethod) {
    EXPECT_EQ(httpsCall(port, "GET", "/no/such/resource").status, 404);
    // Both paths exist under the other method, which is what separates 405 from the 404 above.
    EXPECT_EQ(httpsCall(port, "POST", "/health").status, 405);
    EXPECT_EQ(httpsCall(port, "GET", "/shutdown").status, 405);
}

TEST_F(ServerTest, ForeignOriginCannotShutTheServerDown) {
    const Answer refused = httpsCall(port, "POST", "/shutdown", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(refused.status, 403);
    // A 200 here, not a 503, shows that the refused request did not begin a shutdown.
    EXPECT_EQ(httpsCall(port, "GET", "/health").status, 200);
    // Its own origin and no origin at all are accepted; the shutdown itself is tested below.
    EXPECT_EQ(httpsCall(port, "GET", "/health", {{"Origin", "https://evil.example"}}).status, 200);
}

TEST_F(ServerTest, UpgradesFromForeignOriginsAreRefused) {
    const std::string own = "https://localhost:" + std::to_string(port);
    const Answer foreign =
        httpsCall(port, "GET", "/ws/info", {{"Upgrade", "websocket"}, {"Origin", "https://evil.example"}});
    EXPECT_EQ(foreign.status, 403);
    const Answer mine = httpsCall(port, "GET", "/ws/info", {{"Upgrade", "websocket"}, {"Origin", own}});
    // The 200 comes from the fixture's own "/ws/" route, so the request passed the origin check
    // and reached routing.
    EXPECT_EQ(mine.status, 200);
    EXPECT_EQ(mine.body, "upgraded");
    // Without an Origin header the upgrade is not refused with 403; it fails only because no route
    // matches.
    EXPECT_EQ(httpsCall(port, "GET", "/elsewhere", {{"Upgrade", "websocket"}}).status, 404);
}

TEST_F(ServerTest, ShutdownLetsRequestsInFlightFinishAndRefusesNewOnes) {
    auto slow = std::async(std::launch::async, [this] { return httpsCall(port, "GET", "/test/slow"); });
    // The shutdown may begin only once the slow request is inside its handler, or that request
    // could itself be turned away.
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

    auto stopped = std::async(std::launch::async, [this] { return application->waitForShutdown(); });
    const Answer initiated =
        httpsCall(port, "POST", "/shutdown", {{"Origin", "https://localhost:" + std::to_string(port)}});
    EXPECT_EQ(initiated.status, 200);
    EXPECT_EQ(initiated.body, "Shutdown initiated.");

    Answer during;
    // The refusals may start a little after the shutdown's answer, so this polls up to 200 times
    // with 10 ms pauses, about 2 s plus the calls themselves.
    for (int i = 0; i < 200; ++i) {
        during = httpsCall(port, "GET", "/health");
        if (during.status == 503) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(during.status, 503);
    EXPECT_EQ(during.body, "Mervane shutting down");
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout) << "waits for the slow request";

    // Released only after the check above, since otherwise nothing would show that waitForShutdown
    // was held up by this request.
    release.set_value();
    const Answer finished = slow.get();
    EXPECT_EQ(finished.status, 200);
    EXPECT_EQ(finished.body, "slow done");
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(stopped.get(), 0);
    EXPECT_FALSE(tryHttpsCall(port, "GET", "/health")) << "nothing listens any more";
}

TEST_F(ServerTest, ShutdownEndpointCanBeSwitchedOff) {
    // Set after the start, so this also shows that the running server picks up the setting.
    SystemProperties::set("shutdown.endpoint.enabled", "false");
    const Answer answer = httpsCall(port, "POST", "/shutdown");
    EXPECT_EQ(answer.status, 405);
    EXPECT_EQ(answer.body, "Method Not Allowed");
    EXPECT_EQ(httpsCall(port, "GET", "/health").status, 200);
}

}  // namespace
}  // namespace mervane::system
