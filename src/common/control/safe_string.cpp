#include "common/control/safe_string.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace mervane::common::control {

namespace {

// HTMLsymbol and HTMLspecial beyond U+00FF, sorted.
constexpr std::array<char32_t, 152> kEntitiesAbove0xFF = {
    0x0152, 0x0153, 0x0160, 0x0161, 0x0178, 0x0192, 0x02C6, 0x02DC, 0x0391, 0x0392, 0x0393, 0x0394, 0x0395,
    0x0396, 0x0397, 0x0398, 0x0399, 0x039A, 0x039B, 0x039C, 0x039D, 0x039E, 0x039F, 0x03A0, 0x03A1, 0x03A3,
    0x03A4, 0x03A5, 0x03A6, 0x03A7, 0x03A8, 0x03A9, 0x03B1, 0x03B2, 0x03B3, 0x03B4, 0x03B5, 0x03B6, 0x03B7,
    0x03B8, 0x03B9, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BE, 0x03BF, 0x03C0, 0x03C1, 0x03C2, 0x03C3, 0x03C4,
    0x03C5, 0x03C6, 0x03C7, 0x03C8, 0x03C9, 0x03D1, 0x03D2, 0x03D6, 0x2002, 0x2003, 0x2009, 0x200C, 0x200D,
    0x200E, 0x200F, 0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x201E, 0x2020, 0x2021, 0x2022,
    0x2026, 0x2030, 0x2032, 0x2033, 0x2039, 0x203A, 0x203E, 0x2044, 0x20AC, 0x2111, 0x2118, 0x211C, 0x2122,
    0x2135, 0x2190, 0x2191, 0x2192, 0x2193, 0x2194, 0x21B5, 0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x21D4, 0x2200,
    0x2202, 0x2203, 0x2205, 0x2207, 0x2208, 0x2209, 0x220B, 0x220F, 0x2211, 0x2212, 0x2217, 0x221A, 0x221D,
    0x221E, 0x2220, 0x2227, 0x2228, 0x2229, 0x222A, 0x222B, 0x2234, 0x223C, 0x2245, 0x2248, 0x2260, 0x2261,
    0x2264, 0x2265, 0x2282, 0x2283, 0x2284, 0x2286, 0x2287, 0x2295, 0x2297, 0x22A5, 0x22C5, 0x2308, 0x2309,
    0x230A, 0x230B, 0x2329, 0x232A, 0x25CA, 0x2660, 0x2663, 0x2665, 0x2666,
};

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
        return false;
    }
    if (pos + length > text.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return false;
        value = (value << 6) | (next & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    out = value;
    pos += length;
    return true;
}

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

bool safe_string::isHtmlEscaped(char32_t c) {
    if (c == U'"' || c == U'&' || c == U'<' || c == U'>' || c == U'\'') return true;
    if (c >= 0xA0 && c <= 0xFF) return true;
    return std::binary_search(kEntitiesAbove0xFF.begin(), kEntitiesAbove0xFF.end(), c);
}

bool safe_string::isHtmlSafe(std::string_view text) {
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
    return c >= 0x2000 && c <= 0x200A && c != 0x2007;
}

bool safe_string::containsWhitespace(std::string_view text) {
    return anyCodePoint(
        text, [](char32_t c) { return isWhitespace(c); }, true);
}

}  // namespace mervane::common::control
