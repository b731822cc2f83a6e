#pragma once

// An ISO-8601 period (years, months, days) plus a time duration (seconds, nanoseconds) read
// from one text: renewal periods of permissions and the maximum age of VSM certificates.
//
//   const auto renewal = DurationParser::parse("P1Y2M3DT4H");
//   const auto due = renewal.plusTo(now);  // a year and two months, then 3 days, then 4 hours
//
// Accepted: an optional sign, "P", optionally signed numbers with the units Y, M, W, D, then
// optionally "T" with H, M and S (seconds with up to nine fraction digits after "." or ","),
// letters in any case. The text is cut at its first upper-case "T": what comes before it is the
// period (zero when it is shorter than two characters), the rest the duration. So a sign before
// "P" negates the period only ("-P1DT2H" is minus one day plus two hours), and "-PT5H" or
// "p1dt2h" are refused. Weeks count as 7 days.
//
// Date-time arithmetic is on local date-times (no time zone): the caller converts.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ratio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mervane::certificates::control::validation {

// The text could not be read; what() is the reason, the text and the error position are kept.
class DurationParseException : public std::runtime_error {
public:
    DurationParseException(const std::string& message, std::string parsedText, std::size_t errorIndex)
        : std::runtime_error(message), parsedText_(std::move(parsedText)), errorIndex_(errorIndex) {}
    const std::string& getParsedString() const noexcept { return parsedText_; }
    std::size_t getErrorIndex() const noexcept { return errorIndex_; }

private:
    std::string parsedText_;
    std::size_t errorIndex_;
};

// A date-time moved by a period or duration would leave the calendar's range.
class DateTimeRangeException : public std::range_error {
public:
    using std::range_error::range_error;
};

struct DurationParser {
    struct Period {
        std::int32_t years = 0;
        std::int32_t months = 0;
        std::int32_t days = 0;  // weeks included

        friend bool operator==(const Period&, const Period&) = default;
    };
    struct Duration {
        std::int64_t seconds = 0;  // hours and minutes included
        std::int32_t nanos = 0;    // 0..999999999, added to seconds

        friend bool operator==(const Duration&, const Duration&) = default;
    };

    Period period;
    Duration duration;

    friend bool operator==(const DurationParser&, const DurationParser&) = default;

    // A text outside the syntax: "Text cannot be parsed to a DurationParser". A part without
    // any unit (a bare P, a T with nothing after it) or a number out of range: "Text cannot be
    // parsed to a Period" or "... to a Duration". Numbers are checked before they can overflow.
    static DurationParser parse(std::string_view text);

    // The period by calendar (years and months together, the day moved back to the end of a
    // shorter month, then the days), then the duration; a result finer than the clock's tick is
    // rounded down. DateTimeRangeException when it leaves the years -32767..32767 or the clock.
    template <class Tick>
    std::chrono::local_time<Tick> plusTo(std::chrono::local_time<Tick> dateTime) const {
        return move(dateTime, 1);
    }
    // The same, subtracting: period first, then duration.
    template <class Tick>
    std::chrono::local_time<Tick> minusFrom(std::chrono::local_time<Tick> dateTime) const {
        return move(dateTime, -1);
    }

    // The period's ISO text ("P0D" when zero) and the duration's without its "P" ("T0S" when
    // zero): P90D gives "P90DT0S", PT5H gives "P0DT5H".
    std::string toString() const;

private:
    template <class Tick>
    std::chrono::local_time<Tick> move(std::chrono::local_time<Tick> dateTime, int sign) const {
        using namespace std::chrono;
        using Rep = typename Tick::rep;
        static_assert(std::ratio_less_equal_v<typename Tick::period, days::period>);
        const local_days day = floor<days>(dateTime);
        const local_days moved = moveDate(day, sign);
        // The time of day plus the duration, exact in nanoseconds, then in ticks rounded down.
        const __int128 nanos = static_cast<__int128>(duration_cast<nanoseconds>(dateTime - day).count()) +
                               sign * durationNanos();
        constexpr __int128 nanosPerTick = duration_cast<nanoseconds>(Tick(1)).count();
        __int128 ticks = nanos / nanosPerTick;
        if (nanos % nanosPerTick < 0) --ticks;
        constexpr __int128 ticksPerDay = duration_cast<Tick>(days(1)).count();
        const __int128 total = static_cast<__int128>(moved.time_since_epoch().count()) * ticksPerDay + ticks;
        if (total > std::numeric_limits<Rep>::max() || total < std::numeric_limits<Rep>::min())
            throwOutOfRange();
        return local_time<Tick>(Tick(static_cast<Rep>(total)));
    }
    std::chrono::local_days moveDate(std::chrono::local_days day, int sign) const;
    __int128 durationNanos() const;
    [[noreturn]] static void throwOutOfRange();
};

// The wall-clock time of an instant in the process's time zone, and back. A local time that
// occurs twice or not at all (around a change of daylight saving) is resolved as the C
// library's mktime resolves it.
std::chrono::local_time<std::chrono::milliseconds> toLocalDateTime(
    std::chrono::sys_time<std::chrono::milliseconds> instant);
std::chrono::sys_time<std::chrono::milliseconds> fromLocalDateTime(
    std::chrono::local_time<std::chrono::milliseconds> local);

}  // namespace mervane::certificates::control::validation
