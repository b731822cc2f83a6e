#include "crypto/eddsa_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "common/control/secret.hpp"

namespace mervane::crypto {

namespace {

[[noreturn]] void unsupported() { throw InvalidKeySpecException("unsupported key spec"); }

// A read past the end: the range error travels as the cause, its text as the message.
[[noreturn]] void pastEnd(std::size_t index, std::size_t length) {
    std::string text =
        "Index " + std::to_string(index) + " out of bounds for length " + std::to_string(length);
    try {
        throw RangeError(text);
    } catch (const RangeError&) {
        throw InvalidKeySpecException(text, std::current_exception());
    }
}

std::uint8_t at(std::span<const std::uint8_t> d, std::size_t i) {
    if (i >= d.size()) pastEnd(i, d.size());
    return d[i];
}

const std::uint8_t kPkcs8Head[9] = {0x30, 0x38, 0x02, 0x01, 0x00, 0x30, 0x0F, 0x06, 0x0D};
const std::uint8_t kPkcs8Mid[4] = {0x04, 0x22, 0x04, 0x20};
const std::uint8_t kSpkiHead[6] = {0x30, 0x34, 0x30, 0x0F, 0x06, 0x0D};

}  // namespace

namespace eddsa {

Ed25519Bytes decodePrivate(std::span<const std::uint8_t> d) {
    for (std::size_t i = 0; i < 9; ++i)
        if (at(d, i) != kPkcs8Head[i]) unsupported();
    for (std::size_t i = 0; i < 13; ++i) {
        std::uint8_t b = 9 + i < d.size() ? d[9 + i] : 0;
        if (b != kEdDSAOidContent[i]) unsupported();
    }
    for (std::size_t i = 0; i < 4; ++i)
        if (at(d, 22 + i) != kPkcs8Mid[i]) unsupported();
    if (d.size() < 58) pastEnd(d.size(), d.size());
    Ed25519Bytes key;
    std::copy(d.begin() + 26, d.begin() + 58, key.begin());
    return key;
}

Ed25519Bytes decodePublic(std::span<const std::uint8_t> d) {
    const std::size_t n = d.size();
    std::optional<Ed25519Bytes> key;
    std::size_t i = 0;
    while (i < n) {
        if (d[i] == 0x06) {
            if (i + 2 > n) pastEnd(i + 2, n);
            for (std::size_t k = 0; k < 13; ++k) {
                std::uint8_t b = i + 2 + k < n ? d[i + 2 + k] : 0;
                if (b != kEdDSAOidContent[k]) unsupported();
            }
            i += 15;
        }
        if (at(d, i) == 0x03) {
            if (i + 35 > n) pastEnd(n, n);
            Ed25519Bytes k;
            std::copy(d.begin() + static_cast<std::ptrdiff_t>(i + 3),
                      d.begin() + static_cast<std::ptrdiff_t>(i + 35), k.begin());
            key = k;
            i += 35;
        }
        i += 1;
    }
    if (!key) unsupported();
    return *key;
}

Bytes encodePrivate(const Ed25519Bytes& secret) {
    Bytes out(std::begin(kPkcs8Head), std::end(kPkcs8Head));
    out.insert(out.end(), std::begin(kEdDSAOidContent), std::end(kEdDSAOidContent));
    out.insert(out.end(), std::begin(kPkcs8Mid), std::end(kPkcs8Mid));
    out.insert(out.end(), secret.begin(), secret.end());
    return out;
}

Bytes encodePublic(const Ed25519Bytes& key) {
    Bytes out(std::begin(kSpkiHead), std::end(kSpkiHead));
    out.insert(out.end(), std::begin(kEdDSAOidContent), std::end(kEdDSAOidContent));
    out.insert(out.end(), {0x03, 0x21, 0x00});
    out.insert(out.end(), key.begin(), key.end());
    return out;
}

}  // namespace eddsa

// ---- keys -----------------------------------------------------------------------------------

EdDSAPrivateKey::EdDSAPrivateKey(const PKCS8EncodedKeySpec& spec)
    : secret_(eddsa::decodePrivate(spec.keyBytes())) {}

EdDSAPrivateKey::EdDSAPrivateKey(const Ed25519Bytes& secret) : secret_(secret) {}

EdDSAPrivateKey::~EdDSAPrivateKey() { sodium_memzero(secret_.data(), secret_.size()); }

Bytes EdDSAPrivateKey::getEncoded() const { return eddsa::encodePrivate(secret_); }

std::shared_ptr<EdDSAPublicKey> EdDSAPrivateKey::derivePublicKey() const {
    auto pk = ed25519::derivePublic(std::span<const std::uint8_t, 32>(secret_));
    return std::make_shared<EdDSAPublicKey>(pk);
}

bool EdDSAPrivateKey::equals(const Key& other) const {
    if (&other == static_cast<const Key*>(this)) return true;
    auto* o = dynamic_cast<const EdDSAPrivateKey*>(&other);
    if (!o) return false;
    return sodium_memcmp(o->secret_.data(), secret_.data(), secret_.size()) == 0;
}

EdDSAPublicKey::EdDSAPublicKey(const X509EncodedKeySpec& spec) {
    Bytes encoded = spec.getEncoded();
    key_ = eddsa::decodePublic(encoded);
    if (!ed25519::isValidPublicPoint(std::span<const std::uint8_t, 32>(key_)))
        throw ArgumentError("invalid public key");
}

EdDSAPublicKey::EdDSAPublicKey(std::span<const std::uint8_t> raw32) {
    if (raw32.size() != 32) throw ArgumentError("invalid public key");
    std::copy(raw32.begin(), raw32.end(), key_.begin());
    if (!ed25519::isValidPublicPoint(std::span<const std::uint8_t, 32>(key_)))
        throw ArgumentError("invalid public key");
}

Bytes EdDSAPublicKey::getEncoded() const { return eddsa::encodePublic(key_); }

bool EdDSAPublicKey::equals(const Key& other) const {
    if (&other == static_cast<const Key*>(this)) return true;
    auto* o = dynamic_cast<const EdDSAPublicKey*>(&other);
    return o != nullptr && o->key_ == key_;
}

namespace {
Ed25519Bytes first32(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 32)
        throw RangeError("Index 32 out of bounds for length " + std::to_string(bytes.size()));
    Ed25519Bytes k;
    std::copy(bytes.begin(), bytes.begin() + 32, k.begin());
    return k;
}
}  // namespace

BagEdDSAPrivateKey::BagEdDSAPrivateKey(std::span<const std::uint8_t> bytes)
    : EdDSAPrivateKey(first32(bytes)) {}

void BagEdDSAPrivateKey::setBagAttribute(const asn1::Oid& oid, const Bytes& derValue) {
    if (attributes_.find(oid) == attributes_.end()) order_.push_back(oid);
    attributes_[oid] = derValue;
}

std::optional<Bytes> BagEdDSAPrivateKey::getBagAttribute(const asn1::Oid& oid) const {
    auto it = attributes_.find(oid);
    if (it == attributes_.end()) return std::nullopt;
    return it->second;
}

// ---- generation and key infos ---------------------------------------------------------------

namespace eddsa {

KeyPair generateKeyPair() {
    SecureRandom random;
    return generateKeyPair(random);
}

KeyPair generateKeyPair(SecureRandom& random) {
    Ed25519Bytes secret;
    random.nextBytes(secret);
    auto priv = std::make_shared<EdDSAPrivateKey>(secret);
    sodium_memzero(secret.data(), secret.size());
    return KeyPair{priv->derivePublicKey(), priv};
}

std::shared_ptr<PrivateKey> privateKeyFromInfo(const asn1::Element& privateKeyInfo) {
    const asn1::Element& privateKey = privateKeyInfo.child(2);
    Bytes content = privateKey.asOctetString();
    const common::control::WipeOnExit wipeContent(content);
    asn1::Element inner = asn1::decode(content);
    if (!inner.isUniversal(asn1::tag::OctetString) || inner.constructed())
        throw ArgumentError("private key is not an OCTET STRING");
    return std::make_shared<BagEdDSAPrivateKey>(inner.content());
}

std::shared_ptr<PublicKey> publicKeyFromInfo(const asn1::Element& subjectPublicKeyInfo) {
    auto bits = subjectPublicKeyInfo.child(1).asBitString();
    if (bits.unusedBits != 0) throw ArgumentError("public key bit string has unused bits");
    return std::make_shared<EdDSAPublicKey>(bits.bytes);
}

}  // namespace eddsa

}  // namespace mervane::crypto
