/*
 * Computes SHA-512 checksums and AES cipher text as Base64, and turns raw cipher bytes back into
 * text. Hashing and decryption end in logException() when they fail, while encryption rethrows the
 * original exception.
 */
#include "logs/log_crypto_engine.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "common/control/base64.hpp"
#include "common/control/error_text.hpp"
#include "common/control/kavro_exception.hpp"
#include "crypto/crypto_tools.hpp"
#include "logs/log_backend.hpp"

namespace mervane::logs {

using common::control::errorLines;
using common::control::Level;

std::string log_crypto::hashWithSHA512(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha512(), nullptr) != 1) {
        logException(std::runtime_error("SHA-512 is not available"), nullptr);
    }
    // The 64 digest bytes form 22 groups of up to three, and 22 times 4 gives the 88 characters.
    return common::control::base64::encode(std::span<const std::uint8_t>(digest, length));
}

std::string log_crypto::encryptAES(std::span<const std::uint8_t> key, common::control::Bytes& data) {
    try {
        const auto sealed = crypto::encryptAES(key, data);
        std::fill(data.begin(), data.end(), std::uint8_t{0});
        return common::control::base64::encode(sealed);
    } catch (...) {
        // The fill above isn't reached when the encryption throws, and the plain key bytes would
        // stay in the caller's buffer.
        std::fill(data.begin(), data.end(), std::uint8_t{0});
        throw;
    }
}

// data is used undecoded, so the Base64 text from encryptAES() must be decoded first.
std::string log_crypto::decryptAES(std::span<const std::uint8_t> key, const common::control::Bytes& data,
                                   LogBackend* backend) {
    try {
        const auto plain = crypto::decryptAES(key, data);
        return std::string(plain.begin(), plain.end());
    } catch (const std::exception& e) {
        logException(e, backend);
    }
}

void log_crypto::logException(const std::exception& failure, LogBackend* backend) {
    // Checking the level first spares collecting the error lines when FINEST is off.
    if (backend && backend->isLoggable("LogCryptoEngine", Level::FINEST)) {
        backend->write(Level::FINEST, "LogCryptoEngine", "LogCryptoEngine", "logException", failure.what(),
                       errorLines(failure));
    }
    throw common::control::KAVROException(std::string(failure.what()));
}

}  // namespace mervane::logs
