#pragma once

// The whole server in the benchmark's process, as an installation runs it: its composition over
// an encrypted database in a data directory, the runtime secret, the start-up sequence, and the
// HTTPS listener on the port of its setting ("server.https.port", a free loopback port chosen
// here). wrk loads it from outside; `wrkRate` reads wrk's rate.

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/system_properties.hpp"
#include "logs/log_backend.hpp"
#include "system/allocator_settings.hpp"
#include "system/application.hpp"
#include "system/mervane_components.hpp"
#include "system/runtime_secret.hpp"
#include "users/session.hpp"
#include "users/users_components.hpp"

namespace mervane::bench {

inline std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

inline bool haveWrk() { return !runCommand("command -v wrk").empty(); }

// A loopback port nobody listens on now (the kernel's choice, released again).
inline std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// Requests per second of wrk against the path (a Lua script for other methods and bodies);
// 0 when an answer was no success.
inline double wrkRate(std::uint16_t port, const std::string& path, int connections, int seconds,
                      const std::string& script = {}) {
    const std::string output =
        runCommand("wrk -t4 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
                   "s --timeout 60s " + (script.empty() ? std::string() : "-s " + script + " ") +
                   "https://127.0.0.1:" + std::to_string(port) + path + " 2>&1");
    std::smatch match;
    if (std::regex_search(output, match, std::regex(R"(Non-2xx or 3xx responses: (\d+))"))) {
        std::cerr << "wrk " << path << ": " << match[1] << " answers were no success\n";
        return 0;
    }
    if (std::regex_search(output, match, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
        return std::stod(match[1]);
    std::cerr << output;
    return 0;
}

// One GET over HTTPS (the server's own certificate unchecked), its body counted, not kept.
struct Download {
    long status = 0;
    std::size_t bytes = 0;
    double seconds = 0;
    std::string start;  // the body's first 300 bytes
};

inline std::size_t countBytes(char* data, std::size_t size, std::size_t count, void* target) {
    auto& download = *static_cast<Download*>(target);
    if (download.start.size() < 300) download.start.append(data, std::min<std::size_t>(size * count, 300));
    download.bytes += size * count;
    return size * count;
}

inline Download get(std::uint16_t port, const std::string& path) {
    Download result;
    CURL* curl = curl_easy_init();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, countBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 600L);
    const auto start = std::chrono::steady_clock::now();
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    result.seconds = secondsSince(start);
    curl_easy_cleanup(curl);
    return result;
}

// Resident memory of this process in MiB (the kB of /proc over 1024): now, or the peak since the
// last reset.
inline double statusMegabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
    }
    return 0;
}
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class BenchServer {
public:
    // `dataDirectory` may hold the data of an earlier run (a store kept between runs); `settings`
    // are further system properties (the test peers' endpoints, a profile).
    explicit BenchServer(const std::filesystem::path& home,
                         const std::vector<std::pair<std::string, std::string>>& settings = {}) {
        using configuration::SystemProperties;
        // As the entry point starts the process.
        system::fixAllocatorThresholds();
        std::filesystem::create_directories(home / "data");
        port_ = freeLoopbackPort();
        SystemProperties::clear();
        SystemProperties::set("program.data.path", (home / "data").string() + "/");
        SystemProperties::set("log.path.prefix", (home / "logs").string());
        SystemProperties::set("server.https.port", std::to_string(port_));
        SystemProperties::set("server.ssl.key-store-password", "bench-password");
        SystemProperties::set("datasource.password", "0123456789abcdefFEDCBA9876543210");
        SystemProperties::set("runtime.secret.file.key", "Qwertzuiop1234567890asdfghjklyxc");
        SystemProperties::set("LOGGING_LEVEL", "INFO");
        for (const auto& [key, value] : settings) SystemProperties::set(key, value);
        secrets_.setSecret(common::control::Secret("Abcdefghijklmnopqrstuvwxyz012345"));
        auto configurator = configuration::MervaneConfigurator::fromProcess();
        configurator->setSecretSource(secrets_.source());
        application_ = std::make_unique<system::Application>(std::move(configurator), backend_, clock_);
        system::ComponentsOptions options;
        options.generalPropertiesFile = home / "mervane-general.properties";
        options.exitProcess = [](int) {};
        // As the entry point starts it: the audit-log store opens too.
        options.launched = true;
        components_ = std::make_unique<system::MervaneComponents>(*application_, secrets_, options);
        components_->users().session.setApplicationStarted(true);
        application_->setStartupHook([this] { components_->start(); });
        application_->start();
    }
    ~BenchServer() {
        application_->requestShutdown();
        application_->waitForShutdown();
        components_.reset();
        application_.reset();
        configuration::SystemProperties::clear();
    }
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    std::uint16_t port() const { return application_->port(); }
    std::uint16_t configuredPort() const { return port_; }
    system::MervaneComponents& components() { return *components_; }

private:
    std::uint16_t port_ = 0;
    common::control::SystemClock clock_;
    logs::LogBackend backend_{clock_};
    system::SecretHolder secrets_;
    std::unique_ptr<system::Application> application_;
    std::unique_ptr<system::MervaneComponents> components_;
};

}  // namespace mervane::bench
