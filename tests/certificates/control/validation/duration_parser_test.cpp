/*
 * Checks the parser for texts such as P1DT12H, which splits them into a calendar period and an
 * exact duration. Tables cover the accepted values, the refusals with their message, moving a date
 * forwards and backwards, and the text form. The period is applied to the date before the duration
 * is added, which matters at month ends. Bad text and results outside the calendar raise two
 * different exceptions, and random input closes the file to show that parsing raises no others.
 */
#include "certificates/control/validation/duration_parser.hpp"

#include <gtest/gtest.h>

#include <random>

namespace mervane::certificates::control::validation {
namespace {

using namespace std::chrono;
using Period = DurationParser::Period;
using Duration = DurationParser::Duration;

// Period holds years, months and days. Duration holds whole seconds and nanoseconds, where the
// nanoseconds count upwards from the seconds: -1.5 seconds is {-2, 500000000}, that is -2 + 0.5.
struct ParseCase {
    const char* text;
    Period period;
    Duration duration;
    const char* why;
};

TEST(DurationParserTest, ReadsPeriodAndDurationApart) {
    // Weeks have no field of their own: 3W4D becomes 3 * 7 + 4 = 25 days. Hours and minutes are
    // likewise folded into seconds.
    const ParseCase cases[] = {
        {"P90D", {0, 0, 90}, {}, "days only"},
        {"PT5H", {}, {5 * 3600, 0}, "the bare P before T is a zero period"},
        {"P1DT12H", {0, 0, 1}, {12 * 3600, 0}, "both parts"},
        {"P2W", {0, 0, 14}, {}, "weeks are folded into days"},
        {"P1Y2M3W4DT5H6M7.5S", {1, 2, 25}, {5 * 3600 + 6 * 60 + 7, 500000000}, "every field"},
        {"p1d", {0, 0, 1}, {}, "letter case is free"},
        {"P1dT2h", {0, 0, 1}, {2 * 3600, 0}, "lower-case units around an upper-case T"},
        {"-P1DT2H", {0, 0, -1}, {2 * 3600, 0}, "the sign before P binds the date part only"},
        {"+P1M", {0, 1, 0}, {}, "an explicit plus"},
        {"-P-1Y", {1, 0, 0}, {}, "both signs"},
        {"P1W-2D", {0, 0, 5}, {}, "a signed field"},
        {"PT-1.5S", {}, {-2, 500000000}, "a negative fraction borrows a second"},
        {"PT1,25S", {}, {1, 250000000}, "a comma before the fraction"},
        {"PT1.S", {}, {1, 0}, "an empty fraction"},
        {"PT-0.5S", {}, {-1, 500000000}, "minus zero seconds keeps the fraction's sign"},
        {"PT0.000000001S", {}, {0, 1}, "nine fraction digits"},
        {"P-2147483648D", {0, 0, -2147483647 - 1}, {}, "the smallest 32-bit field"},
        {"PT9223372036854775807S", {}, {9223372036854775807LL, 0}, "the largest 64-bit second count"},
        {"PT-9223372036854775808S", {}, {-9223372036854775807LL - 1, 0}, "the smallest 64-bit count"},
    };
    for (const auto& c : cases) {
        const auto parsed = DurationParser::parse(c.text);
        EXPECT_EQ(parsed.period, c.period) << c.text << ": " << c.why;
        EXPECT_EQ(parsed.duration, c.duration) << c.text << ": " << c.why;
    }
}

// The message tells which stage refused the text: the grammar as a whole, the date part or the
// time part.
struct RefusedCase {
    const char* text;
    const char* message;
    const char* why;
};

TEST(DurationParserTest, RefusesWithTheReasonAndTheText) {
    // The limits apply after conversion, not just to the digits as written. 306783379 weeks fit
    // into 32 bits, but times 7 they make 2147483653 days, past the largest value of 2147483647.
    // Hours and minutes meet the 64-bit limit in the same way once they are turned into seconds.
    const RefusedCase cases[] = {
        {"", "Text cannot be parsed to a DurationParser", "empty"},
        {"30D", "Text cannot be parsed to a DurationParser", "no P"},
        {"P1D ", "Text cannot be parsed to a DurationParser", "trailing blank"},
        {"P1S", "Text cannot be parsed to a DurationParser", "seconds need the T"},
        {"PT1.1234567890S", "Text cannot be parsed to a DurationParser", "ten fraction digits"},
        {"P1M1Y", "Text cannot be parsed to a DurationParser", "fields out of order"},
        {"P", "Text cannot be parsed to a Period", "fits the grammar but names no field"},
        {"PT", "Text cannot be parsed to a Duration", "a T without any field"},
        {"P1DT", "Text cannot be parsed to a Duration", "a date part and an empty time part"},
        {"-PT5H", "Text cannot be parsed to a Period", "-P is no period"},
        {"p1dt2h", "Text cannot be parsed to a Period", "the split looks for an upper-case T"},
        {"P2147483648D", "Text cannot be parsed to a Period", "a field past 32 bits"},
        {"-P-2147483648D", "Text cannot be parsed to a Period", "negating the smallest field"},
        {"P306783379W", "Text cannot be parsed to a Period", "weeks in days past 32 bits"},
        {"P2147483647W", "Text cannot be parsed to a Period", "weeks times seven"},
        {"P99999999999Y", "Text cannot be parsed to a Period", "many digits"},
        {"PT55555555555555555555S", "Text cannot be parsed to a Duration", "seconds past 64 bits"},
        {"PT9223372036854775808S", "Text cannot be parsed to a Duration", "one past the largest"},
        {"PT2562047788015216H", "Text cannot be parsed to a Duration", "hours in seconds past 64 bits"},
        {"PT9223372036854775807H", "Text cannot be parsed to a Duration",
         "hours that fit but not as seconds"},
        {"PT153722867280912931M", "Text cannot be parsed to a Duration", "minutes in seconds past 64 bits"},
        {"PT1M9223372036854775807S", "Text cannot be parsed to a Duration", "the sum past 64 bits"},
        {"PT-9223372036854775808.5S", "Text cannot be parsed to a Duration", "the borrowed second"},
    };
    for (const auto& c : cases) {
        // Caught by hand rather than with EXPECT_THROW, because the contents of the exception are
        // compared too. An exception of another type would leave the loop and fail the test.
        try {
            DurationParser::parse(c.text);
            ADD_FAILURE() << c.text << " parsed: " << c.why;
        } catch (const DurationParseException& e) {
            EXPECT_STREQ(e.what(), c.message) << c.text << ": " << c.why;
            EXPECT_EQ(e.getParsedString(), c.text);
            // The index is 0 even when the offending character comes later, as with the trailing
            // blank in "P1D ".
            EXPECT_EQ(e.getErrorIndex(), 0u);
        }
    }
}

// Builds a wall-clock time without a time zone, so no daylight saving change can disturb the
// expected values.
local_time<seconds> at(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
    return local_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min);
}

// Both results start from the same time. They are not inverses: 31 January plus a month is 29
// February in 2024, and a month back from there would not return to the 31st.
struct MoveCase {
    const char* text;
    local_time<seconds> from;
    local_time<seconds> plus;
    local_time<seconds> minus;
    const char* why;
};

TEST(DurationParserTest, MovesByCalendarThenByTime) {
    // P1Y13M counts as 25 months, so January 2024 moves to February 2026 or back to December 2021.
    // For P1M1D, 31 January 2024 is first clamped to 29 February, then the day leads to 1 March.
    const MoveCase cases[] = {
        {"P1M", at(2024, 1, 31, 10), at(2024, 2, 29, 10), at(2023, 12, 31, 10), "end of a leap February"},
        {"P1M", at(2023, 1, 31, 10), at(2023, 2, 28, 10), at(2022, 12, 31, 10), "end of a short February"},
        {"P1Y", at(2024, 2, 29), at(2025, 2, 28), at(2023, 2, 28), "a leap day a year on"},
        {"P1M1D", at(2024, 1, 31), at(2024, 3, 1), at(2023, 12, 30), "months first, then days"},
        {"P1Y13M", at(2024, 1, 15), at(2026, 2, 15), at(2021, 12, 15), "years and months as one count"},
        {"P30D", at(2024, 12, 15), at(2025, 1, 14), at(2024, 11, 15), "days over a year end"},
        {"PT36H", at(2024, 2, 28, 12), at(2024, 3, 1, 0), at(2024, 2, 27, 0), "hours over a month end"},
        {"P1MT1H", at(2024, 1, 31, 23), at(2024, 3, 1, 0), at(2023, 12, 31, 22), "the clamp, then the hour"},
        {"-P1DT2H", at(2024, 3, 1), at(2024, 2, 29, 2), at(2024, 3, 1, 22), "each part with its own sign"},
        {"PT0S", at(2024, 5, 5, 5), at(2024, 5, 5, 5), at(2024, 5, 5, 5), "nothing to move"},
    };
    for (const auto& c : cases) {
        const auto parsed = DurationParser::parse(c.text);
        EXPECT_EQ(parsed.plusTo(c.from), c.plus) << c.text << ": " << c.why;
        EXPECT_EQ(parsed.minusFrom(c.from), c.minus) << c.text << ": " << c.why;
    }
}

TEST(DurationParserTest, FractionsRoundDownToTheClocksTick) {
    const auto start = local_time<milliseconds>(local_days(year(2024) / 1 / 1));
    // 1.5 milliseconds do not fit the clock's tick. Rounding goes towards the past in both
    // directions, so adding moves by 1 tick and subtracting by 2.
    EXPECT_EQ(DurationParser::parse("PT0.0015S").plusTo(start), start + milliseconds(1));
    EXPECT_EQ(DurationParser::parse("PT0.0015S").minusFrom(start), start - milliseconds(2));
    const auto exact = local_time<nanoseconds>(local_days(year(2024) / 1 / 1));
    EXPECT_EQ(DurationParser::parse("PT-1.5S").plusTo(exact), exact - milliseconds(1500));
}

TEST(DurationParserTest, RefusesToLeaveTheCalendar) {
    const auto start = local_time<milliseconds>(local_days(year(2024) / 1 / 1));
    // The year 42024 is beyond 32767, the largest year that std::chrono can hold.
    EXPECT_THROW(DurationParser::parse("P40000Y").plusTo(start), DateTimeRangeException);
    EXPECT_THROW(DurationParser::parse("P2147483647D").minusFrom(start), DateTimeRangeException);
    // The seconds fit into 64 bits, but converting them to the clock's milliseconds multiplies by
    // 1000 and would overflow.
    EXPECT_THROW(DurationParser::parse("PT9223372036854775807S").plusTo(start), DateTimeRangeException);
    // Nanosecond ticks reach only about 292 years from 1970.
    const auto exact = local_time<nanoseconds>(local_days(year(2024) / 1 / 1));
    // The same calendar date would be valid on a millisecond clock. The range therefore depends on
    // the tick of the time passed in, not just on the year.
    EXPECT_THROW(DurationParser::parse("P300Y").plusTo(exact), DateTimeRangeException);
    // The end of validity of certificates that never expire still moves.
    const auto far = local_time<milliseconds>(local_days(year(9999) / 12 / 31));
    EXPECT_EQ(DurationParser::parse("P30D").minusFrom(far),
              local_time<milliseconds>(local_days(year(9999) / 12 / 1)));
}

TEST(DurationParserTest, TextForm) {
    // Both parts are written out even when zero, and minutes and hours are rebuilt from the
    // seconds: 90 minutes become 1H30M. A negative fraction must be turned back from its stored
    // form, so {-2, 500000000} reads -1.5S.
    const std::pair<const char*, const char*> cases[] = {
        {"P90D", "P90DT0S"},        {"PT5H", "P0DT5H"},       {"P1Y2M3W4D", "P1Y2M25DT0S"},
        {"P1DT1H30M", "P1DT1H30M"}, {"PT90M", "P0DT1H30M"},   {"PT-90S", "P0DT-1M-30S"},
        {"PT-1.5S", "P0DT-1.5S"},   {"PT-0.5S", "P0DT-0.5S"}, {"PT0.250S", "P0DT0.25S"},
        {"-P1DT2H", "P-1DT2H"},     {"P0D", "P0DT0S"},        {"PT3600.5S", "P0DT1H0.5S"},
    };
    for (const auto& [text, form] : cases) EXPECT_EQ(DurationParser::parse(text).toString(), form) << text;
}

TEST(DurationParserTest, RandomTextNeverEscapesAsAnotherError) {
    // The fixed seed produces the same texts in each run, so a failure can be repeated.
    std::mt19937 random(20261221);
    // Mostly characters of the grammar, so that some texts get past the first check and reach the
    // number handling. Lengths run from 0 to 23.
    const std::string alphabet = "PTptYMWDHSymwdhs0123456789+-.,x ";
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int length = static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
        try {
            // Accepted texts are also formatted, which extends the check to the text form of
            // unusual values.
            const auto parsed = DurationParser::parse(text);
            (void)parsed.toString();
        } catch (const DurationParseException&) {
        }
    }
}

}  // namespace
}  // namespace mervane::certificates::control::validation
