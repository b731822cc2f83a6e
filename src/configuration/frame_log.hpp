#pragma once

// File-log records of the settings and request frame (no message code, never stored in the
// audit log). The composition root points the sink at the log back end; until then records
// go to standard error.

#include <functional>
#include <string_view>

#include "common/control/log_level.hpp"

namespace mervane::configuration {

using FrameLogSink =
    std::function<void(common::control::Level level, std::string_view category, std::string_view message)>;

void setFrameLogSink(FrameLogSink sink);
void frameLog(common::control::Level level, std::string_view category, std::string_view message);

}  // namespace mervane::configuration
