#include "system/startup_engine.hpp"

#include <cstdlib>
#include <exception>
#include <thread>

#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "logs/log_storage_exception.hpp"
#include "system/system_exceptions.hpp"

namespace mervane::system {

namespace {

void call(const std::function<void()>& step) {
    if (step) step();
}

}  // namespace

MervaneStartupEngine::MervaneStartupEngine(StartupSteps steps, common::control::Logger& logger,
                                           ExitProcess exitProcess, std::chrono::milliseconds exitDelay)
    : steps_(std::move(steps)),
      logger_(logger),
      exitProcess_(exitProcess ? std::move(exitProcess) : ExitProcess([](int status) { std::exit(status); })),
      exitDelay_(exitDelay) {}

template <class Failure>
void MervaneStartupEngine::runClosingOn(const std::function<void()>& step, const char* name) {
    try {
        call(step);
    } catch (const Failure& error) {
        logger_.logToFileOnly(CLASS_NAME, std::string(name) + " could not be opened", error);
        close();
        throw;
    }
}

void MervaneStartupEngine::onApplicationEvent() {
    call(steps_.initializeDynamicSecret);
    runClosingOn<system::SystemCouplingException>(steps_.connectCouplingStore, "Coupling store");
    runClosingOn<logs::LogStorageException>(steps_.startLogStore, "Audit-log store");
    call(steps_.cleanOldLogs);
    runUserSteps();
    call(steps_.applyStartUpSettings);
    call(steps_.doBackup);
}

void MervaneStartupEngine::runUserSteps() {
    try {
        call(steps_.checkOverridingOfGeneralProperties);
        call(steps_.checkConfiguration);
        call(steps_.startDefaultUser);
        if (steps_.cleanUpCertificatesCurrentUser) {
            auto task = [job = steps_.cleanUpCertificatesCurrentUser, &logger = logger_] {
                try {
                    job();
                } catch (const std::exception& error) {
                    logger.logToFileOnly(CLASS_NAME, "Clean-up of expired certificates failed", error);
                }
            };
            if (steps_.background)
                steps_.background(std::move(task));
            else
                std::thread(std::move(task)).detach();
        }
        call(steps_.scheduleDeleteExpiredCertificatesForAllUsers);
    } catch (const std::exception& error) {
        // The configuration check and the binding check wrote their own records; the others
        // (a store that cannot be written, ...) get one here so the reason is never lost.
        if (dynamic_cast<const common::control::KAVROException*>(&error) == nullptr ||
            std::string(error.what()).empty()) {
            logger_.logToFileOnly(CLASS_NAME, "Start-up check failed", error);
        }
        close();
        throw;
    }
}

void MervaneStartupEngine::close() {
    if (exitScheduled_.exchange(true)) return;
    std::thread([exit = exitProcess_, delay = exitDelay_] {
        std::this_thread::sleep_for(delay);
        exit(FAILED_START_STATUS);
    }).detach();
}

void MervaneStartupEngine::awaitDelayedExit() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace mervane::system
