// The audit-log store: records written per second by the wall clock (one thread, as a request
// writes; eight at once), and the logs table's pages over 100,000 records: for each filter the
// first page as its first request (which counts the matches), then the last and the middle page,
// and the first request of filters never asked before; each set beside its target. Then what the
// message filter's copy in memory costs (its build after an opening, its memory).

#include <benchmark/benchmark.h>

#include <thread>

#include "bench_support.hpp"
#include "logs/log_store.hpp"
#include "logs/log_store_queries.hpp"
#include "logs/log_table_filter.hpp"

namespace {

using mervane::logs::KAVROLog;
using mervane::logs::LogStoreQueries;
namespace log_filter = mervane::logs::log_filter;
namespace bench = mervane::bench;

constexpr double kRecordsPerSecond = 5000;
constexpr double kPageMilliseconds = 50;
constexpr int kRecords = 100000;
constexpr int kPageSize = 25;

std::string message(int i) {
    return "mervane MERVANE000117 3c1f-" + std::to_string(i % 97) +
           " : The ECU Certificate with subject key identifier: 0A-1B-" + std::to_string(i) +
           ", authority key identifier: 5E-77-" + std::to_string(i % 13) + " and serial number: 10-" +
           std::to_string(i) + " was imported successfully.";
}

const char* type(int i) {
    switch (i % 20) {
        case 0:
            return "SEVERE";
        case 1:
        case 2:
        case 3:
        case 4:
            return "WARNING";
        case 5:
            return "FINE";
        default:
            return "INFO";
    }
}

void writeRecords(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const bool journal = state.range(1) != 0;
    bench::BenchDirectory directory("log-store");
    mervane::logs::LogStoreEnvironment environment;
    environment.journal = journal;
    bench::BenchLogStore store(directory.path() / "benchLogs.db", environment);
    constexpr int kPerThread = 4000;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i)
                    store.repository->add(
                        KAVROLog("mervane", "INFO", message(t * kPerThread + i), store.clock.epochMillis()));
            });
        }
        for (auto& w : writers) w.join();
        // Sustained: until the store holds them all (a read waits for the records queued before it).
        benchmark::DoNotOptimize(store.queries->getLogsBackwards(0, 1));
        seconds = bench::secondsSince(start);
        state.SetIterationTime(seconds);
    }
    const double rate = threads * kPerThread / seconds;
    state.counters["records/s"] = rate;
    const std::string figure = "audit records written per second, " + std::to_string(threads) + " thread(s)";
    if (journal) {
        bench::report(figure, rate, "records/s", ">= 5000", rate >= kRecordsPerSecond);
    } else {
        // The same writes without the journal, each add waiting for its commit: what it gains.
        bench::note(figure + ", no journal", rate, "records/s");
    }
}
BENCHMARK(writeRecords)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({8, 1})
    ->Args({8, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

struct FilledStore {
    bench::BenchDirectory directory{"log-filter"};
    bench::BenchLogStore store{directory.path() / "benchLogs.db"};
    FilledStore() {
        auto group = store.repository->group();
        const std::int64_t start = 1'700'000'000'000;
        for (int i = 0; i < kRecords; ++i)
            store.repository->add(KAVROLog("mervane", type(i), message(i), start + i * 1000LL));
    }
};

FilledStore& filled() {
    static FilledStore store;
    return store;
}

struct Case {
    const char* name;
    std::map<std::string, std::string> parameters;
    std::optional<std::vector<std::string>> dates;
    const char* sort;
};

double pageMilliseconds(LogStoreQueries& queries, const Case& c, std::int32_t page, std::int32_t& total) {
    const auto start = std::chrono::steady_clock::now();
    const auto result =
        queries.getFilteredLogs(log_filter::getFilters(c.parameters), c.dates, c.sort, page, kPageSize);
    const double ms = bench::secondsSince(start) * 1000;
    total = result.totalSize;
    benchmark::DoNotOptimize(result);
    return ms;
}

void filteredPages(benchmark::State& state) {
    static const std::vector<Case> cases = {
        {"no filter, newest first", {}, std::nullopt, "-createTimestamp"},
        {"no filter, by type", {}, std::nullopt, " type"},
        {"no filter, by message", {}, std::nullopt, "-message"},
        {"type in (WARNING)", {{"type", "in=(WARNING)"}}, std::nullopt, "-createTimestamp"},
        {"type in (INFO,SEVERE), by type", {{"type", "in=(INFO,SEVERE)"}}, std::nullopt, " type"},
        {"message match", {{"message", "match=/serial number: 10-1/i"}}, std::nullopt, "-createTimestamp"},
        {"message match, by message",
         {{"message", "match=/identifier: 0a-1b-2/i"}},
         std::nullopt,
         " message"},
        {"valid in (true)", {{"valid", "in=(true)"}}, std::nullopt, " createTimestamp"},
        {"type in (INFO), by message", {{"type", "in=(INFO)"}}, std::nullopt, "-message"},
        {"created between, by message",
         {},
         std::vector<std::string>{"gte=1700010000000", "lte=1700080000000"},
         " message"},
        {"created between",
         {},
         std::vector<std::string>{"gte=1700010000000", "lte=1700080000000"},
         "-createTimestamp"},
    };
    const Case& c = cases.at(static_cast<std::size_t>(state.range(0)));
    auto& queries = *filled().store.queries;
    double last = 0, middle = 0, first = 0;
    std::int32_t total = 0;
    for (auto _ : state) {
        // The first request of the filter counts its matches; the later pages find the count kept.
        first = pageMilliseconds(queries, c, 0, total);
        const std::int32_t pages = std::max(1, (total + kPageSize - 1) / kPageSize);
        last = pageMilliseconds(queries, c, pages - 1, total);
        middle = pageMilliseconds(queries, c, pages / 2, total);
        state.SetIterationTime((last + middle + first) / 1000);
    }
    state.counters["matches"] = total;
    state.counters["last_ms"] = last;
    state.counters["middle_ms"] = middle;
    state.counters["first_ms"] = first;
    for (auto [where, ms] : {std::pair{"first (counts)", first}, {"middle", middle}, {"last", last}}) {
        bench::report(std::string("log page over 100000, ") + c.name + ", " + where, ms, "ms", "<= 50",
                      ms <= kPageMilliseconds);
    }
}
BENCHMARK(filteredPages)->DenseRange(0, 10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A filter's first request over 100,000 records: its count and its page together.
void firstRequestOfAFilter(benchmark::State& state) {
    auto& queries = *filled().store.queries;
    int round = 0;
    double worst = 0;
    for (auto _ : state) {
        // Each round a text never asked before: nothing is kept for it.
        const Case c{"",
                     {{"message", "match=/number: 10-" + std::to_string(++round) + "/i"}},
                     std::nullopt,
                     "-createTimestamp"};
        std::int32_t total = 0;
        const double ms = pageMilliseconds(queries, c, 0, total);
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["worst_ms"] = worst;
    bench::report("log filter over 100000, first request (count and page)", worst, "ms", "<= 50",
                  worst <= kPageMilliseconds);
}
BENCHMARK(firstRequestOfAFilter)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the message filter's copy of the records in memory costs: its build at the opening (in the
// background; the filter reads the store until it is done) and the memory it holds.
void messageCopyAtOpening(benchmark::State& state) {
    auto& store = filled().store;
    double ms = 0;
    for (auto _ : state) {
        store.reopen();
        const auto start = std::chrono::steady_clock::now();
        const bool built = store.repository->awaitMessageIndex(std::chrono::seconds(60));
        ms = bench::secondsSince(start) * 1000;
        state.SetIterationTime(ms / 1000);
        if (!built) state.SkipWithError("the copy was not built");
    }
    bench::note("message filter's copy of 100000 records, built after opening in", ms, "ms");
    bench::note("message filter's copy of 100000 records, memory",
                static_cast<double>(store.repository->messageIndexBytes()) / (1024.0 * 1024.0), "MiB");
}
BENCHMARK(messageCopyAtOpening)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
