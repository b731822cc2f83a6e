/*
 * Seals a user's texts and private keys with AES and Base64, hashes passwords into container keys,
 * makes key pairs and agrees on exchange keys. The steps form a chain: password and salt give a
 * container key, that key opens a sealed PKCS#8 buffer, and the public key calculated from it is
 * compared with an expected hex text. Sealing runs through encryptAES and opening through
 * decryptAES, so a change there reaches stored data of every kind. Apart from the logger pointer
 * set at construction, methods keep no state between calls.
 */
#include "crypto/user_crypto_engine.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include "common/control/base64.hpp"
#include "common/control/openssl_handles.hpp"
#include "common/control/secret.hpp"
#include "crypto/asn1.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/crypto_tools.hpp"
#include "crypto/diagnostic_log.hpp"
#include "crypto/ec_key.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/eddsa_key.hpp"

namespace mervane::crypto {

namespace base64 = common::control::base64;
using common::control::Secret;
using common::control::wipe;
using common::control::WipeOnExit;

namespace {

constexpr std::string_view kLogCategory = "UserCryptoEngine";

Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string bytesText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Runs f and turns the listed failure types into UserCryptoException with the same message, so
// callers have one type to catch. The original type is lost and no trace is written. An exception
// outside the list, such as std::bad_alloc, passes through unchanged.
template <typename F>
auto asUserFailure(F&& f) {
    try {
        return f();
    } catch (const UserCryptoException&) {
        // Has to stand before the CryptoException handler: UserCryptoException derives from that
        // class and would otherwise be caught there and replaced by a new object.
        throw;
    } catch (const GeneralSecurityException& e) {
        throw UserCryptoException(e.what());
    } catch (const CryptoException& e) {
        throw UserCryptoException(e.what());
    } catch (const ArgumentError& e) {
        throw UserCryptoException(e.what());
    } catch (const RuntimeFailure& e) {
        throw UserCryptoException(e.what());
    }
}

}  // namespace

Bytes UserCryptoEngine::encryptAES(std::optional<std::string_view> key, Bytes& data) const {
    WipeOnExit guard(data);  // also when the key cannot be built
    const Secret keyBytes = (!key || key->empty()) ? Secret(std::size_t{5}) : Secret(*key);
    return asUserFailure([&] { return crypto::encryptAES(keyBytes.bytes(), data); });
}

Bytes UserCryptoEngine::decryptAES(std::optional<std::string_view> key, const Bytes& data) const {
    if (!key) throw UserCryptoException("key is absent");
    return asUserFailure([&] { return crypto::decryptAES(Secret(*key).bytes(), data); });
}

namespace {
// Common path of the three text-sealing methods, which differ in name only: nothing in a sealed
// text tells a salt from a password or a machine name. The text is copied because encryptAES needs
// a mutable buffer, which it zeroes.
std::string seal(const UserCryptoEngine& engine, std::optional<std::string_view> key, std::string_view text) {
    Bytes data = textBytes(text);
    return base64::encode(engine.encryptAES(key, data));
}
std::string unseal(const UserCryptoEngine& engine, std::optional<std::string_view> key,
                   std::string_view sealed) {
    Bytes cipher = base64::decode(sealed);  // not wrapped: the decoder's argument error
    const Secret plain(engine.decryptAES(key, cipher));
    return std::string(plain.text());
}
}  // namespace

std::string UserCryptoEngine::getAESEncryptedSalt(std::optional<std::string_view> key,
                                                  std::string_view salt) const {
    return seal(*this, key, salt);
}

std::string UserCryptoEngine::getAESEncryptedUserPassword(std::optional<std::string_view> key,
                                                          std::string_view password) const {
    return seal(*this, key, password);
}

std::string UserCryptoEngine::encryptMachineName(std::optional<std::string_view> key,
                                                 std::string_view machineName) const {
    return seal(*this, key, machineName);
}

std::string UserCryptoEngine::getAESDecryptedSalt(std::optional<std::string_view> key,
                                                  std::string_view sealed) const {
    return unseal(*this, key, sealed);
}

std::string UserCryptoEngine::getAESDecryptedUserPassword(std::optional<std::string_view> key,
                                                          std::string_view sealed) const {
    return unseal(*this, key, sealed);
}

std::string UserCryptoEngine::decryptMachineName(std::optional<std::string_view> key,
                                                 std::string_view sealed) const {
    return unseal(*this, key, sealed);
}

std::string UserCryptoEngine::getBase64Decoded(std::span<const std::uint8_t> base64Bytes) const {
    std::string_view text(reinterpret_cast<const char*>(base64Bytes.data()), base64Bytes.size());
    return bytesText(base64::decode(text));
}

std::string UserCryptoEngine::encodePrivateKeyUsingContainerKey(std::optional<std::string_view> containerKey,
                                                                Bytes& pkcs8) const {
    return base64::encode(encryptAES(containerKey, pkcs8));
}

Bytes UserCryptoEngine::decodePrivateKeyAndDecryptToByteArray(std::optional<std::string_view> containerKey,
                                                              std::string_view sealed) const {
    Bytes cipher = base64::decode(sealed);
    return decryptAES(containerKey, cipher);
}

std::string UserCryptoEngine::hashPassword(std::string_view password, std::string_view salt,
                                           int iterationCount) const {
    return asUserFailure([&] { return crypto::pkdf(password, salt, 128, iterationCount); });
}

// The comparison is exact and case-sensitive. With defaultUserName "admin", the name "admin" gives
// 10000, while "Admin" and an absent name give 100000. Hashes to be compared must come from the
// same pair of names, or they differ for the same password.
int UserCryptoEngine::getHashIterationCount(std::optional<std::string_view> userName,
                                            std::string_view defaultUserName) const {
    if (!userName) return kUserIterations;
    return *userName == defaultUserName ? kDefaultUserIterations : kUserIterations;
}

std::string UserCryptoEngine::generateContainerKey(std::string_view salt, std::string_view password,
                                                   std::optional<std::string_view> userName,
                                                   std::string_view defaultUserName) const {
    // The salt comes first in this method's parameters but second in hashPassword's. Both are
    // string views, so the compiler accepts them swapped and the key silently comes out different.
    return hashPassword(password, salt, getHashIterationCount(userName, defaultUserName));
}

// Seals the machine name under the password's hash. The parameter key only opens the sealed salt;
// the hash of the decoded password with that salt then becomes the text key for the machine name.
// It calls hashPassword directly, so an override of generateContainerKey has no effect here.
std::string UserCryptoEngine::encryptMachineNameUsingPasswordHash(std::optional<std::string_view> key,
                                                                  std::string_view machineName,
                                                                  std::optional<std::string_view> userName,
                                                                  std::string_view defaultUserName,
                                                                  std::string_view base64Password,
                                                                  std::string_view sealedSalt) const {
    const Secret salt(getAESDecryptedSalt(key, sealedSalt));
    const Secret password(getBase64Decoded(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(base64Password.data()), base64Password.size())));
    const Secret hash(
        hashPassword(password.text(), salt.text(), getHashIterationCount(userName, defaultUserName)));
    return encryptMachineName(hash.text(), machineName);
}

KeyPair UserCryptoEngine::generateKeyPair() const {
    return asUserFailure([] { return eddsa::generateKeyPair(); });
}

// Uses the ed25519 generator where generateKeyPair uses the eddsa one. Only
// GeneralSecurityException is traced and converted here; asUserFailure covers more types but
// writes no trace.
KeyPair UserCryptoEngine::generateKeyPairUsingEd25519() const {
    try {
        return ed25519::generateKeyPair();
    } catch (const GeneralSecurityException& e) {
        trace(log_, kLogCategory, e);
        throw UserCryptoException(e.what());
    }
}

std::shared_ptr<PrivateKey> UserCryptoEngine::getCommunicationPrivateKeyFromBytes(Bytes& pkcs8) const {
    WipeKeyOnExit cleanup(log_);  // destroying is refused by these keys: the key stays usable
    cleanup.wipe(pkcs8);
    auto key = asUserFailure([&]() -> std::shared_ptr<PrivateKey> { return ec::decodePrivateKey(pkcs8); });
    cleanup.hold(key);
    return key;
}

Bytes UserCryptoEngine::calculateDerivedEncryptionKey(std::span<const std::uint8_t> ownPrivateKey,
                                                      std::span<const std::uint8_t> peerPublicKey,
                                                      std::size_t length) const {
    // crypto_scalarmult_curve25519 reads exactly 32 bytes from each pointer and is given no
    // length, so a shorter span would be read past its end.
    if (ownPrivateKey.size() != 32 || peerPublicKey.size() != 32)
        throw UserCryptoException("X25519 keys must be 32 bytes");
    if (sodium_init() < 0) throw UserCryptoException("libsodium could not be initialised");
    std::uint8_t shared[32] = {};
    // A small-order peer point gives the all-zero value: a key anyone could compute, refused.
    if (crypto_scalarmult_curve25519(shared, ownPrivateKey.data(), peerPublicKey.data()) != 0) {
        sodium_memzero(shared, sizeof shared);
        throw UserCryptoException("The X25519 key agreement with this public key gives the all-zero value");
    }
    Bytes out(length);
    std::uint8_t salt[32] = {};
    common::control::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    std::size_t outLength = length;
    // Order matters: init before the set calls, derive last. The && chain stops at the first
    // failure, so a null context is never used. HKDF with SHA-256 yields at most 255 * 32 = 8160
    // bytes; a larger length fails in EVP_PKEY_derive and ends as "HKDF failed".
    bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) > 0 &&
              EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt, sizeof salt) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), shared, sizeof shared) > 0 &&
              EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), nullptr, 0) > 0 &&
              EVP_PKEY_derive(ctx.get(), out.data(), &outLength) > 0;
    ctx.reset();
    sodium_memzero(shared, sizeof shared);
    if (!ok || outLength != length) {
        wipe(out);
        throw UserCryptoException("HKDF failed");
    }
    return out;
}

Bytes UserCryptoEngine::calculateDerivedEncryptionKey(std::span<const std::uint8_t> ownPrivateKey,
                                                      std::span<const std::uint8_t>,
                                                      std::span<const std::uint8_t> peerPublicKey,
                                                      std::size_t length) const {
    return calculateDerivedEncryptionKey(ownPrivateKey, peerPublicKey, length);
}

bool UserCryptoEngine::matchPublicKeys(std::optional<std::string_view> containerKey,
                                       std::string_view expectedPublicKeyHex,
                                       std::string_view sealedPrivateKey) const {
    // Stands outside the try block: a bad Base64 text or a failed decryption throws to the caller
    // and does not count as a mismatch.
    Bytes pkcs8 = decodePrivateKeyAndDecryptToByteArray(containerKey, sealedPrivateKey);
    WipeKeyOnExit cleanup;
    cleanup.wipe(pkcs8);
    try {
        const auto key = certificate_crypto::generatePrivateKey(pkcs8, log_);
        cleanup.hold(key);
        auto publicKey = certificate_crypto::calculateEDDSAFromEdDSAPrivate(key);
        // The match is textual, so the expected value must have the form bytesToHex writes,
        // upper-case with dashes: "0A-FF" can match, "0aff" cannot.
        return getPublicKeyDataInHex(*publicKey) == expectedPublicKeyHex;
    } catch (const InvalidKeySpecException& e) {
        // Decrypted bytes that give no valid key specification count as no match, so false does
        // not prove that two readable keys differ.
        trace(log_, kLogCategory, e);
        return false;
    } catch (const UserCryptoException&) {
        throw;
    } catch (const CryptoException& e) {
        // The cipher has no integrity check: under a wrong container key about one text in 256
        // passes the padding check and decrypts to bytes that are no key. It is the same failure.
        throw UserCryptoException(e.what());
    }
}

// Returns the key bits alone, without the algorithm identifier: a SubjectPublicKeyInfo is a
// SEQUENCE of the algorithm and a BIT STRING, hence the size test and child(1). A 32-byte key
// gives 32 * 2 + 31 = 95 characters.
std::string UserCryptoEngine::getPublicKeyDataInHex(const PublicKey& publicKey) const {
    asn1::Element spki = asn1::decode(publicKey.getEncoded(), {asn1::Encoding::Ber});
    if (!spki.isSequence() || spki.size() != 2) throw ArgumentError("malformed SubjectPublicKeyInfo");
    return bytesToHex(spki.child(1).asBitString().bytes);
}

std::string UserCryptoEngine::bytesToHex(std::span<const std::uint8_t> bytes) const {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
        // The dash goes between bytes only. For 0x0A 0xFF the first byte gives '0' (0x0A >> 4) and
        // 'A' (0x0A & 0xF), a dash follows since 0 + 1 < 2, and the last byte adds "FF" without
        // one: "0A-FF". Empty input gives an empty text.
        if (i + 1 < bytes.size()) out.push_back('-');
    }
    return out;
}

}  // namespace mervane::crypto
