#pragma once

// Signing requests with the private extensions, certificate text forms, payload signing helpers
// and the decryption of encrypted packages.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/bytes.hpp"
#include "crypto/crypto_certificate_type.hpp"
#include "crypto/key.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::crypto {

using common::control::Bytes;
using OptionalText = std::optional<std::string>;
using OptionalOctet = std::optional<std::uint8_t>;

// A text that is not a decimal integer where one is required.
class NumberFormatException : public ArgumentError {
public:
    using ArgumentError::ArgumentError;
};

// The operations that can fail write a trace record of the failure to the file log of `log`
// (category "CertificateCryptoEngine") before they throw; without a logger the record is dropped.
namespace certificate_crypto {

// ---- signing requests (DER of the signed PKCS#10 request) ----
Bytes createCertificateSignRequestAsPKCS10(std::string_view subject, const KeyPair& keyPair,
                                           OptionalOctet pkiRole, OptionalOctet userRole,
                                           const OptionalText& targetVin, const OptionalText& targetEcu,
                                           const OptionalText& nonce, const OptionalText& uniqueEcuId,
                                           const OptionalText& specialEcu, const OptionalText& services,
                                           const OptionalText& targetSubjectKeyIdentifier,
                                           OptionalOctet prodQualifier, std::string_view certificateType,
                                           common::control::Logger* log = nullptr);
Bytes createCertificateSignRequestAsPKCS10New(std::string_view subject, const KeyPair& keyPair,
                                              OptionalOctet pkiRole, OptionalOctet userRole,
                                              const OptionalText& targetVin, const OptionalText& targetEcu,
                                              const OptionalText& nonce, const OptionalText& uniqueEcuId,
                                              const OptionalText& specialEcu, const OptionalText& services,
                                              const OptionalText& targetSubjectKeyIdentifier,
                                              OptionalOctet prodQualifier, std::string_view certificateType,
                                              const OptionalText& targetEcuPubKey,
                                              common::control::Logger* log = nullptr);
Bytes createETMCertificateSignRequestAsPKCS10(std::string_view subject, const KeyPair& keyPair,
                                              const OptionalText& uniqueEcuId, const OptionalText& specialEcu,
                                              std::string_view certificateType,
                                              common::control::Logger* log = nullptr);
// Base64 of the PEM text "CERTIFICATE REQUEST" (CR LF line ends, 64-character lines).
std::string convertSignedCSRToBase64EncodedPemFormat(std::span<const std::uint8_t> der);

// Text list and hex list SETs (sorted DER order), as the request extensions carry them.
Bytes createDERSequenceDERUTF8String(const std::vector<std::string>& items);
Bytes createDERSequenceDEROctetString(const std::vector<std::string>& hexItems);
// Split at ", " with trailing empty pieces dropped.
std::vector<std::string> splitList(std::string_view text);
// Two hex digits per byte, either case; ArgumentError on anything else.
Bytes hexStringToByteArray(std::string_view hex);

// ---- text forms ----
// Base64 DER, Base64 PEM or PEM text to Base64 DER; absent or empty gives "".
std::string checkPEMHeader(std::optional<std::string_view> text, common::control::Logger* log = nullptr);
std::string PEMToDER(std::string_view base64Pem, common::control::Logger* log = nullptr);
std::string addPEMHeader(std::string_view base64Der);
std::string addDashesToBase64String(std::string_view text);

// ---- signing helpers ----
// The signing helpers and generatePrivateKey read an Ed25519 PKCS#8 key in either stored form:
// under the system's identifier or under the standard one of RFC 8410.
// Ed25519ph through "PLED25519"; the key buffer is zeroed in every outcome.
Bytes signDataWithPrivateKey(Bytes& pkcs8Key, std::span<const std::uint8_t> data);
// Pure Ed25519 through the toolkit; the buffer is left unchanged.
Bytes signDataWithPrivateKeyByEd25519(const Bytes& pkcs8Key, std::span<const std::uint8_t> data);
bool checkMessageSignature(const std::shared_ptr<PublicKey>& publicKey, std::span<const std::uint8_t> data,
                           std::span<const std::uint8_t> signature);
// CryptoException "Cannot create private key from bytes! ..." on refusal; buffer zeroed always.
std::shared_ptr<PrivateKey> generatePrivateKey(Bytes& pkcs8Key, common::control::Logger* log = nullptr);
std::shared_ptr<PrivateKey> decodePrivateKey(const Bytes& pkcs8Key);
// std::bad_cast for a foreign key kind, AbsentValueError for an absent key.
std::shared_ptr<PublicKey> calculateEDDSAFromEdDSAPrivate(const std::shared_ptr<PrivateKey>& privateKey);

// ---- encrypted packages ----
// ECIES (cofactor ECDH on curve25519, KDF2-SHA-256, AES-256-CBC, HMAC-SHA-256 checked before any
// plaintext is released) with the installation's package IV (the setting ECIES_PACKAGE_IV, 16
// bytes). Failures are GeneralSecurityException kinds (InvalidKeyException,
// InvalidKeySpecException, BadPaddingException, IllegalBlockSizeException,
// InvalidAlgorithmParameterException for an IV of another length).
Bytes decryptECIES(std::span<const std::uint8_t> package, const PrivateKey& privateKey,
                   std::span<const std::uint8_t> iv);

}  // namespace certificate_crypto

}  // namespace mervane::crypto
