// Commits per second of the encrypted key-value store: one record and one commit each, with and
// without a disk sync per commit, and the copy of a store. The rates are by the wall clock: a
// disk sync costs waiting, not processor time.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "db/key_value_store.hpp"

namespace {

using mervane::db::KeyValueStore;
using mervane::db::KeyValueStoreOptions;

constexpr const char* kKey = "0d7c3a9e-1f4b-4c55-9a51-3f1b6c2d8e70";

void RecordPerCommit(benchmark::State& state) {
    mervane::bench::BenchDirectory directory("kv");
    KeyValueStoreOptions options;
    options.durableCommits = state.range(0) != 0;
    auto store = KeyValueStore::open(directory.path() / "records.db", kKey, options);
    auto records = store->openMap("d");
    auto counter = store->openMap("s");
    const std::string json(300, 'j');
    std::int64_t id = 0;
    for (auto _ : state) {
        records.put(++id, json);
        counter.put("CS", records.size());
        store->commit();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["commits/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    store->close();
}
BENCHMARK(RecordPerCommit)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

void CopyOfAStore(benchmark::State& state) {
    mervane::bench::BenchDirectory directory("kv");
    auto store = KeyValueStore::open(directory.path() / "copy.db", kKey);
    auto records = store->openMap("d");
    for (std::int64_t i = 0; i < state.range(0); ++i) records.put(i, std::string(300, 'j'));
    store->commit();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        store->copyTo([&](const char*, std::size_t size) { bytes += size; });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    store->close();
}
BENCHMARK(CopyOfAStore)->Arg(10)->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
