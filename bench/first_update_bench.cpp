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
// process's minus the doubles'), which other work on a loaded machine sways much less.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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
    const Reply registered =
        browser.send("POST", base + "/users/register",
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

// The figures of the counts run so far, for the ratio of 1,000 to 100.
std::map<int, UpdateFigures>& figuresByCount() {
    static std::map<int, UpdateFigures> figures;
    return figures;
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The ratio of 1,000 to 100 by wall time (the target) and by the server's processor time, which
// a loaded machine sways far less: a wall ratio above the target with a processor-time ratio
// below it is the machine, not the server.
void reportRatios(const UpdateFigures& hundred, const UpdateFigures& thousand) {
    std::printf("first differential update, 1,000 against 100 (load %s)\n", loadAverage().c_str());
    const double wall = thousand.wall / hundred.wall;
    bench::report("  time of 1,000 / time of 100, wall", wall, "x", "<= 10", wall <= 10);
    if (hundred.serverCpu > 0) {
        const double cpu = thousand.serverCpu / hundred.serverCpu;
        bench::report("  time of 1,000 / time of 100, server processor time", cpu, "x", "<= 10", cpu <= 10);
    }
    if (hundred.doublesCpu > 0)
        bench::note("  the doubles' processor time, 1,000 / 100", thousand.doublesCpu / hundred.doublesCpu, "x");
    const double above = thousand.wall - thousand.doublesCpu;
    if (hundred.wall - hundred.doublesCpu > 0)
        bench::note("  time above the doubles, 1,000 / 100", above / (hundred.wall - hundred.doublesCpu), "x");
}

void BM_FirstDifferentialUpdate(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    UpdateFigures figures;
    for (auto _ : state) {
        figures = firstDifferentialUpdate(count);
        if (!figures.ok) state.SkipWithError(figures.failure.c_str());
    }
    if (!figures.ok) return;
    figuresByCount()[count] = figures;
    const double above = (figures.wall - figures.doublesCpu) * 1000.0 / count;
    std::printf("first differential update, %d permissions (load %s)\n", count, loadAverage().c_str());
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
    const auto& all = figuresByCount();
    if (count == 1000 && all.count(100) && all.at(100).wall > 0) reportRatios(all.at(100), figures);
}
BENCHMARK(BM_FirstDifferentialUpdate)->Arg(100)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
