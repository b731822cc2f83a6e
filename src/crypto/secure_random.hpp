#pragma once

// The source of key material: libsodium's generator. Virtual so that a test can hand a key
// generator fixed bytes.

#include <cstdint>
#include <span>

namespace mervane::crypto {

class SecureRandom {
public:
    virtual ~SecureRandom() = default;
    virtual void nextBytes(std::span<std::uint8_t> out);
};

}  // namespace mervane::crypto
