// The certificate update as a workstation meets it: the whole server in this process (its
// composition over an encrypted database, the HTTPS listener) against the test doubles of the
// PKI backend and the identity provider, which issue real certificates. A local account is
// registered and logs in, the identity provider's code flow adds the backend login, and then
// POST /v3/certificates/update/differential runs the update on its request: N diagnostic
// permissions (each for another ECU) give N signing requests, N certificate downloads and N
// imports, then the enhanced-rights step over the N certificates. (Every permission is asked for
// under each backend CA the doubles know; the second, which the permissions do not name, refuses
// its N requests, which stay as signing requests until the next update deletes them.) On the
// store the first update left, a second differential update finds each certificate in place and
// valid (no request under the first backend), and a full update after it
// (POST /v3/certificates/update/full) requests all N certificates again and replaces the stored
// ones.
//
// The doubles run in this process too, on threads of their own whose processor time is read
// before and after: what they spend issuing certificates and answering is the baseline that the
// server cannot shorten. The figures: the update's wall time, the doubles' and the server's
// processor time, the time per permission above the doubles ((wall - doubles) / N), and the
// requests, connections and TLS handshakes the backend saw. Targets: the first update at 1,000
// permissions at most 50 ms per permission above the doubles, and 1,000 in at most ten times the
// time of 100 (by wall time, each over the median of kRuns runs); the second differential and the
// full update at 2,000 at most 50 ms per permission above the doubles, and 2,000 within 2.2 times
// 1,000 by the server's processor time (the process's minus the doubles', which other work on a
// loaded machine sways much less than wall time), over the median of kLaterRuns runs.
//
// Where the time goes, counted the same whatever the load: run one count under valgrind
// --tool=callgrind (a small count: it runs some fifty times slower); each update's counts go to a
// dump of their own, callgrind.out.<pid>.<n>, named after the update:
//   valgrind --tool=callgrind first_update_bench --benchmark_filter='Following.*/250/1/'
// (250 and 500 permissions run once each for this, and for the shape of the growth).
//
// One part alone: --benchmark_filter='First.*/(100|1000)/1/' (one pair of first updates), or
// --benchmark_filter='Following.*/(1000|2000)/1/' (one pair of the later updates), or
// --benchmark_filter='Following.*/2000/1/' (one count, without its ratio).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

// Under callgrind each update's instruction counts go to a dump of their own (named after it),
// which counts the same whatever else the machine runs.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define MERVANE_CALLGRIND_ZERO() CALLGRIND_ZERO_STATS
#define MERVANE_CALLGRIND_DUMP(name) CALLGRIND_DUMP_STATS_AT(name)
#else
#define MERVANE_CALLGRIND_ZERO()
#define MERVANE_CALLGRIND_DUMP(name)
#endif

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
    std::map<std::string, std::size_t> requestsByPath;
    std::size_t connections = 0;
    std::size_t handshakes = 0;
    bool ok = false;
    std::string failure;
};

// One fresh installation: peers seeded with `permissions` diagnostic permissions (each for another
// ECU), a local account registered and logged in, and the identity provider's code flow for the
// backend login (no update asked for on the way). Its updates run one after the other on the same
// store, each on its own request.
class Installation {
public:
    explicit Installation(int permissions) : permissions_(permissions) {
        peers_.identityProvider().setUser(kUser, {{"object_class", {"person"}}});
        const auto& backendCa = peers_.pki().backend();
        for (int i = 0; i < permissions; ++i) {
            auto permission = doubles::seed::permission(doubles::role::DIAGNOSTIC, backendCa, "0x05");
            permission.targetECU = std::vector<std::string>{"ECU" + std::to_string(i)};
            peers_.backend().addPermission(kBackendUser, std::move(permission));
        }
        std::vector<std::pair<std::string, std::string>> settings{{"mervane.profile", "local-test"}};
        for (const auto& setting : peers_.serverSettings()) settings.push_back(setting);
        server_ = std::make_unique<bench::BenchServer>(home_.path(), settings);
        base_ = "https://localhost:" + std::to_string(server_->port());
        login();
    }

    const std::string& failure() const { return failure_; }

    // One update through POST `path`, which the backend answers by issuing `issued` certificates;
    // `name` names its callgrind dump.
    UpdateFigures update(const std::string& path, std::size_t issued, const char* name) {
        UpdateFigures figures;
        if (!failure_.empty()) {
            figures.failure = failure_;
            return figures;
        }
        auto& pki = peers_.backend().http();
        pki.clearRequests();
        const std::size_t issuedBefore = peers_.backend().issued().size();
        const std::size_t connectionsBefore = pki.connectionsAccepted();
        const std::size_t handshakesBefore = pki.tlsHandshakes();
        const auto doublesBefore = pki.cpuTime() + peers_.identityProvider().http().cpuTime();
        const double processBefore = processCpuSeconds();
        // When each progress step began, as the browser hears of it.
        std::mutex stepsMutex;
        std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> stepStarts;
        auto stepSubscription = server_->components().eventBus().consumer<std::string>(
            "/topic/newCertsUpdateStep", [&](const std::string& payload) {
                const auto step = json::parse(payload, nullptr, false);
                if (!step.is_object() || !step.contains("details")) return;
                const std::string name = step["details"].value("step", "");
                std::lock_guard lock(stepsMutex);
                if (stepStarts.empty() || stepStarts.back().second != name)
                    stepStarts.emplace_back(std::chrono::steady_clock::now(), name);
            });
        MERVANE_CALLGRIND_ZERO();
        const auto start = std::chrono::steady_clock::now();
        const Reply update =
            browser_.send("POST", base_ + path, std::string(), {"X-Client-ID: MervaneClient"});
        const auto end = std::chrono::steady_clock::now();
        MERVANE_CALLGRIND_DUMP(name);
        figures.wall = bench::secondsSince(start);
        server_->components().eventBus().drain();
        {
            std::lock_guard lock(stepsMutex);
            for (std::size_t i = 0; i < stepStarts.size(); ++i) {
                const auto until = i + 1 < stepStarts.size() ? stepStarts[i + 1].first : end;
                figures.steps.emplace_back(
                    stepStarts[i].second, std::chrono::duration<double>(until - stepStarts[i].first).count());
            }
        }
        const double process = processCpuSeconds() - processBefore;
        figures.doublesCpu =
            seconds(pki.cpuTime() + peers_.identityProvider().http().cpuTime() - doublesBefore);
        figures.serverCpu = process - figures.doublesCpu;
        const auto requests = pki.requests();
        figures.requests = requests.size();
        for (const auto& request : requests) ++figures.requestsByPath[request.method + " " + request.path];
        figures.connections = pki.connectionsAccepted() - connectionsBefore;
        figures.handshakes = pki.tlsHandshakes() - handshakesBefore;
        figures.issued = peers_.backend().issued().size() - issuedBefore;
        if (update.status != 200) {
            figures.failure = path + " answered " + std::to_string(update.status) + ": " + update.body;
        } else if (figures.issued != issued) {
            figures.failure = path + ": the backend issued " + std::to_string(figures.issued) +
                              " certificates, not " + std::to_string(issued) + ", for " +
                              std::to_string(permissions_) + " permissions";
        } else {
            figures.ok = true;
        }
        return figures;
    }

private:
    void login() {
        const std::string password = common::control::base64::encode(std::string_view("Bench#Pass1"));
        const Reply registered = browser_.send(
            "POST", base_ + "/users/register",
            json{{"userName", kUser}, {"organisation", "SUPPLIER"}, {"userPassword", password}}.dump());
        const Reply login = browser_.send("POST", base_ + "/users/login",
                                          json{{"userName", kUser}, {"userPassword", password}}.dump());
        if (registered.status != 201 || login.status != 200) {
            failure_ = "register " + std::to_string(registered.status) + ", login " +
                       std::to_string(login.status) + ": " + login.body;
            return;
        }
        std::string next = base_ + "/users/login/oauth";
        for (int hop = 0; hop < 8; ++hop) {
            const Reply reply = browser_.send("GET", next);
            if (reply.status != 302) break;
            const bool inLogin = reply.location.find("/users/login/oauth") != std::string::npos ||
                                 reply.location.find("/login/oauth2/code/") != std::string::npos ||
                                 reply.location.rfind(peers_.identityProvider().baseUrl(), 0) == 0;
            if (!inLogin) break;
            next = reply.location;
        }
        if (!peers_.backend().http().requestsTo(doubles::paths::permissions).empty())
            failure_ = "the sign-on ran an update already";
    }

    int permissions_;
    doubles::TestPeers peers_;
    bench::BenchDirectory home_{"first-update"};
    std::unique_ptr<bench::BenchServer> server_;
    std::string base_;
    Browser browser_;
    std::string failure_;
};

constexpr const char* kDifferential = "/v3/certificates/update/differential";
constexpr const char* kFull = "/v3/certificates/update/full";

UpdateFigures firstDifferentialUpdate(int permissions) {
    Installation installation(permissions);
    return installation.update(kDifferential, static_cast<std::size_t>(permissions), "first-differential");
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

// The ratio of the high count to the low one by wall time and by the server's processor time,
// which a loaded machine sways far less: a wall ratio above the target with a processor-time ratio
// below it is the machine, not the server. `byCpu` says which of the two the target is on; a
// `keepAs` name keeps the processor-time ratio and the time per permission for the comparison.
void reportRatios(const std::string& update, int low, int high, const std::vector<Run>& lows,
                  const std::vector<Run>& highs, double limit, bool byCpu, const std::string& keepAs = {}) {
    const std::string lowText = low == 100 ? "100" : std::to_string(low / 1000) + ",000";
    const std::string highText = std::to_string(high / 1000) + ",000";
    std::printf("%s, %s against %s, over %zu run(s) of each (load %s)\n", update.c_str(), highText.c_str(),
                lowText.c_str(), highs.size(), loadAverage().c_str());
    for (std::size_t i = 0; i < highs.size() && i < lows.size(); ++i) {
        const auto& l = lows[i].figures;
        const auto& h = highs[i].figures;
        std::printf(
            "  run %zu: %s in %.2f s (load %s), %s in %.2f s (load %s): wall %.2fx, server processor "
            "time %.2fx\n",
            i + 1, lowText.c_str(), l.wall, lows[i].load.c_str(), highText.c_str(), h.wall,
            highs[i].load.c_str(), h.wall / l.wall, l.serverCpu > 0 ? h.serverCpu / l.serverCpu : 0.0);
    }
    char target[32];
    std::snprintf(target, sizeof target, "<= %g", limit);
    const std::string name = "  median time of " + highText + " / median time of " + lowText;
    const double wall = medianOf(highs, &UpdateFigures::wall) / medianOf(lows, &UpdateFigures::wall);
    if (byCpu)
        bench::note(name + ", wall", wall, "x");
    else
        bench::report(name + ", wall", wall, "x", target, wall <= limit);
    const double lowCpu = medianOf(lows, &UpdateFigures::serverCpu);
    if (lowCpu > 0) {
        const double cpu = medianOf(highs, &UpdateFigures::serverCpu) / lowCpu;
        bench::report("  the same, server processor time", cpu, "x", target, cpu <= limit);
        if (!keepAs.empty())
            bench::keep(keepAs + ".server_cpu_" + std::to_string(high) + "_per_" + std::to_string(low), cpu, "x",
                        bench::Better::Lower, bench::Kind::Ratio);
    }
    // Milliseconds per permission above the doubles at the high count, over the medians.
    if (!keepAs.empty()) {
        const double aboveDoubles = medianOf(highs, &UpdateFigures::wall) - medianOf(highs, &UpdateFigures::doublesCpu);
        bench::keep(keepAs + ".ms_per_permission_above_doubles_" + std::to_string(high),
                    aboveDoubles * 1000.0 / high, "ms", bench::Better::Lower, bench::Kind::Raw);
    }
    const double lowDoubles = medianOf(lows, &UpdateFigures::doublesCpu);
    if (lowDoubles > 0)
        bench::note("  the doubles' processor time, " + highText + " / " + lowText,
                    medianOf(highs, &UpdateFigures::doublesCpu) / lowDoubles, "x");
}

// One update's figures; at `targetCount` and above the time per permission above the doubles is
// held to its target of 50 ms.
void reportUpdate(const std::string& update, int count, long run, const UpdateFigures& figures,
                  const std::string& load, int targetCount) {
    const double above = (figures.wall - figures.doublesCpu) * 1000.0 / count;
    std::printf("%s, %d permissions, run %ld (load %s)\n", update.c_str(), count, run, load.c_str());
    bench::note("  update, wall time", figures.wall, "s");
    bench::note("  the doubles' processor time", figures.doublesCpu, "s");
    bench::note("  the server's processor time", figures.serverCpu, "s");
    bench::note("  the server's processor time per permission", figures.serverCpu * 1000.0 / count, "ms");
    bench::note("  certificates issued", static_cast<double>(figures.issued), "certificates");
    bench::note("  backend requests", static_cast<double>(figures.requests), "requests");
    for (const auto& [path, count] : figures.requestsByPath)
        bench::note("    " + path, static_cast<double>(count), "requests");
    bench::note("  backend connections accepted", static_cast<double>(figures.connections), "connections");
    bench::note("  backend TLS handshakes", static_cast<double>(figures.handshakes), "handshakes");
    for (const auto& [step, time] : figures.steps) bench::note("  step " + step, time, "s");
    if (count >= targetCount)
        bench::report("  ms per permission above the doubles", above, "ms", "<= 50", above <= 50);
    else
        bench::note("  ms per permission above the doubles", above, "ms");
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
    reportUpdate("first differential update", count, static_cast<long>(state.range(1)), figures, load, 1000);
    state.counters["wall_s"] = figures.wall;
    state.counters["server_cpu_s"] = figures.serverCpu;
    state.counters["doubles_cpu_s"] = figures.doublesCpu;
    state.counters["ms_per_permission"] = (figures.wall - figures.doublesCpu) * 1000.0 / count;
    // After each pair, over the pairs so far: the last report is the one over every run (and a
    // filter that keeps one pair still gets its ratio).
    if (count == 1000 && !runs[100].empty() && runs[1000].size() == runs[100].size())
        reportRatios("first differential update", 100, 1000, runs[100], runs[1000], 10, false, "first_update");
}

// Arguments: the count of permissions and the run's number.
void registerRuns(benchmark::internal::Benchmark* benchmark) {
    for (int run = 1; run <= kRuns; ++run) {
        benchmark->Args({100, run});
        benchmark->Args({1000, run});
    }
}
BENCHMARK(BM_FirstDifferentialUpdate)->Apply(registerRuns)->Unit(benchmark::kSecond)->Iterations(1);

// The updates that follow the first on the same store: a second differential update, which finds
// every certificate in place and valid, and then a full update, which requests every certificate
// anew and replaces the ones it had; both first delete the refused signing requests the update
// before left. A run at 2,000 permissions lasts minutes, so each count runs
// kLaterRuns times, taking turns (1,000, 2,000, 1,000, ...); the first update of each run is
// reported beside them without a target of its own here.
constexpr int kLaterRuns = 3;

struct LaterRuns {
    std::map<int, std::vector<Run>> second;
    std::map<int, std::vector<Run>> full;
};

LaterRuns& laterRuns() {
    static LaterRuns runs;
    return runs;
}

void BM_FollowingUpdates(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const long run = static_cast<long>(state.range(1));
    const auto n = static_cast<std::size_t>(count);
    UpdateFigures first, second, full;
    for (auto _ : state) {
        Installation installation(count);
        first = installation.update(kDifferential, n, "first-differential");
        second = first.ok ? installation.update(kDifferential, 0, "second-differential") : first;
        full = second.ok ? installation.update(kFull, n, "full") : second;
        if (!full.ok) state.SkipWithError(full.failure.c_str());
    }
    if (!full.ok) return;
    const std::string load = loadAverage();
    reportUpdate("first differential update", count, run, first, load, 1000);
    reportUpdate("second differential update", count, run, second, load, 2000);
    reportUpdate("full update", count, run, full, load, 2000);
    auto& runs = laterRuns();
    runs.second[count].push_back({second, load});
    runs.full[count].push_back({full, load});
    state.counters["second_wall_s"] = second.wall;
    state.counters["second_server_cpu_s"] = second.serverCpu;
    state.counters["full_wall_s"] = full.wall;
    state.counters["full_server_cpu_s"] = full.serverCpu;
    if (count == 2000 && !runs.second[1000].empty() && runs.second[2000].size() == runs.second[1000].size()) {
        reportRatios("second differential update", 1000, 2000, runs.second[1000], runs.second[2000], 2.2,
                     true);
        reportRatios("full update", 1000, 2000, runs.full[1000], runs.full[2000], 2.2, true);
    }
}

void registerLaterRuns(benchmark::internal::Benchmark* benchmark) {
    // Small counts once, for a profile under callgrind and for the shape of the growth.
    benchmark->Args({250, 1});
    benchmark->Args({500, 1});
    for (int run = 1; run <= kLaterRuns; ++run) {
        benchmark->Args({1000, run});
        benchmark->Args({2000, run});
    }
}
BENCHMARK(BM_FollowingUpdates)->Apply(registerLaterRuns)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
