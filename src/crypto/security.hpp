#pragma once

// The process-wide algorithm registry: an ordered list of providers, each with a service table.
// Lookups name a service type and an algorithm and optionally a provider; without one the first
// provider in list order that offers the algorithm serves. Every lookup makes a new instance.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/bytes.hpp"
#include "crypto/asn1.hpp"
#include "crypto/crypto_exception.hpp"
#include "crypto/key.hpp"

namespace mervane::crypto {

using common::control::Bytes;

// Cryptographically secure random bytes (libsodium's generator).
class SecureRandom {
public:
    virtual ~SecureRandom() = default;
    virtual void nextBytes(std::span<std::uint8_t> out);
};

enum class ServiceType { KeyPairGenerator, KeyFactory, Signature, KeyStore };
std::string_view serviceTypeName(ServiceType type);

// Base of every service implementation.
class Spi {
public:
    virtual ~Spi() = default;
};

class SignatureSpi : public Spi {
public:
    virtual void engineInitSign(const std::shared_ptr<PrivateKey>& key) = 0;
    virtual void engineInitVerify(const std::shared_ptr<PublicKey>& key) = 0;
    virtual void engineUpdate(std::span<const std::uint8_t> data) = 0;
    virtual Bytes engineSign() = 0;
    virtual bool engineVerify(std::span<const std::uint8_t> signature) = 0;
};

class KeyFactorySpi : public Spi {
public:
    virtual std::shared_ptr<PrivateKey> engineGeneratePrivate(const KeySpec& spec) = 0;
    virtual std::shared_ptr<PublicKey> engineGeneratePublic(const KeySpec& spec) = 0;
    virtual std::unique_ptr<KeySpec> engineGetKeySpec(const Key& key, KeySpecKind requested) = 0;
    virtual std::shared_ptr<Key> engineTranslateKey(const Key& key) = 0;
};

class KeyPairGeneratorSpi : public Spi {
public:
    virtual void initialize(int keySize, std::shared_ptr<SecureRandom> random) = 0;
    // Parameter objects are opaque here; implementations say which they accept.
    virtual void initialize(const void* parameterSpec, std::shared_ptr<SecureRandom> random) = 0;
    virtual KeyPair generateKeyPair() = 0;
};

// Base of key-store implementations (the PKCS#12 key store extends it).
class KeyStoreSpi : public Spi {};

class Provider {
public:
    using Factory = std::function<std::unique_ptr<Spi>()>;

    Provider(std::string name, double version, std::string info);
    virtual ~Provider() = default;

    const std::string& getName() const noexcept { return name_; }
    double getVersion() const noexcept { return version_; }
    const std::string& getInfo() const noexcept { return info_; }

    void putService(ServiceType type, std::string algorithm, Factory factory);
    void putAlias(ServiceType type, std::string alias, std::string algorithm);
    // Algorithm names match ignoring ASCII case; aliases resolve to their target.
    bool hasService(ServiceType type, std::string_view algorithm) const;
    // Throws NoSuchAlgorithmException when not offered.
    std::unique_ptr<Spi> newInstance(ServiceType type, std::string_view algorithm) const;
    // Names in the order of insertion (services, then aliases), for diagnostics and tests.
    std::vector<std::pair<ServiceType, std::string>> serviceNames() const;
    std::vector<std::pair<ServiceType, std::string>> aliasNames() const;

private:
    struct Entry {
        ServiceType type;
        std::string algorithm;
        Factory factory;
    };
    const Entry* find(ServiceType type, std::string_view algorithm) const;

    std::string name_;
    double version_;
    std::string info_;
    std::vector<Entry> services_;
    std::vector<std::pair<ServiceType, std::pair<std::string, std::string>>> aliases_;
};

class Security {
public:
    Security() = delete;
    // Appends the provider; returns its 1-based position, or -1 when a provider of that name is
    // already registered (the list is left unchanged).
    static int addProvider(std::shared_ptr<Provider> provider);
    static std::shared_ptr<Provider> getProvider(std::string_view name);
    static std::vector<std::shared_ptr<Provider>> getProviders();
    // NoSuchProviderException for an unknown provider name, NoSuchAlgorithmException when no
    // (named) provider offers the algorithm.
    static std::unique_ptr<Spi> newInstance(ServiceType type, std::string_view algorithm,
                                            std::optional<std::string_view> provider = std::nullopt);
    // Removes every provider; for tests that need a fresh process state.
    static void resetForTesting();
};

// Signature front end: refuses update/sign/verify out of order with SignatureException.
class Signature {
public:
    static std::unique_ptr<Signature> getInstance(std::string_view algorithm,
                                                  std::optional<std::string_view> provider = std::nullopt);
    explicit Signature(std::string algorithm, std::unique_ptr<SignatureSpi> spi);

    void initSign(const std::shared_ptr<PrivateKey>& key, std::shared_ptr<SecureRandom> random = nullptr);
    void initVerify(const std::shared_ptr<PublicKey>& key);
    void update(std::uint8_t b);
    void update(std::span<const std::uint8_t> data);
    void update(std::span<const std::uint8_t> data, std::size_t offset, std::size_t length);
    Bytes sign();
    bool verify(std::span<const std::uint8_t> signature);
    const std::string& getAlgorithm() const noexcept { return algorithm_; }
    SignatureSpi& spi() noexcept { return *spi_; }

private:
    enum class State { Uninitialized, Sign, Verify };
    std::string algorithm_;
    std::unique_ptr<SignatureSpi> spi_;
    State state_ = State::Uninitialized;
};

class KeyFactory {
public:
    static std::unique_ptr<KeyFactory> getInstance(std::string_view algorithm,
                                                   std::optional<std::string_view> provider = std::nullopt);
    explicit KeyFactory(std::unique_ptr<KeyFactorySpi> spi) : spi_(std::move(spi)) {}
    std::shared_ptr<PrivateKey> generatePrivate(const KeySpec& spec) {
        return spi_->engineGeneratePrivate(spec);
    }
    std::shared_ptr<PublicKey> generatePublic(const KeySpec& spec) {
        return spi_->engineGeneratePublic(spec);
    }
    std::unique_ptr<KeySpec> getKeySpec(const Key& key, KeySpecKind requested) {
        return spi_->engineGetKeySpec(key, requested);
    }
    std::shared_ptr<Key> translateKey(const Key& key) { return spi_->engineTranslateKey(key); }
    KeyFactorySpi& spi() noexcept { return *spi_; }

private:
    std::unique_ptr<KeyFactorySpi> spi_;
};

class KeyPairGenerator {
public:
    static std::unique_ptr<KeyPairGenerator> getInstance(
        std::string_view algorithm, std::optional<std::string_view> provider = std::nullopt);
    explicit KeyPairGenerator(std::unique_ptr<KeyPairGeneratorSpi> spi) : spi_(std::move(spi)) {}
    void initialize(int keySize, std::shared_ptr<SecureRandom> random = nullptr) {
        spi_->initialize(keySize, random ? std::move(random) : std::make_shared<SecureRandom>());
    }
    KeyPair generateKeyPair() { return spi_->generateKeyPair(); }
    KeyPairGeneratorSpi& spi() noexcept { return *spi_; }

private:
    std::unique_ptr<KeyPairGeneratorSpi> spi_;
};

// ---- Key-info converters --------------------------------------------------------------------

// Turns key infos with one algorithm identifier into key objects.
class KeyInfoConverter {
public:
    virtual ~KeyInfoConverter() = default;
    // `privateKeyInfo` is the whole PKCS#8 PrivateKeyInfo element.
    virtual std::shared_ptr<PrivateKey> generatePrivate(const asn1::Element& privateKeyInfo) = 0;
    // `subjectPublicKeyInfo` is the whole SubjectPublicKeyInfo element.
    virtual std::shared_ptr<PublicKey> generatePublic(const asn1::Element& subjectPublicKeyInfo) = 0;
};

// Process-wide table by algorithm identifier, shared by every user and guarded by its own lock.
class KeyInfoConverters {
public:
    KeyInfoConverters() = delete;
    static void put(const asn1::Oid& algorithm, std::shared_ptr<KeyInfoConverter> converter);
    static std::shared_ptr<KeyInfoConverter> get(const asn1::Oid& algorithm);
    static void resetForTesting();
};

// The toolkit's conversion of key infos: the converter table first, then the toolkit's own key
// kinds (pure Ed25519 under 1.3.101.112, elliptic-curve keys). nullptr when no kind fits; throws
// for a malformed structure.
std::shared_ptr<PublicKey> publicKeyFromInfo(const asn1::Element& subjectPublicKeyInfo);
std::shared_ptr<PrivateKey> privateKeyFromInfo(const asn1::Element& privateKeyInfo);

}  // namespace mervane::crypto
