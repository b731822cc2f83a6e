#pragma once

// Standard Base64 (RFC 4648 section 4). Encoding pads with "=" and writes no line breaks.
// Decoding is strict and runs as a plain loop over the text (no regular expressions, so long
// input is safe): it accepts a final group of two or three characters without padding, and
// refuses a final group of one character, whitespace, line breaks, wrong padding and every
// character outside the alphabet.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/control/bytes.hpp"

namespace mervane::common::control {

namespace base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view text);

// Throws std::invalid_argument naming the first fault.
Bytes decode(std::string_view text);

// The same rules without an exception.
std::optional<Bytes> tryDecode(std::string_view text);

// Length of the padded encoding of n bytes: 4 * ceil(n / 3).
constexpr std::size_t encodedLength(std::size_t n) { return 4 * ((n + 2) / 3); }

}  // namespace base64

}  // namespace mervane::common::control
