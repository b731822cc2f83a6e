// The push channel under a burst: 200 browser clients (the npm sockjs-client with the event-bus
// bridge client, one node process holding them all) registered for one address, and 10,000
// messages sent point to point as fast as the senders can. Reports messages per second from the
// first send to the last message received, and the server process's peak resident memory.
// A run whose clients did not receive every message exactly once fails.
//
//   ./scripts/bench --benchmark_filter=PushChannel

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../tests/testing/logs_fixtures.hpp"
#include "common/boundary/https_server.hpp"
#include "common/boundary/origin_check_filter.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "common/boundary/websocket_controller.hpp"
#include "common/control/event_bus.hpp"
#include "common/control/logger.hpp"
#include "system/tls_key_store.hpp"

#ifndef MERVANE_TEST_CLIENTS
#error "MERVANE_TEST_CLIENTS names the folder of the npm clients"
#endif

namespace {

using namespace mervane;

// A line of /proc/self/status in kB ("VmHWM", "VmRSS").
long statusKb(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    }
    return 0;
}

// The node process of the clients; its output read line by line.
class Fleet {
public:
    Fleet(std::uint16_t port, int clients, const std::string& address, int expected) {
        const std::string command = "node " + std::string(MERVANE_TEST_CLIENTS) +
                                    "/eventbus_fleet.js https://127.0.0.1:" + std::to_string(port) + "/ws " +
                                    std::to_string(clients) + " " + address + " " + std::to_string(expected) +
                                    " </dev/null";
        pipe_ = ::popen(command.c_str(), "r");
    }
    ~Fleet() {
        if (pipe_) ::pclose(pipe_);
    }
    std::string line() {
        if (!pipe_) return {};
        char buffer[512];
        if (!std::fgets(buffer, sizeof(buffer), pipe_)) return {};
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

private:
    FILE* pipe_ = nullptr;
};

void PushChannelBurst(benchmark::State& state) {
    constexpr int clients = 200;
    constexpr int messages = 10000;
    const auto folder =
        std::filesystem::temp_directory_path() / ("mervane-push-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    testing::SilentLogger logger;
    common::control::EventBus bus;
    common::boundary::WebsocketController push(bus, logger, [] {
        return common::boundary::UserDetailsWithSession{.userName = "mervane", .defaultUser = true};
    });
    auto dispatcher = std::make_shared<common::boundary::RequestDispatcher>();
    std::unique_ptr<common::boundary::HttpsServer> server;
    common::control::SystemClock clock;
    push.init(dispatcher->router(), clock, {.ownOrigins = [&server] {
                  return common::boundary::OriginCheckFilter::loopbackOrigins(server ? server->port() : 0);
              }});
    common::boundary::HttpsServerOptions options;
    options.port = 0;
    server = std::make_unique<common::boundary::HttpsServer>(
        options,
        system::tls_key_store::loadOrCreate(folder / "server.p12", "bench-password", clock.wallNow()),
        dispatcher, clock);
    server->start();
    const long baseline = statusKb("VmRSS");

    for (auto _ : state) {
        Fleet fleet(server->port(), clients, "/topic/progressOfPreSupplyVins", messages);
        if (fleet.line() != "ready") {
            state.SkipWithError("the clients did not connect");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 1; i <= messages; ++i) push.progressOfPreSupplyVins(i, messages);
        const std::string done = fleet.line();
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        std::istringstream words(done);
        std::string word;
        long received = 0;
        long duplicates = -1;
        words >> word >> received >> duplicates;
        if (word != "done" || received != messages || duplicates != 0) {
            state.SkipWithError(("not every message arrived exactly once: " + done).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * messages);
    state.counters["messages_per_second"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_mb"] = static_cast<double>(statusKb("VmHWM")) / 1024.0;
    state.counters["rss_growth_mb"] = static_cast<double>(statusKb("VmHWM") - baseline) / 1024.0;
    server->stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(PushChannelBurst)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
