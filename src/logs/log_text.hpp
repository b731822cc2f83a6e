#pragma once

// The decimal numbers of the audit log's settings, rows and request values.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mervane::logs {

// A whole decimal number with an optional sign and nothing else (no blanks); otherwise
// std::invalid_argument "For input string: ...", as for an out-of-range value.
inline std::int64_t parseDecimal(std::string_view text,
                                 std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                                 std::int64_t max = std::numeric_limits<std::int64_t>::max()) {
    const auto fail = [&] {
        return std::invalid_argument("For input string: \"" + std::string(text) + "\"");
    };
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i == text.size()) throw fail();
    const bool negative = text[0] == '-';
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') throw fail();
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (magnitude > limit) throw fail();
    }
    if (!negative && magnitude == limit) throw fail();
    const std::int64_t value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    if (value < min || value > max) throw fail();
    return value;
}

inline std::int32_t parseDecimal32(std::string_view text) {
    return static_cast<std::int32_t>(parseDecimal(text, std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()));
}

}  // namespace mervane::logs
