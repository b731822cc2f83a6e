#pragma once

// Access of the logging back end and the facade to the per-thread logging context
// ("logId", "userId", "correlationId", ...), printed by %X in the line formats.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mervane::logs {

// Every entry of the calling thread's context, sorted by key.
std::vector<std::pair<std::string, std::string>> contextEntries();
std::optional<std::string> contextGet(std::string_view key);
void contextPut(std::string_view key, std::string_view value);
void contextRemove(std::string_view key);

}  // namespace mervane::logs
