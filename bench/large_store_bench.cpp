// A busy workstation's store of 100,000 certificates, each imported with its audit records
// (large_store.hpp, kept between runs):
// - cold start: the whole server from its composition to the first answer of GET /health,
//   beside opening the database and reading the whole certificate table raw (target 2 s);
// - idle memory: the process's resident memory 60 s after the start, when the start's
//   background work is done (target 250 MB, that is 238 MiB);
// - the whole-store answers GET /v3/certificates/list, GET /certificates/filter and
//   GET /v3/certificates: wall time beside the raw read of the table (target 3 times) and the
//   process's peak resident memory during the call (target 250 MB; GET /v3/certificates only a
//   complete 200 answer).
//
// Resident figures are in MiB (as /proc reports them); the target of 250 MB is 238.4 MiB.
//
//   large_store_bench [--certificates N] [--answer PATH] [--repeat N] [--no-idle] [--exit-idle]
//
// --certificates: the store's size (default 100000); --answer: only that answer (and no cold
// start or idle figures); --repeat: how often each answer runs (default 4); --no-idle: no wait for the
// start's background work (for profiling one answer; its figures then include that work); --exit-idle: ends
// the process at once after the idle figures, without tearing the server down (under heaptrack, what was live
// at the idle figure then shows as leaked).
//
// Arguments meant for the Google benchmarks (--benchmark_...) are ignored.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "large_store.hpp"
#include "logs/log_components.hpp"
#include "logs/log_store.hpp"

namespace {

using mervane::bench::get;
using mervane::bench::resetPeak;
using mervane::bench::secondsSince;
using mervane::bench::statusMegabytes;

std::filesystem::path databaseFile(const std::filesystem::path& home) {
    for (const auto& entry : std::filesystem::directory_iterator(home / "data")) {
        const auto name = entry.path().filename().string();
        if (name.size() > 6 && name.substr(name.size() - 6) == ".mv.db") return entry.path();
    }
    return {};
}

// Opening the database and reading every column of every certificate row, nothing else.
double rawTableRead(const std::filesystem::path& home) {
    const auto start = std::chrono::steady_clock::now();
    auto connection = mervane::db::Connection::open(databaseFile(home), "0123456789abcdefFEDCBA9876543210");
    std::size_t bytes = 0;
    {
        auto rows = connection.prepare("SELECT * FROM R_CERTIFICATE");
        while (rows.step()) {
            for (int c = 0; c < rows.columnCount(); ++c) bytes += rows.getTextView(c).size();
        }
    }
    connection.close();
    const double seconds = secondsSince(start);
    return bytes > 0 ? seconds : 0;
}

// The allocator's view, in MB: the bytes the process's objects hold, and the freed bytes the
// allocator keeps (in any of its arenas) instead of giving them back.
double mallocMegabytes(bool inUse) {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(inUse ? info.uordblks + info.hblkhd : info.fordblks) / 1e6;
}

// 250 MB in MiB, the unit of the resident figures.
constexpr double kResidentTargetMiB = 250e6 / (1024.0 * 1024.0);
const char* const kResidentTarget = "<= 238 (250MB)";

}  // namespace

int main(int argc, char** argv) {
    int count = 100000;
    std::string only;
    bool idle = true;
    bool exitIdle = false;
    int repeat = 4;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--certificates" && i + 1 < argc) count = std::stoi(argv[++i]);
        if (argument == "--answer" && i + 1 < argc) only = argv[++i];
        if (argument == "--repeat" && i + 1 < argc) repeat = std::stoi(argv[++i]);
        if (argument == "--no-idle") idle = false;
        if (argument == "--exit-idle") exitIdle = true;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const auto home = mervane::bench::largeStore(count);
    mervane::bench::noteLoad("at the start");
    const double raw = rawTableRead(home);
    const std::string size = std::to_string(count / 1000) + ",000";
    mervane::bench::note("raw open and read of the certificate table, " + size, raw, "s");

    const auto start = std::chrono::steady_clock::now();
    mervane::bench::BenchServer server(home);
    const auto health = get(server.port(), "/health");
    const double coldStart = secondsSince(start);
    if (only.empty())
        mervane::bench::report("cold start to GET /health, " + size + " certificates", coldStart, "s", "<= 2",
                               health.status == 200 && coldStart <= 2.0);

    // The start's backup (export and zip of the whole database) and the table copy finish in
    // the background.
    if (idle) std::this_thread::sleep_for(std::chrono::seconds(60));
    if (idle && only.empty()) {
        const double resident = statusMegabytes("VmRSS:");
        mervane::bench::report("idle resident memory 60 s after the start, " + size, resident, "MiB",
                               kResidentTarget, resident <= kResidentTargetMiB);
        mervane::bench::note("idle: allocated", mallocMegabytes(true), "MB");
        mervane::bench::note("idle: freed, kept by the allocator", mallocMegabytes(false), "MB");
        mervane::bench::note(
            "idle: the certificate table's copy",
            static_cast<double>(server.components().certificates().storeQueries.tableCopyMemory()) / 1e6,
            "MB");
        mervane::bench::note(
            "idle: the audit log's message copy",
            static_cast<double>(server.components().logs().repository().messageIndexBytes()) / 1e6, "MB");
        mervane::bench::noteLoad("at the idle figure");
    }
    if (exitIdle) ::_exit(0);

    struct Answer {
        const char* path;
        bool againstRaw;
    };
    const std::vector<Answer> answers{
        {"/v3/certificates/list", true}, {"/certificates/filter", true}, {"/v3/certificates", false}};
    // Each answer four times (by default): the later ones show what the answer itself costs once its own
    // first run has warmed the caches, and that what the allocator keeps of one answer does not add up over
    // the next ones.
    std::vector<Answer> runs;
    for (const auto& answer : answers) {
        if (!only.empty() && only != answer.path) continue;
        for (int i = 0; i < repeat; ++i) runs.push_back(answer);
    }
    for (const Answer& answer : runs) {
        const double before = statusMegabytes("VmRSS:");
        resetPeak();
        // The allocator's view during the call, sampled: what the answer itself holds at once.
        std::atomic<bool> answered{false};
        double allocatedPeak = 0;
        std::thread sampler([&] {
            while (!answered) {
                allocatedPeak = std::max(allocatedPeak, mallocMegabytes(true));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto reply = get(server.port(), answer.path);
        const double peak = statusMegabytes("VmHWM:");
        answered = true;
        sampler.join();
        const std::string name = std::string("GET ") + answer.path + ", " + size;
        if (answer.againstRaw) {
            const double ratio = raw > 0 ? reply.seconds / raw : 0;
            mervane::bench::report(name + ": time / raw read", ratio, "x", "<= 3",
                                   reply.status == 200 && ratio <= 3.0);
        } else {
            mervane::bench::report(name + ": status", static_cast<double>(reply.status), "", "200",
                                   reply.status == 200);
            mervane::bench::note(name + ": seconds", reply.seconds, "s");
        }
        mervane::bench::report(name + ": peak resident memory", peak, "MiB", kResidentTarget,
                               reply.status == 200 && peak <= kResidentTargetMiB);
        mervane::bench::note(name + ": resident memory before the call", before, "MiB");
        mervane::bench::note(name + ": allocated at most during the call (sampled)", allocatedPeak, "MB");
        mervane::bench::note(name + ": answer", static_cast<double>(reply.bytes) / 1e6, "MB");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        mervane::bench::note(name + ": resident memory after the call", statusMegabytes("VmRSS:"), "MiB");
        mervane::bench::note(name + ": allocated after the call", mallocMegabytes(true), "MB");
        mervane::bench::note(name + ": freed, kept by the allocator", mallocMegabytes(false), "MB");
    }
    mervane::bench::noteLoad("at the end");
    curl_global_cleanup();
    return 0;
}
