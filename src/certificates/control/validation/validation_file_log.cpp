#include "certificates/control/validation/validation_file_log.hpp"

#include <optional>
#include <string>

#include "common/control/error_text.hpp"
#include "logs/log_backend.hpp"

namespace mervane::certificates::control::validation {

void fileLog(common::control::Level level, std::string_view className, std::string_view message,
             const std::exception* error) {
    auto& backend = logs::LogBackend::instance();
    if (!backend.isLoggable(className, level)) return;
    std::optional<std::string> errorText;
    if (error) errorText = common::control::errorText(*error);
    backend.write(level, className, className, "", message, std::move(errorText));
}

}  // namespace mervane::certificates::control::validation
