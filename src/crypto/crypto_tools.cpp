/*
 * Runs AES-CBC and PBKDF2 through OpenSSL and clears key material after use. Both AES entry points
 * share one helper, which picks the cipher from the key length, turns OpenSSL failures into this
 * layer's exceptions and clears partial output on a failed run. Key erasure is noexcept
 * throughout, so the scope guard's destructor can call it while another exception is unwinding.
 */
#include "crypto/crypto_tools.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <memory>

#include "common/control/base64.hpp"
#include "common/control/openssl_handles.hpp"
#include "common/control/secret.hpp"
#include "crypto/diagnostic_log.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/key.hpp"

namespace mervane::crypto {

namespace {

using CipherCtx = common::control::EvpCipherCtxPtr;
using common::control::Secret;

const EVP_CIPHER* aesCbc(std::size_t keyLength) {
    switch (keyLength) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
        default:
            throw InvalidKeyException("Invalid AES key length: " + std::to_string(keyLength) + " bytes");
    }
}

const std::uint8_t kZeroIv[16] = {};

// The key length is checked before the data length, so a call with both wrong reports the key.
// Empty input to decryption passes the multiple-of-16 test but fails in the final step as
// BadPaddingException, since padded cipher text has at least one block.
Bytes runCipher(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data, bool encrypt) {
    const EVP_CIPHER* cipher = aesCbc(key.size());
    if (!encrypt && data.size() % 16 != 0)
        throw IllegalBlockSizeException(
            "Input length must be multiple of 16 when decrypting with padded cipher");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw GeneralSecurityException("cannot create cipher context");
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), kZeroIv, encrypt ? 1 : 0) != 1)
        throw GeneralSecurityException("cannot initialise AES cipher");
    // Padding adds 1 to 16 bytes, so one spare block is enough: 20 bytes encrypt to 32, and 32
    // bytes to 48. The final step writes behind the n1 bytes of the update.
    Bytes out(data.size() + 16);
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, data.data(), static_cast<int>(data.size())) != 1) {
        common::control::wipe(out);
        throw GeneralSecurityException("AES operation failed");
    }
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
        // When decrypting, the update has already put plaintext into out before the padding is
        // checked.
        common::control::wipe(out);
        throw BadPaddingException(
            "Given final block not properly padded. Such issues can arise if a bad key is used during "
            "decryption.");
    }
    common::control::shrink(out, static_cast<std::size_t>(n1 + n2));
    return out;
}

}  // namespace

Bytes encryptAES(std::span<const std::uint8_t> key, Bytes& data) {
    common::control::WipeOnExit guard(data);  // zeroed in place: callers keep the buffer's size
    return runCipher(key, data, true);
}

Bytes decryptAES(std::span<const std::uint8_t> key, const Bytes& data) { return runCipher(key, data, false); }

std::string pkdf(std::string_view password, std::string_view salt, int keyLengthBits, int iterationCount) {
    if (keyLengthBits <= 0 || keyLengthBits % 8 != 0) throw InvalidKeySpecException("Invalid key length");
    if (iterationCount <= 0) throw InvalidKeySpecException("Invalid iteration count");
    // 256 bits give 32 raw bytes.
    Secret key(static_cast<std::size_t>(keyLengthBits / 8));
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterationCount, EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1)
        throw NoSuchAlgorithmException("PBKDF2WithHmacSHA256 failed");
    return common::control::base64::encode(key.bytes());
}

bool destroyPrivateKey(PrivateKey* key, common::control::Logger* log) noexcept {
    if (key == nullptr) return true;
    if (dynamic_cast<EdDSAPrivateKey*>(key) != nullptr) return true;
    try {
        key->destroy();
        return true;
    } catch (const std::exception& e) {
        trace(log, "CryptoTools", e);
        return false;
    } catch (...) {
        // A thrown object that is no std::exception has no message to trace, so only the result
        // reports it.
        return false;
    }
}

bool destroyPrivateKey(const std::shared_ptr<PrivateKey>& key, common::control::Logger* log) noexcept {
    return destroyPrivateKey(key.get(), log);
}

WipeKeyOnExit::~WipeKeyOnExit() {
    // pkcs8_ points at the caller's buffer, which must therefore outlive this object. Destroying
    // acts on the shared key itself, so other holders of the same pointer are affected too.
    if (pkcs8_) common::control::wipe(*pkcs8_);
    if (key_) destroyPrivateKey(key_, log_);
}

}  // namespace mervane::crypto
