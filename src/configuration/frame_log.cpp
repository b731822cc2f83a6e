#include "configuration/frame_log.hpp"

#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace mervane::configuration {

namespace {
std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<FrameLogSink>& currentSink() {
    static std::shared_ptr<FrameLogSink> sink;
    return sink;
}
}  // namespace

void setFrameLogSink(FrameLogSink sink) {
    std::lock_guard guard(sinkMutex());
    currentSink() = sink ? std::make_shared<FrameLogSink>(std::move(sink)) : nullptr;
}

void frameLog(common::control::Level level, std::string_view category, std::string_view message) {
    std::shared_ptr<FrameLogSink> sink;
    {
        std::lock_guard guard(sinkMutex());
        sink = currentSink();
    }
    if (sink) {
        (*sink)(level, category, message);
        return;
    }
    if (common::control::levelValue(level) < common::control::levelValue(common::control::Level::INFO))
        return;
    std::cerr << "[" << common::control::levelName(level) << "] [" << category << "] " << message << '\n';
}

}  // namespace mervane::configuration
