// Records written per second into the audit-log store (one commit each, as in production), and
// the time of a filtered page over a filled store.

#include <Poco/UUIDGenerator.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "logs/log_store.hpp"
#include "logs/log_table_filter.hpp"

namespace {

using mervane::logs::KAVROLog;
using mervane::logs::LogsRepository;

struct BenchStore {
    std::filesystem::path directory;
    mervane::logs::LogBackend backend;  // no appenders: the file log costs nothing here
    std::unique_ptr<LogsRepository> repository;

    BenchStore() {
        directory = std::filesystem::temp_directory_path() /
                    ("log-store-bench-" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
        std::filesystem::create_directories(directory);
        mervane::logs::LogStoreEnvironment environment;
        environment.backend = &backend;
        repository = std::make_unique<LogsRepository>(environment);
        repository->open(directory / "benchLogs.db",
                         Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
    }
    ~BenchStore() {
        repository->close();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

void BM_LogStoreAdd(benchmark::State& state) {
    BenchStore store;
    std::int64_t written = 0;
    for (auto _ : state) {
        store.repository->add(KAVROLog("mervane", "INFO",
                                       "mervane MERVANE000218 - : Host name taken from internet address. #" +
                                           std::to_string(written++)));
    }
    state.SetItemsProcessed(written);
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogStoreAdd)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LogStoreFilteredPage(benchmark::State& state) {
    BenchStore store;
    const auto count = state.range(0);
    for (std::int64_t i = 0; i < count; ++i) {
        store.repository->add(
            KAVROLog("u", i % 3 ? "INFO" : "WARNING", "message number " + std::to_string(i)));
    }
    const auto filters = mervane::logs::LogTableFilter::getFilters(
        {{"type", "in=(WARNING)"}, {"message", "match=/number 1/i"}});
    for (auto _ : state) {
        auto page = store.repository->getFilteredLogs(filters, std::nullopt, "-createTimestamp", 0, 10);
        benchmark::DoNotOptimize(page);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_LogStoreFilteredPage)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
