#pragma once

// The forms of text values that requests carry, as the interface document shows them: each
// names the check that reads the value, and its pattern is what that check accepts (the unit
// test of this file holds the two together).
//
//   F::text("serialNumber", &R::serialNumber, forms::base64("The serial number", {1, 16}))
//   JsonShape flag = forms::flag("Whether to delete every certificate");
//
// Patterns are ECMAScript expressions over the whole value, as OpenAPI 3.0 reads them.

#include <cstddef>
#include <optional>
#include <string>

#include "common/control/json_shape.hpp"

namespace mervane::common::control::forms {

// How many bytes a Base64 text may carry; no upper bound when `most` is absent.
struct ByteCount {
    std::size_t least = 0;
    std::optional<std::size_t> most = std::nullopt;
};

// Base64 as base64::decode reads it: the standard alphabet in groups of four, the last group
// of two or three characters with or without its "=" padding.
std::string base64Pattern(ByteCount bytes = {});
JsonShape base64(std::string description, ByteCount bytes = {});
// Base64 as the stricter form check of the certificate inputs reads it: every group of four
// characters, "=" padding only at the end, at least one group.
std::string paddedBase64Pattern(ByteCount bytes = {1});
JsonShape paddedBase64(std::string description, ByteCount bytes = {1});

// A text the route reads as true when it is "true" in any case; any other text, and none, is
// false.
JsonShape flag(std::string description);

// Hex digits of either case in pairs, "-" and white space anywhere between them, as
// hex::hexStringToSeparatedHexString reads them; a blank text too (it reads as none).
inline constexpr std::string_view LOOSE_HEX_PATTERN =
    "^(?:[ \\t\\n\\v\\f\\r]*|[ \\t\\n\\v\\f\\r-]*(?:[0-9A-Fa-f][ \\t\\n\\v\\f\\r-]*[0-9A-Fa-f][ "
    "\\t\\n\\v\\f\\r-]*)+)$";
JsonShape looseHex(std::string description);

}  // namespace mervane::common::control::forms
