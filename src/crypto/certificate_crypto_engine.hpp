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
#include "crypto/certificate_type.hpp"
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

// What a signing request carries: its subject, its kind and the values of the private
// extensions. A member left absent writes no extension, except the unique ECU id of an ECU or
// ETM request, which is always written (an absent one as one empty text). Lists are texts joined
// with ", " ("ECU_A, ECU_B"); services is such a list of hex items. Callers fill it by name:
//
//   certificate_crypto::createCertificateSignRequestAsPKCS10(
//       {.subject = "CN=user1", .type = CertificateType::TIME_CERTIFICATE, .pkiRole = 3,
//        .userRole = 6, .nonce = nonceBytes, .prodQualifier = 0},
//       keyPair);
struct SigningRequest {
    // A distinguished name ("CN=user1"); an unparsable one is refused by the name parser.
    std::string subject = {};
    // Selects the extensions; NO_TYPE, ETM_RRP and SEC_OC_MANIFEST_CERTIFICATE are refused.
    CertificateType type = CertificateType::NO_TYPE;
    OptionalOctet pkiRole = {};
    // Written for diagnostic and time requests only.
    OptionalOctet userRole = {};
    OptionalText targetVin = {};
    OptionalText targetEcu = {};
    // Written for time requests only.
    std::optional<Bytes> nonce = {};
    // ECU and ETM requests.
    OptionalText uniqueEcuId = {};
    // ECU requests: text; ETM requests: a decimal integer of which one octet is written.
    OptionalText specialEcu = {};
    // Enhanced-rights requests.
    OptionalText services = {};
    OptionalText targetSubjectKeyIdentifier = {};
    OptionalOctet prodQualifier = {};
    // Hex of the target ECU's public key; written by the enhanced-rights builder only.
    OptionalText targetEcuPublicKey = {};
};

// Every kind but ETM ECU certificates: Ed25519ph through "PLED25519"; every member but the
// target ECU public key.
Bytes createCertificateSignRequestAsPKCS10(const SigningRequest& request, const KeyPair& keyPair,
                                           common::control::Logger* log = nullptr);
// Enhanced-rights certificates: the same, with the target ECU public key.
Bytes createCertificateSignRequestAsPKCS10New(const SigningRequest& request, const KeyPair& keyPair,
                                              common::control::Logger* log = nullptr);
// ETM ECU certificates: pure Ed25519; only the subject, the kind, the unique and the special
// ECU id.
Bytes createETMCertificateSignRequestAsPKCS10(const SigningRequest& request, const KeyPair& keyPair,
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
