#include "common/control/logging_context.hpp"

namespace mervane::common::control {

namespace {
thread_local LoggingContext::Snapshot context;
}  // namespace

void LoggingContext::put(std::string_view key, std::string_view value) {
    context.insert_or_assign(std::string(key), std::string(value));
}

std::optional<std::string> LoggingContext::get(std::string_view key) {
    auto it = context.find(key);
    if (it == context.end()) return std::nullopt;
    return it->second;
}

void LoggingContext::remove(std::string_view key) {
    if (auto it = context.find(key); it != context.end()) context.erase(it);
}

void LoggingContext::clear() { context.clear(); }

bool LoggingContext::empty() { return context.empty(); }

std::vector<std::pair<std::string, std::string>> LoggingContext::entries() {
    return {context.begin(), context.end()};
}

LoggingContext::Snapshot LoggingContext::copy() { return context; }

void LoggingContext::adopt(const Snapshot& snapshot) {
    for (const auto& [key, value] : snapshot) context.insert_or_assign(key, value);
}

std::string LoggingContext::format() {
    std::string text;
    for (const auto& [key, value] : context) {
        if (!text.empty()) text += ", ";
        text += key;
        text += '=';
        text += value;
    }
    return text;
}

LoggingContext::Scope::Scope(const Snapshot& snapshot) : previous_(std::move(context)) { context = snapshot; }

LoggingContext::Scope::~Scope() { context = std::move(previous_); }

}  // namespace mervane::common::control
