#pragma once

// The one Logger of the process: file log through the back end, and the records that
// LOGGING_LEVEL lets through to the audit sink (the log store, or the pending buffer before it).

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/logger.hpp"
#include "logs/audit_sink.hpp"
#include "logs/log_backend.hpp"

namespace mervane::logs {

// What the facade asks of other components; each may be left empty.
struct LoggerHooks {
    // English text of a message key with its placeholders filled (the message API). Empty: the key.
    std::function<std::string(std::string_view key, const std::vector<std::string>& arguments)>
        englishMessage;
    // Name of the session's current user, read under the session's lock. Empty: none.
    std::function<std::optional<std::string>()> sessionUserName;
};

class MervaneLogger : public common::control::Logger {
public:
    // configLoggingLevel: LOGGING_LEVEL; prefix: "logging.prefix" ("MERVANE").
    MervaneLogger(std::string configLoggingLevel, std::string prefix, LoggerHooks hooks,
                  std::shared_ptr<AuditSink> sink, LogBackend& backend);

    void logEnteringToFile(std::string_view className, std::string_view methodName) override;
    void logExitingToFile(std::string_view className, std::string_view methodName) override;
    bool isLoggable(std::string_view className, common::control::Level level) const override;
    std::string getConfigLoggingLevel() const override;
    void setConfigLoggingLevel(std::string levelName) override;

    // Hands one record to the sink when the threshold allows it.
    void add(common::control::Level level, std::string text);
    bool shouldLogToPersistentStores(common::control::Level level) const;
    // Each named back-end logger gets the level of the upper-cased name (or decimal value);
    // an unknown level throws std::invalid_argument before any logger is changed.
    void setLoggersLogLevel(std::string_view levelName, const std::vector<std::string>& loggerNames);

    // user + " " + prefixed code + " " + correlation + " : " + message.
    std::string formatMessage(std::string_view logId, std::string_view message) const;
    // " - " for an absent or blank value, else prefix + value.
    static std::string getLogString(std::optional<std::string_view> prefix,
                                    std::optional<std::string_view> value);

    void registerLoggingParameters(std::string_view logId);
    void unregisterLoggingParameters();

    const std::string& prefix() const { return prefix_; }
    // Where the records for the store go (the pending sink until the log store connects).
    const std::shared_ptr<AuditSink>& sink() const { return sink_; }
    LogBackend& backend() const { return backend_; }

    void setHooks(LoggerHooks hooks);

protected:
    void write(const common::control::LogCall& call) override;
    void writeFileOnly(const common::control::LogCall& call) override;
    std::string englishMessage(std::string_view messageKey,
                               const std::vector<std::string>& arguments) override;

private:
    void trace(std::string_view className, std::string_view methodName, std::string_view mark,
               std::string_view suffix);

    std::atomic<std::shared_ptr<const std::string>> configLoggingLevel_;
    std::string prefix_;
    std::atomic<std::shared_ptr<const LoggerHooks>> hooks_;
    std::shared_ptr<AuditSink> sink_;
    LogBackend& backend_;
};

}  // namespace mervane::logs
