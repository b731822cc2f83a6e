#pragma once

// The ciphers under the coupling keys and the runtime secret file, over the AES and PBKDF2
// functions of crypto_tools.hpp: AES in CBC mode with PKCS#7 padding and an all-zero
// initialisation vector (the key length, 16, 24 or 32 bytes, picks AES-128/192/256), and PBKDF2
// with HMAC-SHA256, with the text forms these files use. Every failure raises
// crypto::CryptoException.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/control/bytes.hpp"

namespace mervane::system {

using common::control::Bytes;

namespace coupling_cipher {

Bytes encryptAES(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
// A key that does not fit shows as a padding failure.
Bytes decryptAES(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// Base64 of the AES encryption of the text's UTF-8 bytes under the key text's UTF-8 bytes.
std::string encryptText(std::string_view key, std::string_view text);
// The reverse; text that is not Base64 or does not decrypt fails.
std::string decryptText(std::string_view key, std::string_view base64);

// Base64 of PBKDF2-HMAC-SHA256(password, UTF-8 salt, iterations, bits / 8 bytes).
std::string pkdf(std::string_view password, std::string_view salt, int lengthInBits, int iterations);

}  // namespace coupling_cipher

// Text <-> bytes, UTF-8 both ways.
inline std::span<const std::uint8_t> utf8(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string textOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace mervane::system
