#include "system/coupling_keys.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <memory>

#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/openssl_handles.hpp"
#include "configuration/mervane_configurator.hpp"
#include "crypto/crypto_exception.hpp"
#include "crypto/ec_key.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "system/coupling_cipher.hpp"
#include "system/system_exceptions.hpp"

namespace mervane::system {

namespace base64 = common::control::base64;
using common::control::Level;
using crypto::CryptoException;

namespace {

constexpr std::string_view kClassName = "SystemCouplingManager";
constexpr std::string_view kNoMetadata =
    "System coupling store exists but no metadata was found in it. It is corrupted";

std::string openSslError(std::string_view what) {
    std::string text(what);
    if (unsigned long code = ERR_get_error(); code != 0) {
        std::array<char, 256> buffer{};
        ERR_error_string_n(code, buffer.data(), buffer.size());
        text += ": ";
        text += buffer.data();
    }
    ERR_clear_error();
    return text;
}

using common::control::EvpPkeyPtr;
using common::control::Pkcs8InfoPtr;

// A random UUID (version 4) in its lower-case 36-character form.
std::string randomUuid() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
        throw CryptoException(openSslError("random source"));
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[b[i] >> 4]);
        text.push_back(digits[b[i] & 0x0F]);
    }
    return text;
}

std::string encryptedBase64(std::string_view keyText, std::span<const std::uint8_t> data) {
    return base64::encode(coupling_cipher::encryptAES(utf8(keyText), data));
}

Bytes decryptedBase64(std::string_view keyText, std::string_view base64) {
    auto data = base64::tryDecode(base64);
    if (!data) throw CryptoException("The encrypted value is not valid Base64");
    return coupling_cipher::decryptAES(utf8(keyText), *data);
}

// What a kept key was opened under, lengths first so that no two different pairs read the same.
common::control::Secret openingInputs(std::string_view secret, std::string_view machine) {
    common::control::Secret inputs(std::to_string(secret.size()).size() + 1 + secret.size() +
                                   std::to_string(machine.size()).size() + 1 + machine.size());
    std::size_t at = 0;
    for (const std::string_view part : {secret, machine}) {
        const std::string length = std::to_string(part.size()) + ':';
        std::copy(length.begin(), length.end(), inputs.data() + at);
        at += length.size();
        std::copy(part.begin(), part.end(), inputs.data() + at);
        at += part.size();
    }
    return inputs;
}

}  // namespace

// ---------------------------------------------------------------- key material

bool isPkcs8PrivateKey(const Bytes& der) {
    const unsigned char* cursor = der.data();
    const Pkcs8InfoPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    const EvpPkeyPtr key(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
    ERR_clear_error();
    return key != nullptr;
}

Bytes x25519PublicKey(const Bytes& privateKey) {
    if (privateKey.size() != 32) throw CryptoException("An X25519 private key has 32 bytes");
    EvpPkeyPtr key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
    if (!key) throw CryptoException(openSslError("X25519 private key"));
    Bytes publicKey(32);
    std::size_t length = publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length) != 1 || length != 32) {
        throw CryptoException(openSslError("X25519 public key"));
    }
    return publicKey;
}

X25519KeyPair generateX25519KeyPair() {
    X25519KeyPair pair;
    pair.privateKey.resize(32);
    if (RAND_bytes(pair.privateKey.data(), 32) != 1) throw CryptoException(openSslError("random source"));
    pair.privateKey[0] &= 248;
    pair.privateKey[31] &= 127;
    pair.privateKey[31] |= 64;
    pair.publicKey = x25519PublicKey(pair.privateKey);
    return pair;
}

Bytes decryptCouplingPrivateKey(std::string_view secret, const SystemCouplingMetadata& metadata,
                                const SystemCoupling& coupling, std::string_view machineName) {
    const std::string salt = textOf(decryptedBase64(secret, metadata.salt));
    const std::string password = textOf(decryptedBase64(secret, metadata.pw));
    const std::string containerKey = SystemCouplingManager::getContainerKey(
        password, salt, machineName, metadata.keyLength, metadata.hashIterationCount);
    return decryptedBase64(containerKey, coupling.privateKeyEncrypted);
}

Bytes decryptCouplingPrivateKey(std::string_view containerKey, const SystemCoupling& coupling) {
    return decryptedBase64(containerKey, coupling.privateKeyEncrypted);
}

Bytes decryptX25519PrivateKey(std::string_view secret, const SystemCouplingMetadata& metadata,
                              const SystemCoupling& coupling, std::string_view machineName) {
    const std::string password = textOf(decryptedBase64(secret, metadata.pw));
    const std::string salt = textOf(decryptedBase64(secret, metadata.salt));
    const std::string containerKey =
        SystemCouplingManager::getX25519ContainerKey(password, salt, machineName);
    return decryptedBase64(containerKey, coupling.privateKeyEncrypted);
}

// ---------------------------------------------------------------- SystemCouplingManager

SystemCouplingManager::SystemCouplingManager(SystemCouplingRepository& repository,
                                             const configuration::AbstractConfigurator& configurator,
                                             common::control::Logger& logger,
                                             std::function<std::string()> machineName)
    : repository_(repository),
      configurator_(configurator),
      logger_(logger),
      machineName_(std::move(machineName)) {}

std::string SystemCouplingManager::getContainerKey(std::string_view password, std::string_view salt,
                                                   std::string_view machineName, std::int32_t lengthInBits,
                                                   std::int32_t iterations) {
    return coupling_cipher::pkdf(password, std::string(salt) + std::string(machineName), lengthInBits,
                                 iterations);
}

std::string SystemCouplingManager::getX25519ContainerKey(std::string_view password, std::string_view salt,
                                                         std::string_view machineName) {
    return getContainerKey(base64::encode(password), base64::encode(salt), machineName, KEY_LENGTH,
                           HASH_ITERATION_COUNT);
}

std::string SystemCouplingManager::secret() const {
    auto secret = configurator_.getSecret();
    if (!secret || secret->empty()) {
        forgetOpenedKeys();
        throw SystemCouplingException(std::string("No encryption key found."));
    }
    return std::string(secret->text());
}

void SystemCouplingManager::forgetOpenedKeys() const noexcept {
    {
        std::lock_guard lock(derivedLock_);
        derived_.reset();
    }
    std::lock_guard lock(keptLock_);
    kept_.reset();
}

common::control::Secret SystemCouplingManager::containerKeyFor(std::string_view secret,
                                                               const SystemCouplingMetadata& metadata,
                                                               std::string_view machine) const {
    std::string salt = textOf(decryptedBase64(secret, metadata.salt));
    std::string password = textOf(decryptedBase64(secret, metadata.pw));
    // Lengths first, so that no two different inputs read the same.
    std::string text;
    for (const std::string_view part :
         {std::string_view(password), std::string_view(salt), std::string_view(machine)}) {
        text += std::to_string(part.size());
        text += ':';
        text += part;
    }
    text += std::to_string(metadata.keyLength) + ':' + std::to_string(metadata.hashIterationCount);
    common::control::Secret inputs(std::move(text));

    std::lock_guard lock(derivedLock_);
    if (!derived_ || !(derived_->inputs == inputs)) {
        derived_.reset();
        common::control::Secret key(
            getContainerKey(password, salt, machine, metadata.keyLength, metadata.hashIterationCount));
        derived_.emplace(DerivedKey{std::move(inputs), std::move(key)});
    }
    common::control::wipe(password);
    common::control::wipe(salt);
    return derived_->containerKey.copy();
}

SystemCouplingMetadata SystemCouplingManager::requireMetadata(std::string_view message) const {
    auto metadata = repository_.getCurrentCouplingMetadata();
    if (!metadata) throw SysCouplingMetadataNotFoundException(std::string(message));
    return *metadata;
}

std::string SystemCouplingManager::decryptMetadata(const std::string& secret,
                                                   const std::string& value) const {
    return textOf(decryptedBase64(secret, value));
}

std::string SystemCouplingManager::getCouplingStorePath() const {
    return configurator_.readProperty("program.data.path") + configurator_.readProperty("datasource.name") +
           "Coupling.db";
}

bool SystemCouplingManager::connectToStore() {
    const std::string path = getCouplingStorePath();
    if (repository_.isOpened()) return true;
    if (repository_.exists(path)) {
        open(path);
        try {
            getX25519PublicKey();
        } catch (const SysCouplingKeyNotFound&) {
            logger_.log(Level::INFO, "000514",
                        "No X25519 coupling key found. A new X25519 coupling key will be created",
                        kClassName);
            generateX25519CouplingKeyPair();
        }
    } else {
        logger_.log(Level::INFO, "000514", "No coupling store found. A new coupling store will be created",
                    kClassName);
        repository_.open(path, secret());
        generateCouplingKeyPair();
        generateX25519CouplingKeyPair();
    }
    return true;
}

void SystemCouplingManager::open(const std::string& fileName) {
    forgetOpenedKeys();
    repository_.open(fileName, secret());
    const SystemCouplingMetadata metadata = requireMetadata(kNoMetadata);
    if (metadata.machineName.empty() || metadata.machineName != machineName_()) {
        throw SystemCouplingException(std::string("The coupling file is from another machine!"));
    }
}

std::string SystemCouplingManager::generateCouplingKeyPair() {
    logger_.log(Level::INFO, "000515", "Generating new coupling key pair", kClassName);
    forgetOpenedKeys();
    SystemCoupling coupling;
    SystemCouplingMetadata metadata;
    try {
        const crypto::ec::EncodedKeyPair pair = crypto::ec::generateEncoded();
        const std::string key = secret();
        const std::string password = randomUuid();
        const std::string salt = randomUuid();
        const std::string machine = machineName_();
        const std::string containerKey =
            getContainerKey(password, salt, machine, KEY_LENGTH, HASH_ITERATION_COUNT);

        coupling.publicKey = base64::encode(pair.publicKeyInfo);
        coupling.privateKeyEncrypted = encryptedBase64(containerKey, pair.privateKeyInfo.bytes());
        metadata.salt = encryptedBase64(key, utf8(salt));
        metadata.pw = encryptedBase64(key, utf8(password));
        metadata.machineName = machine;
        metadata.keyLength = KEY_LENGTH;
        metadata.hashIterationCount = HASH_ITERATION_COUNT;
    } catch (const CryptoException& e) {
        logger_.logToFileOnly(kClassName, e.what(), e);
        throw SystemCouplingException(std::string(e.what()), std::nullopt, std::current_exception());
    }
    repository_.add(coupling, metadata);
    // A use between the first forget and the new "MI" may have kept the old pair's key.
    forgetOpenedKeys();
    return coupling.publicKey;
}

std::string SystemCouplingManager::generateX25519CouplingKeyPair() {
    logger_.log(Level::INFO, "000515", "Generating new X25519 coupling key pair", kClassName);
    forgetOpenedKeys();
    const std::string key = secret();
    const SystemCouplingMetadata metadata = requireMetadata("Metadata not found. Please ensure it exists.");
    SystemCoupling coupling;
    try {
        const std::string password = decryptMetadata(key, metadata.pw);
        const std::string salt = decryptMetadata(key, metadata.salt);
        const std::string containerKey = getX25519ContainerKey(password, salt, machineName_());
        const X25519KeyPair pair = generateX25519KeyPair();
        coupling.privateKeyEncrypted = encryptedBase64(containerKey, pair.privateKey);
        coupling.publicKey = base64::encode(pair.publicKey);
    } catch (const CryptoException& e) {
        logger_.logToFileOnly(kClassName, e.what(), e);
        throw SystemCouplingException(std::string(e.what()), std::nullopt, std::current_exception());
    }
    // The copy of the metadata that sealed this pair stays beside it, so that a later EC
    // regeneration, which replaces "MI", does not lose the X25519 private key.
    repository_.add(coupling, metadata, std::string(X25519_KEY_ID), std::string(X25519_METADATA_ID));
    return coupling.publicKey;
}

Bytes SystemCouplingManager::getPrivateKey() const {
    auto coupling = repository_.getCurrentCoupling(std::string(SystemCouplingRepository::KEY_ID));
    if (!coupling) throw SysCouplingKeyNotFound(std::string("Private key not found. Please generate"));
    const SystemCouplingMetadata metadata = requireMetadata(kNoMetadata);
    return openPrivateKey(*coupling, metadata, secret(), machineName_());
}

Bytes SystemCouplingManager::openPrivateKey(const SystemCoupling& coupling,
                                            const SystemCouplingMetadata& metadata, std::string_view secret,
                                            std::string_view machine) const {
    try {
        const common::control::Secret containerKey = containerKeyFor(secret, metadata, machine);
        Bytes pkcs8 = decryptCouplingPrivateKey(containerKey.text(), coupling);
        if (!isPkcs8PrivateKey(pkcs8)) {
            OPENSSL_cleanse(pkcs8.data(), pkcs8.size());
            throw SystemCouplingException(std::string("Private key cannot be decrypted"));
        }
        return pkcs8;
    } catch (const CryptoException&) {
        throw SystemCouplingException(std::string("Private key cannot be decrypted"), std::nullopt,
                                      std::current_exception());
    }
}

std::shared_ptr<const crypto::ec::SigningKey> SystemCouplingManager::getSigningKey() const {
    // The count before anything is read: a write meanwhile makes what is kept below count as older.
    const std::uint64_t version = repository_.version();
    const std::optional<common::control::Secret> runtimeSecret = configurator_.getSecret();
    const bool haveSecret = runtimeSecret && !runtimeSecret->empty();
    const std::string machine = machineName_();
    common::control::Secret openedUnder;
    if (haveSecret) {
        openedUnder = openingInputs(runtimeSecret->text(), machine);
        std::lock_guard lock(keptLock_);
        if (kept_ && kept_->storeVersion == version && kept_->openedUnder == openedUnder) return kept_->key;
    }

    // Opened anew, with getPrivateKey's checks in its order.
    auto coupling = repository_.getCurrentCoupling(std::string(SystemCouplingRepository::KEY_ID));
    if (!coupling) throw SysCouplingKeyNotFound(std::string("Private key not found. Please generate"));
    const SystemCouplingMetadata metadata = requireMetadata(kNoMetadata);
    if (!haveSecret) {
        forgetOpenedKeys();
        throw SystemCouplingException(std::string("No encryption key found."));
    }
    Bytes pkcs8 = openPrivateKey(*coupling, metadata, runtimeSecret->text(), machine);
    const common::control::WipeOnExit wipe(pkcs8);
    const auto privateKey = crypto::UserCryptoEngine(&logger_).getCommunicationPrivateKeyFromBytes(pkcs8);
    const auto* ecKey = dynamic_cast<const crypto::ECPrivateKey*>(privateKey.get());
    if (!ecKey) throw crypto::InvalidKeyException("the coupling key is no elliptic-curve key");
    auto key = std::make_shared<const crypto::ec::SigningKey>(*ecKey);
    std::lock_guard lock(keptLock_);
    kept_.emplace(KeptSigningKey{version, std::move(openedUnder), key});
    return key;
}

std::string SystemCouplingManager::getX25519PrivateKey() const {
    auto coupling = repository_.getCurrentCoupling(std::string(X25519_KEY_ID));
    const std::string key = secret();
    // The pair was sealed under the metadata copied beside it; stores written before that copy
    // existed fall back to "MI".
    auto metadata = repository_.getCouplingMetadata(std::string(X25519_METADATA_ID));
    if (!metadata) metadata = repository_.getCurrentCouplingMetadata();
    if (!metadata)
        throw SysCouplingMetadataNotFoundException(
            std::string("Metadata not found. Please ensure it exists."));
    try {
        if (!coupling) {
            // The metadata is read first, so that a value that does not decrypt is reported as such.
            decryptMetadata(key, metadata->pw);
            decryptMetadata(key, metadata->salt);
            throw SysCouplingKeyNotFound(std::string("Private key not found. Please generate"));
        }
        const Bytes privateKey = decryptX25519PrivateKey(key, *metadata, *coupling, machineName_());
        // The cipher has no integrity check: a wrong key passes its padding check about once in 256
        // tries and yields another key, so the pair's stored public half decides.
        if (base64::tryDecode(coupling->publicKey) != x25519PublicKey(privateKey))
            throw SystemCouplingException(std::string("Private key cannot be decrypted"));
        return base64::encode(privateKey);
    } catch (const CryptoException& e) {
        throw SystemCouplingException(std::string(e.what()), std::nullopt, std::current_exception());
    }
}

std::string SystemCouplingManager::getPublicKey() const {
    auto coupling = repository_.getCurrentCoupling(std::string(SystemCouplingRepository::KEY_ID));
    if (!coupling) throw SysCouplingKeyNotFound(std::string("Public key not found. Please generate"));
    return coupling->publicKey;
}

std::string SystemCouplingManager::getX25519PublicKey() const {
    auto coupling = repository_.getCurrentCoupling(std::string(X25519_KEY_ID));
    if (!coupling) throw SysCouplingKeyNotFound(std::string("Public key not found. Please generate"));
    return coupling->publicKey;
}

}  // namespace mervane::system
