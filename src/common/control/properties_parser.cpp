/*
 * Turns properties text into ordered key and value pairs. logicalLines joins continued lines and
 * drops comments, parseEntries finds where the key ends and the value starts, and unescape then
 * resolves each half through a Utf8Text. Escapes stay raw until after the split, so an escaped
 * separator cannot end a key. The two public functions share this path and differ in the Encoding
 * they pass down, which decides how raw bytes and lone surrogates are written.
 */
#include "common/control/properties_parser.hpp"

#include <algorithm>
#include <map>

#include "common/control/hex.hpp"

namespace mervane::common::control {

namespace {

// Latin1 makes each raw byte a character to be converted; Utf8 copies raw bytes through unchanged.
enum class Encoding { Latin1, Utf8 };

// Picks the length from the size of c and does not refuse surrogates, which lone() relies on for
// the three-byte form. U+20AC, for example, gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Collects the characters of one key or value as UTF-8, joining a high and a low surrogate that
// follow each other into one character.
class Utf8Text {
public:
    explicit Utf8Text(Encoding encoding) : encoding_(encoding) {}

    // A high surrogate is held in high_ until the next unit shows whether it has a partner, so
    // output may lag one unit behind input.
    void codeUnit(char32_t unit) {
        if (high_) {
            if (isLowSurrogate(unit)) {
                // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                appendUtf8(out_, 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
                high_ = 0;
                return;
            }
            // The held half has no partner, so it is written first to keep the order. The new unit
            // is then judged afresh and may itself be a high surrogate.
            flushHigh();
        }
        if (isHighSurrogate(unit)) {
            high_ = unit;
        } else if (isLowSurrogate(unit)) {
            lone(unit);
        } else {
            appendUtf8(out_, unit);
        }
    }

    // Under Latin1 the byte 0xE9 comes out as C3 A9; under Utf8 the bytes of a longer sequence
    // arrive one by one and are stored untouched.
    void byte(char c) {
        if (encoding_ == Encoding::Latin1) {
            // The unsigned cast stops a byte such as 0xE9 from being sign-extended into a huge
            // character value where char is signed.
            codeUnit(static_cast<unsigned char>(c));
            return;
        }
        // A raw byte separates two escapes, so a pending half must be written before it and can no
        // longer be paired.
        flushHigh();
        out_.push_back(c);
    }

    std::string take() {
        // The text may end while a high surrogate is still waiting for its partner.
        flushHigh();
        return std::move(out_);
    }

private:
    void flushHigh() {
        if (high_) lone(high_);
        high_ = 0;
    }
    void lone(char32_t unit) { appendUtf8(out_, encoding_ == Encoding::Latin1 ? char32_t{0xFFFD} : unit); }

    Encoding encoding_;
    std::string out_;
    // Zero means nothing is pending; it cannot be confused with a real high surrogate, which
    // starts at 0xD800.
    char32_t high_ = 0;
};

bool isPropertiesBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// Resolves the escapes of one key or value (raw logical-line text).
std::string unescape(std::string_view raw, Encoding encoding) {
    Utf8Text text(encoding);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // A backslash with nothing after it is kept as a plain character.
        if (c != '\\' || i + 1 >= raw.size()) {
            text.byte(c);
            continue;
        }
        // Consuming the escaped character here makes a double backslash yield one backslash,
        // instead of letting the second start a new escape.
        c = raw[++i];
        switch (c) {
            case 't':
                text.codeUnit(U'\t');
                break;
            case 'n':
                text.codeUnit(U'\n');
                break;
            case 'r':
                text.codeUnit(U'\r');
                break;
            case 'f':
                text.codeUnit(U'\f');
                break;
            case 'u': {
                char32_t value = 0;
                // i stands on the letter u, so i + 4 must still be a valid index for the fourth
                // digit.
                bool ok = i + 4 < raw.size();
                if (ok) {
                    for (std::size_t k = 1; k <= 4; ++k) {
                        const int digit = hex::digitValue(raw[i + k]);
                        if (digit < 0) {
                            ok = false;
                            break;
                        }
                        value = value * 16 + static_cast<char32_t>(digit);
                    }
                }
                if (ok) {
                    text.codeUnit(value);
                    // Only the digits are skipped here; the loop's own step moves past the last
                    // one.
                    i += 4;
                } else {
                    // A malformed escape keeps its letter rather than failing the whole file.
                    text.codeUnit(U'u');
                }
                break;
            }
            default:
                text.byte(c);
                break;
        }
    }
    return text.take();
}

// Splits the text into logical lines (continuations joined, comments and blank lines dropped).
std::vector<std::string> logicalLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    bool continuing = false;
    std::size_t pos = 0;
    // pos may equal the size, which gives one last empty line. It completes an entry whose
    // continuation backslash is followed by the final line end.
    while (pos <= text.size()) {
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        std::string_view natural = text.substr(pos, end - pos);
        // CR LF counts as one line end. Read as two, it would add an empty line that ends a
        // continuation too early.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
            pos = end + 2;
        } else {
            pos = end + 1;
        }
        std::size_t start = 0;
        while (start < natural.size() && isPropertiesBlank(natural[start])) ++start;
        natural.remove_prefix(start);
        // Blank and comment lines are dropped only at the start of an entry; inside a continuation
        // a leading # or ! is content.
        if (!continuing) {
            if (natural.empty()) {
                if (end >= text.size()) break;
                continue;
            }
            if (natural.front() == '#' || natural.front() == '!') {
                if (end >= text.size()) break;
                continue;
            }
        }
        std::size_t backslashes = 0;
        while (backslashes < natural.size() && natural[natural.size() - 1 - backslashes] == '\\')
            ++backslashes;
        // Pairs are escaped backslashes, so only an odd count leaves one that continues the line.
        // Of three, the last is cut off and the pair stays for unescape.
        if (backslashes % 2 == 1) {
            current.append(natural.substr(0, natural.size() - 1));
            continuing = true;
            // The text ended right after a continuation backslash, so what has been gathered
            // becomes the last line.
            if (end >= text.size()) {
                lines.push_back(std::move(current));
                break;
            }
            continue;
        }
        current.append(natural);
        lines.push_back(std::move(current));
        // A moved-from string has no specified content, so it is emptied before the next line is
        // appended.
        current.clear();
        continuing = false;
        if (end >= text.size()) break;
    }
    return lines;
}

properties::Entries parseEntries(std::string_view text, Encoding encoding) {
    properties::Entries entries;
    // Maps each unescaped key to its index in entries, so a repeated key overwrites its value in
    // place.
    std::map<std::string, std::size_t, std::less<>> positions;
    for (const std::string& line : logicalLines(text)) {
        std::size_t keyEnd = 0;
        bool hasSeparator = false;
        bool escaped = false;
        while (keyEnd < line.size()) {
            const char c = line[keyEnd];
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '=' || c == ':') {
                hasSeparator = true;
                break;
            } else if (isPropertiesBlank(c)) {
                // A blank ends the key, but a separator may still follow it, as in "a = b"; that
                // is looked for below.
                break;
            }
            ++keyEnd;
        }
        std::size_t valueStart = keyEnd + (hasSeparator ? 1 : 0);
        while (valueStart < line.size() && isPropertiesBlank(line[valueStart])) ++valueStart;
        // At most one separator is taken: "a : = b" has the key "a" and the value "= b".
        if (!hasSeparator && valueStart < line.size() &&
            (line[valueStart] == '=' || line[valueStart] == ':')) {
            ++valueStart;
            while (valueStart < line.size() && isPropertiesBlank(line[valueStart])) ++valueStart;
        }
        std::string key = unescape(std::string_view(line).substr(0, keyEnd), encoding);
        std::string value =
            unescape(std::string_view(line).substr(std::min(valueStart, line.size())), encoding);
        if (auto it = positions.find(key); it != positions.end()) {
            entries[it->second].second = std::move(value);
        } else {
            // The key is copied into the map before it is moved away, and the current size is the
            // index the new entry is about to get.
            positions.emplace(key, entries.size());
            entries.emplace_back(std::move(key), std::move(value));
        }
    }
    return entries;
}

}  // namespace

properties::Entries properties::parse(std::string_view latin1Text) {
    return parseEntries(latin1Text, Encoding::Latin1);
}

properties::Entries properties::parseUtf8(std::string_view utf8Text) {
    // Left in place, the mark would become part of the first key or hide a leading comment sign.
    if (utf8Text.substr(0, 3) == "\xEF\xBB\xBF") utf8Text.remove_prefix(3);
    return parseEntries(utf8Text, Encoding::Utf8);
}

}  // namespace mervane::common::control
