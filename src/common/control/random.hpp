#pragma once

#include <cstdint>
#include <string>

#include "common/control/bytes.hpp"

namespace mervane::common::control {

// Fresh random bytes from the operating system's / OpenSSL's seeded generator; the caller never
// supplies a seed.
namespace secure_random {

// n random bytes as Base64 text (4 * ceil(n / 3) characters). Throws std::invalid_argument
// for a negative count; zero gives the empty text.
std::string generateSecureNumber(std::int32_t numberOfBytes);

// n random bytes. Throws std::runtime_error when the generator fails.
Bytes randomBytes(std::size_t numberOfBytes);

}  // namespace secure_random

}  // namespace mervane::common::control
