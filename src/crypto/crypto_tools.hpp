#pragma once

// AES sealing of small payloads, PBKDF2 text keys and best-effort key erasure.
//
// The cipher format is a compatibility contract with stored data and peers: AES-CBC, PKCS#7
// padding, a fixed all-zero IV and no framing, so equal plaintexts under equal keys give equal
// cipher texts (callers recompute and compare). Do not "improve" it without migrating the data.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/control/bytes.hpp"
#include "crypto/crypto_exception.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::crypto {

using common::control::Bytes;
class PrivateKey;

// The cipher's own failures, as the AES operations report them.
class BadPaddingException : public GeneralSecurityException {
public:
    using GeneralSecurityException::GeneralSecurityException;
};
class IllegalBlockSizeException : public GeneralSecurityException {
public:
    using GeneralSecurityException::GeneralSecurityException;
};

// Encrypts `data`; afterwards every byte of `data` is zero, also on failure. A key of other than
// 16, 24 or 32 bytes throws InvalidKeyException before any data is processed.
Bytes encryptAES(std::span<const std::uint8_t> key, Bytes& data);
// Decrypts and strips the padding; inputs unchanged. A length that is not a multiple of 16 throws
// IllegalBlockSizeException, bad padding BadPaddingException, a bad key length InvalidKeyException.
Bytes decryptAES(std::span<const std::uint8_t> key, const Bytes& data);
// PBKDF2-HMAC-SHA-256 over the UTF-8 password and salt; Base64 of the derived key. The raw key is
// wiped after encoding. keyLengthBits must be a positive multiple of 8 and the iteration count
// positive (InvalidKeySpecException otherwise).
std::string pkdf(std::string_view password, std::string_view salt, int keyLengthBits, int iterationCount);
// True when the key was erased, was absent, or is an Ed25519ph key (which cannot be wiped and is
// skipped); false when the key refused, with a trace record on `log`. Never throws.
bool destroyPrivateKey(const std::shared_ptr<PrivateKey>& key,
                       common::control::Logger* log = nullptr) noexcept;
bool destroyPrivateKey(PrivateKey* key, common::control::Logger* log = nullptr) noexcept;

// The clean-up of key material in hand, on every way out of the scope: the PKCS#8 bytes it was
// told of are wiped and the private key it holds is destroyed (destroyPrivateKey, with its trace
// record on `log`); the key object's own destructor zeroes the rest once its last reference goes.
//
//   WipeKeyOnExit cleanup(log);
//   cleanup.wipe(pkcs8);               // the caller's bytes
//   const auto key = decodePrivateKey(pkcs8);
//   cleanup.hold(key);
//   return sign(*key, data);
class WipeKeyOnExit {
public:
    explicit WipeKeyOnExit(common::control::Logger* log = nullptr) noexcept : log_(log) {}
    ~WipeKeyOnExit();
    WipeKeyOnExit(const WipeKeyOnExit&) = delete;
    WipeKeyOnExit& operator=(const WipeKeyOnExit&) = delete;

    void hold(std::shared_ptr<PrivateKey> key) noexcept { key_ = std::move(key); }
    void wipe(Bytes& pkcs8) noexcept { pkcs8_ = &pkcs8; }

private:
    common::control::Logger* log_;
    std::shared_ptr<PrivateKey> key_;
    Bytes* pkcs8_ = nullptr;
};

}  // namespace mervane::crypto
