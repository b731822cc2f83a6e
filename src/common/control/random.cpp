/*
 * Fills byte buffers from OpenSSL's generator and can hand them out as Base64 text, throwing on
 * failure.
 */
#include "common/control/random.hpp"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

#include "common/control/base64.hpp"

namespace mervane::common::control {

Bytes secure_random::randomBytes(std::size_t numberOfBytes) {
    Bytes bytes(numberOfBytes);
    // OpenSSL's DRBG is seeded from the operating system and kept per thread.
    std::size_t done = 0;
    while (done < bytes.size()) {
        // RAND_bytes counts in int, so larger requests are filled in pieces.
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, INT_MAX);
        // Throwing here keeps a buffer that is still partly zero from reaching the caller.
        if (RAND_bytes(bytes.data() + done, static_cast<int>(chunk)) != 1) {
            throw std::runtime_error("The secure random generator failed");
        }
        done += chunk;
    }
    return bytes;
}

std::string secure_random::generateSecureNumber(std::int32_t numberOfBytes) {
    // Must precede the cast, which would turn -1 into an enormous size.
    if (numberOfBytes < 0) throw std::invalid_argument("negative number of random bytes");
    return base64::encode(randomBytes(static_cast<std::size_t>(numberOfBytes)));
}

}  // namespace mervane::common::control
