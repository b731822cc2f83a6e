#pragma once

// Text measures shared by the certificate rules and the input checks (their trims, splits and
// removals are common/control/ascii.hpp). Lengths in "characters"
// count UTF-16 code units (a character outside the basic plane counts twice), the unit in which
// the stored columns and the request limits are defined; byte lengths count UTF-8 bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mervane::certificates::control::validation::text {

// UTF-16 code units of UTF-8 text; a malformed byte counts as one unit.
std::size_t characterLength(std::string_view utf8);
inline std::size_t byteLength(std::string_view utf8) { return utf8.size(); }

// Blank: absent, empty or only characters up to 0x20.
bool isBlank(const std::optional<std::string>& text);
inline bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace mervane::certificates::control::validation::text
