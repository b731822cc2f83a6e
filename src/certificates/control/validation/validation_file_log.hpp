#pragma once

// File-only records of the validation classes (never stored in the audit log): the certificate
// model's diagnostic records, under the class's name.

#include <exception>
#include <string_view>

#include "common/control/log_level.hpp"

namespace mervane::certificates::control::validation {

void fileLog(common::control::Level level, std::string_view className, std::string_view message,
             const std::exception* error = nullptr);

}  // namespace mervane::certificates::control::validation
