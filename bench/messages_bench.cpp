// Message lookups on the request path: cached bundles, cached formats.

#include <benchmark/benchmark.h>

#include "common/control/metadata_manager.hpp"

namespace {

using mervane::common::control::MetadataManager;

// The manager is constructed ahead of the timed loop, so its construction is not part of the
// result.
void BM_LookupWithoutArguments(benchmark::State& state) {
    const MetadataManager messages;
    for (auto _ : state) benchmark::DoNotOptimize(messages.getMessage("logoutNoUserLoggedIn", {}, "de"));
}
BENCHMARK(BM_LookupWithoutArguments);

// The five argument strings are built anew in each iteration, so their cost is included in the
// time.
void BM_LookupWithArguments(benchmark::State& state) {
    const MetadataManager messages;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            messages.getMessage("deleteCertificateUserAction", {"Time", "id", "01-02", "AA", "BB"}, "en"));
    }
}
BENCHMARK(BM_LookupWithArguments);

// The key is a sentence rather than an identifier, and an argument is passed along with it.
void BM_UnknownKey(benchmark::State& state) {
    const MetadataManager messages;
    for (auto _ : state) benchmark::DoNotOptimize(messages.getMessage("Error mapping Json", {"/p"}, "de"));
}
BENCHMARK(BM_UnknownKey);

}  // namespace
