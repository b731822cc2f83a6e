// Cost of one audit record through the facade into the rotating file, of one file line as the
// layout makes it (a record of the server's own, and one whose values carry line breaks), and of
// the strict Base64 codec on certificate-sized and large input.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_support.hpp"
#include "common/control/base64.hpp"
#include "logs/audit_sink.hpp"
#include "logs/log_pattern.hpp"
#include "logs/logging_setup.hpp"
#include "logs/mervane_logger.hpp"

namespace {

void LoggerToRotatingFile(benchmark::State& state) {
    mervane::bench::BenchDirectory dir("logs");
    const mervane::common::control::SystemClock clock;
    mervane::logs::LogBackend backend(clock);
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

// Arg 0: a record as nearly all are (no control character anywhere); arg 1: a request's path id
// with CR LF in the message and the user name.
void FileLineLayout(benchmark::State& state) {
    const bool controls = state.range(0) != 0;
    const mervane::logs::LogPattern layout(mervane::logs::LogSettings{}.filePattern);
    mervane::logs::LogEvent event;
    event.time = std::chrono::system_clock::now();
    event.loggerName = "MervaneCertificatesResourceV3";
    event.sourceClass = "MervaneCertificatesResourceV3";
    event.sourceMethod = "getCertificateDetails";
    event.threadName = "worker-3";
    event.context = {{"correlationId", "5f0c2b8e-61a4-4d0e-9a57-2f1c3e4d5b6a"},
                     {"logId", "MERVANE000117"},
                     {"userId", controls ? std::string("USER\r\n1") : std::string("USER1")}};
    event.message =
        std::string("The ECU Certificate with subject key identifier: 0A-1B-2C-3D-4E-5F-60-71-82-93") +
        (controls ? "\r\n[12-29 00:00:00.000] [correlationId=FORGED]" : "") +
        ", authority key identifier: 5E-77-88-99 and serial number: 10-20-30 was imported successfully.";
    for (auto _ : state) benchmark::DoNotOptimize(layout.format(event));
}
BENCHMARK(FileLineLayout)->Arg(0)->Arg(1);

void Base64Decode(benchmark::State& state) {
    const mervane::common::control::Bytes bytes(static_cast<std::size_t>(state.range(0)), 0xA5);
    const std::string text = mervane::common::control::base64::encode(bytes);
    for (auto _ : state) benchmark::DoNotOptimize(mervane::common::control::base64::decode(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Base64Decode)->Arg(1500)->Arg(8 << 20);

}  // namespace
