// The server frame under the load that froze a thread-per-connection server: hundreds of TCP
// connections that never begin TLS and dozens of TLS connections that trickle a request head.
// A new client is still answered at once, and each held connection is closed at its deadline,
// as set through the settings.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "configuration/system_properties.hpp"
#include "logs/log_backend.hpp"
#include "system/application.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/raw_clients.hpp"

namespace mervane::system {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using configuration::SystemProperties;
using mervane::testing::TcpConnection;
using mervane::testing::TlsConnection;

constexpr int IDLE_CONNECTIONS = 500;
constexpr int TRICKLING_CONNECTIONS = 50;
constexpr auto HANDSHAKE_DEADLINE = 3000ms;
constexpr auto HEAD_DEADLINE = 4000ms;

class ServerUnderHeldConnections : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::allowOpenFiles(4 * (IDLE_CONNECTIONS + TRICKLING_CONNECTIONS) + 256))
            << "the test needs more open files than the hard limit allows";
        SystemProperties::clear();
        SystemProperties::set("program.data.path", (directory.path() / "data").string() + "/");
        SystemProperties::set("log.path.prefix", (directory.path() / "logs").string());
        SystemProperties::set("server.https.port", "0");
        SystemProperties::set("server.ssl.key-store-password", "test-password");
        SystemProperties::set("server.tls.handshake-timeout", std::to_string(HANDSHAKE_DEADLINE.count()));
        SystemProperties::set("server.http.request-head-timeout", std::to_string(HEAD_DEADLINE.count()));
        application =
            std::make_unique<Application>(configuration::MervaneConfigurator::fromProcess(), backend, clock);
        application->start();
    }
    void TearDown() override {
        application.reset();
        SystemProperties::clear();
    }

    // A new client's GET /health on a fresh connection: its status and how long it took.
    std::pair<int, Clock::duration> freshHealth() {
        const auto begin = Clock::now();
        TlsConnection client(application->port(), 5s);
        client.send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
        const auto answer = client.readResponse(5s);
        return {answer ? answer->status : 0, Clock::now() - begin};
    }

    testing::TemporaryDirectory directory;
    common::control::SystemClock clock;
    logs::LogBackend backend{clock};
    std::unique_ptr<Application> application;
};

TEST_F(ServerUnderHeldConnections, NewClientIsAnsweredWithinASecondAndHeldOnesEndAtTheirDeadlines) {
    const auto port = application->port();
    const auto begin = Clock::now();
    std::vector<std::unique_ptr<TcpConnection>> idle;
    for (int i = 0; i < IDLE_CONNECTIONS; ++i) idle.push_back(std::make_unique<TcpConnection>(port));
    std::vector<std::unique_ptr<TlsConnection>> trickling;
    const auto firstFirstByte = Clock::now();
    for (int i = 0; i < TRICKLING_CONNECTIONS; ++i) {
        trickling.push_back(std::make_unique<TlsConnection>(port));
        ASSERT_TRUE(trickling.back()->send("GET /health HTTP/1.1\r\nHost: localhost\r\n"));
    }
    // Each head deadline runs from that connection's first byte.
    const auto lastFirstByte = Clock::now();

    // Until just before the head deadline: one more header line on every trickling connection
    // each 250 ms, and a new client now and then.
    int line = 0;
    while (Clock::now() < firstFirstByte + HEAD_DEADLINE - 500ms) {
        for (auto& connection : trickling) connection->send("X-Trickle-" + std::to_string(line) + ": 1\r\n");
        ++line;
        if (line % 4 == 1) {
            const auto [status, took] = freshHealth();
            EXPECT_EQ(status, 200);
            EXPECT_LT(took, 1s) << "a new client waited";
        }
        std::this_thread::sleep_for(250ms);
    }
    for (std::size_t i = 0; i < trickling.size(); ++i) {
        EXPECT_FALSE(trickling[i]->closedWithin(1ms)) << "trickling connection " << i << " closed early";
    }

    // The handshake deadline has passed for the idle ones, the head deadline comes for the others.
    const auto closeLimit = lastFirstByte + HEAD_DEADLINE + 2s;
    int idleOpen = 0;
    for (auto& connection : idle) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(closeLimit - Clock::now());
        if (!connection->closedWithin(std::max(left, 1ms))) ++idleOpen;
    }
    EXPECT_EQ(idleOpen, 0) << "idle TCP connections still open after the handshake deadline";
    int tricklingOpen = 0;
    for (auto& connection : trickling) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(closeLimit - Clock::now());
        if (!connection->closedWithin(std::max(left, 1ms))) ++tricklingOpen;
    }
    EXPECT_EQ(tricklingOpen, 0) << "trickling connections still open after the head deadline";
    EXPECT_GE(Clock::now() - begin, HEAD_DEADLINE - 500ms);

    const auto [status, took] = freshHealth();
    EXPECT_EQ(status, 200);
    EXPECT_LT(took, 1s);
}

}  // namespace
}  // namespace mervane::system
