// A browser tab's push channel held for a minute while the worker pool is kept saturated by
// other clients: the session outlives many ping time-outs, each message comes back, and no
// other request fails. The handlers of the load block briefly, as a database wait would, so the
// pool is full while the machine stays quiet.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "configuration/system_properties.hpp"
#include "logs/log_backend.hpp"
#include "system/application.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/raw_clients.hpp"
#include "testing/websocket_client.hpp"

namespace mervane::system {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using common::boundary::HttpRequest;
using common::boundary::HttpResponse;
using common::boundary::WebSocketCallbacks;
using common::boundary::WebSocketClose;
using common::boundary::WebSocketDecision;
using common::boundary::WebSocketSession;
using configuration::SystemProperties;
using mervane::testing::NodeWebSocketClient;
using mervane::testing::TlsConnection;

constexpr auto HELD_FOR = 60s;
constexpr int WORKERS = 2;
constexpr int LOAD_CLIENTS = 6;  // more than the workers: the queue is never empty

// Runs a complete application with two test routes added: a request that blocks its worker
// briefly, and a web socket that echoes text and records how it was closed. The closes are shared
// between the server's callbacks and the test and are guarded by the mutex.
class WebSocketUnderLoad : public ::testing::Test {
protected:
    void SetUp() override {
        SystemProperties::clear();
        SystemProperties::set("program.data.path", (directory.path() / "data").string() + "/");
        SystemProperties::set("log.path.prefix", (directory.path() / "logs").string());
        // Port 0 lets the system pick a free one; the test asks the application for it after the
        // start.
        SystemProperties::set("server.https.port", "0");
        SystemProperties::set("server.ssl.key-store-password", "test-password");
        SystemProperties::set("server.worker-threads", std::to_string(WORKERS));
        // Twenty ping time-outs within the minute.
        SystemProperties::set("server.websocket.ping-timeout", "3000");
        // The properties have to be set before this line, because the configuration is read from
        // the process here.
        application =
            std::make_unique<Application>(configuration::MervaneConfigurator::fromProcess(), backend, clock);
        auto& router = application->dispatcher().router();
        // Both routes are registered before start(), so they exist when the first client connects.
        router.get("/test/work", [](const HttpRequest&) {
            std::this_thread::sleep_for(5ms);
            return HttpResponse::json(200, R"({"done":true})");
        });
        router.addWebSocket("/ws/", [this](const HttpRequest&) -> WebSocketDecision {
            return WebSocketCallbacks{
                .onOpen = {},
                .onMessage = [](WebSocketSession& session,
                                std::string text) { session.sendText("echo:" + text); },
                .onClose =
                    [this](WebSocketSession&, const WebSocketClose& close) {
                        // Stored under the lock and then announced, which wakes a test waiting in
                        // awaitClose().
                        std::lock_guard guard(mutex);
                        closes.push_back(close);
                        closed.notify_all();
                    },
            };
        });
        application->start();
    }
    void TearDown() override {
        // The application goes first: its web socket callbacks use the fixture's mutex and list,
        // which must still exist while it shuts down.
        application.reset();
        SystemProperties::clear();
    }

    std::optional<WebSocketClose> awaitClose(std::chrono::milliseconds limit) {
        std::unique_lock guard(mutex);
        // The predicate also covers a close that arrived before the call, which then returns at
        // once. On a time-out the result is empty, and a recorded close stays in the list.
        if (!closed.wait_for(guard, limit, [this] { return !closes.empty(); })) return std::nullopt;
        return closes.front();
    }

    testing::TemporaryDirectory directory;
    common::control::SystemClock clock;
    logs::LogBackend backend{clock};
    std::unique_ptr<Application> application;
    std::mutex mutex;
    std::condition_variable closed;
    std::vector<WebSocketClose> closes;
};

TEST_F(WebSocketUnderLoad, SessionStaysForAMinuteWhileTheWorkersServeOtherClientsAtFullRate) {
    const auto port = application->port();
    NodeWebSocketClient client(port, "/ws/push");
    ASSERT_EQ(client.nextEvent(), "open");

    std::atomic<bool> stop{false};
    std::atomic<long> served{0};
    std::atomic<long> failed{0};
    std::vector<std::thread> load;
    for (int i = 0; i < LOAD_CLIENTS; ++i) {
        // The index is copied because the loop goes on changing it while the thread starts; the
        // counters and the flag are shared by reference.
        load.emplace_back([&, i] {
            // Clients 0 and 3 ask for /health, the other four for the blocking route.
            const std::string request = std::string("GET ") + (i % 3 == 0 ? "/health" : "/test/work") +
                                        " HTTP/1.1\r\nHost: localhost\r\n\r\n";
            auto connection = std::make_unique<TlsConnection>(port);
            while (!stop) {
                const auto answer = connection->send(request) ? connection->readResponse(10s) : std::nullopt;
                if (answer && answer->status == 200) {
                    ++served;
                } else {
                    ++failed;
                    // After a failed or missing answer the connection may be unusable, so a new
                    // one is opened and the failure stays counted.
                    connection = std::make_unique<TlsConnection>(port);
                }
            }
        });
    }

    const auto begin = Clock::now();
    Clock::duration slowest{};
    int sent = 0;
    while (Clock::now() - begin < HELD_FOR) {
        // The running number makes each text unique, so a late echo of an earlier message cannot
        // pass for the current one: "tick 0" must return as "message echo:tick 0".
        const std::string text = "tick " + std::to_string(sent++);
        const auto at = Clock::now();
        client.send(text);
        const auto echo = client.nextEvent(10s);
        ASSERT_EQ(echo, "message echo:" + text)
            << "after " << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin).count()
            << " s";
        // Measured before the pause, so the value covers sending and receiving without the 500 ms.
        slowest = std::max(slowest, Clock::now() - at);
        std::this_thread::sleep_for(500ms);
    }
    stop = true;
    // Each client finishes its current request before it sees the flag, so the counters are final
    // once the threads are joined.
    for (auto& thread : load) thread.join();

    // One millisecond is enough, since this asks whether a close has already been recorded rather
    // than waiting for one.
    EXPECT_FALSE(awaitClose(1ms).has_value()) << "the session ended during the minute";
    EXPECT_EQ(failed.load(), 0);
    // Saturated: two workers at 5 ms a request serve about 400 a second.
    EXPECT_GT(served.load(), 100 * std::chrono::duration_cast<std::chrono::seconds>(HELD_FOR).count());
    EXPECT_LT(slowest, 2s) << "a message waited behind the load";

    client.close(1000, "tab closed");
    // The server has to report the client's own close code, which also shows that the session
    // lasted until this point.
    const auto close = awaitClose(10s);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->code, 1000);
}

}  // namespace
}  // namespace mervane::system
