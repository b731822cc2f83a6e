/*
 * Passes validation log records unchanged, optional error pointer included, to the certificate
 * model's static diagnostic call, and keeps no state itself.
 */
#include "certificates/control/validation/validation_file_log.hpp"

#include "certificates/entity/entity_environment.hpp"

namespace mervane::certificates::control::validation {

void fileLog(common::control::Level level, std::string_view className, std::string_view message,
             const std::exception* error) {
    entity::ModelLog::diagnostic(level, className, message, error);
}

}  // namespace mervane::certificates::control::validation
