#pragma once

// Well-formed UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates, nothing
// above U+10FFFF (what nlohmann::json's decoder accepts). Text from outside may be anything else.
//
//   utf8SequenceAt("\xC3\xA4", 0)   -> {U+00E4, 2, well-formed}
//   utf8SequenceAt("\xED\xA0\x80", 0) -> {length 1, ill-formed}: ED is never followed by A0
//   toWellFormedUtf8("a\x80" "b")    -> "a\uFFFDb"

#include <cstddef>
#include <string>
#include <string_view>

namespace mervane::common::control {

struct Utf8Sequence {
    char32_t code = 0;       // the code point of a well-formed sequence
    std::size_t length = 1;  // its bytes, or those of the maximal ill-formed subpart
    bool wellFormed = false;
};

// The sequence that starts at `at` (< text.size()): a well-formed one, or the maximal ill-formed
// subpart there (a lead byte and the continuation bytes that still fitted it, at least one byte).
Utf8Sequence utf8SequenceAt(std::string_view text, std::size_t at);

bool isWellFormedUtf8(std::string_view text);

// The text with each maximal ill-formed subpart replaced by U+FFFD (the Unicode standard's
// recommended practice); well-formed text comes back unchanged.
std::string toWellFormedUtf8(std::string_view text);

}  // namespace mervane::common::control
