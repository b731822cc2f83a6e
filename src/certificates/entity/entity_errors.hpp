#pragma once

#include <string>

namespace mervane::certificates::entity {

// The error-family raises used by the data model, in one place.
[[noreturn]] void throwCertificateException(const std::string& message);
[[noreturn]] void throwInvalidInput(const std::string& message);

}  // namespace mervane::certificates::entity
