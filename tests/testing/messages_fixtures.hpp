/*
 * Records logger calls in memory for tests that check the text a user would read. Audit and
 * file-only calls both end in push, which marks them with the fileOnly flag. Message keys are
 * rendered by the shared MetadataManager, so the recorded texts depend on the message bundles.
 */
#pragma once

// A Logger double for the message and error-mapping tests: records every call, and renders
// message keys through the real bundles.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/control/metadata_manager.hpp"
#include "logs/logger.hpp"

namespace mervane::testing {

// Filled by position in push, so the order of the members matters.
struct MessageLogRecord {
    logs::Level level;
    std::string logId;
    std::string message;
    std::string className;
    bool fileOnly = false;
    std::optional<std::string> error;
};

class MessageRecordingLogger : public logs::Logger {
public:
    // Copies under the lock; audit() and fileOnly() then filter that copy without holding it.
    std::vector<MessageLogRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<MessageLogRecord> audit() const {
        std::vector<MessageLogRecord> found;
        for (const auto& r : records()) {
            if (!r.fileOnly) found.push_back(r);
        }
        return found;
    }
    std::vector<MessageLogRecord> fileOnly() const {
        std::vector<MessageLogRecord> found;
        for (const auto& r : records()) {
            if (r.fileOnly) found.push_back(r);
        }
        return found;
    }

    // Entry and exit calls leave no trace here, so fileOnly() holds just what came through
    // writeFileOnly.
    void logEnteringToFile(std::string_view, std::string_view) override {}
    void logExitingToFile(std::string_view, std::string_view) override {}
    // Lets calls of each level through, as the level setter below is ignored.
    bool isLoggable(std::string_view, logs::Level) const override { return true; }
    std::string getConfigLoggingLevel() const override { return "INFO"; }
    void setConfigLoggingLevel(std::string) override {}

protected:
    void write(const logs::LogCall& call) override { push(call, false); }
    void writeFileOnly(const logs::LogCall& call) override { push(call, true); }
    std::string englishMessage(std::string_view key, const std::vector<std::string>& arguments) override {
        return common::control::MetadataManager::instance().getEnglishMessage(key, arguments);
    }

private:
    // Copies the texts into strings of its own, so that the record stays valid after the call.
    void push(const logs::LogCall& call, bool fileOnly) {
        std::lock_guard lock(mutex_);
        records_.push_back({call.level, std::string(call.logId), std::string(call.message), std::string(call.className),
                            fileOnly, call.error});
    }

    mutable std::mutex mutex_;
    std::vector<MessageLogRecord> records_;
};

}  // namespace mervane::testing
