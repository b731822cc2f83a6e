// Transport benchmark of the HTTPS frame: the built server, started as a child process on a
// temporary installation, under wrk at 10, 200 and 1,000 connections on /health and on a JSON
// resource read from the database; a fresh client's /health latency meanwhile and while 1,000
// idle TCP connections and 100 slowly trickling TLS connections are held open; the server's
// resident memory when idle (after a light warm-up), at its peak and after the load. Beside it openssl
// s_server -www, the raw TLS baseline on the same machine, and the same fresh-connection client against both.
//
//   transport_bench [--seconds N]      N seconds per wrk run (default 10)
//
// Arguments meant for the Google benchmarks (--benchmark_...) are ignored.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.hpp"
#include "testing/raw_clients.hpp"

#ifndef MERVANE_BINARY
#error "MERVANE_BINARY names the built program"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mervane::testing::TcpConnection;
using mervane::testing::TlsConnection;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child process with its output in a file; killed with the object unless it ended.
class Child {
public:
    Child(std::vector<std::string> arguments, const fs::path& output, const fs::path& directory,
          std::vector<std::string> environment = {}) {
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string outputFile = output.string();
        const std::string workingDirectory = directory.string();
        pid_ = fork();
        if (pid_ != 0) return;
        const int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
        if (chdir(workingDirectory.c_str()) != 0) _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ~Child() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit status once it ended within the limit; nullopt otherwise.
    std::optional<int> awaitExit(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

// Resident memory of a process in MiB.
double residentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t count = fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, count);
        pclose(pipe);
    }
    return output;
}

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
    std::size_t count = 0;
    std::size_t failed = 0;
};

Percentiles percentiles(std::vector<double> millis, std::size_t failed) {
    Percentiles result;
    result.count = millis.size();
    result.failed = failed;
    if (millis.empty()) return result;
    std::sort(millis.begin(), millis.end());
    result.p50 = millis[millis.size() / 2];
    result.p99 = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
    return result;
}

// One request on a fresh TLS connection, as a client that just started would make it; its time
// in milliseconds, or nullopt when it failed.
std::optional<double> freshRequest(std::uint16_t port, const std::string& request) {
    const auto begin = Clock::now();
    try {
        TlsConnection connection(port, 10s);
        if (!connection.send(request)) return std::nullopt;
        const auto answer = connection.readResponse(10s);
        if (!answer || answer->status != 200) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// A fresh client's /health every 20 ms until stopped.
class Prober {
public:
    explicit Prober(std::uint16_t port)
        : thread_([this, port] {
              while (!stop_) {
                  const auto took = freshRequest(port, "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
                  std::lock_guard guard(mutex_);
                  if (took) {
                      millis_.push_back(*took);
                  } else {
                      ++failed_;
                  }
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    Percentiles finish() {
        stop_ = true;
        thread_.join();
        return percentiles(millis_, failed_);
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<double> millis_;
    std::size_t failed_ = 0;
    std::thread thread_;
};

struct WrkResult {
    double requestsPerSecond = 0;
    std::string p50;
    std::string p99;
    std::string errors;
};

WrkResult wrk(std::uint16_t port, const std::string& path, int connections, int seconds) {
    const int threads = std::min(connections, 4);
    const std::string output = run("wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                                   " -d" + std::to_string(seconds) +
                                   "s --latency https://127.0.0.1:" + std::to_string(port) + path + " 2>&1");
    WrkResult result;
    std::smatch match;
    if (std::regex_search(output, match, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
        result.requestsPerSecond = std::stod(match[1]);
    if (std::regex_search(output, match, std::regex(R"(\n\s+50%\s+(\S+))"))) result.p50 = match[1];
    if (std::regex_search(output, match, std::regex(R"(\n\s+99%\s+(\S+))"))) result.p99 = match[1];
    if (std::regex_search(output, match, std::regex(R"(Socket errors:([^\n]*))"))) result.errors = match[1];
    if (std::regex_search(output, match, std::regex(R"(Non-2xx or 3xx responses: (\d+))")))
        result.errors += " non-2xx " + std::string(match[1]);
    if (result.requestsPerSecond == 0) std::cerr << output;
    return result;
}

// Connections held open against the server: TCP connections that never begin TLS, and TLS
// connections that send one header line a second. Those the server closes at their deadline
// are opened again, so the count holds.
class HeldConnections {
public:
    HeldConnections(std::uint16_t port, int idle, int trickling) : port_(port) {
        for (int i = 0; i < idle; ++i) idle_.push_back(std::make_unique<TcpConnection>(port));
        for (int i = 0; i < trickling; ++i) trickling_.push_back(openTrickling());
        thread_ = std::thread([this] {
            int line = 0;
            while (!stop_) {
                for (auto& connection : idle_) {
                    if (connection->closedWithin(0ms)) connection = std::make_unique<TcpConnection>(port_);
                }
                for (auto& connection : trickling_) {
                    if (!connection || !connection->send("X-Trickle-" + std::to_string(line) + ": 1\r\n"))
                        connection = openTrickling();
                }
                ++line;
                for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~HeldConnections() {
        stop_ = true;
        thread_.join();
    }

private:
    std::unique_ptr<TlsConnection> openTrickling() {
        try {
            auto connection = std::make_unique<TlsConnection>(port_, 5s);
            connection->send("GET /health HTTP/1.1\r\nHost: localhost\r\n");
            return connection;
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    std::uint16_t port_;
    std::vector<std::unique_ptr<TcpConnection>> idle_;
    std::vector<std::unique_ptr<TlsConnection>> trickling_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Requests a second on fresh connections (handshake, one request, close) from `clients`
// threads, the way the raw TLS baseline can be compared with the server.
double freshConnectionRate(std::uint16_t port, const std::string& request, int clients,
                           std::chrono::seconds time) {
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            while (!stop) {
                try {
                    TlsConnection connection(port, 10s);
                    connection.send(request);
                    if (connection.readUntil("\r\n\r\n", 10s)) ++done;
                } catch (const std::exception&) {
                }
            }
        });
    }
    std::this_thread::sleep_for(time);
    stop = true;
    for (auto& thread : threads) thread.join();
    return static_cast<double>(done.load()) / static_cast<double>(time.count());
}

// A port no one listens on now (for the baseline server, which cannot report the one it took).
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string fixed(double value, int digits = 1) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(digits);
    text << value;
    return text.str();
}

void printProbe(const std::string& label, const Percentiles& probe) {
    std::cout << "  fresh client /health " << label << ": p50 " << fixed(probe.p50) << " ms, p99 "
              << fixed(probe.p99) << " ms (" << probe.count << " requests, " << probe.failed << " failed)\n";
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--seconds" && i + 1 < argc) seconds = std::stoi(argv[++i]);
    }
    if (run("command -v wrk").empty() || run("command -v openssl").empty()) {
        std::cerr << "transport_bench needs wrk and openssl (./scripts/setup installs them)\n";
        return 1;
    }
    mervane::testing::allowOpenFiles(8192);
    char folderTemplate[] = "/tmp/mervane-transport-bench-XXXXXX";
    const fs::path folder = mkdtemp(folderTemplate);
    fs::create_directories(folder / "data");
    fs::create_directories(folder / "work");

    std::cout << "Transport benchmark (" << std::thread::hardware_concurrency() << " cores, load average "
              << readFile("/proc/loadavg").substr(0, 14) << ")\n";
    int status = 0;
    std::map<std::pair<std::string, int>, double> rates;  // by path and connections
    double freshRate = 0;
    double memoryAfterPerIdle = 0;
    {
        Child server({MERVANE_BINARY, "-Dprogram.data.path=" + (folder / "data").string() + "/",
                      "-Dlog.path.prefix=" + (folder / "logs").string(), "-Dserver.https.port=0",
                      "-Dserver.ssl.key-store-password=transport-bench-key-store",
                      "-Druntime.secret.file.key=Transport_bench_runtime_secret_1"},
                     folder / "server.out", folder / "work", {"HOME=" + folder.string()});
        std::uint16_t port = 0;
        const std::regex listening(R"(Listening on https://127\.0\.0\.1:(\d+))");
        for (int i = 0; i < 500 && port == 0; ++i) {
            std::smatch match;
            const std::string output = readFile(folder / "server.out");
            if (std::regex_search(output, match, listening))
                port = static_cast<std::uint16_t>(std::stoi(match[1]));
            std::this_thread::sleep_for(20ms);
        }
        if (port == 0) {
            std::cerr << "the server did not come up:\n" << readFile(folder / "server.out");
            fs::remove_all(folder);
            return 1;
        }
        // Idle means warmed up: every thread has served, the database pages of the resource are read.
        wrk(port, "/health", 16, 2);
        wrk(port, "/configurations/rolesPriority", 16, 2);
        std::this_thread::sleep_for(3s);
        const double idleRss = residentMiB(server.pid());
        double peakRss = idleRss;
        std::cout << "mervane on port " << port << ", resident memory idle " << fixed(idleRss) << " MiB\n";

        for (const std::string path : {"/health", "/configurations/rolesPriority"}) {
            for (const int connections : {10, 200, 1000}) {
                Prober prober(port);
                const WrkResult result = wrk(port, path, connections, seconds);
                rates[{path, connections}] = result.requestsPerSecond;
                peakRss = std::max(peakRss, residentMiB(server.pid()));
                const Percentiles probe = prober.finish();
                std::cout << "wrk " << path << " at " << connections
                          << " connections: " << fixed(result.requestsPerSecond, 0) << " requests/s, p50 "
                          << result.p50 << ", p99 " << result.p99
                          << (result.errors.empty() ? "" : ", errors" + result.errors) << "\n";
                printProbe("meanwhile", probe);
            }
        }
        {
            HeldConnections held(port, 1000, 100);
            std::this_thread::sleep_for(1s);
            Prober prober(port);
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            peakRss = std::max(peakRss, residentMiB(server.pid()));
            const Percentiles probe = prober.finish();
            std::cout << "1000 idle TCP and 100 trickling TLS connections held:\n";
            printProbe("meanwhile", probe);
        }
        freshRate = freshConnectionRate(
            port, "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 8, 5s);
        std::cout << "fresh connections (handshake, GET /health, close) from 8 clients: "
                  << fixed(freshRate, 0) << " per second\n";
        std::this_thread::sleep_for(5s);
        const double afterRss = residentMiB(server.pid());
        memoryAfterPerIdle = idleRss > 0 ? afterRss / idleRss : 0;
        std::cout << "resident memory: idle " << fixed(idleRss) << " MiB, peak " << fixed(peakRss)
                  << " MiB, after " << fixed(afterRss) << " MiB (" << (afterRss >= idleRss ? "+" : "")
                  << fixed((afterRss - idleRss) / idleRss * 100) << "% of idle; target: within 10%)\n";

        const auto shutdown =
            freshRequest(port, "POST /shutdown HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
        const auto exitStatus = server.awaitExit(30s);
        std::cout << "shutdown " << (shutdown ? "answered" : "not answered") << ", exit status "
                  << (exitStatus ? std::to_string(*exitStatus) : "none") << "\n";
        status = exitStatus.value_or(1);
    }
    {
        // The raw TLS baseline: OpenSSL's own test server answering a status page.
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "
            "/CN=localhost -keyout " +
            (folder / "key.pem").string() + " -out " + (folder / "certificate.pem").string() +
            " 2>/dev/null");
        const std::uint16_t port = freePort();
        Child baseline(
            {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
             (folder / "certificate.pem").string(), "-key", (folder / "key.pem").string(), "-www", "-quiet"},
            folder / "s_server.out", folder);
        std::this_thread::sleep_for(1s);
        const double rate = freshConnectionRate(port, "GET / HTTP/1.0\r\n\r\n", 8, 5s);
        std::cout << "openssl s_server -www (fresh connection per request, 8 clients): " << fixed(rate, 0)
                  << " per second\n";
        using mervane::bench::Better;
        using mervane::bench::Kind;
        const auto per = [](double a, double b) { return b > 0 ? a / b : 0; };
        mervane::bench::keep("transport.fresh_connections_per_s_server", per(freshRate, rate), "x",
                             Better::Higher, Kind::Ratio);
    }
    {
        using mervane::bench::Better;
        using mervane::bench::Kind;
        const auto per = [](double a, double b) { return b > 0 ? a / b : 0; };
        const double health = rates[{"/health", 10}];
        mervane::bench::keep("transport.resource_per_health_10",
                             per(rates[{"/configurations/rolesPriority", 10}], health), "x", Better::Higher,
                             Kind::Ratio);
        // 200 connections, not 1,000: at 1,000 a run of a few seconds on a busy machine is mostly the
        // connections' start and its timeouts.
        mervane::bench::keep("transport.health_200_per_10", per(rates[{"/health", 200}], health), "x",
                             Better::Higher, Kind::Ratio);
        mervane::bench::keep("transport.memory_after_per_idle", memoryAfterPerIdle, "x", Better::Lower,
                             Kind::Ratio);
    }
    fs::remove_all(folder);
    return status;
}
