/*
 * Runs the stopping sequence once on its own thread while the caller waits up to the overall
 * limit. The outcome comes back through a promise, so a failure and a time-out end in the same
 * warning path. The HTTP wait is then interrupted, and the thread is joined if it finished or
 * detached if not.
 */
#include "configuration/shutdown_observer.hpp"

#include <future>
#include <iostream>
#include <thread>

#include "common/control/logging_context.hpp"

namespace mervane::configuration {

using common::control::LoggingContext;

ShutdownObserver::ShutdownObserver(std::shared_ptr<ShutdownHttpFilter> filter,
                                   std::function<void()> stopScheduler,
                                   std::function<std::optional<std::string>()> currentUserName,
                                   std::chrono::milliseconds overallTimeout, FrameLog log)
    : filter_(std::move(filter)),
      stopScheduler_(std::move(stopScheduler)),
      currentUserName_(std::move(currentUserName)),
      overallTimeout_(overallTimeout),
      log_(std::move(log)) {}

// Called on the waiting thread and again on the executor, as both write log records. A failing
// name lookup must not stop the shutdown.
void ShutdownObserver::setUserToMdc(const std::function<std::optional<std::string>()>& currentUserName) {
    if (!currentUserName) return;
    try {
        if (auto name = currentUserName()) LoggingContext::put(LoggingContext::USER_ID, *name);
    } catch (...) {
        // Without a user the records simply carry none.
    }
}

void ShutdownObserver::onShutdown() {
    // A second caller arriving during the sequence blocks until the first has finished.
    std::call_once(once_, [this] {
        setUserToMdc(currentUserName_);
        log_.write(common::control::Level::INFO, "ShutdownObserver",
                   "Existing threads and scheduled jobs can finish within: " +
                       std::to_string(overallTimeout_.count()) + " milliseconds.");

        // The single-thread executor of the sequence. Its state is shared so that the thread can
        // be left behind safely when it outlasts the limit.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        // Captures copies and shared pointers instead of this, because a detached thread may
        // outlive the observer.
        std::thread executor([filter = filter_, stopScheduler = stopScheduler_, userName = currentUserName_,
                              log = log_, done] {
            try {
                setUserToMdc(userName);
                shutdownHttpFilter(*filter, log);
                shutdownScheduler(stopScheduler, log);
                done->set_value();
            } catch (...) {
                // An exception leaving a thread's function would terminate the process, so it
                // travels through the promise and is rethrown by finished.get().
                done->set_exception(std::current_exception());
            }
        });

        bool ended = false;
        try {
            ended = finished.wait_for(overallTimeout_) == std::future_status::ready;
            if (!ended) {
                throw std::runtime_error("Shutdown sequence timed out after " +
                                         std::to_string(overallTimeout_.count()) + " ms");
            }
            finished.get();
        } catch (const std::exception& error) {
            log_.write(common::control::Level::WARNING, "ShutdownObserver",
                       std::string("HTTP graceful shutdown failed: ") + error.what());
        } catch (...) {
            log_.write(common::control::Level::WARNING, "ShutdownObserver", "HTTP graceful shutdown failed");
        }

        // shutdownExecutor: stop at once, interrupting the task if it still runs.
        log_.write(common::control::Level::INFO, "ShutdownObserver", "Shutdown - Executor.");
        // Frees an executor still waiting for requests. With an HTTP time-out of 70000 ms and the
        // default limit of 60000 ms, the wait is cut at 60000; the detached thread then logs the
        // interruption and goes on to stop the scheduler.
        filter_->interrupt();
        // A sequence that failed also counts as ended, since its promise is set, so the join is
        // short. Otherwise joining would overrun the limit, and destroying a joinable thread would
        // terminate the process.
        if (ended) {
            executor.join();
        } else {
            executor.detach();
        }
    });
}

void ShutdownObserver::shutdownHttpFilter(ShutdownHttpFilter& filter, const FrameLog& log) {
    log.write(common::control::Level::INFO, "ShutdownObserver", "Shutdown - HTTP filter.");
    // A time-out gets no warning here because the filter has logged it already.
    if (filter.shutdown() == CountDownLatch::WaitResult::INTERRUPTED) {
        log.write(common::control::Level::WARNING, "ShutdownObserver",
                  "Shutdown - shutdownHttpFilter failed");
    }
}

void ShutdownObserver::shutdownScheduler(const std::function<void()>& stopScheduler, const FrameLog& log) {
    log.write(common::control::Level::INFO, "ShutdownObserver", "Shutdown - Schedulers.");
    if (!stopScheduler) return;
    try {
        stopScheduler();
    } catch (const std::exception& error) {
        // A standard exception ends here, so the sequence still counts as completed.
        std::cerr << "Shutdown - shutdown taskScheduler failed: " << error.what() << '\n';
    }
}

}  // namespace mervane::configuration
