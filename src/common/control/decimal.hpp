#pragma once

// Whole decimal numbers in text: settings, stored fields, request parameters, the parts of dates
// and patterns. One reader, so that every caller agrees on what a number is and none overflows:
// ASCII digits, with an optional "+" or "-" in front where a sign may stand, nothing else (no
// blanks, no fraction, no "0x"), and the value within the range of the type asked for.
//
//   decimal::parse<std::int32_t>("+42")        // 42 (the texts Java's Integer.parseInt reads)
//   decimal::parse<std::int32_t>("+-5")        // none
//   decimal::parse<std::int32_t>("2147483648") // none: past the range
//   decimal::parseDigits<std::uint8_t>("+1")   // none: digits only
//   decimal::leadingDigits("12ms")             // "12": the run a scanner reads on from
//
// decimal::forInputString(text) is the text of the failure those parsers give, which several
// errors repeat.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace mervane::common::control::decimal {

namespace detail {
// The magnitude of the digits when it is at most `limit`.
constexpr std::optional<std::uint64_t> magnitude(std::string_view digits, std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}
}  // namespace detail

// One or more digits and nothing else, within the range of Number.
template <std::integral Number>
constexpr std::optional<Number> parseDigits(std::string_view text) {
    const auto value =
        detail::magnitude(text, static_cast<std::uint64_t>(std::numeric_limits<Number>::max()));
    if (!value) return std::nullopt;
    return static_cast<Number>(*value);
}

// Digits with an optional sign ("-" only where Number is signed), within the range of Number.
template <std::integral Number>
constexpr std::optional<Number> parse(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (negative || text.front() == '+')) text.remove_prefix(1);
    if (!negative) return parseDigits<Number>(text);
    if constexpr (std::is_unsigned_v<Number>) {
        return std::nullopt;
    } else {
        // The magnitude may reach |min|, one more than max.
        const auto limit = static_cast<std::uint64_t>(std::numeric_limits<Number>::max()) + 1;
        const auto value = detail::magnitude(text, limit);
        if (!value) return std::nullopt;
        if (*value == limit) return std::numeric_limits<Number>::min();
        return static_cast<Number>(-static_cast<std::int64_t>(*value));
    }
}

// The run of digits at the start of the text (empty when it begins otherwise).
constexpr std::string_view leadingDigits(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return text.substr(0, end);
}

// "For input string: \"<text>\"".
inline std::string forInputString(std::string_view text) {
    return "For input string: \"" + std::string(text) + "\"";
}

}  // namespace mervane::common::control::decimal
