// Commits per second of the encrypted key-value store: one record and one commit each, as the
// audit-log store writes, with and without a disk sync per commit; and the copy of a store.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "db/key_value_store.hpp"

namespace {

namespace fs = std::filesystem;
using mervane::db::KeyValueStore;
using mervane::db::KeyValueStoreOptions;

fs::path freshFile(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("mervane-kv-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / name;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
    return file;
}

void RecordPerCommit(benchmark::State& state) {
    KeyValueStoreOptions options;
    options.durableCommits = state.range(0) != 0;
    auto store =
        KeyValueStore::open(freshFile("records.db"), "0d7c3a9e-1f4b-4c55-9a51-3f1b6c2d8e70", options);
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
}
BENCHMARK(RecordPerCommit)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void CopyOfAStore(benchmark::State& state) {
    auto store = KeyValueStore::open(freshFile("copy.db"), "0d7c3a9e-1f4b-4c55-9a51-3f1b6c2d8e70");
    auto records = store->openMap("d");
    for (std::int64_t i = 0; i < state.range(0); ++i) records.put(i, std::string(300, 'j'));
    store->commit();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        store->copyTo([&](const char*, std::size_t size) { bytes += size; });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(CopyOfAStore)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
