#pragma once

// The built program as an installation runs it: one process per start on a temporary data
// directory and a free loopback port, stopped over POST /shutdown. The program's path comes
// from the build (MERVANE_BINARY).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "system/entry_point.hpp"
#include "system/runtime_secret.hpp"
#include "testing/https_client.hpp"
#include "testing/logs_fixtures.hpp"

extern char** environ;

#ifndef MERVANE_BINARY
#error "MERVANE_BINARY names the built program"
#endif

// The names below are shared by the process tests of this folder.
namespace mervane::system::launched {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kFileKey = "Process_test_runtime_secret_key1";
inline constexpr const char* kKeyStorePassword = "process-test-key-store-password";
// No child of these tests should take longer than this to start or to end. A sanitizer build on a
// machine busy with other builds starts in over 20 s; waiting longer only delays a failure.
inline constexpr auto kPatience = 90s;

using Answer = testing::HttpsReply;
using testing::httpsCall;

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Exit status the child uses when it may not take a host name of its own.
inline constexpr int kNoHostNamespace = 125;
// Exit status the child uses when it cannot give up its rights to pass over file modes.
inline constexpr int kNoCapabilityDrop = 124;
// Exit status the child uses when it cannot enter the mount namespace it was given.
inline constexpr int kNoMountNamespace = 123;

// What a run changes about the child beyond its arguments.
struct ChildSetup {
    // A host name of its own.
    std::optional<std::string> hostName;
    // The file mode mask it starts with.
    std::optional<mode_t> umask;
    // Root passes every file permission check; without those rights the child meets file
    // modes as any user does.
    bool honourFileModes = false;
    // A mount namespace to run in ("/proc/<pid>/ns/mnt"), such as a small file system's.
    std::optional<std::string> mountNamespace;
};

// Settings the children take from the test's own arguments only, never from the environment
// (nor a configuration folder of the machine's user).
inline bool isWithheldVariable(std::string_view entry) {
    static constexpr std::string_view kWithheld[] = {
        "HOME=",
        "HOSTNAME=",
        "XDG_CONFIG_HOME=",
        "server.ssl.key-store-password=",
        "server_ssl_key_store_password=",
        "SERVER_SSL_KEY_STORE_PASSWORD=",
        "runtime.secret.file.key=",
        "runtime_secret_file_key=",
        "RUNTIME_SECRET_FILE_KEY=",
    };
    for (const auto prefix : kWithheld) {
        if (entry.starts_with(prefix)) return true;
    }
    return false;
}

// One run of the program; its standard output and error go to one file.
class MervaneProcess {
public:
    MervaneProcess(const fs::path& workingDirectory, const fs::path& home,
                   const std::vector<std::string>& arguments, const fs::path& output, ChildSetup setup = {})
        : output_(output) {
        std::vector<std::string> argv{MERVANE_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Everything the child needs is built here: after fork only async-signal-safe calls.
        std::vector<std::string> environment{"HOME=" + home.string()};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (!isWithheldVariable(text)) environment.emplace_back(text);
        }
        std::vector<char*> rawArguments;
        for (auto& a : argv) rawArguments.push_back(a.data());
        rawArguments.push_back(nullptr);
        std::vector<char*> rawEnvironment;
        for (auto& e : environment) rawEnvironment.push_back(e.data());
        rawEnvironment.push_back(nullptr);
        const std::string outputFile = output.string();
        const std::string directory = workingDirectory.string();
        const std::optional<std::string>& hostName = setup.hostName;
        const std::optional<std::string>& mountNamespace = setup.mountNamespace;
        pid_ = fork();
        if (pid_ != 0) return;
        if (mountNamespace) {
            const int ns = ::open(mountNamespace->c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNS) != 0) _exit(kNoMountNamespace);
            ::close(ns);
        }
        if (hostName) {
            if (unshare(CLONE_NEWUTS) != 0 || sethostname(hostName->data(), hostName->size()) != 0) {
                _exit(kNoHostNamespace);
            }
        }
        if (setup.umask) ::umask(*setup.umask);
        if (setup.honourFileModes && geteuid() == 0) {
            // Dropped from the bounding set, they are gone from the program that root execs.
            for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) _exit(kNoCapabilityDrop);
            }
        }
        const int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
        if (chdir(directory.c_str()) != 0) _exit(126);
        execve(rawArguments[0], rawArguments.data(), rawEnvironment.data());
        _exit(127);
    }
    ~MervaneProcess() {
        if (!status_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            int ignored = 0;
            waitpid(pid_, &ignored, 0);
        }
    }
    MervaneProcess(const MervaneProcess&) = delete;
    MervaneProcess& operator=(const MervaneProcess&) = delete;

    std::string output() const { return readFile(output_); }
    void signal(int number) const { kill(pid_, number); }

    // The port from the listener's record; nullopt when the process ended first.
    std::optional<std::uint16_t> awaitListening() {
        static const std::regex listening(R"(Listening on https://127\.0\.0\.1:(\d+))");
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            std::smatch match;
            const std::string text = output();
            if (std::regex_search(text, match, listening))
                return static_cast<std::uint16_t>(std::stoi(match[1]));
            if (poll()) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    // When the text first appears in the output; nullopt when the process ended without it.
    std::optional<Clock::time_point> awaitOutput(const std::string& text) {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            if (output().find(text) != std::string::npos) return Clock::now();
            if (poll())
                return output().find(text) != std::string::npos ? std::optional(Clock::now()) : std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    // The exit status; -1 when it did not end in time (then it is killed) or ended by a signal.
    int awaitExit() {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            if (poll()) break;
            std::this_thread::sleep_for(20ms);
        }
        if (!status_) return -1;
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }
    // When the end was seen (never before the process ended).
    std::chrono::system_clock::time_point exitedAt() const {
        return exitedAt_.value_or(std::chrono::system_clock::now());
    }

private:
    bool poll() {
        if (status_) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            exitedAt_ = std::chrono::system_clock::now();
        }
        return status_.has_value();
    }

    fs::path output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::optional<std::chrono::system_clock::time_point> exitedAt_;
};

// One installation: a home folder with its data and log directories and a working directory
// that may hold the override file.
class Installation {
public:
    // Without `deploySecrets` the key-store password and the runtime-secret file key are not
    // given, as on a first start of the embedded default.
    explicit Installation(fs::path home, bool deploySecrets = true)
        : home_(std::move(home)), deploySecrets_(deploySecrets) {
        fs::create_directories(home_ / "work" / "configuration" / "control");
        fs::create_directories(home_ / "data");
    }

    std::vector<std::string> arguments(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> all{"-Dprogram.data.path=" + (home_ / "data").string() + "/",
                                     "-Dlog.path.prefix=" + (home_ / "logs").string(),
                                     "-Dserver.https.port=0"};
        if (deploySecrets_) {
            all.push_back(std::string("-Dserver.ssl.key-store-password=") + kKeyStorePassword);
            all.push_back(std::string("-Druntime.secret.file.key=") + kFileKey);
        }
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    std::unique_ptr<MervaneProcess> launch(const std::vector<std::string>& extra = {},
                                           ChildSetup setup = {}) {
        ++runs_;
        return std::make_unique<MervaneProcess>(home_ / "work", home_, arguments(extra),
                                                home_ / ("run-" + std::to_string(runs_) + ".out"),
                                                std::move(setup));
    }

    // A start that comes up; the port it listens on.
    std::uint16_t start(MervaneProcess& process) {
        const auto port = process.awaitListening();
        if (!port) ADD_FAILURE() << "the server did not come up:\n" << process.output();
        return port.value_or(0);
    }

    // POST /shutdown, then the process ends by itself; its exit status.
    static int shutdown(MervaneProcess& process, std::uint16_t port) {
        const Answer answer = httpsCall(port, "POST", "/shutdown");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "Shutdown initiated.");
        return process.awaitExit();
    }

    // One whole start and stop with an optional step while it serves.
    void run(const std::function<void(std::uint16_t port)>& whileServing = {}) {
        auto process = launch();
        const std::uint16_t port = start(*process);
        ASSERT_NE(port, 0);
        if (whileServing) whileServing(port);
        ASSERT_EQ(shutdown(*process, port), 0) << process->output();
    }

    fs::path dataFile(const std::string& ending) const { return home_ / "data" / (databaseName() + ending); }
    fs::path overrideFile() const {
        return home_ / "work" / "configuration" / "control" / "mervane-general.properties";
    }
    const fs::path& home() const { return home_; }
    void overwrite(const std::string& ending) const {
        std::ofstream(dataFile(ending), std::ios::binary | std::ios::trunc) << std::string(40000, '#');
    }

    std::string runtimeSecret() const {
        testing::RecordingLogger logger;
        SecretReader reader(logger, kFileKey);
        return reader.getSecret({{"datasource.name", databaseName()}}, (home_ / "data").string() + "/")
            .get(KavroStartupProperty::SECRET)
            .value_or("");
    }

    static std::string databaseName() {
        return startup::getProperties("application-rd.properties").at("datasource.name");
    }

private:
    fs::path home_;
    bool deploySecrets_ = true;
    int runs_ = 0;
};

}  // namespace mervane::system::launched
