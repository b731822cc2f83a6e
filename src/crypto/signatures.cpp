#include "crypto/signatures.hpp"

#include <typeinfo>

#include "crypto/crypto_exception.hpp"
#include "crypto/eddsa_key.hpp"

namespace mervane::crypto {

namespace {

[[noreturn]] void cannotIdentify() { throw InvalidKeyException("cannot identify EdDSA public key"); }

const EdDSAPrivateKey& asEdDSAPrivate(const PrivateKey& key) {
    auto* k = dynamic_cast<const EdDSAPrivateKey*>(&key);
    if (!k) cannotIdentify();
    return *k;
}

// Exactly EdDSAPublicKey: the standard Ed25519 keys are refused.
const EdDSAPublicKey& asEdDSAPublic(const PublicKey& key) {
    if (typeid(key) != typeid(EdDSAPublicKey)) cannotIdentify();
    return static_cast<const EdDSAPublicKey&>(key);
}

const Ed25519PrivateKey& asEd25519Private(const PrivateKey& key) {
    auto* k = dynamic_cast<const Ed25519PrivateKey*>(&key);
    if (!k || k->isDestroyed()) throw InvalidKeyException("cannot identify Ed25519 private key");
    return *k;
}

const Ed25519PublicKey& asEd25519Public(const PublicKey& key) {
    auto* k = dynamic_cast<const Ed25519PublicKey*>(&key);
    if (!k) throw InvalidKeyException("cannot identify Ed25519 public key");
    return *k;
}

constexpr std::string_view kPureEd25519Oid = "1.3.101.112";

}  // namespace

namespace ed25519ph {

Bytes sign(const PrivateKey& key, std::span<const std::uint8_t> data) { return Signer(key).sign(data); }

bool verify(const PublicKey& key, std::span<const std::uint8_t> data,
            std::span<const std::uint8_t> signature) {
    const EdDSAPublicKey& k = asEdDSAPublic(key);
    ed25519::PrehashState prehash;
    prehash.update(data);
    return prehash.verify(std::span<const std::uint8_t, 32>(k.raw()), signature);
}

Signer::Signer(const PrivateKey& key)
    : expanded_(std::span<const std::uint8_t, 32>(asEdDSAPrivate(key).secret())) {}

Bytes Signer::sign(std::span<const std::uint8_t> data) const {
    ed25519::PrehashState prehash;
    prehash.update(data);
    return prehash.sign(expanded_);
}

}  // namespace ed25519ph

namespace eddsa {

Bytes sign(const PrivateKey& key, std::span<const std::uint8_t> data) {
    return ed25519::sign(std::span<const std::uint8_t, 32>(asEdDSAPrivate(key).secret()), data);
}

bool verify(const PublicKey& key, std::span<const std::uint8_t> data,
            std::span<const std::uint8_t> signature) {
    const EdDSAPublicKey& k = asEdDSAPublic(key);
    if (signature.size() != 64) return false;
    return ed25519::verify(std::span<const std::uint8_t, 32>(k.raw()), data, signature);
}

}  // namespace eddsa

namespace ed25519 {

Bytes sign(const PrivateKey& key, std::span<const std::uint8_t> data) {
    return sign(std::span<const std::uint8_t, 32>(asEd25519Private(key).raw()), data);
}

bool verify(const PublicKey& key, std::span<const std::uint8_t> data,
            std::span<const std::uint8_t> signature) {
    return verify(std::span<const std::uint8_t, 32>(asEd25519Public(key).raw()), data, signature);
}

}  // namespace ed25519

Verifier verifierFor(std::string_view algorithmOid, AcceptedSignatures accepted) {
    if (algorithmOid == kEdDSAOid) return &ed25519ph::verify;
    if (accepted == AcceptedSignatures::Any && algorithmOid == kPureEd25519Oid) return &ed25519::verify;
    return nullptr;
}

}  // namespace mervane::crypto
