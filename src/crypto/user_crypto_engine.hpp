#pragma once

// Everything kept secret for a user: password hashes, container keys, sealed texts and private
// keys, key pairs and the key agreement for encrypted package exchanges. Sealing uses the AES
// format of crypto_tools.hpp (deterministic by contract) with text keys.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/control/bytes.hpp"
#include "crypto/crypto_exception.hpp"
#include "crypto/key.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::crypto {

using common::control::Bytes;

class UserCryptoException : public CryptoException {
public:
    explicit UserCryptoException(const std::string& message) : CryptoException(message) {}
};

class UserCryptoEngine {
public:
    static constexpr int kDefaultUserIterations = 10000;
    static constexpr int kUserIterations = 100000;

    // Failures that are handled here (or rethrown as UserCryptoException) leave a trace record on
    // the file log of `log`, when there is one.
    explicit UserCryptoEngine(common::control::Logger* log = nullptr) : log_(log) {}
    virtual ~UserCryptoEngine() = default;

    // AES on the UTF-8 bytes of the key text (empty or absent key: 5 zero bytes, so it fails).
    // encryptAES zeroes `data` in every outcome. Failures: UserCryptoException.
    Bytes encryptAES(std::optional<std::string_view> key, Bytes& data) const;
    Bytes decryptAES(std::optional<std::string_view> key, const Bytes& data) const;

    std::string getAESEncryptedSalt(std::optional<std::string_view> key, std::string_view salt) const;
    std::string getAESEncryptedUserPassword(std::optional<std::string_view> key,
                                            std::string_view password) const;
    std::string encryptMachineName(std::optional<std::string_view> key, std::string_view machineName) const;
    // Base64 errors are std::invalid_argument (not wrapped); cipher errors UserCryptoException.
    std::string getAESDecryptedSalt(std::optional<std::string_view> key, std::string_view sealed) const;
    std::string getAESDecryptedUserPassword(std::optional<std::string_view> key,
                                            std::string_view sealed) const;
    std::string decryptMachineName(std::optional<std::string_view> key, std::string_view sealed) const;
    std::string getBase64Decoded(std::span<const std::uint8_t> base64Bytes) const;
    // The PKCS#8 buffer is zeroed afterwards.
    std::string encodePrivateKeyUsingContainerKey(std::optional<std::string_view> containerKey,
                                                  Bytes& pkcs8) const;
    Bytes decodePrivateKeyAndDecryptToByteArray(std::optional<std::string_view> containerKey,
                                                std::string_view sealed) const;

    std::string hashPassword(std::string_view password, std::string_view salt, int iterationCount) const;
    int getHashIterationCount(std::optional<std::string_view> userName,
                              std::string_view defaultUserName) const;
    // PBKDF2 of the password with the user's iteration count (virtual: tests slow it down).
    virtual std::string generateContainerKey(std::string_view salt, std::string_view password,
                                             std::optional<std::string_view> userName,
                                             std::string_view defaultUserName) const;
    std::string encryptMachineNameUsingPasswordHash(std::optional<std::string_view> key,
                                                    std::string_view machineName,
                                                    std::optional<std::string_view> userName,
                                                    std::string_view defaultUserName,
                                                    std::string_view base64Password,
                                                    std::string_view sealedSalt) const;

    KeyPair generateKeyPair() const;
    KeyPair generateKeyPairUsingEd25519() const;
    // The curve25519 ECDH key of the coupling store; the buffer is zeroed in every outcome.
    std::shared_ptr<PrivateKey> getCommunicationPrivateKeyFromBytes(Bytes& pkcs8) const;
    // HKDF-SHA-256 (zero salt, empty info) of X25519(own private, peer public), `length` bytes.
    // UserCryptoException for keys that are not 32 bytes and for a peer key of small order (the
    // agreement would be all zero).
    Bytes calculateDerivedEncryptionKey(std::span<const std::uint8_t> ownPrivateKey,
                                        std::span<const std::uint8_t> peerPublicKey,
                                        std::size_t length) const;
    // The own public key takes no part in the result.
    Bytes calculateDerivedEncryptionKey(std::span<const std::uint8_t> ownPrivateKey,
                                        std::span<const std::uint8_t> ownPublicKey,
                                        std::span<const std::uint8_t> peerPublicKey,
                                        std::size_t length) const;
    bool matchPublicKeys(std::optional<std::string_view> containerKey, std::string_view expectedPublicKeyHex,
                         std::string_view sealedPrivateKey) const;
    std::string getPublicKeyDataInHex(const PublicKey& publicKey) const;
    std::string bytesToHex(std::span<const std::uint8_t> bytes) const;

private:
    common::control::Logger* log_;
};

}  // namespace mervane::crypto
