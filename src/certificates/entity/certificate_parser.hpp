#pragma once

// Reader side of the private certificate format: turns the fields and private extensions
// (arc 1.3.6.1.4.1.2916.3.6.509.5) of an X.509 or attribute certificate into the texts the store
// keeps and searches compare, and the raw bytes exact comparisons need. The readers that can
// leave a diagnostic record are members and write it to the parser's log; the others are static.
//
// Failure policy of the reading operations: a certificate object of neither kind gives
// KAVROCertificateException "Invalid object!"; an undecodable extension value is either kept
// (default value, diagnostic record) or raised as KAVROCertificateException, per operation; a
// value of the wrong ASN.1 type and range errors pass unchanged.

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate_object.hpp"
#include "certificates/entity/certificate_type.hpp"
#include "certificates/entity/entity_environment.hpp"
#include "common/control/bytes.hpp"
#include "crypto/key.hpp"

namespace mervane::certificates::entity {

class Certificate;

namespace oid {
inline constexpr const char* ALGORITHM_IDENTIFIER_OID = "1.3.6.1.4.1.2916.3.6.509.5.110";
inline constexpr const char* AUTHORITY_KEY_IDENTIFIER_OID = "2.5.29.35";
inline constexpr const char* ALGORITHM_IDENTIFIER_ED25519_OID = "1.3.101.112";
inline constexpr const char* NONCE_OID = "1.3.6.1.4.1.2916.3.6.509.5.106";
inline constexpr const char* PKI_ROLE_OID = "1.3.6.1.4.1.2916.3.6.509.5.101";
inline constexpr const char* PROD_QUALIFIER_OID = "1.3.6.1.4.1.2916.3.6.509.5.107";
inline constexpr const char* SERVICES_OID = "1.3.6.1.4.1.2916.3.6.509.5.103";
inline constexpr const char* SPECIAL_ECU_OID = "1.3.6.1.4.1.2916.3.6.509.5.109";
inline constexpr const char* SUBJECT_KEY_IDENTIFIER_OID = "2.5.29.14";
inline constexpr const char* TARGET_ECU_OID = "1.3.6.1.4.1.2916.3.6.509.5.104";
inline constexpr const char* TARGET_SUBJECT_KEY_IDENTIFIER_OID = "1.3.6.1.4.1.2916.3.6.509.5.111";
inline constexpr const char* TARGET_VIN_OID = "1.3.6.1.4.1.2916.3.6.509.5.105";
inline constexpr const char* UNIQUE_ECU_OID = "1.3.6.1.4.1.2916.3.6.509.5.108";
inline constexpr const char* USER_ROLE_OID = "1.3.6.1.4.1.2916.3.6.509.5.102";
inline constexpr const char* TARGET_PUBLIC_KEY_OID = "1.3.6.1.4.1.2916.3.6.509.5.113";
}  // namespace oid

class CertificateParser {
public:
    using Bytes = common::control::Bytes;
    explicit CertificateParser(ModelLog log) : log_(log) {}

    std::string getAuthorityKeyIdentifier(const crypto::CertificateObject* certificate) const;
    std::optional<Bytes> getAuthorityKeyIdentifierRaw(const crypto::CertificateObject* certificate) const;
    static std::string getBasicConstraints(const crypto::CertificateObject* certificate);
    static std::optional<std::vector<bool>> getKeyUsage(const crypto::CertificateObject* certificate);
    std::string getNonce(const crypto::CertificateObject* certificate) const;
    std::optional<Bytes> getNonceRaw(const crypto::CertificateObject* certificate) const;
    bool hasNonce(const crypto::CertificateObject* certificate) const;
    // NO_TYPE without the extension; absent for a role code without kind.
    std::optional<CertificateType> getPKIRole(const crypto::CertificateObject* certificate) const;
    std::optional<Bytes> getPKIRoleRaw(const crypto::CertificateObject* certificate) const;
    std::string getUserRole(const crypto::CertificateObject* certificate) const;
    std::optional<Bytes> getUserRoleRaw(const crypto::CertificateObject* certificate) const;
    std::string getProdQualifier(const crypto::CertificateObject* certificate) const;
    std::optional<Bytes> getProdQualifierRaw(const crypto::CertificateObject* certificate) const;
    std::string getSpecialEcu(const crypto::CertificateObject* certificate) const;
    std::optional<Bytes> getSpecialEcuRaw(const crypto::CertificateObject* certificate) const;
    std::string getServices(const crypto::CertificateObject* certificate) const;
    std::string getTargetEcus(const crypto::CertificateObject* certificate) const;
    std::string getTargetVin(const crypto::CertificateObject* certificate) const;
    std::string getUniqueEcuIds(const crypto::CertificateObject* certificate) const;
    std::string getTargetPublicKey(const crypto::CertificateObject* certificate) const;
    std::string getTargetSubjectKeyIdentifier(const crypto::CertificateObject* certificate) const;
    bool containsTargetSubjectKeyIdentifier(const crypto::CertificateObject* certificate) const;
    std::string getSubjectKeyIdentifier(const crypto::CertificateObject* certificate) const;
    Bytes getSubjectKeyIdentifierRaw(const crypto::CertificateObject* certificate) const;
    static std::string getSerialNumber(const crypto::CertificateObject* certificate);
    static std::string getSignAlgorithm(const crypto::CertificateObject* certificate);
    static std::string getSignature(const crypto::CertificateObject* certificate);
    static Bytes getSignatureRaw(const crypto::CertificateObject* certificate);
    static std::string getSubjectPublicKey(const crypto::CertificateObject* certificate);
    static Bytes getSubjectPublicKeyBytes(const crypto::CertificateObject* certificate);
    static std::string getVersion(const crypto::CertificateObject* certificate);

    // Hex text of the 20-byte subject key identifier of a hex Ed25519 public key. Throws
    // KAVROCertificateException "Cannot extract subject key identifier from public key".
    std::string getSubjectKeyIdentifierFromPublicKey(const std::string& publicKeyHex) const;
    // Public key of the Ed25519 provider from SubjectPublicKeyInfo bytes ("EdDSA" of
    // "PLED25519"); the key factory's own failures pass unchanged.
    static std::shared_ptr<crypto::PublicKey> createPublicKey(const Bytes& subjectPublicKeyInfo);
    // Absent stays absent; blank gives the empty text; else Base64 of the hex bytes.
    static std::optional<std::string> hexToBase64(const std::optional<std::string>& hex);

    // Not yet valid or no longer valid at `now` (no tolerance).
    static bool isExpired(const Certificate& certificate, DateTime now);
    static bool isExpired(const Certificate& first, const Certificate& second, DateTime now);

    // True unless the stream holds exactly one DER X.509 certificate with a valid Ed25519 key.
    bool isInvalidPublicKey(std::istream& certificateFile) const;

private:
    ModelLog log_;
};

}  // namespace mervane::certificates::entity
