#pragma once

// ".properties" syntax: comments ("#", "!"), key and value split at the first unescaped "=",
// ":" or blank, backslash escapes (\t \n \r \f \uXXXX, anything else stands for itself; an
// incomplete \uXXXX keeps its letter), lines continued by an odd number of trailing backslashes
// (leading blanks of the next line dropped). Keys and values come back as UTF-8. Entries keep
// file order; a key given twice keeps its last value in its first place.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mervane::common::control {

namespace properties {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Message bundles: the text is ISO-8859-1; an escaped lone surrogate becomes U+FFFD.
Entries parse(std::string_view latin1Text);

// Settings files: the text is UTF-8 (a leading byte-order mark is dropped) and its bytes are
// kept as they stand; an escaped lone surrogate is written in its three-byte form.
Entries parseUtf8(std::string_view utf8Text);

}  // namespace properties

}  // namespace mervane::common::control
