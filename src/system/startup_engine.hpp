#pragma once

// The start-up sequence that brings the application into service once the frame has built its
// components: runtime secret, coupling store, audit-log store, old log archives, configuration
// check, default user with its machine binding, background clean-up of the default user's
// expired certificates, the clean-up job, proxy / endpoints / outbound trust, database backup.
//
// A failure of the coupling store, the audit-log store, the configuration check or the user
// steps schedules the delayed exit (the process ends 2 s later) and is passed on, so the
// frame's start fails as well. Every step is a callable so the sequence can be run over test
// doubles; the composition root fills them.

#include <atomic>
#include <chrono>
#include <functional>

namespace mervane::common::control {
class Logger;
}

namespace mervane::system {

struct StartupSteps {
    std::function<void()> initializeDynamicSecret;
    std::function<void()> connectCouplingStore;
    std::function<void()> startLogStore;
    std::function<void()> cleanOldLogs;
    std::function<void()> checkOverridingOfGeneralProperties;
    std::function<void()> checkConfiguration;
    // Creates the default user on the first start, else checks its binding and tops up its
    // settings; then makes it the session user.
    std::function<void()> startDefaultUser;
    // Runs in the background (on `background`, else a thread of its own); its failures are its
    // own.
    std::function<void()> cleanUpCertificatesCurrentUser;
    // Where background steps run: the composition's pool, which ends them before the
    // composition goes.
    std::function<void(std::function<void()>)> background;
    std::function<void()> scheduleDeleteExpiredCertificatesForAllUsers;
    // Stored proxy, PKI endpoints, outbound TLS trust.
    std::function<void()> applyStartUpSettings;
    std::function<void()> doBackup;
};

class MervaneStartupEngine {
public:
    static constexpr std::string_view CLASS_NAME = "MervaneStartupEngine";
    static constexpr int FAILED_START_STATUS = 1;

    using ExitProcess = std::function<void(int status)>;

    // How long a failed start leaves the process running, so that its records reach the log.
    static constexpr std::chrono::milliseconds EXIT_DELAY{2000};

    MervaneStartupEngine(StartupSteps steps, common::control::Logger& logger, ExitProcess exitProcess = {},
                         std::chrono::milliseconds exitDelay = EXIT_DELAY);

    // The whole sequence, on the caller's thread; rethrows the failing step's error.
    void onApplicationEvent();
    // Schedules the delayed exit and returns at once (only the first call schedules).
    void close();
    bool exitScheduled() const { return exitScheduled_.load(); }

    // Blocks the calling thread for good, so that the delayed exit is what ends the process.
    [[noreturn]] static void awaitDelayedExit();

private:
    void runUserSteps();
    template <class Failure>
    void runClosingOn(const std::function<void()>& step, const char* name);

    StartupSteps steps_;
    common::control::Logger& logger_;
    ExitProcess exitProcess_;
    std::chrono::milliseconds exitDelay_;
    std::atomic<bool> exitScheduled_{false};
};

}  // namespace mervane::system
