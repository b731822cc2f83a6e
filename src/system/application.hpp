#pragma once

// The server frame: wires the settings, the request filters, the router with its resources and
// the HTTPS listener, runs until a shutdown is asked for (POST /shutdown or SIGTERM/SIGINT),
// then stops gracefully.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/boundary/exception_mapper.hpp"
#include "common/boundary/https_server.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/frame_log.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/shutdown_http_filter.hpp"
#include "configuration/shutdown_observer.hpp"
#include "logs/mervane_logger.hpp"

namespace mervane::system {

struct ApplicationOptions {
    // Turn SIGTERM and SIGINT into a graceful shutdown (the real process; not in tests).
    bool handleSignals = false;
};

class Application {
public:
    using Options = ApplicationOptions;

    // The logger and the frame log write through the back end, which must outlive the frame, as
    // must `clock`: the composition's one clock, which the frame and the features read the time of.
    Application(std::shared_ptr<configuration::MervaneConfigurator> configurator, logs::LogBackend& backend,
                common::control::Clock& clock, Options options = Options());
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Routes and filters are set up here, before start().
    common::boundary::RequestDispatcher& dispatcher() { return *dispatcher_; }
    configuration::MervaneConfigurator& configurator() { return *configurator_; }
    // The message API of this composition (its language and the request's correlation id).
    common::control::MetadataManager& metadata() { return metadata_; }
    // The composition's logger (its audit records wait in the pending sink until the log store
    // connects).
    logs::MervaneLogger& logger() { return *logger_; }
    const configuration::FrameLog& frameLog() const { return frameLog_; }
    // The composition's clock.
    common::control::Clock& clock() { return clock_; }
    // How errors that leave a REST operation are answered; features add their answers here.
    common::boundary::MervaneExceptionMapper& errorMapper() { return *errorMapper_; }

    // Called during the shutdown after the HTTP side, to stop the job scheduler and the like.
    void addSchedulerStop(std::function<void()> stop);
    // Runs inside start(), after the key store is read and before the listener opens (the
    // start-up sequence); an error it raises fails the start.
    void setStartupHook(std::function<void()> hook) { startupHook_ = std::move(hook); }
    // The name every request puts into its logging context as "userId" (the session's user);
    // set before start().
    void setRequestUserName(std::function<std::optional<std::string>()> name) {
        requestUserName_ = std::move(name);
    }

    // Opens the key store (creating it on the first start) and starts listening.
    void start();
    std::uint16_t port() const;
    // What a browser sends as "Origin" and as "Host" when it shows a page of this server: the
    // loopback names with the port, and the sign-on host ("sso.host") under which the single
    // sign-on brings the browser back. Requests that name anything else are refused.
    std::vector<std::string> ownOrigins() const;
    std::vector<std::string> ownHosts() const;

    // Asks for the graceful shutdown; returns at once.
    void requestShutdown();
    // Blocks until a shutdown is asked for, runs it and returns the exit status (0).
    int waitForShutdown();
    // start() + waitForShutdown().
    int run();

private:
    void registerFrameResources();
    // "https://<sign-on host>:<port>", none when "sso.host" is unset.
    std::optional<std::string> signOnOrigin() const;

    std::shared_ptr<configuration::MervaneConfigurator> configurator_;
    common::control::Clock& clock_;
    Options options_;
    configuration::FrameLog frameLog_;
    common::control::MetadataManager metadata_;
    std::shared_ptr<logs::MervaneLogger> logger_;
    std::shared_ptr<common::boundary::RequestDispatcher> dispatcher_;
    std::shared_ptr<common::boundary::MervaneExceptionMapper> errorMapper_;
    std::shared_ptr<configuration::ShutdownHttpFilter> shutdownFilter_;
    std::vector<std::function<void()>> schedulerStops_;
    std::function<void()> startupHook_;
    std::function<std::optional<std::string>()> requestUserName_;
    std::unique_ptr<common::boundary::HttpsServer> server_;

    std::mutex mutex_;
    std::condition_variable shutdownAsked_;
    bool shutdownRequested_ = false;
    bool stopped_ = false;
};

}  // namespace mervane::system
