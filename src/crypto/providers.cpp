#include "crypto/providers.hpp"

#include <sodium.h>

#include "crypto/ec_key.hpp"

namespace mervane::crypto {

namespace {
[[noreturn]] void cannotIdentify() { throw InvalidKeyException("cannot identify EdDSA public key"); }

std::shared_ptr<EdDSAPrivateKey> asEdDSAPrivate(const std::shared_ptr<PrivateKey>& key) {
    auto k = std::dynamic_pointer_cast<EdDSAPrivateKey>(key);
    if (!k) cannotIdentify();
    return k;
}

// Exactly EdDSAPublicKey: the toolkit's own Ed25519 keys are refused.
std::shared_ptr<EdDSAPublicKey> asEdDSAPublic(const std::shared_ptr<PublicKey>& key) {
    auto k = std::dynamic_pointer_cast<EdDSAPublicKey>(key);
    if (!k) cannotIdentify();
    const PublicKey& ref = *k;
    if (typeid(ref) != typeid(EdDSAPublicKey)) cannotIdentify();
    return k;
}
}  // namespace

// ---- Ed25519ph ------------------------------------------------------------------------------

void Ed25519PHEngine::engineInitSign(const std::shared_ptr<PrivateKey>& key) {
    auto k = asEdDSAPrivate(key);
    signer_ = std::make_unique<Signer>();
    signer_->signing = true;
    signer_->expanded =
        std::make_unique<ed25519::ExpandedSecret>(std::span<const std::uint8_t, 32>(k->secret()));
    signer_->privateKey = std::move(k);
}

void Ed25519PHEngine::engineInitVerify(const std::shared_ptr<PublicKey>& key) {
    auto k = asEdDSAPublic(key);
    signer_ = std::make_unique<Signer>();
    signer_->publicKey = std::move(k);
}

void Ed25519PHEngine::engineUpdate(std::span<const std::uint8_t> data) { signer_->prehash.update(data); }

Bytes Ed25519PHEngine::engineSign() {
    // An EdDSA private key cannot be wiped, so the form derived at initSign stays its own.
    if (!signer_->expanded) {
        return signer_->prehash.sign(std::span<const std::uint8_t, 32>(signer_->privateKey->secret()));
    }
    return signer_->prehash.sign(*signer_->expanded);
}

bool Ed25519PHEngine::engineVerify(std::span<const std::uint8_t> signature) {
    return signer_->prehash.verify(std::span<const std::uint8_t, 32>(signer_->publicKey->raw()), signature);
}

// ---- pure Ed25519 ---------------------------------------------------------------------------

void EdDSAEngine::Signer::wipe() {
    std::lock_guard lock(mutex);
    if (!buffer.empty()) sodium_memzero(buffer.data(), buffer.size());
    buffer.clear();
}

EdDSAEngine::~EdDSAEngine() {
    if (signer_) signer_->wipe();
}

void EdDSAEngine::engineInitSign(const std::shared_ptr<PrivateKey>& key) {
    auto k = asEdDSAPrivate(key);
    if (signer_) signer_->wipe();
    signer_ = std::make_unique<Signer>();
    signer_->buffer.reserve(32);
    signer_->signing = true;
    signer_->privateKey = std::move(k);
}

void EdDSAEngine::engineInitVerify(const std::shared_ptr<PublicKey>& key) {
    auto k = asEdDSAPublic(key);
    if (signer_) signer_->wipe();
    signer_ = std::make_unique<Signer>();
    signer_->buffer.reserve(32);
    signer_->publicKey = std::move(k);
}

void EdDSAEngine::engineUpdate(std::span<const std::uint8_t> data) {
    std::lock_guard lock(signer_->mutex);
    signer_->buffer.insert(signer_->buffer.end(), data.begin(), data.end());
}

Bytes EdDSAEngine::engineSign() {
    Bytes sig;
    {
        std::lock_guard lock(signer_->mutex);
        sig =
            ed25519::sign(std::span<const std::uint8_t, 32>(signer_->privateKey->secret()), signer_->buffer);
    }
    signer_->wipe();
    return sig;
}

bool EdDSAEngine::engineVerify(std::span<const std::uint8_t> signature) {
    bool ok = false;
    if (signature.size() == 64) {
        std::lock_guard lock(signer_->mutex);
        ok = ed25519::verify(std::span<const std::uint8_t, 32>(signer_->publicKey->raw()), signer_->buffer,
                             signature);
    }
    signer_->wipe();
    return ok;
}

// ---- toolkit Ed25519 ------------------------------------------------------------------------

ToolkitEd25519Signature::~ToolkitEd25519Signature() {
    if (!buffer_.empty()) sodium_memzero(buffer_.data(), buffer_.size());
}

void ToolkitEd25519Signature::engineInitSign(const std::shared_ptr<PrivateKey>& key) {
    auto k = std::dynamic_pointer_cast<Ed25519PrivateKey>(key);
    if (!k || k->isDestroyed()) throw InvalidKeyException("cannot identify Ed25519 private key");
    privateKey_ = std::move(k);
    publicKey_.reset();
    buffer_.clear();
}

void ToolkitEd25519Signature::engineInitVerify(const std::shared_ptr<PublicKey>& key) {
    auto k = std::dynamic_pointer_cast<Ed25519PublicKey>(key);
    if (!k) throw InvalidKeyException("cannot identify Ed25519 public key");
    publicKey_ = std::move(k);
    privateKey_.reset();
    buffer_.clear();
}

void ToolkitEd25519Signature::engineUpdate(std::span<const std::uint8_t> data) {
    buffer_.insert(buffer_.end(), data.begin(), data.end());
}

Bytes ToolkitEd25519Signature::engineSign() {
    Bytes sig = ed25519::sign(std::span<const std::uint8_t, 32>(privateKey_->raw()), buffer_);
    sodium_memzero(buffer_.data(), buffer_.size());
    buffer_.clear();
    return sig;
}

bool ToolkitEd25519Signature::engineVerify(std::span<const std::uint8_t> signature) {
    bool ok = ed25519::verify(std::span<const std::uint8_t, 32>(publicKey_->raw()), buffer_, signature);
    buffer_.clear();
    return ok;
}

std::shared_ptr<PrivateKey> ToolkitEd25519KeyFactory::engineGeneratePrivate(const KeySpec& spec) {
    auto* pkcs8 = dynamic_cast<const PKCS8EncodedKeySpec*>(&spec);
    if (!pkcs8) throw InvalidKeySpecException("key spec not recognised: " + spec.kindName());
    return decodeEd25519PrivateKeyInfo(pkcs8->keyBytes());
}

std::shared_ptr<PublicKey> ToolkitEd25519KeyFactory::engineGeneratePublic(const KeySpec& spec) {
    auto* x509 = dynamic_cast<const X509EncodedKeySpec*>(&spec);
    if (!x509) throw InvalidKeySpecException("key spec not recognised: " + spec.kindName());
    return decodeEd25519PublicKeyInfo(x509->getEncoded());
}

std::unique_ptr<KeySpec> ToolkitEd25519KeyFactory::engineGetKeySpec(const Key& key, KeySpecKind requested) {
    const bool general = requested == KeySpecKind::KeySpec || requested == KeySpecKind::EncodedKeySpec;
    if (dynamic_cast<const Ed25519PublicKey*>(&key) &&
        (general || requested == KeySpecKind::X509EncodedKeySpec))
        return std::make_unique<X509EncodedKeySpec>(key.getEncoded());
    if (dynamic_cast<const Ed25519PrivateKey*>(&key) &&
        (general || requested == KeySpecKind::PKCS8EncodedKeySpec))
        return std::make_unique<PKCS8EncodedKeySpec>(key.getEncoded());
    throw InvalidKeySpecException("unsupported key specification");
}

std::shared_ptr<Key> ToolkitEd25519KeyFactory::engineTranslateKey(const Key& key) {
    if (auto* pub = dynamic_cast<const Ed25519PublicKey*>(&key))
        return std::make_shared<Ed25519PublicKey>(pub->raw());
    if (auto* priv = dynamic_cast<const Ed25519PrivateKey*>(&key))
        return std::make_shared<Ed25519PrivateKey>(priv->raw());
    throw InvalidKeyException("key type not supported");
}

void ToolkitEd25519KeyPairGenerator::initialize(int keySize, std::shared_ptr<SecureRandom> random) {
    if (keySize != 255 && keySize != 256)
        throw InvalidParameterException("unknown key size " + std::to_string(keySize));
    random_ = std::move(random);
}

void ToolkitEd25519KeyPairGenerator::initialize(const void*, std::shared_ptr<SecureRandom>) {
    throw InvalidAlgorithmParameterException("parameter object not recognised");
}

KeyPair ToolkitEd25519KeyPairGenerator::generateKeyPair() {
    if (!random_) random_ = std::make_shared<SecureRandom>();
    Ed25519Bytes secret;
    random_->nextBytes(secret);
    auto priv = std::make_shared<Ed25519PrivateKey>(secret);
    sodium_memzero(secret.data(), secret.size());
    return KeyPair{priv->derivePublicKey(), priv};
}

// ---- providers ------------------------------------------------------------------------------

PelsarkEdDSASecurityProvider::PelsarkEdDSASecurityProvider()
    : Provider(std::string(kPLED25519), 1.5, "PLED25519 security provider wrapper") {
    putService(ServiceType::KeyPairGenerator, "EdDSA",
               [] { return std::make_unique<EdDSAKeyPairGenerator>(); });
    putService(ServiceType::KeyFactory, "EdDSA", [] { return std::make_unique<EdDSAKeyFactory>(); });
    putService(ServiceType::KeyFactory, std::string(kEdDSAOid),
               [] { return std::make_unique<EdDSAKeyFactory>(); });
    putService(ServiceType::Signature, "NonewithEdDSA", [] { return std::make_unique<EdDSAEngine>(); });
    putService(ServiceType::Signature, "SHA512withEdDSA", [] { return std::make_unique<Ed25519PHEngine>(); });
    putAlias(ServiceType::Signature, std::string(kEdDSAOid), "SHA512withEdDSA");
}

namespace {
std::mutex& keyStoreFactoryMutex() {
    static std::mutex m;
    return m;
}
P12KeyStorePBES2Provider::KeyStoreFactory& keyStoreFactory() {
    static P12KeyStorePBES2Provider::KeyStoreFactory f;
    return f;
}
}  // namespace

P12KeyStorePBES2Provider::P12KeyStorePBES2Provider()
    : Provider(std::string(kP12Provider), 1.0, "PelsarkP12KeyStoreProvider (Quenfar-PKCS#12)") {
    putService(ServiceType::KeyStore, "P12", []() -> std::unique_ptr<Spi> {
        KeyStoreFactory f;
        {
            std::lock_guard lock(keyStoreFactoryMutex());
            f = keyStoreFactory();
        }
        if (!f) throw NoSuchAlgorithmException("P12 key store implementation not installed");
        return f();
    });
    putAlias(ServiceType::KeyStore, "QuenfarP12", "P12");
}

void P12KeyStorePBES2Provider::setKeyStoreFactory(KeyStoreFactory factory) {
    std::lock_guard lock(keyStoreFactoryMutex());
    keyStoreFactory() = std::move(factory);
}

ToolkitProvider::ToolkitProvider() : Provider(std::string(kToolkitProvider), 1.0, "toolkit provider") {
    putService(ServiceType::KeyPairGenerator, "Ed25519",
               [] { return std::make_unique<ToolkitEd25519KeyPairGenerator>(); });
    putService(ServiceType::KeyFactory, "Ed25519",
               [] { return std::make_unique<ToolkitEd25519KeyFactory>(); });
    putService(ServiceType::Signature, "Ed25519", [] { return std::make_unique<ToolkitEd25519Signature>(); });
    putAlias(ServiceType::Signature, "1.3.101.112", "Ed25519");
    putAlias(ServiceType::KeyFactory, "1.3.101.112", "Ed25519");
    putService(ServiceType::KeyPairGenerator, "ECDH", [] { return std::make_unique<ECKeyPairGenerator>(); });
    putService(ServiceType::KeyFactory, "ECDH", [] { return std::make_unique<ECKeyFactory>(); });
    putAlias(ServiceType::KeyPairGenerator, "EC", "ECDH");
    putAlias(ServiceType::KeyFactory, "EC", "ECDH");
}

void ProvidersSetup::initProviders() {
    auto toolkit = std::make_shared<ToolkitProvider>();
    KeyInfoConverters::put(asn1::Oid::fromString(kEdDSAOid), std::make_shared<EdDSAKeyInfoConverter>());
    Security::addProvider(toolkit);
    Security::addProvider(std::make_shared<PelsarkEdDSASecurityProvider>());
    Security::addProvider(std::make_shared<P12KeyStorePBES2Provider>());
}

void ProvidersSetup::ensurePLED25519() {
    Security::addProvider(std::make_shared<PelsarkEdDSASecurityProvider>());
}

void ProvidersSetup::ensureToolkitProvider() { Security::addProvider(std::make_shared<ToolkitProvider>()); }

}  // namespace mervane::crypto
