#pragma once

// Elliptic-curve keys on "curve25519" in short Weierstrass form (the communication key pair of
// an installation), with the ECDH agreement that the package decryption uses and the ECDSA
// signature of payloads signed with that key.

#include <openssl/types.h>

#include <memory>
#include <span>
#include <string>

#include "common/control/bytes.hpp"
#include "crypto/asn1.hpp"
#include "crypto/key.hpp"
#include "crypto/secure_random.hpp"

namespace mervane::crypto {

using common::control::Bytes;

class ECPublicKey : public PublicKey {
public:
    // Any point encoding (02/03 compressed, 04 uncompressed, 06/07 hybrid) on the curve;
    // InvalidKeySpecException otherwise.
    explicit ECPublicKey(std::span<const std::uint8_t> point);
    std::string getAlgorithm() const override { return "EC"; }
    std::string getFormat() const override { return "X.509"; }
    Bytes getEncoded() const override;  // SubjectPublicKeyInfo with the named curve
    const Bytes& uncompressedPoint() const noexcept { return point_; }

private:
    Bytes point_;
};

class ECPrivateKey : public PrivateKey {
public:
    // Scalar as unsigned big-endian bytes, 1 <= d < n; InvalidKeySpecException otherwise.
    explicit ECPrivateKey(std::span<const std::uint8_t> scalar);
    ~ECPrivateKey() override;
    std::string getAlgorithm() const override { return "EC"; }
    std::string getFormat() const override { return "PKCS#8"; }
    Bytes getEncoded() const override;  // PKCS#8 with an RFC 5915 ECPrivateKey and the public point
    // Keys of this kind refuse erasure (destroy throws), as the key store expects.
    const Bytes& scalar() const noexcept { return d_; }
    std::shared_ptr<ECPublicKey> derivePublicKey() const;

private:
    Bytes d_;  // 32 bytes, big-endian
};

namespace ec {

// id-ecPublicKey 1.2.840.10045.2.1 and the curve's identifier 1.3.6.1.4.1.11591.15.1.
const asn1::Oid& ecPublicKeyOid();
const asn1::Oid& curve25519Oid();
inline constexpr std::size_t kFieldBytes = 32;
inline constexpr unsigned kCofactor = 8;

std::shared_ptr<ECPublicKey> publicKeyFromInfo(const asn1::Element& subjectPublicKeyInfo);
std::shared_ptr<ECPrivateKey> privateKeyFromInfo(const asn1::Element& privateKeyInfo);
// The same from the DER of a PKCS#8 PrivateKeyInfo / SubjectPublicKeyInfo (BER accepted for the
// private key); InvalidKeySpecException for anything that does not decode.
std::shared_ptr<ECPrivateKey> decodePrivateKey(std::span<const std::uint8_t> pkcs8);
std::shared_ptr<ECPublicKey> decodePublicKey(std::span<const std::uint8_t> subjectPublicKeyInfo);

// Decodes any point encoding on the curve and returns its uncompressed form. Throws
// InvalidKeySpecException("invalid point encoding") for a bad first byte, wrong length or a point
// not on the curve, and for the point at infinity.
Bytes decodePoint(std::span<const std::uint8_t> encoded);
// Compressed (33 bytes) form of an uncompressed point.
Bytes compressPoint(std::span<const std::uint8_t> uncompressed);
// Cofactor ECDH: x of ((d * h^-1 mod n) * (h * Q)), left-padded to 32 bytes.
// Throws InvalidKeyException for a result at infinity.
Bytes agree(const ECPrivateKey& privateKey, std::span<const std::uint8_t> uncompressedPoint);
// A fresh key pair.
KeyPair generate(SecureRandom& random);
// A private key made over into OpenSSL's form for ECDSA, once, so that each signature pays only
// for itself: the group written out explicitly, the scalar in OpenSSL's secure memory, cleared
// when the key goes. One key may sign on several threads at once (each signature has a context of
// its own, and signing changes nothing of the key), so it is shared as a const object.
//
//   const auto key = std::make_shared<const ec::SigningKey>(privateKey);
//   Bytes signature = ec::signSha256(*key, data);
class SigningKey {
public:
    // SignatureException when the toolkit refuses the key.
    explicit SigningKey(const ECPrivateKey& privateKey);
    SigningKey(SigningKey&&) noexcept = default;
    SigningKey& operator=(SigningKey&&) noexcept = default;
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    ~SigningKey() = default;

    EVP_PKEY* toolkitKey() const noexcept { return key_.get(); }

private:
    struct Free {
        void operator()(EVP_PKEY* key) const noexcept;
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
};

// ECDSA over SHA-256 of `data` on the same explicit group the agreement uses; the signature as DER
// Ecdsa-Sig-Value (SEQUENCE of r and s), with a fresh random nonce each time. SignatureException
// when the toolkit refuses the key or the signature fails.
Bytes signSha256(const SigningKey& key, std::span<const std::uint8_t> data);
// The same with a key made over for this one signature.
Bytes signSha256(const ECPrivateKey& privateKey, std::span<const std::uint8_t> data);

}  // namespace ec

}  // namespace mervane::crypto
