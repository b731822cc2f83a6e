// The certificate listing over HTTPS under wrk: the whole server (its composition over a
// temporary encrypted database, serving on a free loopback port) with 1,000 stored certificates,
// GET /v3/certificates against GET /health on the same server, and the ratio of the two.
//
//   certificate_listing_http_bench [--seconds N] [--connections N]   (defaults 10 and 16)
//
// Arguments meant for the Google benchmarks (--benchmark_...) are ignored.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "common/control/base64.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/system_properties.hpp"
#include "logs/log_backend.hpp"
#include "system/application.hpp"
#include "system/mervane_components.hpp"
#include "system/runtime_secret.hpp"
#include "testing/certificate_forge.hpp"
#include "users/session.hpp"
#include "users/users_components.hpp"

namespace {

namespace forge = mervane::testing::forge;
using mervane::configuration::SystemProperties;

// Counts the root and the backend CA too, which leaves 998 ECU certificates.
constexpr int STORED_CERTIFICATES = 1000;

// Returns what the shell command wrote to standard output. A pipe that can't be opened gives an
// empty string, and the exit status is dropped, so callers judge by the text alone; standard error
// is included only if the command redirects it.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// Runs wrk with four threads and reads the rate from its printed summary; 0 stands for no usable
// figure. wrk refuses fewer connections than threads, so a `connections` below 4 ends in the last
// branch, with wrk's message on standard error.
double requestsPerSecond(std::uint16_t port, const std::string& path, int connections, int seconds) {
    const std::string output =
        run("wrk -t4 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
            "s --timeout 60s https://127.0.0.1:" + std::to_string(port) + path + " 2>&1");
    std::smatch match;
    // Checked before the rate, because wrk prints a rate for failed answers as well, and quick
    // errors would otherwise pass for throughput.
    if (std::regex_search(output, match, std::regex(R"(Non-2xx or 3xx responses: (\d+))"))) {
        std::cerr << "wrk " << path << ": " << match[1] << " answers were no success\n";
        return 0;
    }
    if (std::regex_search(output, match, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
        return std::stod(match[1]);
    std::cerr << output;
    return 0;
}

// The backend CA and, under it, ECU certificates up to the count, with their root.
std::vector<std::string> forgedStore(int count) {
    // The root is forged first since the backend's options take a pointer to it, and the ECU
    // options take one to the backend. The list keeps that order, issuers ahead of what they
    // issued.
    auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
    rootOptions.subject = "CN=Bench Root";
    const auto root = forge::forgeX509(rootOptions);
    auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &root);
    backendOptions.subject = "CN=Bench Backend";
    const auto backend = forge::forgeX509(backendOptions);
    std::vector<std::string> list{mervane::common::control::base64::encode(root.der),
                                  mervane::common::control::base64::encode(backend.der)};
    // Starts at 2 because the two CAs are already in the list; a count below 2 still returns both.
    for (int i = 2; i < count; ++i) {
        auto options = forge::forRole(forge::Role::ECU, &backend);
        options.subject = "CN=Bench ECU " + std::to_string(i);
        // Two bytes of `i`, the upper one raised by 1 so that it isn't zero for small numbers: 2
        // becomes 01 02, and 999 (3 * 256 + 231) becomes 04 E7. The serials stay distinct up to
        // `i` = 65535.
        options.serial = {static_cast<std::uint8_t>(1 + (i >> 8)), static_cast<std::uint8_t>(i & 0xff)};
        list.push_back(mervane::common::control::base64::encode(forge::forgeX509(options).der));
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    int connections = 16;
    // The bound leaves a value after each option examined, so an option in last place is ignored
    // instead of reading past the arguments. A value that is no number makes `std::stoi` throw.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--seconds") seconds = std::stoi(argv[++i]);
        if (argument == "--connections") connections = std::stoi(argv[++i]);
    }
    if (run("command -v wrk").empty()) {
        std::cerr << "certificate_listing_http_bench needs wrk (./scripts/setup installs it)\n";
        return 1;
    }
    // Declared before everything that writes into it, so it is removed last, after the application
    // is gone.
    mervane::bench::BenchDirectory directory("listing-http");
    SystemProperties::clear();
    SystemProperties::set("program.data.path", (directory.path() / "data").string() + "/");
    SystemProperties::set("log.path.prefix", (directory.path() / "logs").string());
    SystemProperties::set("server.https.port", "0");
    SystemProperties::set("server.ssl.key-store-password", "bench-password");
    SystemProperties::set("datasource.password", "0123456789abcdefFEDCBA9876543210");
    SystemProperties::set("runtime.secret.file.key", "Qwertzuiop1234567890asdfghjklyxc");
    SystemProperties::set("LOGGING_LEVEL", "INFO");

    mervane::common::control::SystemClock clock;
    mervane::logs::LogBackend backend(clock);
    mervane::system::SecretHolder secrets;
    secrets.setSecret(mervane::common::control::Secret("Abcdefghijklmnopqrstuvwxyz012345"));
    auto configurator = mervane::configuration::MervaneConfigurator::fromProcess();
    configurator->setSecretSource(secrets.source());
    auto application =
        std::make_unique<mervane::system::Application>(std::move(configurator), backend, clock);
    mervane::system::ComponentsOptions options;
    options.generalPropertiesFile = directory.path() / "mervane-general.properties";
    // Does nothing, so a call of this hook can't end the benchmark before its figures are printed.
    options.exitProcess = [](int) {};
    auto components = std::make_unique<mervane::system::MervaneComponents>(*application, secrets, options);
    components->users().session.setApplicationStarted(true);
    // Set before `start()`, with the components already built, since the hook uses them by
    // reference.
    application->setStartupHook([&] { components->start(); });
    application->start();

    auto forged = forgedStore(STORED_CERTIFICATES);
    const auto rows =
        components->certificates().engine.importCertificatesFromBase64SameTransaction(forged, false, true);
    int stored = 0;
    for (const auto& row : rows) stored += row.isSuccess ? 1 : 0;
    std::cout << "stored certificates: " << stored << "\n";

    // The setting above is port 0, so the real port is asked of the application once it has
    // started.
    const auto port = application->port();
    requestsPerSecond(port, "/v3/certificates", connections, 1);  // warm-up
    // The two loads run one after the other, so neither takes capacity from the other. 50 listings
    // against 1,000 health answers per second would give a ratio of 0.05.
    const double listing = requestsPerSecond(port, "/v3/certificates", connections, seconds);
    const double health = requestsPerSecond(port, "/health", connections, seconds);
    std::printf("GET /v3/certificates (%d certificates): %.1f requests/s\n", stored, listing);
    std::printf("GET /health: %.1f requests/s\n", health);
    std::printf("ratio listing/health: %.4f\n", health > 0 ? listing / health : 0.0);
    // A health rate of 0 is kept as the value 0; without the condition the division would give no
    // finite number, which `keep` writes as null.
    mervane::bench::keep("certificate_listing_http.listing_per_health", health > 0 ? listing / health : 0.0,
                         "x", mervane::bench::Better::Higher, mervane::bench::Kind::Ratio);

    // The server has stopped before anything is destroyed, and the components go before the
    // application they were built on.
    application->requestShutdown();
    application->waitForShutdown();
    components.reset();
    application.reset();
    SystemProperties::clear();
    // A rate of 0 or a single certificate not imported makes the exit status 1, though the figures
    // are already printed and kept.
    return listing > 0 && health > 0 && stored == STORED_CERTIFICATES ? 0 : 1;
}
