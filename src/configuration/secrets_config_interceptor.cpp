/*
 * Deciphers settings values kept as Base64 of AES-256-CBC ciphertext, and enciphers text the same
 * way round again. fromSettings decodes and measures the key and vector; decryptValue and
 * encryptValue then share runCipher, which differs only by its direction flag. A missing key or
 * vector is accepted at construction and reported when a non-empty value has to be deciphered or a
 * text enciphered.
 */
#include "configuration/secrets_config_interceptor.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/openssl_handles.hpp"

namespace mervane::configuration {

namespace base64 = common::control::base64;
using common::control::Bytes;
using common::control::KAVROException;

namespace {

constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t IV_BYTES = 16;

// Needs 32 key bytes and 16 vector bytes, because OpenSSL reads those lengths from bare pointers.
// decodeSetting enforces this for fromSettings; callers of the constructor must keep to it
// themselves.
Bytes runCipher(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& input) {
    common::control::EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context) throw std::runtime_error("cipher state unavailable");
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                          encrypt ? 1 : 0) != 1) {
        throw std::runtime_error("cipher initialisation failed");
    }
    // Leaves room for one extra block: padding adds 1 to 16 bytes, so 16 bytes of text become 32
    // of ciphertext.
    Bytes output(input.size() + IV_BYTES);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1) {
        throw std::runtime_error("cipher update failed");
    }
    int last = 0;
    // Deciphering checks the padding here, so a wrong key or a cut-off ciphertext usually surfaces
    // at this step.
    if (EVP_CipherFinal_ex(context.get(), output.data() + written, &last) != 1) {
        throw std::runtime_error(encrypt ? "cipher final failed" : "Given final block not properly padded");
    }
    output.resize(static_cast<std::size_t>(written + last));
    return output;
}

// Absent or empty text counts as not set, while text of the wrong decoded size throws. For
// example, 32 bytes take 44 Base64 characters and 16 bytes take 24.
std::optional<Bytes> decodeSetting(const std::optional<std::string>& text, std::size_t size,
                                   const char* name) {
    if (!text || text->empty()) return std::nullopt;
    auto bytes = base64::tryDecode(*text);
    if (!bytes || bytes->size() != size) {
        throw KAVROException(std::string("Invalid ") + name + ": expected Base64 of " + std::to_string(size) +
                             " bytes");
    }
    return bytes;
}

}  // namespace

SecretsConfigInterceptor::SecretsConfigInterceptor(std::optional<Bytes> key, std::optional<Bytes> iv)
    : key_(std::move(key)), iv_(std::move(iv)) {}

SecretsConfigInterceptor SecretsConfigInterceptor::fromSettings(const std::optional<std::string>& keyBase64,
                                                                const std::optional<std::string>& ivBase64) {
    return SecretsConfigInterceptor(decodeSetting(keyBase64, KEY_BYTES, "secrets key"),
                                    decodeSetting(ivBase64, IV_BYTES, "secrets initialisation vector"));
}

std::string SecretsConfigInterceptor::decryptValue(std::string_view secretKey,
                                                   const std::string& value) const {
    // Comes before the key check, so an empty value needs no key.
    if (value.empty()) return value;
    try {
        if (!key_ || !iv_)
            throw std::runtime_error("no deciphering key and initialisation vector configured");
        const auto cipherText = base64::tryDecode(value);
        if (!cipherText) throw std::runtime_error("value is not Base64");
        const Bytes plain = runCipher(false, *key_, *iv_, *cipherText);
        return std::string(plain.begin(), plain.end());
    } catch (const std::exception& cause) {
        throw KAVROException("Could not decrypt secret " + std::string(secretKey) + ": " + cause.what(),
                             std::nullopt, std::current_exception());
    }
}

std::string SecretsConfigInterceptor::encryptValue(std::string_view plainText) const {
    if (!key_ || !iv_) throw KAVROException("No deciphering key and initialisation vector configured");
    const Bytes plain(plainText.begin(), plainText.end());
    return base64::encode(runCipher(true, *key_, *iv_, plain));
}

}  // namespace mervane::configuration
