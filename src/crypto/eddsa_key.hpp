#pragma once

// The system's Ed25519 keys under the private identifier 1.3.6.1.4.1.2916.3.6.509.5.110, with
// their fixed encodings (58-byte PKCS#8, 54-byte SubjectPublicKeyInfo), their generation and
// their reading from key infos.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/asn1.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/key.hpp"
#include "crypto/secure_random.hpp"

namespace mervane::crypto {

// DER content of 1.3.6.1.4.1.2916.3.6.509.5.110.
inline constexpr std::uint8_t kEdDSAOidContent[13] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x96, 0x64,
                                                      0x03, 0x06, 0x83, 0x7D, 0x05, 0x6E};
inline constexpr std::string_view kEdDSAOid = "1.3.6.1.4.1.2916.3.6.509.5.110";

class EdDSAKey {
public:
    virtual ~EdDSAKey() = default;
    static constexpr std::string_view algorithm = "EdDSA";
};

class EdDSAPublicKey;

class EdDSAPrivateKey : public PrivateKey, public EdDSAKey {
public:
    // Private decode of a PKCS#8 encoding. Throws InvalidKeySpecException.
    explicit EdDSAPrivateKey(const PKCS8EncodedKeySpec& spec);
    explicit EdDSAPrivateKey(const Ed25519Bytes& secret);
    ~EdDSAPrivateKey() override;

    std::string getAlgorithm() const override { return "EdDSA"; }
    std::string getFormat() const override { return "PKCS#8"; }
    Bytes getEncoded() const override;  // 58 bytes
    // The key cannot be wiped in place: destroy always refuses.
    void destroy() override { throw DestroyFailedException("Destroy failed"); }
    std::string toString() const override { return "EdDSAPrivateKey"; }

    const Ed25519Bytes& secret() const noexcept { return secret_; }
    std::shared_ptr<EdDSAPublicKey> derivePublicKey() const;
    // Same object, or both encodings byte-equal (bag attributes ignored).
    bool equals(const Key& other) const;

private:
    Ed25519Bytes secret_{};
};

class EdDSAPublicKey : public PublicKey, public EdDSAKey {
public:
    // Public decode (lenient scanner) of an X.509 encoding; InvalidKeySpecException, or
    // ArgumentError "invalid public key" from the point validation.
    explicit EdDSAPublicKey(const X509EncodedKeySpec& spec);
    // Throws ArgumentError "invalid public key".
    explicit EdDSAPublicKey(std::span<const std::uint8_t> raw32);

    std::string getAlgorithm() const override { return "EdDSA"; }
    std::string getFormat() const override { return "X.509"; }
    Bytes getEncoded() const override;  // 54 bytes
    std::string toString() const override { return "EdDSAPublicKey"; }
    const Ed25519Bytes& raw() const noexcept { return key_; }
    bool equals(const Key& other) const;

private:
    Ed25519Bytes key_{};
};

// An EdDSAPrivateKey with PKCS#12 bag attributes, kept in first-set order.
class BagEdDSAPrivateKey : public EdDSAPrivateKey {
public:
    // The first 32 bytes become the key; fewer throw RangeError.
    explicit BagEdDSAPrivateKey(std::span<const std::uint8_t> bytes);
    void setBagAttribute(const asn1::Oid& oid, const Bytes& derValue);
    std::optional<Bytes> getBagAttribute(const asn1::Oid& oid) const;
    const std::vector<asn1::Oid>& getBagAttributeKeys() const noexcept { return order_; }

private:
    std::map<asn1::Oid, Bytes> attributes_;
    std::vector<asn1::Oid> order_;
};

namespace eddsa {
// The two decoders, also for callers that only need the bytes. InvalidKeySpecException.
Ed25519Bytes decodePrivate(std::span<const std::uint8_t> d);
Ed25519Bytes decodePublic(std::span<const std::uint8_t> d);
Bytes encodePrivate(const Ed25519Bytes& secret);
Bytes encodePublic(const Ed25519Bytes& key);

// A fresh key pair from the secure generator (or from `random`).
KeyPair generateKeyPair();
KeyPair generateKeyPair(SecureRandom& random);

// Keys from a whole PKCS#8 PrivateKeyInfo / SubjectPublicKeyInfo under the system's identifier
// (the PKCS#12 reader's form: the private key keeps its bag attributes). ArgumentError for a
// malformed key, and "invalid public key" for a point that fails the validation.
std::shared_ptr<PrivateKey> privateKeyFromInfo(const asn1::Element& privateKeyInfo);
std::shared_ptr<PublicKey> publicKeyFromInfo(const asn1::Element& subjectPublicKeyInfo);
}  // namespace eddsa

}  // namespace mervane::crypto
