#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace mervane::common::control {

// Numeric values order the levels; a logger accepts every level at or above its own.
// Values between the named ones are allowed (a level can be set by its decimal value).
enum class Level : int {
    OFF = 2147483647,
    SEVERE = 1000,
    WARNING = 900,
    INFO = 800,
    CONFIG = 700,
    FINE = 500,
    FINER = 400,
    FINEST = 300,
    ALL = -2147483647 - 1,
};

constexpr int levelValue(Level level) { return static_cast<int>(level); }

// The level's name ("SEVERE" .. "FINEST"); an unnamed value gives its decimal text.
inline std::string levelName(Level level) {
    switch (level) {
        case Level::OFF:
            return "OFF";
        case Level::SEVERE:
            return "SEVERE";
        case Level::WARNING:
            return "WARNING";
        case Level::INFO:
            return "INFO";
        case Level::CONFIG:
            return "CONFIG";
        case Level::FINE:
            return "FINE";
        case Level::FINER:
            return "FINER";
        case Level::FINEST:
            return "FINEST";
        case Level::ALL:
            return "ALL";
    }
    return std::to_string(levelValue(level));
}

// Exact, case-sensitive level name or a decimal level value; nothing for anything else.
inline std::optional<Level> parseLevel(std::string_view text) {
    static constexpr std::pair<std::string_view, Level> names[] = {
        {"OFF", Level::OFF},     {"SEVERE", Level::SEVERE}, {"WARNING", Level::WARNING},
        {"INFO", Level::INFO},   {"CONFIG", Level::CONFIG}, {"FINE", Level::FINE},
        {"FINER", Level::FINER}, {"FINEST", Level::FINEST}, {"ALL", Level::ALL},
    };
    for (const auto& [name, level] : names) {
        if (name == text) return level;
    }
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (!text.empty() && ec == std::errc() && ptr == end) return static_cast<Level>(value);
    return std::nullopt;
}

}  // namespace mervane::common::control
