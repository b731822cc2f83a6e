#include "system/recovery_start_log.hpp"

#include "logs/log_backend.hpp"

namespace mervane::system {

namespace {

std::string loggerName(std::string_view className) { return "mervane." + std::string(className); }

}  // namespace

void StartupFileLogger::logEnteringToFile(std::string_view className, std::string_view methodName) {
    writeFileOnly(
        common::control::LogCall{common::control::Level::FINER, {}, "ENTRY", className, methodName, {}});
}

void StartupFileLogger::logExitingToFile(std::string_view className, std::string_view methodName) {
    writeFileOnly(
        common::control::LogCall{common::control::Level::FINER, {}, "RETURN", className, methodName, {}});
}

bool StartupFileLogger::isLoggable(std::string_view className, common::control::Level level) const {
    return backend_.isLoggable(loggerName(className), level);
}

void StartupFileLogger::writeFileOnly(const common::control::LogCall& call) {
    auto& backend = backend_;
    const std::string name = loggerName(call.className);
    if (!backend.isLoggable(name, call.level)) return;
    backend.write(call.level, name, call.className, call.method, call.message, call.error);
}

}  // namespace mervane::system
