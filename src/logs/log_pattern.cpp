/*
 * Turns a pattern string into a list of elements once, then renders log events from that list. The
 * constructor does the parsing and throws on a bad pattern, so format() meets only conversions it
 * handles. Event values such as the message, the context and the names pass through
 * appendLineValue, which copies plain stretches in one piece and escapes what could break a line.
 * formatDate needs no pattern object, and format() calls it for %d. Rendering changes no member,
 * so one pattern can format event after event.
 */
#include "logs/log_pattern.hpp"

#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "common/control/decimal.hpp"

namespace mervane::logs {

using common::control::levelName;

namespace {

// Walks back one dot per segment: for "a.b.c" and option "2" it finds the dots at 3 and 1 and
// returns "b.c". A name with too few dots comes back whole, as it does when the option is no
// number, zero or above 10000.
std::string_view lastSegments(std::string_view name, const std::string& option) {
    const auto segments = common::control::decimal::parseDigits<std::size_t>(option);
    if (!segments || *segments == 0 || *segments > 10000) return name;
    const std::size_t count = *segments;
    std::size_t pos = name.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The search starts one before the last dot found, or rfind would return that same dot
        // again. At 0 nothing is left to search, and `pos - 1` would wrap round.
        const auto dot = name.rfind('.', pos == 0 ? 0 : pos - 1);
        if (dot == std::string_view::npos || pos == 0) return name;
        pos = dot;
    }
    return name.substr(pos + 1);
}

// The bytes at which appendLineValue may write something else: the C0 controls and DEL, and the
// lead bytes of the C1 controls (C2 80-9F) and of U+2028 and U+2029 (E2 80 A8, E2 80 A9).
constexpr std::array<bool, 256> kMayEscape = [] {
    std::array<bool, 256> table{};
    for (std::size_t byte = 0; byte < 0x20; ++byte) table[byte] = true;
    table[0x7F] = true;
    table[0xC2] = true;
    table[0xE2] = true;
    return table;
}();

constexpr char kHex[] = "0123456789ABCDEF";

// Whether any byte of the word is one of kMayEscape's, eight at a time (each test is exact for
// "any": a borrow only ever runs on from a byte that matched already).
bool mayEscapeAny(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto hasZero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    // Taking 0x20 off a smaller byte borrows and sets its high bit. `~word` drops bytes whose high
    // bit was set before, such as the 0xC3 that leads many accented letters.
    const std::uint64_t below0x20 = (word - ones * 0x20) & ~word & highs;
    // XOR with a repeated byte turns each equal byte into zero, so one zero test serves all three
    // values.
    return (below0x20 | hasZero(word ^ (ones * 0x7F)) | hasZero(word ^ (ones * 0xC2)) |
            hasZero(word ^ (ones * 0xE2))) != 0;
}

// The first byte at or after `at` that kMayEscape names, or the size.
std::size_t nextMayEscape(std::string_view value, std::size_t at) {
    for (; at + sizeof(std::uint64_t) <= value.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word;
        // memcpy reads at any alignment, and byte order is irrelevant because only "any" is asked.
        // The byte loop below then finds the exact place in a matching word and also covers a tail
        // shorter than eight bytes.
        std::memcpy(&word, value.data() + at, sizeof word);
        if (mayEscapeAny(word)) break;
    }
    while (at < value.size() && !kMayEscape[static_cast<unsigned char>(value[at])]) ++at;
    return at;
}

// The digits of a width at `pos` (none: 0), read on past them.
std::size_t width(std::string_view pattern, std::size_t& pos) {
    const std::string_view digits = common::control::decimal::leadingDigits(pattern.substr(pos));
    pos += digits.size();
    // format() takes 0 as "no width", so "%.s" sets no limit.
    if (digits.empty()) return 0;
    const auto value = common::control::decimal::parseDigits<std::size_t>(digits);
    if (!value) throw std::invalid_argument("log pattern width too large: " + std::string(digits));
    return *value;
}

// `digits` is a least width, never a cut: 7 with 2 digits gives "07", 2031 with 1 digit stays
// "2031".
void appendNumber(std::string& out, long value, std::size_t digits) {
    std::string text = std::to_string(value);
    if (text.size() < digits) out.append(digits - text.size(), '0');
    out += text;
}

}  // namespace

void appendLineValue(std::string& line, std::string_view value) {
    const auto at = [value](std::size_t i) { return static_cast<unsigned char>(value[i]); };
    std::size_t plain = 0;  // the start of the bytes not yet copied
    for (std::size_t i = 0;;) {
        i = nextMayEscape(value, i);
        if (i == value.size()) break;
        std::size_t length = 1;
        char32_t code = at(i);
        if (code == 0xC2 || code == 0xE2) {
            // The length tests come first, so a sequence cut off at the end of the value is not
            // read past; its bytes are copied as they are.
            const bool c1 = code == 0xC2 && i + 1 < value.size() && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F;
            const bool separator = code == 0xE2 && i + 2 < value.size() && at(i + 1) == 0x80 &&
                                   (at(i + 2) == 0xA8 || at(i + 2) == 0xA9);
            if (!c1 && !separator) {
                // The lead byte belongs to another character, such as the euro sign (E2 82 AC).
                // Only `i` moves, so the byte stays in the plain stretch and is copied with it
                // later.
                ++i;
                continue;
            }
            length = c1 ? 2 : 3;
            // For C2 85 the second byte already is the code point, 0x85. For E2 80 A8 the sum is
            // 0x2000 + 0x28 = 0x2028.
            code = c1 ? at(i + 1) : 0x2000 + (at(i + 2) - 0x80);
        }
        line.append(value.substr(plain, i - plain));
        if (code == '\r') {
            line += "\\r";
        } else if (code == '\n') {
            line += "\\n";
        } else if (code == '\t') {
            line += "\\t";
        } else {
            line += "\\u";
            // Four hex digits from the top: 0x1B gives 0, 0, 1, B.
            for (int shift = 12; shift >= 0; shift -= 4) line += kHex[(code >> shift) & 0xF];
        }
        // Both positions pass the whole sequence; otherwise its later bytes would be written raw
        // after the escape.
        i += length;
        plain = i;
    }
    line.append(value.substr(plain));
}

// Literal text gathers until a conversion or the end of the pattern closes it: "100%% done%n"
// becomes two elements, the text "100% done" and the conversion n.
LogPattern::LogPattern(std::string_view pattern) : pattern_(pattern) {
    std::string literal;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c != '%') {
            literal += c;
            ++i;
            continue;
        }
        ++i;
        if (i < pattern.size() && pattern[i] == '%') {
            literal += '%';
            ++i;
            continue;
        }
        if (!literal.empty()) {
            elements_.push_back(Element{0, std::move(literal)});
            // A moved-from string has unspecified content, so it is emptied before it gathers the
            // next literal.
            literal.clear();
        }
        Element element;
        // The parts are read in a fixed order: "-", least width, "." with greatest width, letter,
        // option. "%-5p" gives leftAlign, minWidth 5 and conversion p.
        if (i < pattern.size() && pattern[i] == '-') {
            element.leftAlign = true;
            ++i;
        }
        element.minWidth = width(pattern, i);
        if (i < pattern.size() && pattern[i] == '.') {
            ++i;
            element.maxWidth = width(pattern, i);
        }
        if (i >= pattern.size()) throw std::invalid_argument("log pattern ends inside a conversion");
        element.conversion = pattern[i++];
        // A letter added here also needs a case in format(), whose switch has no default and would
        // write nothing for it without an error.
        static constexpr std::string_view known = "dXtpcCMsmein";
        if (known.find(element.conversion) == std::string_view::npos) {
            throw std::invalid_argument(std::string("unknown log pattern conversion %") + element.conversion);
        }
        // An option must follow its letter directly. It is accepted after every letter, but
        // format() reads it only for d, X, c and C. A "}" that closes nothing is plain text.
        if (i < pattern.size() && pattern[i] == '{') {
            const auto close = pattern.find('}', i);
            if (close == std::string_view::npos)
                throw std::invalid_argument("unclosed option in log pattern");
            element.text = std::string(pattern.substr(i + 1, close - i - 1));
            i = close + 1;
        }
        elements_.push_back(std::move(element));
    }
    if (!literal.empty()) elements_.push_back(Element{0, std::move(literal)});
}

std::string LogPattern::formatDate(std::string_view dateFormat, std::chrono::system_clock::time_point time) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    long fraction = static_cast<long>(millis % 1000);
    // Division truncates towards zero, so times before 1970 are moved to the second below: -1500
    // ms gives -1 and -500, corrected to -2 and 500.
    if (fraction < 0) {
        fraction += 1000;
        --seconds;
    }
    std::tm local{};
    localtime_r(&seconds, &local);

    std::string out;
    std::size_t i = 0;
    while (i < dateFormat.size()) {
        const char c = dateFormat[i];
        if (c == '\'') {
            const auto close = dateFormat.find('\'', i + 1);
            // Two quotes in a row where a quoted part would start write one quote.
            if (close == i + 1) {
                out += '\'';
                i += 2;
                continue;
            }
            // An unclosed quote takes the rest of the format as literal text; `i` then lies past
            // the end and the loop stops.
            const auto end = close == std::string_view::npos ? dateFormat.size() : close;
            out.append(dateFormat.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        // A run of one letter is one field, and its length is the least number of digits.
        std::size_t run = 1;
        while (i + run < dateFormat.size() && dateFormat[i + run] == c) ++run;
        switch (c) {
            case 'y':
                if (run == 2) {
                    appendNumber(out, (local.tm_year + 1900) % 100, 2);
                } else {
                    appendNumber(out, local.tm_year + 1900, run);
                }
                break;
            case 'M':
                appendNumber(out, local.tm_mon + 1, run);
                break;
            case 'd':
                appendNumber(out, local.tm_mday, run);
                break;
            case 'H':
                appendNumber(out, local.tm_hour, run);
                break;
            case 'm':
                appendNumber(out, local.tm_min, run);
                break;
            case 's':
                appendNumber(out, local.tm_sec, run);
                break;
            case 'S':
                // Milliseconds get at least three digits even for "S", so 7 ms reads "007" and not
                // a misleading "7" after the decimal point.
                appendNumber(out, fraction, run < 3 ? 3 : run);
                break;
            // Separators, and letters that name no field, are copied as they stand.
            default:
                out.append(run, c);
                break;
        }
        i += run;
    }
    return out;
}

std::string LogPattern::format(const LogEvent& event) const {
    std::string line;
    line.reserve(128 + event.message.size());
    std::string sized;  // the text of a conversion with a width, before it is cut and padded
    for (const auto& element : elements_) {
        if (element.conversion == 0) {
            line += element.text;
            continue;
        }
        // A line break ignores any width given with it.
        if (element.conversion == 'n') {
            line += '\n';
            continue;
        }
        const bool hasWidth = element.minWidth > 0 || element.maxWidth > 0;
        sized.clear();
        // Without a width the text goes straight into the line. With one it must stand alone
        // first, since cutting and padding need its own length.
        std::string& out = hasWidth ? sized : line;
        switch (element.conversion) {
            case 'd':
                out +=
                    formatDate(element.text.empty() ? "yyyy-MM-dd HH:mm:ss,SSS" : element.text, event.time);
                break;
            case 'X':
                if (!element.text.empty()) {
                    for (const auto& [key, entry] : event.context) {
                        if (key == element.text) {
                            appendLineValue(out, entry);
                            // Leaves the loop over the context, not the switch. A key that is not
                            // found writes nothing.
                            break;
                        }
                    }
                } else {
                    bool first = true;
                    for (const auto& [key, entry] : event.context) {
                        if (!first) out += ", ";
                        first = false;
                        appendLineValue(out, key);
                        out += '=';
                        appendLineValue(out, entry);
                    }
                }
                break;
            case 't':
                appendLineValue(out, event.threadName);
                break;
            case 'p':
                out += levelName(event.level);
                break;
            case 'c':
                appendLineValue(out, lastSegments(event.loggerName, element.text));
                break;
            case 'C':
                appendLineValue(out, lastSegments(event.sourceClass, element.text));
                break;
            case 'M':
                appendLineValue(out, event.sourceMethod);
                break;
            case 's':
            case 'm':
                appendLineValue(out, event.message);
                break;
            case 'e':
                // The error's own lines: the break before each is the format's, the text a value.
                for (const auto& errorLine : event.error) {
                    out += '\n';
                    appendLineValue(out, errorLine);
                }
                break;
            case 'i':
                out += std::to_string(::getpid());
                break;
        }
        if (!hasWidth) continue;
        // Widths count bytes of the text after escaping. The cut drops the front and comes before
        // the padding: "%5.3p" turns "ERROR" into "ROR", then pads it to two spaces and "ROR".
        if (element.maxWidth > 0 && sized.size() > element.maxWidth) {
            sized.erase(0, sized.size() - element.maxWidth);
        }
        if (sized.size() < element.minWidth) {
            const std::size_t pad = element.minWidth - sized.size();
            if (element.leftAlign) {
                sized.append(pad, ' ');
            } else {
                sized.insert(0, pad, ' ');
            }
        }
        line += sized;
    }
    return line;
}

}  // namespace mervane::logs
