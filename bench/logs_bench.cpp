// Cost of one audit record through the facade into the rotating file, and of the strict
// Base64 codec on certificate-sized and large input.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_support.hpp"
#include "common/control/base64.hpp"
#include "logs/audit_sink.hpp"
#include "logs/logging_setup.hpp"
#include "logs/mervane_logger.hpp"

namespace {

void LoggerToRotatingFile(benchmark::State& state) {
    mervane::bench::BenchDirectory dir("logs");
    mervane::logs::LogBackend backend;
    mervane::logs::LogSettings settings;
    settings.logPathPrefix = dir.path().string();
    settings.consoleEnabled = false;
    {
        mervane::logs::LoggingSystem logging(settings, backend);
        auto sink = std::make_shared<mervane::logs::PendingAuditSink>(1000);
        mervane::logs::MervaneLogger logger("INFO", "MERVANE", {}, sink, backend);
        for (auto _ : state) {
            logger.log(mervane::common::control::Level::INFO, "000218",
                       "Host name taken from internet address.", "HostUtil");
        }
    }
}
BENCHMARK(LoggerToRotatingFile)->UseRealTime();

void Base64Decode(benchmark::State& state) {
    const mervane::common::control::Bytes bytes(static_cast<std::size_t>(state.range(0)), 0xA5);
    const std::string text = mervane::common::control::base64::encode(bytes);
    for (auto _ : state) benchmark::DoNotOptimize(mervane::common::control::base64::decode(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Base64Decode)->Arg(1500)->Arg(8 << 20);

}  // namespace
