#pragma once

// Trace records of the cryptographic layer go to the file log of the logger the caller passes
// (category named after the class); without one they are dropped. They are never audit records.

#include <exception>
#include <string_view>

#include "common/control/log_level.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::crypto {

// A FINEST record of the failure's message with the failure attached.
void trace(common::control::Logger* log, std::string_view category, const std::exception& error) noexcept;
void warning(common::control::Logger* log, std::string_view category, std::string_view message) noexcept;

}  // namespace mervane::crypto
