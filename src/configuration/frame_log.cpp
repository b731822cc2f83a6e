#include "configuration/frame_log.hpp"

#include <iostream>
#include <string>

#include "logs/log_backend.hpp"
#include "logs/log_pattern.hpp"

namespace mervane::configuration {

FrameLog::FrameLog(FrameLogSink sink)
    : sink_(sink ? std::make_shared<const FrameLogSink>(std::move(sink)) : nullptr) {}

FrameLog FrameLog::toBackend(logs::LogBackend& backend) {
    return FrameLog(
        [&backend](common::control::Level level, std::string_view category, std::string_view message) {
            const std::string name = "mervane." + std::string(category);
            if (!backend.isLoggable(name, level)) return;
            backend.write(level, name, category, "", message);
        });
}

void FrameLog::write(common::control::Level level, std::string_view category,
                     std::string_view message) const {
    if (sink_) {
        (*sink_)(level, category, message);
        return;
    }
    if (common::control::levelValue(level) < common::control::levelValue(common::control::Level::INFO))
        return;
    // The same rule as the log's layout: what a value holds never starts a line.
    std::string line = "[" + common::control::levelName(level) + "] [";
    logs::appendLineValue(line, category);
    line += "] ";
    logs::appendLineValue(line, message);
    line += '\n';
    std::cerr << line;
}

}  // namespace mervane::configuration
