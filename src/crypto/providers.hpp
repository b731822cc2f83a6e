#pragma once

// The providers of the algorithm registry: "PLED25519" (the system's Ed25519/Ed25519ph keys and
// signatures), "P12KeyStorePBES2Provider" (the key-store type "P12") and the toolkit's own "BC"
// (pure Ed25519 under 1.3.101.112 and the curve25519 ECDH keys), and their start-up registration.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "crypto/ed25519.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/security.hpp"

namespace mervane::crypto {

inline constexpr std::string_view kPLED25519 = "PLED25519";
inline constexpr std::string_view kP12Provider = "P12KeyStorePBES2Provider";
inline constexpr std::string_view kToolkitProvider = "BC";

// "SHA512withEdDSA": RFC 8032 Ed25519ph, SHA-512 prehash streamed, empty context.
class Ed25519PHEngine : public SignatureSpi {
public:
    void engineInitSign(const std::shared_ptr<PrivateKey>& key) override;
    void engineInitVerify(const std::shared_ptr<PublicKey>& key) override;
    void engineUpdate(std::span<const std::uint8_t> data) override;
    Bytes engineSign() override;
    bool engineVerify(std::span<const std::uint8_t> signature) override;

private:
    struct Signer {
        ed25519::PrehashState prehash;
        bool signing = false;
        std::shared_ptr<EdDSAPrivateKey> privateKey;
        // Derived once at initSign, reused by every signature of this engine.
        std::unique_ptr<ed25519::ExpandedSecret> expanded;
        std::shared_ptr<EdDSAPublicKey> publicKey;
    };
    std::unique_ptr<Signer> signer_;
};

// "NonewithEdDSA": pure RFC 8032 Ed25519 over the buffered message.
class EdDSAEngine : public SignatureSpi {
public:
    ~EdDSAEngine() override;
    void engineInitSign(const std::shared_ptr<PrivateKey>& key) override;
    void engineInitVerify(const std::shared_ptr<PublicKey>& key) override;
    void engineUpdate(std::span<const std::uint8_t> data) override;
    Bytes engineSign() override;
    bool engineVerify(std::span<const std::uint8_t> signature) override;

private:
    struct Signer {
        std::mutex mutex;
        Bytes buffer;
        bool signing = false;
        std::shared_ptr<EdDSAPrivateKey> privateKey;
        std::shared_ptr<EdDSAPublicKey> publicKey;
        void wipe();
    };
    std::unique_ptr<Signer> signer_;
};

// The toolkit's pure Ed25519 signature "Ed25519" over its own key kinds.
class ToolkitEd25519Signature : public SignatureSpi {
public:
    ~ToolkitEd25519Signature() override;
    void engineInitSign(const std::shared_ptr<PrivateKey>& key) override;
    void engineInitVerify(const std::shared_ptr<PublicKey>& key) override;
    void engineUpdate(std::span<const std::uint8_t> data) override;
    Bytes engineSign() override;
    bool engineVerify(std::span<const std::uint8_t> signature) override;

private:
    Bytes buffer_;
    std::shared_ptr<Ed25519PrivateKey> privateKey_;
    std::shared_ptr<Ed25519PublicKey> publicKey_;
};

class ToolkitEd25519KeyFactory : public KeyFactorySpi {
public:
    std::shared_ptr<PrivateKey> engineGeneratePrivate(const KeySpec& spec) override;
    std::shared_ptr<PublicKey> engineGeneratePublic(const KeySpec& spec) override;
    std::unique_ptr<KeySpec> engineGetKeySpec(const Key& key, KeySpecKind requested) override;
    std::shared_ptr<Key> engineTranslateKey(const Key& key) override;
};

class ToolkitEd25519KeyPairGenerator : public KeyPairGeneratorSpi {
public:
    void initialize(int keySize, std::shared_ptr<SecureRandom> random) override;
    void initialize(const void* parameterSpec, std::shared_ptr<SecureRandom> random) override;
    KeyPair generateKeyPair() override;

private:
    std::shared_ptr<SecureRandom> random_;
};

class PelsarkEdDSASecurityProvider : public Provider {
public:
    PelsarkEdDSASecurityProvider();
};

// The key store itself comes from the PKCS#12 feature, which installs its factory at start-up;
// until then a lookup of "P12" fails with NoSuchAlgorithmException.
class P12KeyStorePBES2Provider : public Provider {
public:
    using KeyStoreFactory = std::function<std::unique_ptr<KeyStoreSpi>()>;
    P12KeyStorePBES2Provider();
    static void setKeyStoreFactory(KeyStoreFactory factory);
};

class ToolkitProvider : public Provider {
public:
    ToolkitProvider();
};

class ProvidersSetup {
public:
    ProvidersSetup() = delete;
    // Converter entry for the private identifier (always replaced), then the toolkit provider,
    // "PLED25519" and "P12KeyStorePBES2Provider" appended unless already registered.
    static void initProviders();
    // Appends a fresh "PLED25519" / toolkit provider when none of that name is registered.
    static void ensurePLED25519();
    static void ensureToolkitProvider();
};

}  // namespace mervane::crypto
