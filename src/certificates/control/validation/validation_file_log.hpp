#pragma once

// File-only records of the validation classes (never stored in the audit log): written to the
// back end's logger named after the class, when it accepts the level.

#include <exception>
#include <string_view>

#include "common/control/log_level.hpp"

namespace mervane::certificates::control::validation {

void fileLog(common::control::Level level, std::string_view className, std::string_view message,
             const std::exception* error = nullptr);

}  // namespace mervane::certificates::control::validation
