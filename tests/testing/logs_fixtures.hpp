/*
 * Stands in for the real logging in tests. RecordingLogger turns each call into a LoggedRecord,
 * with the audit and file-only paths meeting in push and told apart by the fileOnly flag.
 * CapturingAppender sits on the other side of the back end: it stores the events it is given and
 * formats them only when a test asks for lines. Both guard their list with a mutex and hand out
 * copies, so a test can read while other threads log. SilentLogger drops what it is given.
 */
#pragma once

// Test doubles of the logging facade: a Logger that records every call, and an appender that
// keeps every event (or formatted line) the back end writes.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/control/logger.hpp"
#include "logs/log_backend.hpp"
#include "logs/log_pattern.hpp"

namespace mervane::testing {

// Milliseconds since the epoch on the system's clock: the time of a record a test writes as the
// logger would write it now.
inline std::int64_t nowMillis() {
    // The cast drops the part below a millisecond, so the result is not later than the instant
    // that was read.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Holds its own strings, so a record outlives the call that made it. The loggers fill it by
// position, so the order of the members matters.
struct LoggedRecord {
    common::control::Level level;
    std::string logId;
    std::string message;
    std::string className;
    bool fileOnly = false;
    // Absent when the call carried no error lines, which differs from an error whose only line is
    // empty.
    std::optional<std::string> error;  // the attached error's lines, joined by line feeds
};

// Records what callers log; englishMessage renders "key" or "key[arg1,arg2]".
class RecordingLogger : public common::control::Logger {
public:
    // A snapshot in the order of logging. The filters below go through it and loop over their own
    // copy; they must not lock the mutex themselves first, as it is not recursive.
    std::vector<LoggedRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // Audit records (not file-only) with the given code.
    std::vector<LoggedRecord> withCode(const std::string& logId) const {
        // The code has to match exactly; file-only records with the same code are left out.
        std::vector<LoggedRecord> found;
        for (const auto& r : records()) {
            if (!r.fileOnly && r.logId == logId) found.push_back(r);
        }
        return found;
    }
    std::vector<LoggedRecord> audit() const {
        std::vector<LoggedRecord> found;
        for (const auto& r : records()) {
            if (!r.fileOnly) found.push_back(r);
        }
        return found;
    }
    std::vector<LoggedRecord> fileOnly() const {
        std::vector<LoggedRecord> found;
        for (const auto& r : records()) {
            if (r.fileOnly) found.push_back(r);
        }
        return found;
    }
    // Lets a test look only at what is logged from here on; the configured level stays as it was.
    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

    // Goes straight to push with a single space as the code, so it shows up in fileOnly() and not
    // in audit(). A method "load" is recorded as "load ENTRY".
    void logEnteringToFile(std::string_view className, std::string_view methodName) override {
        push({common::control::Level::FINER,
              " ",
              std::string(methodName) + " ENTRY",
              std::string(className),
              true,
              {}});
    }
    void logExitingToFile(std::string_view className, std::string_view methodName) override {
        push({common::control::Level::FINER,
              " ",
              std::string(methodName) + " EXITING",
              std::string(className),
              true,
              {}});
    }
    // True whatever level was set, so a caller that asks first still logs. Setting the level
    // changes only what getConfigLoggingLevel answers.
    bool isLoggable(std::string_view, common::control::Level) const override { return true; }
    std::string getConfigLoggingLevel() const override { return level_; }
    void setConfigLoggingLevel(std::string levelName) override { level_ = std::move(levelName); }

protected:
    void write(const common::control::LogCall& call) override {
        push({call.level, std::string(call.logId), std::string(call.message), std::string(call.className),
              false, joined(call.error)});
    }
    void writeFileOnly(const common::control::LogCall& call) override {
        push({call.level, std::string(call.logId), std::string(call.message), std::string(call.className),
              true, joined(call.error)});
    }
    // Uses the key itself instead of a translated text, so expectations do not depend on wording.
    // No arguments give the bare key, while one empty argument gives "key[]".
    std::string englishMessage(std::string_view key, const std::vector<std::string>& arguments) override {
        std::string text(key);
        if (!arguments.empty()) {
            text += '[';
            for (std::size_t i = 0; i < arguments.size(); ++i) text += (i ? "," : "") + arguments[i];
            text += ']';
        }
        return text;
    }

private:
    // {"a", "b"} becomes "a", a line feed and "b", with no line feed at the end.
    static std::optional<std::string> joined(const std::vector<std::string>& lines) {
        if (lines.empty()) return std::nullopt;
        std::string text = lines.front();
        for (std::size_t i = 1; i < lines.size(); ++i) text += "\n" + lines[i];
        return text;
    }
    // The record arrives with its strings already built, so the lock covers only the move into the
    // list.
    void push(LoggedRecord record) {
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(record));
    }

    // Mutable so that the const readers can lock it; it guards records_ and not level_.
    mutable std::mutex mutex_;
    std::vector<LoggedRecord> records_;
    std::string level_ = "INFO";
};

// Keeps every event; lines() formats them with the file line pattern (or a given one).
class CapturingAppender : public logs::LogAppender {
public:
    // Stores a copy, as the event belongs to the caller.
    void append(const logs::LogEvent& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::vector<logs::LogEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The pattern is compiled once per call and applied to a snapshot, so formatting holds no lock
    // and the same events can be rendered again with another pattern.
    std::vector<std::string> lines(std::string_view pattern = "[%-5p] [%C] %s%e") const {
        logs::LogPattern compiled(pattern);
        std::vector<std::string> out;
        for (const auto& event : events()) out.push_back(compiled.format(event));
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<logs::LogEvent> events_;
};

// A logger that writes nothing, for benchmarks and fuzz harnesses.
class SilentLogger : public common::control::Logger {
public:
    void logEnteringToFile(std::string_view, std::string_view) override {}
    void logExitingToFile(std::string_view, std::string_view) override {}
    // False lets a caller that asks first skip the work of building its message.
    bool isLoggable(std::string_view, common::control::Level) const override { return false; }
    std::string getConfigLoggingLevel() const override { return "INFO"; }
    void setConfigLoggingLevel(std::string) override {}

protected:
    void write(const common::control::LogCall&) override {}
    void writeFileOnly(const common::control::LogCall&) override {}
    // The arguments are dropped, so rendering costs no more than a copy of the key.
    std::string englishMessage(std::string_view key, const std::vector<std::string>&) override {
        return std::string(key);
    }
};

}  // namespace mervane::testing
