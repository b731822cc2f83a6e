#pragma once

// RFC 8032 Ed25519 and Ed25519ph primitives (libsodium) and the toolkit's own pure Ed25519 keys
// under the standard identifier 1.3.101.112 (RFC 8410 encodings).

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "common/control/bytes.hpp"
#include "crypto/key.hpp"
#include "crypto/secure_random.hpp"

namespace mervane::crypto {

using common::control::Bytes;
using Ed25519Bytes = std::array<std::uint8_t, 32>;

namespace ed25519 {

// Partial validation of an encoded point: canonical y below p - 1, not one of the small-order
// y values (0, 1 and the two of order 8), and a matching x exists. Subgroup membership is not
// checked.
bool isValidPublicPoint(std::span<const std::uint8_t, 32> encoded);
// RFC 8032 section 5.1.5 public key of a 32-byte secret.
Ed25519Bytes derivePublic(std::span<const std::uint8_t, 32> secret);
// Pure Ed25519 (no context).
Bytes sign(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t> message);
bool verify(std::span<const std::uint8_t, 32> publicKey, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature);

// The signing form of a 32-byte secret (the secret followed by its public key), derived once so
// that each signature does not compute the public key again. Wiped when it ends.
class ExpandedSecret {
public:
    explicit ExpandedSecret(std::span<const std::uint8_t, 32> secret);
    ~ExpandedSecret();
    ExpandedSecret(const ExpandedSecret&) = delete;
    ExpandedSecret& operator=(const ExpandedSecret&) = delete;
    const std::uint8_t* data() const noexcept { return bytes_.data(); }

private:
    std::array<std::uint8_t, 64> bytes_{};
};

// Ed25519ph with an empty context over a streamed SHA-512 prehash.
class PrehashState {
public:
    PrehashState();
    ~PrehashState();
    PrehashState(const PrehashState&) = delete;
    PrehashState& operator=(const PrehashState&) = delete;
    void update(std::span<const std::uint8_t> data);
    // Each finishes the prehash and starts a fresh one.
    Bytes sign(std::span<const std::uint8_t, 32> secret);
    Bytes sign(const ExpandedSecret& secret);
    bool verify(std::span<const std::uint8_t, 32> publicKey, std::span<const std::uint8_t> signature);
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ed25519

// ---- The toolkit's pure Ed25519 keys (algorithm "Ed25519", RFC 8410) ------------------------

class Ed25519PublicKey : public PublicKey {
public:
    // Throws ArgumentError "invalid public key" for bytes that fail the point validation.
    explicit Ed25519PublicKey(std::span<const std::uint8_t> raw32);
    std::string getAlgorithm() const override { return "Ed25519"; }
    std::string getFormat() const override { return "X.509"; }
    // 44 bytes: 30 2A 30 05 06 03 2B 65 70 03 21 00 and the key.
    Bytes getEncoded() const override;
    const Ed25519Bytes& raw() const noexcept { return key_; }

private:
    Ed25519Bytes key_{};
};

class Ed25519PrivateKey : public PrivateKey {
public:
    explicit Ed25519PrivateKey(std::span<const std::uint8_t> raw32);
    ~Ed25519PrivateKey() override;
    std::string getAlgorithm() const override { return "Ed25519"; }
    std::string getFormat() const override { return "PKCS#8"; }
    // 48 bytes: 30 2E 02 01 00 30 05 06 03 2B 65 70 04 22 04 20 and the key.
    Bytes getEncoded() const override;
    void destroy() override;
    bool isDestroyed() const override { return destroyed_; }
    const Ed25519Bytes& raw() const noexcept { return key_; }
    std::shared_ptr<Ed25519PublicKey> derivePublicKey() const;

private:
    Ed25519Bytes key_{};
    bool destroyed_ = false;
};

// Decoders of the RFC 8410 forms (strict DER). Throw InvalidKeySpecException.
std::shared_ptr<Ed25519PublicKey> decodeEd25519PublicKeyInfo(std::span<const std::uint8_t> der);
std::shared_ptr<Ed25519PrivateKey> decodeEd25519PrivateKeyInfo(std::span<const std::uint8_t> der);

namespace ed25519 {
// A fresh pair of these keys from the secure generator.
KeyPair generateKeyPair();
}  // namespace ed25519

}  // namespace mervane::crypto
