#pragma once

// The figures a benchmark keeps for `./scripts/bench --compare`: one JSON line each, appended to
// the file that the environment variable MERVANE_BENCH_FIGURES names (nothing is written without
// it). The readable lines a benchmark prints stay as they are; these lines are only what
// tools/bench_figures compares with the figures kept in bench/figures.json.
//
//   bench::keep("signing_http.signpayload_per_raw_ecdsa", signing / raw, "x", bench::Better::Higher,
//               bench::Kind::Ratio);
//
// A figure of kind Ratio is set against a baseline measured in the same run (signatures against raw
// ECDSA, a listing against /health), so that it survives another machine or another load; a Raw
// figure depends on both, and the comparison says so beside it. A figure kept twice in one run
// counts with its last value.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace mervane::bench {

enum class Better { Higher, Lower };
enum class Kind { Ratio, Raw };

inline void keep(const std::string& figure, double value, const std::string& unit, Better better, Kind kind) {
    const char* path = std::getenv("MERVANE_BENCH_FIGURES");
    if (path == nullptr || *path == '\0') return;
    FILE* file = std::fopen(path, "a");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot append to %s, the figure %s is not kept\n", path, figure.c_str());
        return;
    }
    // Names and units are plain ASCII words of the benchmarks themselves: nothing to escape. A
    // figure that could not be measured (a baseline of zero) is null.
    char number[32] = "null";
    if (std::isfinite(value)) std::snprintf(number, sizeof number, "%.6g", value);
    std::fprintf(file, "{\"figure\":\"%s\",\"value\":%s,\"unit\":\"%s\",\"better\":\"%s\",\"kind\":\"%s\"}\n",
                 figure.c_str(), number, unit.c_str(), better == Better::Higher ? "higher" : "lower",
                 kind == Kind::Ratio ? "ratio" : "raw");
    std::fclose(file);
}

}  // namespace mervane::bench
