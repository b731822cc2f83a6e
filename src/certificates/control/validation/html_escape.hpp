#pragma once

// Values quoted in input-check messages are HTML-escaped: every character with a named entity
// of HTML 4.0 (ISO 8859-1, symbols and special sets, among them < > & ") becomes that entity,
// the apostrophe becomes &#39;. Input is UTF-8; a malformed byte is kept as it is.

#include <optional>
#include <string>
#include <string_view>

namespace mervane::certificates::control::validation {

std::string htmlEscape(std::string_view text);
// An absent value is the word "null".
std::string htmlEscape(const std::optional<std::string>& text);
inline std::string htmlEscape(const std::string& text) { return htmlEscape(std::string_view(text)); }
inline std::string htmlEscape(const char* text) { return htmlEscape(std::string_view(text)); }

}  // namespace mervane::certificates::control::validation
