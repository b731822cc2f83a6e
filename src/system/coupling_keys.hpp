#pragma once

// The coupling keys of the installation, with which other systems encrypt packages for this
// server: an EC pair on Curve25519 in short-Weierstrass form (explicit domain parameters) for
// ECDH, and an X25519 pair. The private keys lie in the coupling store only encrypted under a
// container key derived (PBKDF2) from two random texts and the host name; those texts are stored
// encrypted under the runtime secret. A store thus serves one installation on one machine.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/control/bytes.hpp"
#include "common/control/secret.hpp"
#include "system/coupling_store.hpp"

namespace mervane::configuration {
class AbstractConfigurator;
}
namespace mervane::crypto::ec {
class SigningKey;
}
namespace mervane::common::control {
class Logger;
}

namespace mervane::system {

using common::control::Bytes;

// The raw 32-byte X25519 pair; the private key clamped as RFC 7748 prescribes.
struct X25519KeyPair {
    Bytes publicKey;
    Bytes privateKey;
};

X25519KeyPair generateX25519KeyPair();
// The X25519 product of the scalar with the base point.
Bytes x25519PublicKey(const Bytes& privateKey);
// Whether the bytes are a PKCS#8 private key OpenSSL can use. The pairs are sealed with AES-CBC,
// which has no integrity check: a wrong container key passes the padding check about once in 256
// tries and deciphers to bytes that are no key.
bool isPkcs8PrivateKey(const Bytes& der);

// The private key of a record, opened as the manager opens it: password and salt of the
// metadata under the runtime secret, the container key from them and the machine name. The EC
// pair's PKCS#8 DER; the X25519 pair's 32 raw bytes. crypto::CryptoException when a value does
// not decrypt.
Bytes decryptCouplingPrivateKey(std::string_view secret, const SystemCouplingMetadata& metadata,
                                const SystemCoupling& coupling, std::string_view machineName);
// The EC pair's private key under a container key derived before.
Bytes decryptCouplingPrivateKey(std::string_view containerKey, const SystemCoupling& coupling);
Bytes decryptX25519PrivateKey(std::string_view secret, const SystemCouplingMetadata& metadata,
                              const SystemCoupling& coupling, std::string_view machineName);

class SystemCouplingManager {
public:
    static constexpr std::string_view X25519_KEY_ID = "KI_X25519";
    static constexpr std::string_view X25519_METADATA_ID = "MI_X25519";
    static constexpr std::int32_t KEY_LENGTH = 128;
    static constexpr std::int32_t HASH_ITERATION_COUNT = 100000;

    // `machineName` gives this machine's host name at each use.
    SystemCouplingManager(SystemCouplingRepository& repository,
                          const configuration::AbstractConfigurator& configurator,
                          common::control::Logger& logger, std::function<std::string()> machineName);
    virtual ~SystemCouplingManager() = default;

    // Opens the store, or creates it with both pairs; completes a store without an X25519 pair.
    // Always true; errors reach the caller.
    virtual bool connectToStore();
    // Replaces the EC pair and "MI"; returns the new public key's Base64.
    virtual std::string generateCouplingKeyPair();
    virtual std::string generateX25519CouplingKeyPair();
    virtual std::string getCouplingStorePath() const;
    // The EC private key's PKCS#8 DER.
    virtual Bytes getPrivateKey() const;
    // The EC private key made over for ECDSA signatures, from the bytes getPrivateKey gives (so
    // with its errors). Kept once made, for as long as the store holds that pair under the same
    // runtime secret and host name: any write to the store (a new or regenerated pair, the X25519
    // pair, an opening) drops it, and the next call opens the pair anew. Bytes that are a key but
    // not one of the curve fail with the crypto layer's error, each time.
    virtual std::shared_ptr<const crypto::ec::SigningKey> getSigningKey() const;
    virtual std::string getPublicKey() const;
    // Base64 of the 32 raw X25519 private-key bytes.
    virtual std::string getX25519PrivateKey() const;
    virtual std::string getX25519PublicKey() const;
    // Opens the store with the runtime secret and refuses a store of another machine.
    virtual void open(const std::string& fileName);
    // Drops the container key and the signing key kept for the EC pair (both are made again at
    // the next use).
    void forgetOpenedKeys() const noexcept;

    // PBKDF2 of the password over salt + machine name, as Base64 text.
    static std::string getContainerKey(std::string_view password, std::string_view salt,
                                       std::string_view machineName, std::int32_t lengthInBits,
                                       std::int32_t iterations);
    // The X25519 pair's container key: the Base64 forms of password and salt.
    static std::string getX25519ContainerKey(std::string_view password, std::string_view salt,
                                             std::string_view machineName);

private:
    std::string secret() const;
    // The EC private key of the record under the metadata, opened as getPrivateKey describes.
    Bytes openPrivateKey(const SystemCoupling& coupling, const SystemCouplingMetadata& metadata,
                         std::string_view secret, std::string_view machine) const;
    SystemCouplingMetadata requireMetadata(std::string_view message) const;
    std::string decryptMetadata(const std::string& secret, const std::string& value) const;
    // The EC pair's container key for these metadata: the kept one when it was derived from the
    // same password, salt, machine and parameters, else derived now (100,000 rounds) and kept.
    common::control::Secret containerKeyFor(std::string_view secret, const SystemCouplingMetadata& metadata,
                                            std::string_view machine) const;

    // The derivation costs some 35 ms; every opening of the signing key and every import of an
    // encrypted package needs the key. It is kept only in wiping buffers, together with what it was
    // derived from (which the runtime secret opens), and dropped when the pair is regenerated, the
    // store is opened again, or the runtime secret is gone.
    struct DerivedKey {
        common::control::Secret inputs;
        common::control::Secret containerKey;
    };
    mutable std::mutex derivedLock_;
    mutable std::optional<DerivedKey> derived_;

    // The signing key with what it was opened under: the store's count of writes, and the runtime
    // secret and host name (in a wiping buffer). Signatures need it on every request; opening it
    // reads the store and deciphers three values, and OpenSSL's check of the bytes takes a lock of
    // the whole process.
    struct KeptSigningKey {
        std::uint64_t storeVersion = 0;
        common::control::Secret openedUnder;
        std::shared_ptr<const crypto::ec::SigningKey> key;
    };
    mutable std::mutex keptLock_;
    mutable std::optional<KeptSigningKey> kept_;

    SystemCouplingRepository& repository_;
    const configuration::AbstractConfigurator& configurator_;
    common::control::Logger& logger_;
    std::function<std::string()> machineName_;
};

}  // namespace mervane::system
