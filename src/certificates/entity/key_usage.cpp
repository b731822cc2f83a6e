/*
 * Packs key-usage flags into bytes for storage and unpacks them again, refusing data whose size
 * does not fit its flag count.
 */
#include "certificates/entity/key_usage.hpp"

#include <stdexcept>

namespace mervane::certificates::entity {

Bytes encodeKeyUsage(const std::vector<bool>& flags) {
    if (flags.size() > 0xFFFF) throw std::invalid_argument("too many key-usage flags");
    Bytes out{static_cast<std::uint8_t>(flags.size() >> 8), static_cast<std::uint8_t>(flags.size() & 0xFF)};
    // Rounds up to whole bytes: nine flags take 2 + (9 + 7) / 8 = 4 bytes, and the unused low bits
    // stay zero.
    out.resize(2 + (flags.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) out[2 + i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    return out;
}

std::vector<bool> decodeKeyUsage(const Bytes& stored) {
    if (stored.size() < 2) throw std::invalid_argument("stored key usage too short");
    const std::size_t count = (std::size_t{stored[0]} << 8) | stored[1];
    // The count fixes the exact size, so the loop below cannot read past the end.
    if (stored.size() != 2 + (count + 7) / 8)
        throw std::invalid_argument("stored key usage has a wrong length");
    std::vector<bool> flags(count);
    for (std::size_t i = 0; i < count; ++i) flags[i] = (stored[2 + i / 8] & (0x80 >> (i % 8))) != 0;
    return flags;
}

}  // namespace mervane::certificates::entity
