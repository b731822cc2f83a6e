#include "crypto/diagnostic_log.hpp"

#include "common/control/logger.hpp"

namespace mervane::crypto {

namespace {
void write(common::control::Logger* log, common::control::Level level, std::string_view category,
           std::string_view message, const std::exception* error = nullptr) noexcept {
    if (!log) return;
    try {
        log->logToFile(level, category, message, error);
    } catch (...) {
        // a failing log must never turn a handled failure into a new one
    }
}
}  // namespace

void trace(common::control::Logger* log, std::string_view category, const std::exception& error) noexcept {
    write(log, common::control::Level::FINEST, category, error.what(), &error);
}

void warning(common::control::Logger* log, std::string_view category, std::string_view message) noexcept {
    write(log, common::control::Level::WARNING, category, message);
}

}  // namespace mervane::crypto
