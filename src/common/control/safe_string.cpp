/*
 * Tests UTF-8 text character by character for the safe-text and white-space rules. Both text
 * checks run through anyCodePoint, which decodes with nextCodePoint and stops at the first match.
 * Malformed input counts as a match in both, so it is reported as unsafe and as containing white
 * space.
 */
#include "common/control/safe_string.hpp"

#include <string_view>

#include "common/control/markup_escape.hpp"

namespace mervane::common::control {

namespace {

// Decodes the next UTF-8 code point; false on a malformed, overlong or surrogate sequence.
bool nextCodePoint(std::string_view text, std::size_t& pos, char32_t& out) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        out = lead;
        ++pos;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        // A stray continuation byte or a lead of 0xF8 and above starts no sequence. On failure pos
        // and out stay as they were.
        return false;
    }
    if (pos + length > text.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return false;
        value = (value << 6) | (next & 0x3F);
    }
    // Indexed by sequence length, this is the smallest value that needs that many bytes. C0 AF
    // decodes to 0x2F, below 0x80, and is refused as overlong.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    out = value;
    pos += length;
    return true;
}

// The result for malformed text applies only if no earlier character matched; empty text gives
// false.
template <class Predicate>
bool anyCodePoint(std::string_view text, Predicate predicate, bool onMalformed) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        if (!nextCodePoint(text, pos, c)) return onMalformed;
        if (predicate(c)) return true;
    }
    return false;
}

}  // namespace

bool safe_string::isHtmlEscaped(char32_t c) { return markup::isEscapedByNamedEntities(c); }

bool safe_string::isHtmlSafe(std::string_view text) {
    // The answer is negated, so passing true for malformed input makes such text unsafe.
    return !anyCodePoint(
        text, [](char32_t c) { return isHtmlEscaped(c); }, true);
}

bool safe_string::isValid(std::optional<std::string_view> value) { return !value || isHtmlSafe(*value); }

bool safe_string::isWhitespace(char32_t c) {
    if (c == U' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
    switch (c) {
        case 0x1680:
        case 0x205F:
        case 0x3000:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            break;
    }
    // U+2007 lies inside this range but is a no-break space, so it is excepted.
    return c >= 0x2000 && c <= 0x200A && c != 0x2007;
}

bool safe_string::containsWhitespace(std::string_view text) {
    return anyCodePoint(
        text, [](char32_t c) { return isWhitespace(c); }, true);
}

}  // namespace mervane::common::control
