// The system integrity check over stores of 1,000, 2,000 and 10,000 certificates (a root, a
// backend and ECU certificates under it, imported through the wired pipeline into the encrypted
// store as the server wires it): every certificate's signature, extended validation and key
// pair check, and the XML report. The time must grow linearly with the store (10,000 within
// 2 s, and per certificate at 10,000 no more than twice what it is at 1,000).

#include <benchmark/benchmark.h>

#include <map>

#include "bench_support.hpp"
#include "forged_chain.hpp"

namespace {

using namespace mervane;

std::map<int, double>& secondsBySize() {
    static std::map<int, double> seconds;
    return seconds;
}

void BM_CheckSystemIntegrity(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    bench::BenchDirectory dir("integrity");
    bench::WiredStore store(dir.path());
    auto list = mervane::bench::forgedChain(count);
    const auto rows =
        store.certificates->engine.importCertificatesFromBase64SameTransaction(list, false, true);
    int stored = 0;
    for (const auto& row : rows) stored += row.isSuccess ? 1 : 0;
    if (stored != count) {
        state.SkipWithError("not every certificate was stored");
        return;
    }
    double seconds = 0;
    std::int32_t checked = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        store.transactions->run([&] {
            store.certificates->integrityChecker.checkSystemIntegrity(
                store.usersComponents->session.getCurrentUser(), store.certificates->integrityResult);
        });
        seconds = bench::secondsSince(start);
        checked = store.certificates->integrityResult.getTotalNumberOfCheckedCertificates();
    }
    if (checked != count) state.SkipWithError("the check did not reach every certificate");
    secondsBySize()[count] = seconds;
    char figure[96];
    std::snprintf(figure, sizeof figure, "checkSystemIntegrity over %d certificates", count);
    if (count == 10000) {
        bench::report(figure, seconds, "s", "<= 2", seconds <= 2.0);
        const auto& all = secondsBySize();
        if (all.count(1000) && all.at(1000) > 0) {
            const double growth = (seconds / 10000) / (all.at(1000) / 1000);
            bench::report("integrity check: time per certificate at 10,000 / at 1,000", growth, "x", "<= 2",
                          growth <= 2.0);
        }
    } else {
        bench::note(figure, seconds, "s");
    }
}
BENCHMARK(BM_CheckSystemIntegrity)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
