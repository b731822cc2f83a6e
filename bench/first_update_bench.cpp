// The first differential update as a workstation meets it: the whole server in this process (its
// composition over an encrypted database, the HTTPS listener) against the test doubles of the
// PKI backend and the identity provider, which issue real certificates. A local account is
// registered and logs in, the identity provider's code flow adds the backend login, and then
// POST /v3/certificates/update/differential runs the update on its request: N diagnostic
// permissions (each for another ECU) give N signing requests, N certificate downloads and N
// imports, then the enhanced-rights step over the N certificates.
//
// The doubles run in this process too, on threads of their own whose processor time is read
// before and after: what they spend issuing certificates and answering is the baseline that the
// server cannot shorten. The figures: the update's wall time, the doubles' and the server's
// processor time, the time per permission above the doubles ((wall - doubles) / N), and the
// requests, connections and TLS handshakes the backend saw. Targets: at 1,000 permissions at
// most 50 ms per permission above the doubles, and 1,000 in at most ten times the time of 100.
// That ratio is given by wall time (the target) and by the server's processor time (the
// process's minus the doubles'), which other work on a loaded machine sways much less, each over
// the median of kRuns runs. One pair alone: --benchmark_filter='/100/1/|/1000/1/'.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "bench_server.hpp"
#include "common/control/base64.hpp"
#include "testing/doubles/test_peers.hpp"

namespace {

using namespace mervane;
namespace doubles = mervane::testing::doubles;
using nlohmann::json;

constexpr const char* kUser = "bench";
constexpr const char* kBackendUser = "BENCH";

struct Reply {
    long status = 0;
    std::string body;
    std::string location;
};

// A browser's client: one libcurl handle with its cookie engine on (the sign-on keeps its
// session cookie); the certificates of the server and the doubles are made here and not checked.
class Browser {
public:
    Browser() : handle_(curl_easy_init()) {
        curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT, 3600L);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Browser::onBody);
    }
    ~Browser() { curl_easy_cleanup(handle_); }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    Reply send(const std::string& method, const std::string& url, const std::optional<std::string>& body = {},
               std::vector<std::string> headers = {}) {
        Reply reply;
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &reply.body);
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
        if (body) {
            curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body->c_str());
            curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
            headers.emplace_back("Content-Type: application/json");
        }
        curl_slist* list = nullptr;
        for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list);
        if (curl_easy_perform(handle_) == CURLE_OK)
            curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &reply.status);
        curl_slist_free_all(list);
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, nullptr);
        char* location = nullptr;
        curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &location);
        if (location) reply.location = location;
        return reply;
    }

private:
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }
    CURL* handle_;
};

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds(std::chrono::nanoseconds time) { return std::chrono::duration<double>(time).count(); }

struct UpdateFigures {
    double wall = 0;
    std::vector<std::pair<std::string, double>> steps;  // progress step, seconds until the next
    double doublesCpu = 0;
    double serverCpu = 0;
    std::size_t issued = 0;
    std::size_t requests = 0;
    std::size_t connections = 0;
    std::size_t handshakes = 0;
    bool ok = false;
    std::string failure;
};

// One fresh installation, peers seeded with `permissions` diagnostic permissions, and its first
// differential update.
UpdateFigures firstDifferentialUpdate(int permissions) {
    doubles::TestPeers peers;
    peers.identityProvider().setUser(kUser, {{"object_class", {"person"}}});
    const auto& backendCa = peers.pki().backend();
    for (int i = 0; i < permissions; ++i) {
        auto permission = doubles::seed::permission(doubles::role::DIAGNOSTIC, backendCa, "0x05");
        permission.targetECU = std::vector<std::string>{"ECU" + std::to_string(i)};
        peers.backend().addPermission(kBackendUser, std::move(permission));
    }
    std::vector<std::pair<std::string, std::string>> settings{{"mervane.profile", "local-test"}};
    for (const auto& setting : peers.serverSettings()) settings.push_back(setting);

    UpdateFigures figures;
    bench::BenchDirectory home("first-update");
    bench::BenchServer server(home.path(), settings);
    const std::string base = "https://localhost:" + std::to_string(server.port());
    Browser browser;
    const std::string password = common::control::base64::encode(std::string_view("Bench#Pass1"));
    const Reply registered = browser.send(
        "POST", base + "/users/register",
        json{{"userName", kUser}, {"organisation", "SUPPLIER"}, {"userPassword", password}}.dump());
    const Reply login = browser.send("POST", base + "/users/login",
                                     json{{"userName", kUser}, {"userPassword", password}}.dump());
    if (registered.status != 201 || login.status != 200) {
        figures.failure = "register " + std::to_string(registered.status) + ", login " +
                          std::to_string(login.status) + ": " + login.body;
        return figures;
    }
    // The identity provider's code flow adds the backend login (no update asked for on the way).
    std::string next = base + "/users/login/oauth";
    for (int hop = 0; hop < 8; ++hop) {
        const Reply reply = browser.send("GET", next);
        if (reply.status != 302) break;
        const bool inLogin = reply.location.find("/users/login/oauth") != std::string::npos ||
                             reply.location.find("/login/oauth2/code/") != std::string::npos ||
                             reply.location.rfind(peers.identityProvider().baseUrl(), 0) == 0;
        if (!inLogin) break;
        next = reply.location;
    }
    if (!peers.backend().http().requestsTo(doubles::paths::permissions).empty()) {
        figures.failure = "the sign-on ran an update already";
        return figures;
    }

    auto& pki = peers.backend().http();
    pki.clearRequests();
    const std::size_t connectionsBefore = pki.connectionsAccepted();
    const std::size_t handshakesBefore = pki.tlsHandshakes();
    const auto doublesBefore = pki.cpuTime() + peers.identityProvider().http().cpuTime();
    const double processBefore = processCpuSeconds();
    // When each progress step began, as the browser hears of it.
    std::mutex stepsMutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> stepStarts;
    auto stepSubscription = server.components().eventBus().consumer<std::string>(
        "/topic/newCertsUpdateStep", [&](const std::string& payload) {
            const auto step = json::parse(payload, nullptr, false);
            if (!step.is_object() || !step.contains("details")) return;
            const std::string name = step["details"].value("step", "");
            std::lock_guard lock(stepsMutex);
            if (stepStarts.empty() || stepStarts.back().second != name)
                stepStarts.emplace_back(std::chrono::steady_clock::now(), name);
        });
    const auto start = std::chrono::steady_clock::now();
    const Reply update = browser.send("POST", base + "/v3/certificates/update/differential", std::string(),
                                      {"X-Client-ID: MervaneClient"});
    const auto end = std::chrono::steady_clock::now();
    figures.wall = bench::secondsSince(start);
    server.components().eventBus().drain();
    {
        std::lock_guard lock(stepsMutex);
        for (std::size_t i = 0; i < stepStarts.size(); ++i) {
            const auto until = i + 1 < stepStarts.size() ? stepStarts[i + 1].first : end;
            figures.steps.emplace_back(stepStarts[i].second,
                                       std::chrono::duration<double>(until - stepStarts[i].first).count());
        }
    }
    const double process = processCpuSeconds() - processBefore;
    figures.doublesCpu = seconds(pki.cpuTime() + peers.identityProvider().http().cpuTime() - doublesBefore);
    figures.serverCpu = process - figures.doublesCpu;
    figures.requests = pki.requests().size();
    figures.connections = pki.connectionsAccepted() - connectionsBefore;
    figures.handshakes = pki.tlsHandshakes() - handshakesBefore;
    figures.issued = peers.backend().issued().size();
    if (update.status != 200) {
        figures.failure = "update answered " + std::to_string(update.status) + ": " + update.body;
    } else if (figures.issued != static_cast<std::size_t>(permissions)) {
        figures.failure = "the backend issued " + std::to_string(figures.issued) + " certificates for " +
                          std::to_string(permissions) + " permissions";
    } else {
        figures.ok = true;
    }
    return figures;
}

// Each count runs kRuns times, the counts taking turns (100, 1,000, 100, ...), so that a load that
// rises or falls during the runs weighs on both alike. A 100-permission update lasts under a
// second, and on a shared machine one pair's ratio spreads by a third (the doubles' own
// processor time, exactly ten times the work, spreads as much), far more than the margin; the
// ratio is therefore that of the median times, with each pair's own ratio beside it.
constexpr int kRuns = 9;

struct Run {
    UpdateFigures figures;
    std::string load;
};

// The runs so far of each count, in the order they ran.
std::map<int, std::vector<Run>>& runsByCount() {
    static std::map<int, std::vector<Run>> runs;
    return runs;
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double medianOf(const std::vector<Run>& runs, double UpdateFigures::*figure) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(run.figures.*figure);
    return median(std::move(values));
}

// The ratio of 1,000 to 100 by wall time (the target) and by the server's processor time, which
// a loaded machine sways far less: a wall ratio above the target with a processor-time ratio
// below it is the machine, not the server.
void reportRatios(const std::vector<Run>& hundreds, const std::vector<Run>& thousands) {
    std::printf("first differential update, 1,000 against 100, over %zu run(s) of each (load %s)\n",
                thousands.size(), loadAverage().c_str());
    for (std::size_t i = 0; i < thousands.size() && i < hundreds.size(); ++i) {
        const auto& hundred = hundreds[i].figures;
        const auto& thousand = thousands[i].figures;
        std::printf(
            "  run %zu: 100 in %.2f s (load %s), 1,000 in %.2f s (load %s): wall %.2fx, server processor "
            "time %.2fx\n",
            i + 1, hundred.wall, hundreds[i].load.c_str(), thousand.wall, thousands[i].load.c_str(),
            thousand.wall / hundred.wall,
            hundred.serverCpu > 0 ? thousand.serverCpu / hundred.serverCpu : 0.0);
    }
    const double wall = medianOf(thousands, &UpdateFigures::wall) / medianOf(hundreds, &UpdateFigures::wall);
    bench::report("  median time of 1,000 / median time of 100, wall", wall, "x", "<= 10", wall <= 10);
    const double hundredCpu = medianOf(hundreds, &UpdateFigures::serverCpu);
    if (hundredCpu > 0) {
        const double cpu = medianOf(thousands, &UpdateFigures::serverCpu) / hundredCpu;
        bench::report("  the same, server processor time", cpu, "x", "<= 10", cpu <= 10);
        bench::keep("first_update.server_cpu_1000_per_100", cpu, "x", bench::Better::Lower,
                    bench::Kind::Ratio);
    }
    // Milliseconds per permission above the doubles at 1,000 permissions, over the medians.
    const double aboveDoubles =
        medianOf(thousands, &UpdateFigures::wall) - medianOf(thousands, &UpdateFigures::doublesCpu);
    bench::keep("first_update.ms_per_permission_above_doubles_1000", aboveDoubles * 1000.0 / 1000.0, "ms",
                bench::Better::Lower, bench::Kind::Raw);
    const double hundredDoubles = medianOf(hundreds, &UpdateFigures::doublesCpu);
    if (hundredDoubles > 0)
        bench::note("  the doubles' processor time, 1,000 / 100",
                    medianOf(thousands, &UpdateFigures::doublesCpu) / hundredDoubles, "x");
}

void BM_FirstDifferentialUpdate(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    UpdateFigures figures;
    for (auto _ : state) {
        figures = firstDifferentialUpdate(count);
        if (!figures.ok) state.SkipWithError(figures.failure.c_str());
    }
    if (!figures.ok) return;
    const std::string load = loadAverage();
    auto& runs = runsByCount();
    runs[count].push_back({figures, load});
    const double above = (figures.wall - figures.doublesCpu) * 1000.0 / count;
    std::printf("first differential update, %d permissions, run %ld (load %s)\n", count,
                static_cast<long>(state.range(1)), load.c_str());
    bench::note("  update, wall time", figures.wall, "s");
    bench::note("  the doubles' processor time", figures.doublesCpu, "s");
    bench::note("  the server's processor time", figures.serverCpu, "s");
    bench::note("  the server's processor time per permission", figures.serverCpu * 1000.0 / count, "ms");
    bench::note("  backend requests", static_cast<double>(figures.requests), "requests");
    bench::note("  backend connections accepted", static_cast<double>(figures.connections), "connections");
    bench::note("  backend TLS handshakes", static_cast<double>(figures.handshakes), "handshakes");
    for (const auto& [step, time] : figures.steps) bench::note("  step " + step, time, "s");
    if (count >= 1000)
        bench::report("  ms per permission above the doubles", above, "ms", "<= 50", above <= 50);
    else
        bench::note("  ms per permission above the doubles", above, "ms");
    state.counters["wall_s"] = figures.wall;
    state.counters["server_cpu_s"] = figures.serverCpu;
    state.counters["doubles_cpu_s"] = figures.doublesCpu;
    state.counters["ms_per_permission"] = above;
    // After each pair, over the pairs so far: the last report is the one over every run (and a
    // filter that keeps one pair still gets its ratio).
    if (count == 1000 && !runs[100].empty() && runs[1000].size() == runs[100].size())
        reportRatios(runs[100], runs[1000]);
}

// Arguments: the count of permissions and the run's number.
void registerRuns(benchmark::internal::Benchmark* benchmark) {
    for (int run = 1; run <= kRuns; ++run) {
        benchmark->Args({100, run});
        benchmark->Args({1000, run});
    }
}
BENCHMARK(BM_FirstDifferentialUpdate)->Apply(registerRuns)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
