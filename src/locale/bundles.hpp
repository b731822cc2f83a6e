#pragma once

// The message bundle files built into the program, keyed by file name
// ("messages-common.properties", "messages-common_de.properties", ...), contents as stored
// (ISO-8859-1 text).

#include <map>
#include <string_view>

namespace mervane::locale {

const std::map<std::string_view, std::string_view>& bundles();

}  // namespace mervane::locale
