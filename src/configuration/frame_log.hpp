#pragma once

// File-log records of the settings and request frame (no message code, never stored in the
// audit log). The composition root makes one over its log back end and hands it to the parts of
// the frame; a default-made one writes INFO and above to standard error (the very early start).
//
//   FrameLog log = FrameLog::toBackend(backend);
//   log.write(common::control::Level::INFO, "Application", "Server stopped");

#include <functional>
#include <memory>
#include <string_view>

#include "common/control/log_level.hpp"

namespace mervane::logs {
class LogBackend;
}

namespace mervane::configuration {

using FrameLogSink =
    std::function<void(common::control::Level level, std::string_view category, std::string_view message)>;

class FrameLog {
public:
    FrameLog() = default;
    explicit FrameLog(FrameLogSink sink);

    // Records under the back end's logger "mervane.<category>", when its level lets them through.
    // The back end must outlive every copy.
    static FrameLog toBackend(logs::LogBackend& backend);

    void write(common::control::Level level, std::string_view category, std::string_view message) const;

private:
    // Shared by the copies; null: standard error.
    std::shared_ptr<const FrameLogSink> sink_;
};

}  // namespace mervane::configuration
