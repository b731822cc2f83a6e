/*
 * Converts between bytes and Base64 text by regrouping bits, 8 to 6 and back, with one alphabet
 * string serving both directions. Encoding indexes the string directly; decoding uses a reverse
 * table computed from it at compile time. Both decode functions share one routine that reports a
 * fault as a text pointer, and they differ in whether that becomes an exception or an empty
 * optional.
 */
#include "common/control/base64.hpp"

#include <array>
#include <stdexcept>

namespace mervane::common::control {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte value to its 6-bit value, or to -1 outside the alphabet. The entries must be
// signed for that marker, and '=' is marked too.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto decodeTable = makeDecodeTable();

// Decodes into out, or returns the reason the text is refused.
const char* decodeInto(std::string_view text, Bytes& out) {
    std::size_t end = text.size();
    std::size_t padding = 0;
    // Two is the most padding a group can have. In "Q===" the third '=' stays in the text and the
    // loop below refuses it.
    while (end > 0 && text[end - 1] == '=' && padding < 2) {
        --end;
        ++padding;
    }
    if (padding > 0 && text.size() % 4 != 0) return "wrong padding";
    const std::size_t tail = end % 4;
    // One character holds 6 bits, too few for a byte.
    if (tail == 1) return "last unit does not have enough valid bits";
    if (padding > 0 && 4 - tail != padding) return "wrong padding";

    out.clear();
    out.reserve(end / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const std::int8_t value = decodeTable[static_cast<unsigned char>(text[i])];
        if (value < 0) return text[i] == '=' ? "padding inside the text" : "illegal character";
        // Old bits may shift out at the top, since at most 12 are still needed. For "QUI=": Q=16
        // and U=20 give 1044, and 1044 >> 4 is 0x41; I=8 then yields 0x42.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFFu));
        }
    }
    return nullptr;
}

}  // namespace

std::string base64::encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(encodedLength(bytes.size()));
    std::size_t i = 0;
    // Adding to i avoids the unsigned wrap that size() - 3 would have on short input.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // The missing low bits count as zero: 0x41 gives 16 and 16, so "QQ==".
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64::encode(std::string_view text) {
    return encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes base64::decode(std::string_view text) {
    Bytes out;
    if (const char* fault = decodeInto(text, out)) {
        throw std::invalid_argument(std::string("Illegal base64 text: ") + fault);
    }
    return out;
}

std::optional<Bytes> base64::tryDecode(std::string_view text) {
    Bytes out;
    // A non-null reason means failure; bytes decoded before the fault are dropped with out.
    if (decodeInto(text, out)) return std::nullopt;
    return out;
}

}  // namespace mervane::common::control
