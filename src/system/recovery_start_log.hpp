#pragma once

// The Logger of the start before the audit-log store exists: every record goes to the console
// and the file log only, under the writing class as category, never to the store.

#include "common/control/logger.hpp"

namespace mervane::logs {
class LogBackend;
}

namespace mervane::system {

class StartupFileLogger : public common::control::Logger {
public:
    // The back end must outlive the logger.
    explicit StartupFileLogger(logs::LogBackend& backend) : backend_(backend) {}

    void logEnteringToFile(std::string_view className, std::string_view methodName) override;
    void logExitingToFile(std::string_view className, std::string_view methodName) override;
    bool isLoggable(std::string_view className, common::control::Level level) const override;
    std::string getConfigLoggingLevel() const override { return "INFO"; }
    void setConfigLoggingLevel(std::string) override {}

protected:
    void write(const common::control::LogCall& call) override { writeFileOnly(call); }
    void writeFileOnly(const common::control::LogCall& call) override;
    std::string englishMessage(std::string_view messageKey, const std::vector<std::string>&) override {
        return std::string(messageKey);
    }

private:
    logs::LogBackend& backend_;
};

}  // namespace mervane::system
