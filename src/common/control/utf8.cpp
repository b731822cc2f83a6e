/*
 * Decodes one UTF-8 sequence at a time and builds both the check and the repair of whole texts on
 * that decoder, so the two agree on what is ill-formed. Their loops advance by the reported
 * length, which is at least 1, so they end on any input.
 */
#include "common/control/utf8.hpp"

namespace mervane::common::control {

Utf8Sequence utf8SequenceAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    // These bounds narrow only the second byte, where overlong forms and values beyond the range
    // show; the loop resets them after that byte.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // beyond: the surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    // Keeps the lead byte's payload bits. For C3 A4 the mask is 0x7F >> 2 = 0x1F, which leaves 3,
    // and (3 << 6) | 0x24 gives 0xE4.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const std::size_t i = at + k;
        // The byte that does not fit is not counted in k, so the caller looks at it again as a
        // possible lead byte.
        if (i >= text.size() || byte(i) < low || byte(i) > high) return {0, k, false};
        code = (code << 6) | (byte(i) & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {code, length, true};
}

bool isWellFormedUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Sequence sequence = utf8SequenceAt(text, i);
        if (!sequence.wellFormed) return false;
        i += sequence.length;
    }
    return true;
}

std::string toWellFormedUtf8(std::string_view text) {
    if (isWellFormedUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = utf8SequenceAt(text, i);
        if (sequence.wellFormed) {
            out.append(text.substr(i, sequence.length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += sequence.length;
    }
    return out;
}

}  // namespace mervane::common::control
