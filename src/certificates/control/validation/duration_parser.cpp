#include "certificates/control/validation/duration_parser.hpp"

#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "common/control/decimal.hpp"

namespace mervane::certificates::control::validation {

namespace {

constexpr const char* kSyntaxError = "Text cannot be parsed to a DurationParser";
constexpr const char* kPeriodError = "Text cannot be parsed to a Period";
constexpr const char* kDurationError = "Text cannot be parsed to a Duration";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is(std::string_view text, std::size_t pos, char letter) {
    return pos < text.size() && upper(text[pos]) == letter;
}

// [-+]?[0-9]+ followed by the unit letter (either case) at `pos`; the number text is returned
// and pos moved past the letter.
std::optional<std::string_view> numberWithUnit(std::string_view text, std::size_t& pos, char unit) {
    std::size_t i = pos;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == digits || !is(text, i, unit)) return std::nullopt;
    const std::string_view number = text.substr(pos, i - pos);
    pos = i + 1;
    return number;
}

struct Seconds {
    std::string_view whole;
    std::string_view fraction;
};

// [-+]?[0-9]+([.,][0-9]{0,9})?S at `pos`.
std::optional<Seconds> secondsPart(std::string_view text, std::size_t& pos) {
    std::size_t i = pos;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == digits) return std::nullopt;
    Seconds s{text.substr(pos, i - pos), {}};
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        const std::size_t start = ++i;
        while (i < text.size() && isDigit(text[i])) ++i;
        if (i - start > 9) return std::nullopt;
        s.fraction = text.substr(start, i - start);
    }
    if (!is(text, i, 'S')) return std::nullopt;
    pos = i + 1;
    return s;
}

// Whole-text match of the accepted syntax, letters in any case.
bool matchesSyntax(std::string_view text) {
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (!is(text, pos, 'P')) return false;
    ++pos;
    for (char unit : {'Y', 'M', 'W', 'D'}) {
        std::size_t probe = pos;
        if (numberWithUnit(text, probe, unit)) pos = probe;
    }
    if (is(text, pos, 'T')) {
        ++pos;
        for (char unit : {'H', 'M'}) {
            std::size_t probe = pos;
            if (numberWithUnit(text, probe, unit)) pos = probe;
        }
        std::size_t probe = pos;
        if (secondsPart(text, probe)) pos = probe;
    }
    return pos == text.size();
}

[[noreturn]] void fail(const char* reason, std::string_view text) {
    throw DurationParseException(reason, std::string(text), 0);
}

// A signed decimal number within the range of Number.
template <class Number>
Number toNumber(std::string_view number, const char* reason, std::string_view text) {
    const auto value = common::control::decimal::parse<Number>(number);
    if (!value) fail(reason, text);
    return *value;
}

void refuseIf(bool overflowed, const char* reason, std::string_view text) {
    if (overflowed) fail(reason, text);
}

// ISO period: [-+]?P then at least one of Y, M, W, D, each [-+]?digits, in 32-bit fields.
DurationParser::Period parsePeriod(std::string_view period, std::string_view text) {
    std::size_t pos = 0;
    std::int32_t sign = 1;
    if (period[pos] == '+' || period[pos] == '-') sign = period[pos++] == '-' ? -1 : 1;
    if (!is(period, pos, 'P')) fail(kPeriodError, text);
    ++pos;
    std::int32_t values[4] = {0, 0, 0, 0};
    bool any = false;
    const char units[4] = {'Y', 'M', 'W', 'D'};
    for (int u = 0; u < 4; ++u) {
        std::size_t probe = pos;
        if (auto n = numberWithUnit(period, probe, units[u])) {
            const auto value = toNumber<std::int32_t>(*n, kPeriodError, text);
            refuseIf(__builtin_mul_overflow(value, sign, &values[u]), kPeriodError, text);
            pos = probe;
            any = true;
        }
    }
    if (!any || pos != period.size()) fail(kPeriodError, text);
    std::int32_t weekDays = 0, days = 0;
    refuseIf(__builtin_mul_overflow(values[2], 7, &weekDays), kPeriodError, text);
    refuseIf(__builtin_add_overflow(values[3], weekDays, &days), kPeriodError, text);
    return {values[0], values[1], days};
}

// ISO duration: "PT" then at least one of H, M, S, each [-+]?digits (seconds with a fraction).
DurationParser::Duration parseDuration(std::string_view duration, std::string_view text) {
    std::size_t pos = 2;  // "PT"
    bool any = false;
    std::int64_t hours = 0, minutes = 0, seconds = 0, nanos = 0;
    std::size_t probe = pos;
    if (auto n = numberWithUnit(duration, probe, 'H')) {
        refuseIf(__builtin_mul_overflow(toNumber<std::int64_t>(*n, kDurationError, text), 3600, &hours),
                 kDurationError, text);
        pos = probe;
        any = true;
    }
    probe = pos;
    if (auto n = numberWithUnit(duration, probe, 'M')) {
        refuseIf(__builtin_mul_overflow(toNumber<std::int64_t>(*n, kDurationError, text), 60, &minutes),
                 kDurationError, text);
        pos = probe;
        any = true;
    }
    probe = pos;
    if (auto s = secondsPart(duration, probe)) {
        seconds = toNumber<std::int64_t>(s->whole, kDurationError, text);
        if (!s->fraction.empty()) {
            std::string digits(s->fraction);
            digits.resize(9, '0');
            nanos = std::stoll(digits);
            if (s->whole.front() == '-') nanos = -nanos;
        }
        pos = probe;
        any = true;
    }
    if (!any || pos != duration.size()) fail(kDurationError, text);
    // hours + (minutes + seconds), then the negative fraction borrowed from the seconds.
    std::int64_t total = 0;
    refuseIf(__builtin_add_overflow(minutes, seconds, &total), kDurationError, text);
    refuseIf(__builtin_add_overflow(hours, total, &total), kDurationError, text);
    if (nanos < 0) {
        refuseIf(__builtin_sub_overflow(total, 1, &total), kDurationError, text);
        nanos += 1000000000;
    }
    return {total, static_cast<std::int32_t>(nanos)};
}

// Dates of the years -32767..32767.
void checkCalendar(std::chrono::local_days day) {
    using namespace std::chrono;
    static const local_days first(year::min() / January / 1);
    static const local_days last(year::max() / December / 31);
    if (day < first || day > last) throw DateTimeRangeException("Date-time out of range");
}

// A whole number of months added to a date, the day moved back to the last of a shorter month.
std::chrono::year_month_day plusMonths(std::chrono::year_month_day date, std::int64_t months) {
    using namespace std::chrono;
    const std::int64_t index = static_cast<std::int64_t>(static_cast<int>(date.year())) * 12 +
                               (static_cast<unsigned>(date.month()) - 1) + months;
    std::int64_t y = index / 12, m = index % 12;
    if (m < 0) {
        m += 12;
        --y;
    }
    if (y < static_cast<int>(year::min()) || y > static_cast<int>(year::max()))
        throw DateTimeRangeException("Date-time out of range");
    const year_month target{year(static_cast<int>(y)), month(static_cast<unsigned>(m + 1))};
    const day last = year_month_day_last(target.year(), month_day_last(target.month())).day();
    return {target.year(), target.month(), date.day() > last ? last : date.day()};
}

}  // namespace

DurationParser DurationParser::parse(std::string_view text) {
    if (!matchesSyntax(text)) fail(kSyntaxError, text);
    DurationParser result;
    const std::size_t t = text.find('T');
    if (t != std::string_view::npos) {
        const std::string_view period = text.substr(0, t);
        if (period.size() >= 2) result.period = parsePeriod(period, text);
        result.duration = parseDuration(std::string("P").append(text.substr(t)), text);
    } else {
        result.period = parsePeriod(text, text);
    }
    return result;
}

std::chrono::local_days DurationParser::moveDate(std::chrono::local_days day, int sign) const {
    using namespace std::chrono;
    const std::int64_t months = (static_cast<std::int64_t>(period.years) * 12 + period.months) * sign;
    checkCalendar(day);
    local_days moved = day;
    if (months != 0) moved = local_days(plusMonths(year_month_day(day), months));
    moved += days(static_cast<std::int64_t>(period.days) * sign);
    checkCalendar(moved);
    return moved;
}

__int128 DurationParser::durationNanos() const {
    return static_cast<__int128>(duration.seconds) * 1000000000 + duration.nanos;
}

void DurationParser::throwOutOfRange() { throw DateTimeRangeException("Date-time out of range"); }

std::chrono::local_time<std::chrono::milliseconds> toLocalDateTime(
    std::chrono::sys_time<std::chrono::milliseconds> instant) {
    using namespace std::chrono;
    const auto secondsPart = floor<seconds>(instant);
    const std::time_t t = secondsPart.time_since_epoch().count();
    std::tm tm{};
    if (!localtime_r(&t, &tm)) throw DateTimeRangeException("Date-time out of range");
    const local_days day(year(tm.tm_year + 1900) / month(static_cast<unsigned>(tm.tm_mon + 1)) /
                         static_cast<unsigned>(tm.tm_mday));
    return local_time<milliseconds>(day) + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec) +
           (instant - secondsPart);
}

std::chrono::sys_time<std::chrono::milliseconds> fromLocalDateTime(
    std::chrono::local_time<std::chrono::milliseconds> local) {
    using namespace std::chrono;
    const auto day = floor<days>(local);
    const year_month_day date(day);
    const hh_mm_ss<milliseconds> time(local - day);
    std::tm tm{};
    tm.tm_year = static_cast<int>(date.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    tm.tm_hour = static_cast<int>(time.hours().count());
    tm.tm_min = static_cast<int>(time.minutes().count());
    tm.tm_sec = static_cast<int>(time.seconds().count());
    tm.tm_isdst = -1;
    tm.tm_wday = -1;  // set by a successful mktime; -1 is also a valid time
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && tm.tm_wday == -1)
        throw DateTimeRangeException("Date-time out of range");
    return sys_time<milliseconds>(seconds(t)) + time.subseconds();
}

std::string DurationParser::toString() const {
    std::string text = "P";
    if (period == Period{}) {
        text += "0D";
    } else {
        if (period.years != 0) text += std::to_string(period.years) + "Y";
        if (period.months != 0) text += std::to_string(period.months) + "M";
        if (period.days != 0) text += std::to_string(period.days) + "D";
    }
    text += "T";
    if (duration == Duration{}) return text + "0S";
    // A negative duration with a fraction is shown as its negative seconds and fraction:
    // seconds -2 and nanos 500000000 read "-1.5S".
    std::int64_t effective = duration.seconds;
    if (duration.seconds < 0 && duration.nanos > 0) ++effective;
    const std::int64_t hours = effective / 3600;
    const std::int64_t minutes = (effective % 3600) / 60;
    const std::int64_t secs = effective % 60;
    const std::size_t start = text.size();
    if (hours != 0) text += std::to_string(hours) + "H";
    if (minutes != 0) text += std::to_string(minutes) + "M";
    if (secs == 0 && duration.nanos == 0 && text.size() > start) return text;
    if (duration.seconds < 0 && duration.nanos > 0 && secs == 0)
        text += "-0";
    else
        text += std::to_string(secs);
    if (duration.nanos > 0) {
        const std::int64_t shown =
            duration.seconds < 0 ? 2000000000LL - duration.nanos : duration.nanos + 1000000000LL;
        std::string digits = std::to_string(shown);
        while (digits.back() == '0') digits.pop_back();
        digits[0] = '.';
        text += digits;
    }
    return text + "S";
}

}  // namespace mervane::certificates::control::validation
