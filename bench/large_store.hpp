#pragma once

// A store of 100,000 certificates for the benchmarks of a busy workstation, made once per build
// folder and kept (build/bench/bench-stores/imported-<count>): the server's own data directory
// with its default user, a root, a backend and ECU certificates, every one imported through the
// wired import pipeline, a batch at a time, as a workstation's store grows; so the audit log
// holds the records the imports wrote. Filling it takes minutes (under 3 for 100,000 on a
// machine of 15 cores shared with other work), so it is done once: a later run
// of any benchmark of the same build folder finds the store as it was left, the marker file
// saying it is complete and how it was made (a store of another recipe is made again).
//
// The fill runs in a child process, so that what it allocated on the way does not count in the
// figures of the benchmark that asked for the store.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_server.hpp"
#include "forged_chain.hpp"

namespace mervane::bench {

// The folder of the benchmark's build (the executable's folder's parent).
inline std::filesystem::path buildFolder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
}

namespace detail {

// Bump when the fill changes: a kept store of another recipe is made again.
inline constexpr const char* kLargeStoreRecipe = "import-batches-1000 v1";

inline void fillLargeStore(const std::filesystem::path& home, int count) {
    constexpr int kBatch = 1000;
    const auto start = std::chrono::steady_clock::now();
    BenchServer server(home);
    auto& engine = server.components().certificates().engine;
    const ForgedChain chain;
    auto authorities = chain.authorities();
    engine.importCertificatesFromBase64SameTransaction(authorities, false, true);
    for (int next = 2; next < count;) {
        std::vector<std::string> batch;
        for (; next < count && static_cast<int>(batch.size()) < kBatch; ++next)
            batch.push_back(chain.ecu(next));
        engine.importCertificatesFromBase64SameTransaction(batch, false, true);
        if (next % 10000 == 0 || next == count)
            std::fprintf(stderr, "filling the store: %d of %d certificates imported, %.0f s\n", next, count,
                         secondsSince(start));
    }
}

}  // namespace detail

// The home folder (data directory inside) of a kept store of `count` certificates.
inline std::filesystem::path largeStore(int count) {
    const auto home = buildFolder() / "bench-stores" / ("imported-" + std::to_string(count));
    const auto marker = home / "complete";
    const std::string recipe = std::string(detail::kLargeStoreRecipe) + ", " + std::to_string(count);
    {
        std::ifstream in(marker);
        std::string made;
        if (in && std::getline(in, made) && made == recipe) return home;
    }
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot fork the store's fill");
    if (child == 0) {
        int code = 0;
        try {
            detail::fillLargeStore(home, count);
            std::ofstream(marker) << recipe << "\n";
        } catch (const std::exception& e) {
            std::fprintf(stderr, "filling the store failed: %s\n", e.what());
            code = 1;
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !std::filesystem::exists(marker))
        throw std::runtime_error("the store's fill failed");
    note("filling the kept store through the import (once per build folder)", secondsSince(start), "s");
    return home;
}

}  // namespace mervane::bench
