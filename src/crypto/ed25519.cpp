#include "crypto/ed25519.hpp"

#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/control/openssl_handles.hpp"
#include "crypto/asn1.hpp"

namespace mervane::crypto {

namespace {

void ensureSodium() {
    static const int rc = sodium_init();
    if (rc < 0) throw RuntimeFailure("libsodium could not be initialised");
}

using Bn = common::control::BignumPtr;

Bn bn() {
    Bn b(BN_new());
    if (!b) throw std::bad_alloc();
    return b;
}

Bn fromLittleEndian(const std::uint8_t* le, std::size_t n) {
    Bn b(BN_lebin2bn(le, static_cast<int>(n), nullptr));
    if (!b) throw std::bad_alloc();
    return b;
}

// y values of the points of order 8 (little-endian, sign bit clear).
const std::uint8_t kOrder8Y[2][32] = {
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
};

const std::uint8_t kEd25519SpkiPrefix[12] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                             0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
const std::uint8_t kEd25519Pkcs8Prefix[16] = {0x30, 0x2E, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                              0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

// sk for libsodium: seed followed by public key; wiped by the caller.
void expandSecret(std::span<const std::uint8_t, 32> secret, std::uint8_t sk[64]) {
    ensureSodium();
    std::uint8_t pk[32];
    if (crypto_sign_ed25519_seed_keypair(pk, sk, secret.data()) != 0)
        throw RuntimeFailure("Ed25519 key expansion failed");
}

}  // namespace

namespace ed25519 {

bool isValidPublicPoint(std::span<const std::uint8_t, 32> encoded) {
    std::uint8_t y_le[32];
    std::memcpy(y_le, encoded.data(), 32);
    const bool sign = (y_le[31] & 0x80) != 0;
    y_le[31] &= 0x7F;
    for (const auto& bad : kOrder8Y)
        if (std::memcmp(bad, y_le, 32) == 0) return false;

    common::control::BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) throw std::bad_alloc();
    const auto check = [](int ok) {
        if (!ok) throw RuntimeFailure("big-number arithmetic failed");
    };
    const auto copy = [](const Bn& from) {
        Bn b(BN_dup(from.get()));
        if (!b) throw std::bad_alloc();
        return b;
    };
    Bn p = bn();
    check(BN_set_bit(p.get(), 255));
    check(BN_sub_word(p.get(), 19));
    Bn y = fromLittleEndian(y_le, 32);
    Bn pMinus1 = copy(p);
    check(BN_sub_word(pMinus1.get(), 1));
    if (BN_cmp(y.get(), pMinus1.get()) >= 0) return false;        // non-canonical, or the order-2 point
    if (BN_is_zero(y.get()) || BN_is_one(y.get())) return false;  // order 4 and the neutral point

    // x^2 = (y^2 - 1) / (d y^2 + 1) has a root exactly when (y^2 - 1)(d y^2 + 1) is a square.
    static const Bn d = [] {
        BIGNUM* r = nullptr;
        if (!BN_hex2bn(&r, "52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3"))
            throw std::bad_alloc();
        return Bn(r);
    }();
    Bn num = bn(), den = bn(), t = bn(), y2 = bn();
    check(BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()));
    check(BN_copy(num.get(), y2.get()) != nullptr);
    check(BN_sub_word(num.get(), 1));
    check(BN_mod_mul(den.get(), d.get(), y2.get(), p.get(), ctx.get()));
    check(BN_add_word(den.get(), 1));
    check(BN_nnmod(den.get(), den.get(), p.get(), ctx.get()));
    if (BN_is_zero(den.get())) return false;
    if (BN_is_zero(num.get())) return !sign;
    check(BN_mod_mul(t.get(), num.get(), den.get(), p.get(), ctx.get()));
    Bn e = copy(p);
    check(BN_sub_word(e.get(), 1));
    check(BN_rshift1(e.get(), e.get()));
    check(BN_mod_exp(t.get(), t.get(), e.get(), p.get(), ctx.get()));
    return BN_is_one(t.get());
}

Ed25519Bytes derivePublic(std::span<const std::uint8_t, 32> secret) {
    std::uint8_t sk[64];
    expandSecret(secret, sk);
    Ed25519Bytes pk;
    std::memcpy(pk.data(), sk + 32, 32);
    sodium_memzero(sk, sizeof sk);
    return pk;
}

Bytes sign(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t> message) {
    std::uint8_t sk[64];
    expandSecret(secret, sk);
    Bytes sig(crypto_sign_BYTES);
    int rc = crypto_sign_ed25519_detached(sig.data(), nullptr, message.data(), message.size(), sk);
    sodium_memzero(sk, sizeof sk);
    if (rc != 0) throw SignatureException("Ed25519 signing failed");
    return sig;
}

bool verify(std::span<const std::uint8_t, 32> publicKey, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
    ensureSodium();
    if (signature.size() != crypto_sign_BYTES) return false;
    return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                               publicKey.data()) == 0;
}

struct PrehashState::Impl {
    crypto_sign_ed25519ph_state state;
};

PrehashState::PrehashState() : impl_(std::make_unique<Impl>()) {
    ensureSodium();
    reset();
}

PrehashState::~PrehashState() { sodium_memzero(&impl_->state, sizeof impl_->state); }

void PrehashState::reset() { crypto_sign_ed25519ph_init(&impl_->state); }

void PrehashState::update(std::span<const std::uint8_t> data) {
    crypto_sign_ed25519ph_update(&impl_->state, data.data(), data.size());
}

ExpandedSecret::ExpandedSecret(std::span<const std::uint8_t, 32> secret) {
    expandSecret(secret, bytes_.data());
}

ExpandedSecret::~ExpandedSecret() { sodium_memzero(bytes_.data(), bytes_.size()); }

Bytes PrehashState::sign(std::span<const std::uint8_t, 32> secret) { return sign(ExpandedSecret(secret)); }

Bytes PrehashState::sign(const ExpandedSecret& secret) {
    Bytes sig(crypto_sign_BYTES);
    int rc = crypto_sign_ed25519ph_final_create(&impl_->state, sig.data(), nullptr, secret.data());
    reset();
    if (rc != 0) throw SignatureException("Ed25519ph signing failed");
    return sig;
}

bool PrehashState::verify(std::span<const std::uint8_t, 32> publicKey,
                          std::span<const std::uint8_t> signature) {
    if (signature.size() != crypto_sign_BYTES) {
        reset();
        return false;
    }
    bool ok = crypto_sign_ed25519ph_final_verify(&impl_->state, signature.data(), publicKey.data()) == 0;
    reset();
    return ok;
}

}  // namespace ed25519

// ---- toolkit keys ---------------------------------------------------------------------------

Ed25519PublicKey::Ed25519PublicKey(std::span<const std::uint8_t> raw32) {
    if (raw32.size() != 32) throw ArgumentError("invalid public key");
    std::copy(raw32.begin(), raw32.end(), key_.begin());
    if (!ed25519::isValidPublicPoint(std::span<const std::uint8_t, 32>(key_)))
        throw ArgumentError("invalid public key");
}

Bytes Ed25519PublicKey::getEncoded() const {
    Bytes out(std::begin(kEd25519SpkiPrefix), std::end(kEd25519SpkiPrefix));
    out.insert(out.end(), key_.begin(), key_.end());
    return out;
}

Ed25519PrivateKey::Ed25519PrivateKey(std::span<const std::uint8_t> raw32) {
    if (raw32.size() != 32) throw InvalidKeySpecException("Ed25519 private key must be 32 bytes");
    std::copy(raw32.begin(), raw32.end(), key_.begin());
}

Ed25519PrivateKey::~Ed25519PrivateKey() { sodium_memzero(key_.data(), key_.size()); }

Bytes Ed25519PrivateKey::getEncoded() const {
    if (destroyed_) return {};
    Bytes out(std::begin(kEd25519Pkcs8Prefix), std::end(kEd25519Pkcs8Prefix));
    out.insert(out.end(), key_.begin(), key_.end());
    return out;
}

void Ed25519PrivateKey::destroy() {
    sodium_memzero(key_.data(), key_.size());
    destroyed_ = true;
}

std::shared_ptr<Ed25519PublicKey> Ed25519PrivateKey::derivePublicKey() const {
    if (destroyed_) throw InvalidKeyException("key destroyed");
    auto pk = ed25519::derivePublic(std::span<const std::uint8_t, 32>(key_));
    return std::make_shared<Ed25519PublicKey>(pk);
}

std::shared_ptr<Ed25519PublicKey> decodeEd25519PublicKeyInfo(std::span<const std::uint8_t> der) {
    try {
        asn1::Element spki = asn1::decode(der);
        if (!spki.isSequence() || spki.size() != 2)
            throw InvalidKeySpecException("invalid Ed25519 public key info");
        const auto& alg = spki.child(0);
        if (!alg.isSequence() || alg.size() != 1 || alg.child(0).asOid().toString() != "1.3.101.112")
            throw InvalidKeySpecException("not an Ed25519 key");
        auto bits = spki.child(1).asBitString();
        if (bits.unusedBits != 0 || bits.bytes.size() != 32)
            throw InvalidKeySpecException("invalid Ed25519 key length");
        return std::make_shared<Ed25519PublicKey>(bits.bytes);
    } catch (const asn1::Asn1Exception& e) {
        throw InvalidKeySpecException(e.what(), std::current_exception());
    } catch (const ArgumentError& e) {
        throw InvalidKeySpecException(e.what(), std::current_exception());
    }
}

std::shared_ptr<Ed25519PrivateKey> decodeEd25519PrivateKeyInfo(std::span<const std::uint8_t> der) {
    try {
        asn1::Element info = asn1::decode(der, {asn1::Encoding::Ber});
        if (!info.isSequence() || info.size() < 3)
            throw InvalidKeySpecException("invalid Ed25519 private key info");
        std::int64_t version = info.child(0).asInt64();
        if (version != 0 && version != 1) throw InvalidKeySpecException("unsupported PKCS#8 version");
        const auto& alg = info.child(1);
        if (!alg.isSequence() || alg.size() != 1 || alg.child(0).asOid().toString() != "1.3.101.112")
            throw InvalidKeySpecException("not an Ed25519 key");
        Bytes inner = info.child(2).asOctetString();
        Bytes secret = asn1::decode(inner).asOctetString();
        sodium_memzero(inner.data(), inner.size());
        if (secret.size() != 32) {
            sodium_memzero(secret.data(), secret.size());
            throw InvalidKeySpecException("invalid Ed25519 private key length");
        }
        auto key = std::make_shared<Ed25519PrivateKey>(secret);
        sodium_memzero(secret.data(), secret.size());
        return key;
    } catch (const asn1::Asn1Exception& e) {
        throw InvalidKeySpecException(e.what(), std::current_exception());
    }
}

namespace ed25519 {

KeyPair generateKeyPair() {
    Ed25519Bytes secret;
    SecureRandom().nextBytes(secret);
    auto priv = std::make_shared<Ed25519PrivateKey>(secret);
    sodium_memzero(secret.data(), secret.size());
    return KeyPair{priv->derivePublicKey(), priv};
}

}  // namespace ed25519

}  // namespace mervane::crypto
