/*
 * Forwards each call to the static functions of LoggingContext, so code that includes only this
 * module's header, such as the back end, needn't see that class.
 */
#include "logs/log_context.hpp"

#include "common/control/logging_context.hpp"

namespace mervane::logs {

using common::control::LoggingContext;

std::vector<std::pair<std::string, std::string>> contextEntries() { return LoggingContext::entries(); }

std::optional<std::string> contextGet(std::string_view key) { return LoggingContext::get(key); }

void contextPut(std::string_view key, std::string_view value) { LoggingContext::put(key, value); }

void contextRemove(std::string_view key) { LoggingContext::remove(key); }

}  // namespace mervane::logs
