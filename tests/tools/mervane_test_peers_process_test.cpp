// The tools/ program that starts the test peers by hand: it serves, prints its settings and
// stops cleanly on SIGTERM.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/http_double.hpp"

namespace {

using namespace std::chrono_literals;
namespace doubles = mervane::testing::doubles;

struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child start(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string binary = MERVANE_TEST_PEERS_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies = arguments;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    return {pid, pipeEnds[0]};
}

// Reads the child's output until `marker` appears or the time is up.
std::string readUntil(int fd, const std::string& marker, std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

int waitFor(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -2;
}

TEST(MervaneTestPeersTool, StartsAllFourPeersAndStopsCleanlyOnSigterm) {
    doubles::test::TempDir dir;
    const Child child = start({"--dir", dir.path().string(), "--pki-port", "0", "--idp-port", "0",
                               "--cdn-port", "0", "--dravik-port", "0"});
    ASSERT_GT(child.pid, 0);
    const std::string banner = readUntil(child.out, "Ctrl-C stops the peers.", 20s);
    ASSERT_NE(banner.find("Ctrl-C stops the peers."), std::string::npos) << banner;

    std::map<std::string, std::string> ports;
    std::istringstream ready(
        banner.substr(banner.find("ready ") + 6, banner.find('\n') - banner.find("ready ") - 6));
    for (std::string pair; ready >> pair;)
        ports[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
    ASSERT_EQ(ports.size(), 4u) << banner;
    EXPECT_NE(banner.find("-Dsecurity.test.trusted.ca.file=" + (dir.path() / "mervane-test-ca.pem").string()),
              std::string::npos);
    EXPECT_NE(banner.find("-Dpki.base.url=https://localhost:" + ports["pki"]), std::string::npos);
    // The same settings one a line for a shell, the profile first; every one is in the banner.
    std::ifstream argumentsFile(dir.path() / "server-arguments");
    std::vector<std::string> arguments;
    for (std::string line; std::getline(argumentsFile, line);) arguments.push_back(line);
    ASSERT_GT(arguments.size(), 2u);
    EXPECT_EQ(arguments.front(), "-Dmervane.profile=local-test");
    for (const auto& argument : arguments) EXPECT_NE(banner.find(argument), std::string::npos) << argument;
    EXPECT_EQ(
        std::filesystem::status(dir.path() / "server-arguments").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    mervane::testing::RecordingLogger logger;
    const auto trust = doubles::test::trustOf(dir.path() / "mervane-test-ca.pem", logger);
    const auto pki = doubles::test::call(
        "GET", "https://localhost:" + ports["pki"] + "/api/gateway/v2/ops/cas/identifiers", "", {},
        trust.get());
    EXPECT_EQ(pki.status, 401) << "served, and the token is missing";
    const auto idp =
        doubles::test::call("GET", "https://localhost:" + ports["idp"] + "/.well-known/openid-configuration",
                            "", {}, trust.get());
    EXPECT_EQ(idp.status, 200);
    EXPECT_EQ(
        doubles::test::call("GET", "http://localhost:" + ports["cdn"] + "/manifest-certs/x/manifest.sig", "",
                            {}, nullptr)
            .status,
        404);

    ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    EXPECT_EQ(waitFor(child.pid, 10s), 0);
    EXPECT_NE(readUntil(child.out, "stopped", 2s).find("stopped on SIGTERM"), std::string::npos);
    ::close(child.out);
    EXPECT_NE(
        doubles::test::call("GET", "https://localhost:" + ports["pki"] + "/", "", {}, trust.get(), 1000).code,
        CURLE_OK)
        << "nothing listens after the stop";
}

TEST(MervaneTestPeersTool, RefusesBadOptionsAndPortsInUse) {
    const Child bad = start({"--pki-port", "99999"});
    EXPECT_EQ(waitFor(bad.pid, 5s), 2);
    ::close(bad.out);
    doubles::TestTls tls;
    doubles::HttpDouble occupying({.name = "occupying"}, [](const doubles::HttpRequest&) {
        return doubles::HttpResponse::text(200, "");
    });
    doubles::test::TempDir dir;
    const Child busy = start({"--dir", dir.path().string(), "--pki-port", std::to_string(occupying.port()),
                              "--idp-port", "0", "--cdn-port", "0", "--dravik-port", "0"});
    EXPECT_EQ(waitFor(busy.pid, 10s), 1) << "the port is taken";
    ::close(busy.out);
}

}  // namespace
