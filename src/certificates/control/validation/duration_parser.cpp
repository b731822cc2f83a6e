#include "certificates/control/validation/duration_parser.hpp"

#include <limits>
#include <optional>
#include <string>

namespace mervane::certificates::control::validation {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [-+]?[0-9]+ followed by `unit`, at `pos`; the number text is returned and pos advanced.
std::optional<std::string_view> numberWithUnit(std::string_view text, std::size_t& pos, char unit) {
    std::size_t i = pos;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == digits || i >= text.size() || text[i] != unit) return std::nullopt;
    const std::string_view number = text.substr(pos, i - pos);
    pos = i + 1;
    return number;
}

struct Seconds {
    std::string_view whole;
    std::optional<std::string_view> fraction;
};

// [-+]?[0-9]+([.,][0-9]{0,9})?S at `pos`.
std::optional<Seconds> secondsPart(std::string_view text, std::size_t& pos) {
    std::size_t i = pos;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == digits) return std::nullopt;
    Seconds s{text.substr(pos, i - pos), std::nullopt};
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        const std::size_t start = ++i;
        while (i < text.size() && isDigit(text[i])) ++i;
        if (i - start > 9) return std::nullopt;
        s.fraction = text.substr(start, i - start);
    }
    if (i >= text.size() || text[i] != 'S') return std::nullopt;
    pos = i + 1;
    return s;
}

// Whole-text match of the accepted syntax.
bool matchesSyntax(std::string_view text) {
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (pos >= text.size() || text[pos] != 'P') return false;
    ++pos;
    for (char unit : {'Y', 'M', 'W', 'D'}) {
        std::size_t probe = pos;
        if (numberWithUnit(text, probe, unit)) pos = probe;
    }
    if (pos < text.size() && text[pos] == 'T') {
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

std::int64_t toNumber(std::string_view number, std::int64_t min, std::int64_t max, const char* what) {
    bool negative = false;
    std::size_t i = 0;
    if (number[0] == '+' || number[0] == '-') {
        negative = number[0] == '-';
        i = 1;
    }
    std::int64_t value = 0;
    for (; i < number.size(); ++i) {
        value = value * 10 + (number[i] - '0');
        if (value > max + 1) throw DurationParseException(what);
    }
    if (negative) value = -value;
    if (value < min || value > max) throw DurationParseException(what);
    return value;
}

bool addOverflows(std::int64_t a, std::int64_t b, std::int64_t& out) {
    return __builtin_add_overflow(a, b, &out);
}
bool mulOverflows(std::int64_t a, std::int64_t b, std::int64_t& out) {
    return __builtin_mul_overflow(a, b, &out);
}

constexpr const char* kPeriodError = "Text cannot be parsed to a Period";
constexpr const char* kDurationError = "Text cannot be parsed to a Duration";

void parsePeriod(std::string_view text, ParsedDuration& out) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    std::size_t pos = 0;
    int sign = 1;
    if (text[pos] == '+' || text[pos] == '-') sign = text[pos++] == '-' ? -1 : 1;
    ++pos;  // 'P'
    std::int64_t values[4] = {0, 0, 0, 0};
    bool any = false;
    const char units[4] = {'Y', 'M', 'W', 'D'};
    for (int u = 0; u < 4; ++u) {
        std::size_t probe = pos;
        if (auto n = numberWithUnit(text, probe, units[u])) {
            values[u] = toNumber(*n, lo, hi, kPeriodError) * sign;
            if (values[u] < lo || values[u] > hi) throw DurationParseException(kPeriodError);
            pos = probe;
            any = true;
        }
    }
    if (!any || pos != text.size()) throw DurationParseException(kPeriodError);
    std::int64_t days = 0;
    if (mulOverflows(values[2], 7, days) || addOverflows(days, values[3], days) || days < lo || days > hi)
        throw DurationParseException(kPeriodError);
    out.years = static_cast<std::int32_t>(values[0]);
    out.months = static_cast<std::int32_t>(values[1]);
    out.days = static_cast<std::int32_t>(days);
}

// `text` is "P" followed by the part from the T on.
void parseTimePart(std::string_view text, ParsedDuration& out) {
    constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min() + 1;
    constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max() - 1;
    std::size_t pos = 2;  // "PT"
    bool any = false;
    std::int64_t seconds = 0;
    const std::pair<char, std::int64_t> units[2] = {{'H', 3600}, {'M', 60}};
    for (const auto& [unit, factor] : units) {
        std::size_t probe = pos;
        if (auto n = numberWithUnit(text, probe, unit)) {
            std::int64_t part = 0;
            if (mulOverflows(toNumber(*n, lo, hi, kDurationError), factor, part) ||
                addOverflows(seconds, part, seconds))
                throw DurationParseException(kDurationError);
            pos = probe;
            any = true;
        }
    }
    std::int64_t nanos = 0;
    std::size_t probe = pos;
    if (auto s = secondsPart(text, probe)) {
        const std::int64_t whole = toNumber(s->whole, lo, hi, kDurationError);
        if (addOverflows(seconds, whole, seconds)) throw DurationParseException(kDurationError);
        if (s->fraction && !s->fraction->empty()) {
            std::string digits(*s->fraction);
            digits.resize(9, '0');
            nanos = std::stoll(digits);
            if (s->whole.front() == '-') nanos = -nanos;
        }
        pos = probe;
        any = true;
    }
    if (!any || pos != text.size()) throw DurationParseException(kDurationError);
    if (nanos < 0) {
        if (addOverflows(seconds, -1, seconds)) throw DurationParseException(kDurationError);
        nanos += 1000000000;
    }
    out.seconds = seconds;
    out.nanos = static_cast<std::int32_t>(nanos);
}

}  // namespace

ParsedDuration DurationParser::parse(std::string_view text) {
    if (!matchesSyntax(text)) throw DurationParseException("Text cannot be parsed to a DurationParser");
    ParsedDuration result;
    const std::size_t t = text.find('T', 1);
    if (t != std::string_view::npos) {
        const std::string_view period = text.substr(0, t);
        if (period.size() >= 2) parsePeriod(period, result);
        parseTimePart(std::string("P").append(text.substr(t)), result);
    } else {
        parsePeriod(text, result);
    }
    return result;
}

}  // namespace mervane::certificates::control::validation
