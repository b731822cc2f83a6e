#include "system/coupling_cipher.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "common/control/base64.hpp"
#include "crypto/crypto_exception.hpp"

namespace mervane::system {

namespace {

using crypto::CryptoException;

std::string openSslError(std::string_view what) {
    std::string text(what);
    if (unsigned long code = ERR_get_error(); code != 0) {
        std::array<char, 256> buffer{};
        ERR_error_string_n(code, buffer.data(), buffer.size());
        text += ": ";
        text += buffer.data();
    }
    ERR_clear_error();
    return text;
}

const EVP_CIPHER* cbcFor(std::size_t keyLength) {
    switch (keyLength) {
        case 16: return EVP_aes_128_cbc();
        case 24: return EVP_aes_192_cbc();
        case 32: return EVP_aes_256_cbc();
        default: throw CryptoException("Invalid AES key length: " + std::to_string(keyLength) + " bytes");
    }
}

Bytes runCipher(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data, bool encrypt) {
    const EVP_CIPHER* cipher = cbcFor(key.size());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) throw CryptoException(openSslError("cipher context"));
    const std::array<unsigned char, 16> iv{};
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1) {
        throw CryptoException(openSslError("cipher initialisation"));
    }
    if (data.size() > static_cast<std::size_t>(INT32_MAX) - 32) throw CryptoException("input too large");
    Bytes out(data.size() + 32);
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1) {
        throw CryptoException(openSslError(encrypt ? "encryption" : "decryption"));
    }
    int last = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) {
        throw CryptoException(openSslError(encrypt ? "encryption" : "Given final block not properly padded"));
    }
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

}  // namespace

Bytes CouplingCipher::encryptAES(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    return runCipher(key, data, true);
}

Bytes CouplingCipher::decryptAES(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    return runCipher(key, data, false);
}

std::string CouplingCipher::encryptText(std::string_view key, std::string_view text) {
    if (key.empty() || text.empty()) throw CryptoException("Key and text to encrypt must not be empty");
    return common::control::Base64::encode(encryptAES(utf8(key), utf8(text)));
}

std::string CouplingCipher::decryptText(std::string_view key, std::string_view base64) {
    if (key.empty()) throw CryptoException("Key to decrypt with must not be empty");
    auto bytes = common::control::Base64::tryDecode(base64);
    if (!bytes) throw CryptoException("The encrypted text is not valid Base64");
    return textOf(decryptAES(utf8(key), *bytes));
}

std::string CouplingCipher::pkdf(std::string_view password, std::string_view salt, int lengthInBits, int iterations) {
    if (lengthInBits <= 0 || lengthInBits % 8 != 0 || iterations <= 0) {
        throw CryptoException("Invalid key specification");
    }
    Bytes derived(static_cast<std::size_t>(lengthInBits / 8));
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(derived.size()), derived.data()) != 1) {
        throw CryptoException(openSslError("key derivation"));
    }
    std::string text = common::control::Base64::encode(derived);
    OPENSSL_cleanse(derived.data(), derived.size());
    return text;
}

}  // namespace mervane::system
