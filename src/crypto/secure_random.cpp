#include "crypto/secure_random.hpp"

#include <sodium.h>

#include "crypto/crypto_exception.hpp"

namespace mervane::crypto {

void SecureRandom::nextBytes(std::span<std::uint8_t> out) {
    if (sodium_init() < 0) throw RuntimeFailure("libsodium could not be initialised");
    randombytes_buf(out.data(), out.size());
}

}  // namespace mervane::crypto
