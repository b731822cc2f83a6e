// GET /logs, every audit record in one answer, over HTTPS through the whole server in-process
// (bench_server.hpp), after 20,000 and after 180,000 records of about 185 characters: the
// process's resident memory before the call, its peak during the call, and after it (target:
// back within 50 MB of where it was), and the answer's time. The same figures for the two
// exports after it: GET /logs/getLogFile (the records since the download before, so all 20,000
// in the first round and the 160,000 added in the second) and GET /logs/archive (every record).
//
//   logs_http_bench [--records N]   (default 20000; a second round tops it up to 180,000)
//
// Arguments meant for the Google benchmarks (--benchmark_...) are ignored.

#include <string>
#include <thread>
#include <vector>

#include "bench_server.hpp"
#include "logs/kavro_log.hpp"
#include "logs/log_components.hpp"
#include "logs/log_store.hpp"

int main(int argc, char** argv) {
    int first = 20000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--records") first = std::stoi(argv[++i]);
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    mervane::bench::BenchDirectory home("logs-http");
    bool held = true;
    {
        mervane::bench::BenchServer server(home.path());
        auto& store = server.components().logs().repository();
        int written = 0;
        double firstRate = 0;
        for (const int target : {first, 180000}) {
            {
                auto group = store.group();
                for (; written < target; ++written) {
                    store.add(mervane::logs::KAVROLog(
                        "BENCHUSER", "INFO",
                        "Record " + std::to_string(written) +
                            " of the bench: an audit message as long as the ones an import writes for each "
                            "certificate it stores, with its subject and serial number and some more text.",
                        server.components().clock().epochMillis()));
                }
            }
            const std::string size = std::to_string(target / 1000) + ",000 records";
            for (const std::string& path :
                 std::vector<std::string>{"/logs", "/logs/getLogFile", "/logs/archive"}) {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                const double before = mervane::bench::statusMegabytes("VmRSS:");
                mervane::bench::resetPeak();
                const auto reply = mervane::bench::get(server.port(), path);
                const double peak = mervane::bench::statusMegabytes("VmHWM:");
                std::this_thread::sleep_for(std::chrono::seconds(2));
                const double after = mervane::bench::statusMegabytes("VmRSS:");
                const std::string call = "GET " + path + ", " + size;
                const bool ok = reply.status == 200 && after - before <= 50;
                if (reply.status != 200)
                    std::fprintf(stderr, "GET %s: %ld %s\n", path.c_str(), reply.status, reply.start.c_str());
                held = held && ok;
                mervane::bench::report(call + ": resident memory after - before", after - before, "MB",
                                       "<= 50", ok);
                mervane::bench::note(call + ": peak resident memory during the call", peak, "MB");
                mervane::bench::note(call + ": peak above before", peak - before, "MB");
                mervane::bench::note(call + ": resident memory before", before, "MB");
                mervane::bench::note(call + ": status", static_cast<double>(reply.status), "");
                mervane::bench::note(call + ": seconds", reply.seconds, "s");
                mervane::bench::note(call + ": answer", static_cast<double>(reply.bytes) / 1e6, "MB");
                if (path != "/logs") continue;
                // Records a second of the answer, the larger store's against the smaller one's: below 1
                // the answer grows faster than the log.
                const double rate = reply.seconds > 0 ? target / reply.seconds : 0;
                if (firstRate == 0) {
                    firstRate = rate;
                } else {
                    using mervane::bench::Better;
                    using mervane::bench::Kind;
                    mervane::bench::keep("logs_http.record_rate_large_per_small",
                                         firstRate > 0 ? rate / firstRate : 0, "x", Better::Higher, Kind::Ratio);
                    mervane::bench::keep("logs_http.records_per_second_large", rate, "records/s", Better::Higher,
                                         Kind::Raw);
                    mervane::bench::keep(
                        "logs_http.peak_per_answer_large",
                        reply.bytes > 0 ? (peak - before) / (static_cast<double>(reply.bytes) / 1e6) : 0, "x",
                        Better::Lower, Kind::Ratio);
                }
            }
        }
    }
    curl_global_cleanup();
    return held ? 0 : 1;
}
