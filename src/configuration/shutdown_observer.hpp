#pragma once

// Runs the stopping sequence when the server frame is asked to stop: the HTTP side first
// (requests in flight may finish), then the job scheduler, on a thread of its own and within a
// fixed overall limit.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "configuration/shutdown_http_filter.hpp"

namespace mervane::configuration {

class ShutdownObserver {
public:
    static constexpr std::chrono::milliseconds OVERALL_TIMEOUT{60000};

    // stopScheduler lets running jobs complete, then stops the job scheduler; currentUserName
    // names the session's user for the logging context (absent: left as it is).
    ShutdownObserver(std::shared_ptr<ShutdownHttpFilter> filter, std::function<void()> stopScheduler,
                     std::function<std::optional<std::string>()> currentUserName,
                     std::chrono::milliseconds overallTimeout = OVERALL_TIMEOUT, FrameLog log = {});

    // The container's shutdown event; returns when the sequence ended or the limit passed.
    // Acts once; later calls return at once.
    void onShutdown();

private:
    static void setUserToMdc(const std::function<std::optional<std::string>()>& currentUserName);
    static void shutdownHttpFilter(ShutdownHttpFilter& filter, const FrameLog& log);
    static void shutdownScheduler(const std::function<void()>& stopScheduler, const FrameLog& log);

    std::shared_ptr<ShutdownHttpFilter> filter_;
    std::function<void()> stopScheduler_;
    std::function<std::optional<std::string>()> currentUserName_;
    std::chrono::milliseconds overallTimeout_;
    FrameLog log_;
    std::once_flag once_;
};

}  // namespace mervane::configuration
