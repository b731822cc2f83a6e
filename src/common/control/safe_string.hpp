#pragma once

// The safe-text rule: a text is safe when HTML escaping (markup::escapeNamedEntities) would leave
// it unchanged, that is when it holds none of the 252 characters that HTML 4.0 names as character
// entities (quotation mark, ampersand, less-than, greater-than, U+00A0..U+00FF, Greek letters,
// typographic punctuation, arrows, mathematical symbols, ...) and no apostrophe. Texts are UTF-8;
// a text that is not valid UTF-8 is never safe.

#include <cstdint>
#include <optional>
#include <string_view>

namespace mervane::common::control {

namespace safe_string {

// Message of the SafeString constraint on request values.
inline constexpr std::string_view MESSAGE = "String contains invalid characters";

// An absent value is valid (absence is left to other constraints); the empty text is valid.
bool isValid(std::optional<std::string_view> value);

// Whether HTML escaping leaves the text unchanged.
bool isHtmlSafe(std::string_view text);
bool isHtmlEscaped(char32_t codePoint);

// White space as the correlation-id check counts it: blank, tab, LF, VT, FF, CR, U+001C..U+001F
// and the Unicode space, line and paragraph separators except the no-break spaces
// U+00A0, U+2007 and U+202F. Invalid UTF-8 counts as containing white space.
bool containsWhitespace(std::string_view text);
bool isWhitespace(char32_t codePoint);

}  // namespace safe_string

}  // namespace mervane::common::control
