#include "crypto/security.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <shared_mutex>

#include "crypto/ec_key.hpp"
#include "crypto/ed25519.hpp"

namespace mervane::crypto {

void SecureRandom::nextBytes(std::span<std::uint8_t> out) {
    if (sodium_init() < 0) throw RuntimeFailure("libsodium could not be initialised");
    randombytes_buf(out.data(), out.size());
}

std::string_view serviceTypeName(ServiceType type) {
    switch (type) {
        case ServiceType::KeyPairGenerator:
            return "KeyPairGenerator";
        case ServiceType::KeyFactory:
            return "KeyFactory";
        case ServiceType::Signature:
            return "Signature";
        case ServiceType::KeyStore:
            return "KeyStore";
    }
    return "?";
}

namespace {
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

Provider::Provider(std::string name, double version, std::string info)
    : name_(std::move(name)), version_(version), info_(std::move(info)) {}

void Provider::putService(ServiceType type, std::string algorithm, Factory factory) {
    for (auto& e : services_) {
        if (e.type == type && equalsIgnoreCase(e.algorithm, algorithm)) {
            e.factory = std::move(factory);
            return;
        }
    }
    services_.push_back(Entry{type, std::move(algorithm), std::move(factory)});
}

void Provider::putAlias(ServiceType type, std::string alias, std::string algorithm) {
    aliases_.push_back({type, {std::move(alias), std::move(algorithm)}});
}

const Provider::Entry* Provider::find(ServiceType type, std::string_view algorithm) const {
    for (const auto& e : services_)
        if (e.type == type && equalsIgnoreCase(e.algorithm, algorithm)) return &e;
    for (const auto& [t, pair] : aliases_)
        if (t == type && equalsIgnoreCase(pair.first, algorithm)) {
            for (const auto& e : services_)
                if (e.type == type && equalsIgnoreCase(e.algorithm, pair.second)) return &e;
        }
    return nullptr;
}

bool Provider::hasService(ServiceType type, std::string_view algorithm) const {
    return find(type, algorithm) != nullptr;
}

std::unique_ptr<Spi> Provider::newInstance(ServiceType type, std::string_view algorithm) const {
    const Entry* e = find(type, algorithm);
    if (!e)
        throw NoSuchAlgorithmException("no such algorithm: " + std::string(algorithm) + " for provider " +
                                       name_);
    auto spi = e->factory();
    if (!spi)
        throw NoSuchAlgorithmException(std::string(algorithm) + " is not available from provider " + name_);
    return spi;
}

std::vector<std::pair<ServiceType, std::string>> Provider::serviceNames() const {
    std::vector<std::pair<ServiceType, std::string>> out;
    for (const auto& e : services_) out.emplace_back(e.type, e.algorithm);
    return out;
}

std::vector<std::pair<ServiceType, std::string>> Provider::aliasNames() const {
    std::vector<std::pair<ServiceType, std::string>> out;
    for (const auto& [t, pair] : aliases_) out.emplace_back(t, pair.first);
    return out;
}

// ---- registry -------------------------------------------------------------------------------

namespace {
struct Registry {
    std::shared_mutex mutex;
    std::vector<std::shared_ptr<Provider>> providers;
};
Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace

int Security::addProvider(std::shared_ptr<Provider> provider) {
    if (!provider) throw AbsentValueError("provider is absent");
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    for (const auto& p : r.providers)
        if (p->getName() == provider->getName()) return -1;
    r.providers.push_back(std::move(provider));
    return static_cast<int>(r.providers.size());
}

std::shared_ptr<Provider> Security::getProvider(std::string_view name) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    for (const auto& p : r.providers)
        if (p->getName() == name) return p;
    return nullptr;
}

std::vector<std::shared_ptr<Provider>> Security::getProviders() {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    return r.providers;
}

std::unique_ptr<Spi> Security::newInstance(ServiceType type, std::string_view algorithm,
                                           std::optional<std::string_view> provider) {
    if (provider) {
        auto p = getProvider(*provider);
        if (!p) throw NoSuchProviderException("no such provider: " + std::string(*provider));
        return p->newInstance(type, algorithm);
    }
    for (const auto& p : getProviders())
        if (p->hasService(type, algorithm)) return p->newInstance(type, algorithm);
    throw NoSuchAlgorithmException(std::string(algorithm) + " " + std::string(serviceTypeName(type)) +
                                   " not available");
}

void Security::resetForTesting() {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    r.providers.clear();
}

namespace {
template <typename T>
std::unique_ptr<T> typed(std::unique_ptr<Spi> spi, std::string_view algorithm) {
    auto* raw = dynamic_cast<T*>(spi.get());
    if (!raw) throw NoSuchAlgorithmException(std::string(algorithm) + ": service has the wrong type");
    spi.release();
    return std::unique_ptr<T>(raw);
}
}  // namespace

// ---- front ends -----------------------------------------------------------------------------

std::unique_ptr<Signature> Signature::getInstance(std::string_view algorithm,
                                                  std::optional<std::string_view> provider) {
    auto spi =
        typed<SignatureSpi>(Security::newInstance(ServiceType::Signature, algorithm, provider), algorithm);
    return std::make_unique<Signature>(std::string(algorithm), std::move(spi));
}

Signature::Signature(std::string algorithm, std::unique_ptr<SignatureSpi> spi)
    : algorithm_(std::move(algorithm)), spi_(std::move(spi)) {}

void Signature::initSign(const std::shared_ptr<PrivateKey>& key, std::shared_ptr<SecureRandom>) {
    spi_->engineInitSign(key);
    state_ = State::Sign;
}

void Signature::initVerify(const std::shared_ptr<PublicKey>& key) {
    spi_->engineInitVerify(key);
    state_ = State::Verify;
}

void Signature::update(std::uint8_t b) { update(std::span<const std::uint8_t>(&b, 1)); }

void Signature::update(std::span<const std::uint8_t> data) {
    if (state_ == State::Uninitialized)
        throw SignatureException("object not initialized for signature or verification");
    spi_->engineUpdate(data);
}

void Signature::update(std::span<const std::uint8_t> data, std::size_t offset, std::size_t length) {
    if (offset > data.size() || length > data.size() - offset) throw ArgumentError("Bad arguments");
    update(data.subspan(offset, length));
}

Bytes Signature::sign() {
    if (state_ != State::Sign) throw SignatureException("object not initialized for signing");
    return spi_->engineSign();
}

bool Signature::verify(std::span<const std::uint8_t> signature) {
    if (state_ != State::Verify) throw SignatureException("object not initialized for verification");
    return spi_->engineVerify(signature);
}

std::unique_ptr<KeyFactory> KeyFactory::getInstance(std::string_view algorithm,
                                                    std::optional<std::string_view> provider) {
    return std::make_unique<KeyFactory>(
        typed<KeyFactorySpi>(Security::newInstance(ServiceType::KeyFactory, algorithm, provider), algorithm));
}

std::unique_ptr<KeyPairGenerator> KeyPairGenerator::getInstance(std::string_view algorithm,
                                                                std::optional<std::string_view> provider) {
    return std::make_unique<KeyPairGenerator>(typed<KeyPairGeneratorSpi>(
        Security::newInstance(ServiceType::KeyPairGenerator, algorithm, provider), algorithm));
}

// ---- converters -----------------------------------------------------------------------------

namespace {
struct ConverterTable {
    std::mutex mutex;
    std::map<asn1::Oid, std::shared_ptr<KeyInfoConverter>> table;
};
ConverterTable& converters() {
    static ConverterTable t;
    return t;
}
}  // namespace

void KeyInfoConverters::put(const asn1::Oid& algorithm, std::shared_ptr<KeyInfoConverter> converter) {
    auto& t = converters();
    std::lock_guard lock(t.mutex);
    t.table[algorithm] = std::move(converter);
}

std::shared_ptr<KeyInfoConverter> KeyInfoConverters::get(const asn1::Oid& algorithm) {
    auto& t = converters();
    std::lock_guard lock(t.mutex);
    auto it = t.table.find(algorithm);
    return it == t.table.end() ? nullptr : it->second;
}

void KeyInfoConverters::resetForTesting() {
    auto& t = converters();
    std::lock_guard lock(t.mutex);
    t.table.clear();
}

namespace {
const asn1::Oid& ed25519Oid() {
    static const asn1::Oid oid = asn1::Oid::fromString("1.3.101.112");
    return oid;
}
asn1::Oid algorithmOf(const asn1::Element& info, std::size_t index) {
    const asn1::Element& alg = info.child(index);
    if (!alg.isSequence() || alg.size() < 1) throw ArgumentError("malformed algorithm identifier");
    return alg.child(0).asOid();
}
}  // namespace

std::shared_ptr<PublicKey> publicKeyFromInfo(const asn1::Element& spki) {
    if (!spki.isSequence() || spki.size() != 2) throw ArgumentError("malformed SubjectPublicKeyInfo");
    asn1::Oid alg = algorithmOf(spki, 0);
    if (auto converter = KeyInfoConverters::get(alg)) return converter->generatePublic(spki);
    if (alg == ed25519Oid()) {
        auto bits = spki.child(1).asBitString();
        if (bits.unusedBits != 0 || bits.bytes.size() != 32) return nullptr;
        try {
            return std::make_shared<Ed25519PublicKey>(bits.bytes);
        } catch (const ArgumentError&) {
            return nullptr;
        }
    }
    if (alg == ec::ecPublicKeyOid()) {
        try {
            return ec::publicKeyFromInfo(spki);
        } catch (const GeneralSecurityException&) {
            return nullptr;
        }
    }
    return nullptr;
}

std::shared_ptr<PrivateKey> privateKeyFromInfo(const asn1::Element& info) {
    if (!info.isSequence() || info.size() < 3) throw ArgumentError("malformed PrivateKeyInfo");
    asn1::Oid alg = algorithmOf(info, 1);
    if (auto converter = KeyInfoConverters::get(alg)) return converter->generatePrivate(info);
    if (alg == ed25519Oid()) return decodeEd25519PrivateKeyInfo(info.encoded());
    if (alg == ec::ecPublicKeyOid()) return ec::privateKeyFromInfo(info);
    return nullptr;
}

}  // namespace mervane::crypto
