#pragma once

// Overwriting key material and plaintext with zeros, also when the code that used it throws.

#include <sodium.h>

#include "common/control/bytes.hpp"

namespace mervane::crypto {

inline void wipe(common::control::Bytes& bytes) noexcept {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

// Zeroes the referenced buffer when the scope ends.
class WipeOnExit {
public:
    explicit WipeOnExit(common::control::Bytes& bytes) noexcept : bytes_(bytes) {}
    ~WipeOnExit() { wipe(bytes_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    common::control::Bytes& bytes_;
};

}  // namespace mervane::crypto
