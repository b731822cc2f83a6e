/*
 * Resolves logger levels along dotted names and hands events to the registered appenders. Levels
 * and appenders are separate state under separate locks: a shared mutex for the root level and the
 * logger map, a plain mutex for the appender list. write() builds the event on the calling thread,
 * so thread name and context are the caller's, and passes it to dispatch(); neither of them looks
 * at levels.
 */
#include "logs/log_backend.hpp"

#include <pthread.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "logs/log_context.hpp"

namespace mervane::logs {

using common::control::Level;
using common::control::levelValue;

Level LogBackend::rootLevel() const {
    std::shared_lock lock(levelsMutex_);
    return rootLevel_;
}

void LogBackend::setRootLevel(Level level) {
    std::unique_lock lock(levelsMutex_);
    rootLevel_ = level;
}

void LogBackend::setLevel(std::string_view loggerName, std::optional<Level> level) {
    std::unique_lock lock(levelsMutex_);
    auto it = loggers_.find(loggerName);
    if (it == loggers_.end()) {
        loggers_.emplace(std::string(loggerName), level);
    } else {
        it->second = level;
    }
}

std::optional<Level> LogBackend::configuredLevel(std::string_view loggerName) const {
    std::shared_lock lock(levelsMutex_);
    auto it = loggers_.find(loggerName);
    // An unknown logger and a known one that inherits both give nullopt.
    return it == loggers_.end() ? std::nullopt : it->second;
}

Level LogBackend::effectiveLevel(std::string_view loggerName) const {
    // Runs before the lock below because touch() locks the same non-recursive mutex. Asking for a
    // level therefore also registers the name.
    touch(loggerName);
    std::shared_lock lock(levelsMutex_);
    std::string_view name = loggerName;
    // For "a.b.c" this tries "a.b.c", "a.b" and "a", passing over entries without a level, then
    // falls to the root.
    while (!name.empty()) {
        if (auto it = loggers_.find(name); it != loggers_.end() && it->second) return *it->second;
        const auto dot = name.rfind('.');
        if (dot == std::string_view::npos) break;
        name = name.substr(0, dot);
    }
    return rootLevel_;
}

bool LogBackend::isLoggable(std::string_view loggerName, Level level) const {
    const Level threshold = effectiveLevel(loggerName);
    // Without the OFF test an event that itself has level OFF would pass an OFF threshold, since
    // the values are equal.
    return threshold != Level::OFF && levelValue(level) >= levelValue(threshold);
}

void LogBackend::touch(std::string_view loggerName) const {
    {
        std::shared_lock lock(levelsMutex_);
        if (loggers_.find(loggerName) != loggers_.end()) return;
    }
    std::unique_lock lock(levelsMutex_);
    // Another thread may have added the name between the two locks. emplace would leave that entry
    // alone; the second lookup spares building the string.
    if (loggers_.find(loggerName) == loggers_.end()) loggers_.emplace(std::string(loggerName), std::nullopt);
}

std::vector<std::string> LogBackend::loggerNames() const {
    std::shared_lock lock(levelsMutex_);
    std::vector<std::string> names;
    names.reserve(loggers_.size());
    for (const auto& entry : loggers_) names.push_back(entry.first);
    return names;
}

void LogBackend::addAppender(std::shared_ptr<LogAppender> appender) {
    std::lock_guard lock(appendersMutex_);
    appenders_.push_back(std::move(appender));
}

void LogBackend::removeAppender(const std::shared_ptr<LogAppender>& appender) {
    std::lock_guard lock(appendersMutex_);
    appenders_.erase(std::remove(appenders_.begin(), appenders_.end(), appender), appenders_.end());
}

void LogBackend::clearAppenders() {
    std::lock_guard lock(appendersMutex_);
    appenders_.clear();
}

void LogBackend::flush() {
    std::vector<std::shared_ptr<LogAppender>> appenders;
    {
        std::lock_guard lock(appendersMutex_);
        // Flushing works on a copy, so a slow appender doesn't hold the mutex, and the shared
        // pointers keep an appender alive if it is removed meanwhile.
        appenders = appenders_;
    }
    for (const auto& appender : appenders) appender->flush();
}

void LogBackend::dispatch(const LogEvent& event) {
    std::vector<std::shared_ptr<LogAppender>> appenders;
    {
        std::lock_guard lock(appendersMutex_);
        // Copied so that an appender may log or change the appender list from append() without
        // deadlocking on this mutex.
        appenders = appenders_;
    }
    for (const auto& appender : appenders) {
        try {
            appender->append(event);
        } catch (...) {
            // A failing appender must not take the caller down or starve the others.
        }
    }
}

void LogBackend::write(Level level, std::string_view loggerName, std::string_view sourceClass,
                       std::string_view sourceMethod, std::string_view message,
                       std::vector<std::string> error) {
    LogEvent event;
    event.time = clock_.wallNow();
    event.level = level;
    event.loggerName = loggerName;
    event.sourceClass = sourceClass;
    event.sourceMethod = sourceMethod;
    event.threadName = currentThreadName();
    event.context = contextEntries();
    event.message = message;
    event.error = std::move(error);
    dispatch(event);
}

std::string currentThreadName() {
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') return name;
    // A thread whose name is empty or can't be read is identified by its id.
    std::ostringstream id;
    id << std::this_thread::get_id();
    return id.str();
}

}  // namespace mervane::logs
