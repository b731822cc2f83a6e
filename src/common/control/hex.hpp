#pragma once

// Text forms of binary identifiers. Key identifiers, serial numbers, signatures and nonces are
// shown and stored as upper-case hex digit pairs joined by "-" (0A-1B-FF); serial numbers and
// key identifiers are compared after omitLeadingZeros.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/bytes.hpp"

namespace mervane::common::control {

namespace hex {

// "0A-1B-FF"; no bytes give the empty text.
std::string bytesToHex(std::span<const std::uint8_t> bytes);

// "0a1bff": two lower-case digits a byte, no separators (digests, local key ids, DER values).
std::string lowerHex(std::span<const std::uint8_t> bytes);

// "0A1BFF" of "0A-1B-FF": every "-" removed, nothing else changed.
std::string withoutDashes(std::string_view hex);
// "0a1bff" of "0A-1B-FF": every "-" removed, the letters in lower case (nothing else changes);
// the form in which the backend names key identifiers.
std::string lowerCaseWithoutDashes(std::string_view hex);

// The value of a hex digit of either case, -1 for any other character.
constexpr int digitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
constexpr bool isHexDigit(char c) noexcept { return digitValue(c) >= 0; }

// For the stored and shown identifiers, which are hex already. Drops every "-" (nothing else);
// an odd remaining length gives no bytes. Never fails: a pair with a non-hex character gives a
// wrong byte (G1 -> 0xF1), so text from outside is checked first or goes to hexToBytesChecked.
Bytes hexToBytesUnchecked(std::string_view hex);

// Two digits a byte, either case, nothing else ("-" included). Throws std::invalid_argument
// "Illegal hexadecimal character X" or "Odd number of characters.".
Bytes hexToBytesChecked(std::string_view hex);

// Strict Base64 (see base64::decode), then bytesToHex. Throws std::invalid_argument.
std::string base64ToHex(std::string_view base64);

// hexToBytesUnchecked, then Base64; an odd length gives the empty text.
std::string hexToBase64(std::string_view hex);

// Hex in any case and spacing to the separated upper-case form. Blank or absent input gives
// the empty text; anything that is not hex after removing "-" and whitespace throws
// KAVROException with code "000541X".
std::string hexStringToSeparatedHexString(std::optional<std::string_view> hex);

// "00-00-1A-00-2B" -> "1A-00-2B"; "00" stays "00"; a text whose first group is not "00" is
// returned unchanged; all-zero groups give the empty text.
std::optional<std::string> omitLeadingZeros(std::optional<std::string_view> hex);

// True when a present element equals the value, both trimmed, ignoring case; a blank or
// absent value is never contained.
bool arrayContainsValue(const std::vector<std::optional<std::string>>& values,
                        std::optional<std::string_view> value);
bool arrayContainsValue(const std::vector<std::string>& values, std::optional<std::string_view> value);

// Message code of the invalid-hex error.
inline constexpr std::string_view invalidHexLogId = "000541X";

}  // namespace hex

}  // namespace mervane::common::control
