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
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// false (so every text is taken).
JsonShape flag(std::string description);

// A decimal number as the request values' number parsers read it (Java's parseInt and
// parseLong): an optional sign ("-" only with `minus`), one or more digits, leading zeros taken,
// nothing else, of a value from `least` to `most`. The first form is a piece of a pattern, the
// second the pattern of a whole text.
std::string decimalAlternatives(std::int64_t least, std::int64_t most, bool minus = true);
std::string decimalPattern(std::int64_t least, std::int64_t most, bool minus = true);
// The same as one reader of texts: the value, or nothing for a text of another form or value.
std::optional<std::int64_t> readDecimal(std::string_view text, std::int64_t least, std::int64_t most);
// A 32-bit number as such a parser reads it.
JsonShape int32Text(std::string description);
// Any of the texts in any letter case (ASCII letters), and with `blank` also a text of nothing
// but white space and control characters (every character up to U+0020).
std::string anyCasePattern(const std::vector<std::string_view>& texts, bool blank = false);
// A text without the characters `excluded` holds for (those of the Basic Multilingual Plane,
// where every character a request check refuses is).
std::string excludingPattern(bool (*excluded)(char32_t));
// The table-filter language of the browser's tables as its parsers read a value: one that holds
// "match" needs a text after a "/" (match=/TEXT/), else one that holds "in" a list in brackets
// (in=(A,B)), and any other value is no filter. `item`: the pattern of a list's items when they
// must be names (empty: any items); a list of names may end in commas, or be commas only.
std::string tableFilterPattern(std::string_view item = {});

// Hex digits of either case in pairs, "-" and white space anywhere between them, as
// hex::hexStringToSeparatedHexString reads them; a blank text too (it reads as none).
inline constexpr std::string_view LOOSE_HEX_PATTERN =
    "^(?:[ \\t\\n\\v\\f\\r]*|[ \\t\\n\\v\\f\\r-]*(?:[0-9A-Fa-f][ \\t\\n\\v\\f\\r-]*[0-9A-Fa-f][ "
    "\\t\\n\\v\\f\\r-]*)+)$";
JsonShape looseHex(std::string description);

}  // namespace mervane::common::control::forms
