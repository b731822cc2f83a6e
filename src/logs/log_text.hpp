#pragma once

// Small text helpers of the audit log's settings, rows and request values.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/control/decimal.hpp"

namespace mervane::logs {

// A whole decimal number with an optional sign and nothing else (no blanks); otherwise
// std::invalid_argument "For input string: ...", as for an out-of-range value.
inline std::int64_t parseDecimal(std::string_view text,
                                 std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                                 std::int64_t max = std::numeric_limits<std::int64_t>::max()) {
    const auto value = common::control::decimal::parse<std::int64_t>(text);
    if (!value || *value < min || *value > max)
        throw std::invalid_argument(common::control::decimal::forInputString(text));
    return *value;
}

inline std::int32_t parseDecimal32(std::string_view text) {
    return static_cast<std::int32_t>(parseDecimal(text, std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()));
}

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

inline std::string upperCase(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace mervane::logs
