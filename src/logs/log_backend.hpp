#pragma once

// The logging back end under the Logger facade: named loggers whose levels are inherited along
// dotted names up to the root, and appenders (rotating file, console, test sinks) that receive
// every accepted event. The events' times come from the composition's clock, which the loggers
// and appenders over the back end go by too.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/control/clock.hpp"
#include "common/control/log_level.hpp"

namespace mervane::logs {

struct LogEvent {
    std::chrono::system_clock::time_point time;
    common::control::Level level = common::control::Level::INFO;
    std::string loggerName;
    std::string sourceClass;
    std::string sourceMethod;
    std::string threadName;
    std::vector<std::pair<std::string, std::string>> context;  // sorted by key
    std::string message;
    // An attached error, one entry a line: the error, then each cause (errorLines()); empty: none.
    std::vector<std::string> error;
};

class LogAppender {
public:
    virtual ~LogAppender() = default;
    // Called from any thread; implementations serialise themselves.
    virtual void append(const LogEvent& event) = 0;
    virtual void flush() {}
};

class LogBackend {
public:
    explicit LogBackend(const common::control::Clock& clock) : clock_(clock) {}
    LogBackend(const LogBackend&) = delete;
    LogBackend& operator=(const LogBackend&) = delete;

    const common::control::Clock& clock() const { return clock_; }

    common::control::Level rootLevel() const;
    void setRootLevel(common::control::Level level);

    // Creates the logger on first use; no level means "inherit from the parent".
    void setLevel(std::string_view loggerName, std::optional<common::control::Level> level);
    std::optional<common::control::Level> configuredLevel(std::string_view loggerName) const;
    // The logger's own level, else the nearest dotted parent's, else the root's.
    common::control::Level effectiveLevel(std::string_view loggerName) const;
    bool isLoggable(std::string_view loggerName, common::control::Level level) const;
    // Every logger used or configured so far, sorted.
    std::vector<std::string> loggerNames() const;

    void addAppender(std::shared_ptr<LogAppender> appender);
    void removeAppender(const std::shared_ptr<LogAppender>& appender);
    void clearAppenders();
    void flush();

    // Hands the event to every appender; the caller has checked isLoggable.
    void dispatch(const LogEvent& event);

    // Fills time, thread name and the thread's logging context, then dispatches.
    void write(common::control::Level level, std::string_view loggerName, std::string_view sourceClass,
               std::string_view sourceMethod, std::string_view message, std::vector<std::string> error = {});

private:
    void touch(std::string_view loggerName) const;

    const common::control::Clock& clock_;
    mutable std::shared_mutex levelsMutex_;
    common::control::Level rootLevel_ = common::control::Level::INFO;
    mutable std::map<std::string, std::optional<common::control::Level>, std::less<>> loggers_;

    mutable std::mutex appendersMutex_;
    std::vector<std::shared_ptr<LogAppender>> appenders_;
};

// Name of the calling thread as the operating system knows it.
std::string currentThreadName();

}  // namespace mervane::logs
