#pragma once

// The properties text format: "key=value", "key: value" or "key value" lines, "#" and "!"
// comments, backslash line continuation and escapes (\t \n \r \f \uXXXX, any other character
// stands for itself). A later line with the same key wins.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mervane::configuration {

using Properties = std::map<std::string, std::string, std::less<>>;

Properties parseProperties(std::string_view text);

}  // namespace mervane::configuration
