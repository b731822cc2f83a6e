#pragma once

// Renewal texts of permissions: an ISO-8601 style period of years, months, weeks and days,
// optionally followed by T and hours, minutes and seconds (upper-case unit letters, a sign
// before P and before each number, a fraction of up to nine digits on the seconds).
//
//   auto renewal = DurationParser::parse("P1Y2M3DT4H");

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace mervane::certificates::control::validation {

class DurationParseException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ParsedDuration {
    std::int32_t years = 0;
    std::int32_t months = 0;
    std::int32_t days = 0;     // weeks included
    std::int64_t seconds = 0;  // hours and minutes included
    std::int32_t nanos = 0;    // 0..999999999, added to seconds

    friend bool operator==(const ParsedDuration&, const ParsedDuration&) = default;
};

class DurationParser {
public:
    DurationParser() = delete;
    // A text outside the syntax: "Text cannot be parsed to a DurationParser". A part without
    // any unit (a bare P, a T with nothing after it) or a number out of range: the error of
    // that part. The part before a T that is shorter than two characters counts as zero.
    static ParsedDuration parse(std::string_view text);
};

}  // namespace mervane::certificates::control::validation
