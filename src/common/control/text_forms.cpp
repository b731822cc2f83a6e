/*
 * Builds the regular expressions, descriptions and examples that document text values, mostly by
 * turning numeric bounds into alternatives. Base64 bounds in bytes become counts of four-character
 * groups plus a possible short last group. Decimal ranges are split by sign, then by number of
 * digits, then digit by digit, because an expression can compare characters but not numbers. The
 * shape functions attach these patterns to a JsonShape, and the patterns are anchored at both
 * ends, except for decimalAlternatives, which gives a piece to embed.
 */
#include "common/control/text_forms.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/control/base64.hpp"
#include "common/control/decimal.hpp"

namespace mervane::common::control::forms {

namespace {

constexpr std::string_view kAlphabet = "[A-Za-z0-9+/]";

std::string repeat(std::size_t least, std::optional<std::size_t> most) {
    std::string group = "(?:" + std::string(kAlphabet) + "{4})";
    // Equal bounds give an exact count, and zero groups give no text at all; without an upper
    // bound the count stays open, as in "{2,}".
    if (most && *most == least) return least == 0 ? std::string() : group + "{" + std::to_string(least) + "}";
    return group + "{" + std::to_string(least) + "," + (most ? std::to_string(*most) : std::string()) + "}";
}

// The texts of `bytes.least` to `bytes.most` bytes: for each length of the last group (three
// bytes in full groups, then none, one or two bytes more) the counts of full groups that fit.
std::string pattern(ByteCount bytes, bool padded) {
    // The index is the number of bytes left after the full groups: one byte takes two characters,
    // two bytes take three.
    const std::string tails[3] = {
        "",
        std::string(kAlphabet) + (padded ? "{2}==" : "{2}(?:==)?"),
        std::string(kAlphabet) + (padded ? "{3}=" : "{3}=?"),
    };
    std::string alternatives;
    for (std::size_t rest = 0; rest < 3; ++rest) {
        // Full groups q with least <= 3q + rest <= most.
        const std::size_t lowest = bytes.least <= rest ? 0 : (bytes.least - rest + 2) / 3;
        std::optional<std::size_t> highest;
        if (bytes.most) {
            // Must come before the subtraction, which would wrap around in unsigned arithmetic.
            if (*bytes.most < rest) continue;
            highest = (*bytes.most - rest) / 3;
            // No group count fits this rest. For exactly 4 bytes, rest 0 needs at least 2 groups
            // but at most 1 and is skipped; only rest 1 with one group remains.
            if (*highest < lowest) continue;
        }
        if (!alternatives.empty()) alternatives += '|';
        alternatives += repeat(lowest, highest) + tails[rest];
    }
    return "^(?:" + alternatives + ")$";
}

std::string bytesText(ByteCount bytes) {
    if (bytes.most && *bytes.most == bytes.least) return " of " + std::to_string(bytes.least) + " bytes";
    if (bytes.most && bytes.least > 0)
        return " of " + std::to_string(bytes.least) + " to " + std::to_string(*bytes.most) + " bytes";
    if (bytes.most) return " of at most " + std::to_string(*bytes.most) + " bytes";
    // A lower bound without an upper one is not mentioned in the description.
    return {};
}

// Base64 of as many bytes as the bounds take (four when they take any number).
std::string exampleOf(ByteCount bytes) {
    std::size_t n = bytes.least > 0 ? bytes.least : 4;
    if (bytes.most && *bytes.most < n) n = *bytes.most;
    return base64::encode(Bytes(n, 0x2A));
}

}  // namespace

std::string base64Pattern(ByteCount bytes) { return pattern(bytes, false); }

std::string paddedBase64Pattern(ByteCount bytes) {
    // With a minimum of zero the alternative without a tail would allow zero groups and so match
    // the empty text.
    if (bytes.least == 0) bytes.least = 1;
    return pattern(bytes, true);
}

JsonShape base64(std::string description, ByteCount bytes) {
    return JsonShape::text(std::move(description) + " (Base64" + bytesText(bytes) + ")")
        .withFormat("byte")
        .withPattern(base64Pattern(bytes))
        .withExample(exampleOf(bytes));
}

JsonShape paddedBase64(std::string description, ByteCount bytes) {
    // Raised here as well as in the pattern function, because the description and the example are
    // built from the same bounds.
    if (bytes.least == 0) bytes.least = 1;
    return JsonShape::text(std::move(description) + " (Base64" + bytesText(bytes) + ", padded with \"=\")")
        .withFormat("byte")
        .withPattern(paddedBase64Pattern(bytes))
        .withExample(exampleOf(bytes));
}

JsonShape flag(std::string description) {
    return JsonShape::text(std::move(description) + " (\"true\" in any case; any other text is false)")
        .withDefault("false");
}

namespace {

bool allOf(std::string_view text, char c) {
    return std::all_of(text.begin(), text.end(), [c](char d) { return d == c; });
}

std::string digitClass(char from, char to) {
    if (from == to) return std::string(1, from);
    if (from == '0' && to == '9') return "[0-9]";
    return std::string("[") + from + "-" + to + "]";
}

std::string anyDigits(std::size_t n) {
    if (n == 0) return {};
    return n == 1 ? std::string("[0-9]") : "[0-9]{" + std::to_string(n) + "}";
}

// The digit texts of the same length from `a` to `b` (a <= b).
std::string sameLength(const std::string& a, const std::string& b) {
    // Besides being the shortest answer, this return guarantees that the search for the first
    // differing digit below ends inside the texts.
    if (a == b) return a;
    std::size_t i = 0;
    while (a[i] == b[i]) ++i;
    const std::string prefix = a.substr(0, i);
    const char x = a[i];
    const char y = b[i];
    const std::string restA = a.substr(i + 1);
    const std::string restB = b.substr(i + 1);
    const std::size_t m = restA.size();
    // An empty rest counts as full on both sides, so a difference in the last digit becomes a
    // plain class and ends the recursion.
    const bool lowFull = allOf(restA, '0');
    const bool highFull = allOf(restB, '9');
    if (lowFull && highFull) return prefix + digitClass(x, y) + anyDigits(m);
    std::vector<std::string> parts;
    char from = x;
    char to = y;
    // A bound that is not full gets its own branch and leaves the middle class. From 15 to 42 the
    // parts are "1[5-9]", "[2-3][0-9]" and "4[0-2]"; neighbouring first digits, as in 15 to 22,
    // leave no middle part.
    if (!lowFull) {
        parts.push_back(std::string(1, x) + sameLength(restA, std::string(m, '9')));
        ++from;
    }
    if (!highFull) --to;
    if (from <= to) parts.push_back(digitClass(from, to) + anyDigits(m));
    if (!highFull) parts.push_back(std::string(1, y) + sameLength(std::string(m, '0'), restB));
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : "|") + part;
    return prefix + "(?:" + joined + ")";
}

// The digit texts without leading zeros of the numbers from `least` to `most`.
std::string magnitudes(std::uint64_t least, std::uint64_t most) {
    std::string joined;
    std::uint64_t power = 1;  // 10 to the number of digits less one
    // Each pass covers the numbers of one length, since sameLength needs bounds of equal length.
    // From 5 to 120 the pieces are "[5-9]", "[1-9][0-9]" and "1(?:[0-1][0-9]|20)".
    for (std::size_t digits = 1; digits <= 20; ++digits) {
        // One-digit numbers start at 0 instead of 1, otherwise zero would have no text.
        const std::uint64_t low = digits == 1 ? 0 : power;
        // Tested before multiplying: the next power of ten would overflow, so the last length ends
        // at the largest 64-bit value.
        const bool last = digits == 20 || power > UINT64_MAX / 10;
        const std::uint64_t high = last ? UINT64_MAX : power * 10 - 1;
        if (most >= low && least <= high) {
            const std::uint64_t a = std::max(least, low);
            const std::uint64_t b = std::min(most, high);
            joined += (joined.empty() ? "" : "|") + sameLength(std::to_string(a), std::to_string(b));
        }
        if (last) break;
        power *= 10;
    }
    return "(?:" + joined + ")";
}

std::uint64_t magnitudeOf(std::int64_t value) {
    // Subtracts in unsigned arithmetic because negating INT64_MIN as a signed number overflows;
    // this way it gives 2 to the power 63.
    return value < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value)
                     : static_cast<std::uint64_t>(value);
}

}  // namespace

std::string decimalAlternatives(std::int64_t least, std::int64_t most, bool minus) {
    std::string joined;
    if (most >= 0)
        joined = "\\+?0*" + magnitudes(magnitudeOf(std::max<std::int64_t>(least, 0)), magnitudeOf(most));
    // For negative numbers the bounds swap roles, the one nearer zero being the smaller magnitude.
    // The range -5 to 10 gives 0 to 10 after an optional plus and 0 to 5 after a minus. A lower
    // bound of exactly 0 still enters here, so that "-0" is taken.
    if (minus && least <= 0) {
        const std::uint64_t low = most < 0 ? magnitudeOf(most) : 0;
        joined += (joined.empty() ? "" : "|") + std::string("-0*") + magnitudes(low, magnitudeOf(least));
    }
    return "(?:" + joined + ")";
}

std::string decimalPattern(std::int64_t least, std::int64_t most, bool minus) {
    return "^" + decimalAlternatives(least, most, minus) + "$";
}

std::optional<std::int64_t> readDecimal(std::string_view text, std::int64_t least, std::int64_t most) {
    const auto value = decimal::parse<std::int64_t>(text);
    // A malformed text and a number out of range give the same empty result; callers cannot tell
    // them apart.
    if (!value || *value < least || *value > most) return std::nullopt;
    return value;
}

JsonShape int32Text(std::string description) {
    return JsonShape::text(std::move(description) +
                           " (a whole number of 32 bits in decimal: a sign and leading zeros are taken)")
        .withPattern(decimalPattern(INT32_MIN, INT32_MAX))
        .withExample("1");
}

std::string anyCasePattern(const std::vector<std::string_view>& texts, bool blank) {
    std::string joined;
    for (const auto text : texts) {
        std::string alternative;
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (std::isalpha(u)) {
                // Each letter becomes a class of its two cases, so "true" gives "[Tt][Rr][Uu][Ee]"
                // and the expression needs no case-insensitive flag.
                alternative += std::string("[") + static_cast<char>(std::toupper(u)) +
                               static_cast<char>(std::tolower(u)) + "]";
            } else if (std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos) {
                // Only the characters of the pattern syntax are escaped: a pattern read in
                // Unicode mode refuses any other escape.
                alternative += std::string("\\") + c;
            } else {
                alternative += c;
            }
        }
        joined += (joined.empty() ? "" : "|") + alternative;
    }
    // The star also lets the empty text through.
    if (blank) joined += (joined.empty() ? "" : "|") + std::string("[\\u0000-\\u0020]*");
    return "^(?:" + joined + ")$";
}

std::string excludingPattern(bool (*excluded)(char32_t)) {
    // A visible character stands as itself (the syntax of a class escaped), an invisible one as
    // its "\\uXXXX" escape: the pattern stays short enough to repeat on every route's header.
    const auto written = [](char32_t c) {
        const bool invisible = c < 0x21 || (c >= 0x7F && c <= 0xA0) || (c >= 0x2000 && c <= 0x200F) ||
                               (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 ||
                               c == 0xFEFF;
        if (invisible) {
            // Enough for the six characters of the escape and the terminator, as the scan below
            // stops at U+FFFF.
            char text[8];
            std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(c));
            return std::string(text);
        }
        if (c == U'\\' || c == U']' || c == U'[' || c == U'^' || c == U'-')
            return std::string("\\") + static_cast<char>(c);
        // Encodes by hand in up to three bytes, which reaches U+FFFF; U+00E9 becomes C3 A9.
        std::string utf8;
        if (c < 0x80) {
            utf8.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
            utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        return utf8;
    };
    std::string ranges;
    // Joins neighbouring excluded characters into runs and resumes after the end of each. With
    // nothing excluded the result is "^[^]*$", which takes any text in ECMAScript.
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (!excluded(c)) continue;
        char32_t last = c;
        while (last < 0xFFFF && excluded(last + 1)) ++last;
        ranges += written(c);
        // Two neighbours are written side by side; a hyphen is used only from three characters on.
        if (last > c) ranges += (last > c + 1 ? "-" : "") + written(last);
        c = last;
    }
    return "^[^" + ranges + "]*$";
}

std::string tableFilterPattern(std::string_view item) {
    // A dot would stop at line breaks, this class does not.
    const std::string any = "[\\s\\S]*";
    const std::string matchValue = "(?=" + any + "match)" + any + "/" + any + "[^/]" + any;
    // The inner groups keep an alternation within the item from spilling into the list. For names,
    // "in=(A,B,,)" and "in=(,)" both fit.
    const std::string list = item.empty() ? any + "\\(" + any + "\\)" + any
                                          : "[^(]*\\((?:(?:" + std::string(item) +
                                                ")(?:,(?:" + std::string(item) + "))*,*|,+)\\)" + any;
    // The lookaheads make the three forms exclusive and give "match" precedence: a value holding
    // both words must satisfy the first form.
    const std::string inValue = "(?!" + any + "match)(?=" + any + "in)" + list;
    const std::string noFilter = "(?!" + any + "(?:match|in))" + any;
    return "^(?:" + matchValue + "|" + inValue + "|" + noFilter + ")$";
}

JsonShape looseHex(std::string description) {
    return JsonShape::text(std::move(description) +
                           " (hex digits of either case, an even number of them; \"-\" and white space are "
                           "dropped)")
        .withPattern(std::string(LOOSE_HEX_PATTERN))
        .withExample("0A1B2C3D");
}

}  // namespace mervane::common::control::forms
