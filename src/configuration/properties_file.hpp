#pragma once

// Settings files in the properties text format (common/control/properties_parser.hpp), read as
// UTF-8 into a map. A later line with the same key wins.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mervane::configuration {

using Properties = std::map<std::string, std::string, std::less<>>;

Properties parseProperties(std::string_view text);

}  // namespace mervane::configuration
