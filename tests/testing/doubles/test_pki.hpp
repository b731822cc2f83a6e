#pragma once

// The certificate authorities of the test PKI backend, made at start with our own DER codec and
// Ed25519 code: a root CA, one or more backend CAs under it and an ETM CA, each with its key.
// They issue real certificates from PKCS#10 requests:
//
//   TestPki pki;                                        // root, one backend CA, ETM CA
//   SigningRequest csr = readSigningRequest(der);       // throws std::invalid_argument
//   Bytes certificate = pki.issue(csr, pki.backend());  // X.509, Ed25519ph, request's extensions
//   Bytes enhanced = pki.issueAttribute(csr, holderDer, pki.backend());  // RFC 5755
//
// Issued X.509 certificates take the request's subject and public key unchanged and carry its
// private extensions (role, user role, targets, nonce, ECU ids, qualifier ...), written the way
// certificates hold them: the special-ECU mark as one octet, the target key identifier as its
// bytes (requests carry both as text). The backend adds the key identifiers, key usage and the
// validity. Attribute certificates bind a holder certificate (its issuer and serial number) and
// put the requested services into their attribute. Backend CAs sign with Ed25519ph under the
// private identifier; the ETM CA signs ETM ECU certificates with pure Ed25519 (1.3.101.112).
//
// Key identifiers travel as lower-case hex without separators (ski()), as the backend names CAs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/bytes.hpp"

namespace mervane::testing::doubles {

using common::control::Bytes;

enum class Signing { Ed25519ph, PureEd25519 };

// The PKI-role octets of the private role extension.
namespace role {
inline constexpr std::uint8_t ROOT_CA = 1;
inline constexpr std::uint8_t BACKEND_CA = 2;
inline constexpr std::uint8_t DIAGNOSTIC = 3;
inline constexpr std::uint8_t ECU = 4;
inline constexpr std::uint8_t ENHANCED_RIGHTS = 5;
inline constexpr std::uint8_t VARIANT_CODING_DEVICE = 7;
inline constexpr std::uint8_t TIME = 8;
inline constexpr std::uint8_t VARIANT_CODING_USER = 9;
inline constexpr std::uint8_t ROOT_CA_LINK = 10;
inline constexpr std::uint8_t BACKEND_CA_LINK = 11;
inline constexpr std::uint8_t ETM_ECU = 12;
}  // namespace role

// 1.3.6.1.4.1.2916.3.6.509.5.<arc>
std::string privateOid(int arc);
// Lower-case hex without separators.
std::string lowerHex(std::span<const std::uint8_t> bytes);
// Hex in either case, with or without "-" or blanks; std::invalid_argument otherwise.
Bytes fromHex(std::string_view hex);
// Certificate or request text as Base64 of DER, PEM, or Base64 of PEM, to DER bytes.
// std::invalid_argument when it is none of these.
Bytes decodeDerText(std::string_view text);

struct ExtensionValue {
    std::string oid;
    Bytes valueDer;  // the DER inside extnValue
    bool critical = false;
};

// One CA with its key.
struct CaCertificate {
    std::string subject;  // RFC 2253 text, "CN=..."
    Bytes der;
    Bytes secret;         // 32-byte Ed25519 seed
    Bytes publicKey;      // 32 key bytes
    Bytes keyIdentifier;  // SHA-1 of the key bytes
    Bytes issuerKeyIdentifier;
    std::uint8_t pkiRole = role::ROOT_CA;

    std::string ski() const;
    std::string aki() const;
    std::string base64() const;
};

// A parsed PKCS#10 request.
struct SigningRequest {
    Bytes der;
    Bytes subjectDer;
    std::string subject;  // RFC 2253 text
    Bytes subjectPublicKeyInfo;
    Bytes publicKey;           // the 32 key bytes
    std::string signatureOid;  // private identifier (Ed25519ph) or 1.3.101.112
    bool signatureValid = false;
    std::vector<ExtensionValue> extensions;

    const ExtensionValue* extension(std::string_view oid) const;
    std::optional<std::uint8_t> pkiRole() const;
};

// Parses and checks the self-signature; std::invalid_argument for bytes that are no request.
SigningRequest readSigningRequest(std::span<const std::uint8_t> der);

class TestPki {
public:
    struct Options {
        int backendCount = 1;
        // Issuer names of stored certificates hold at most 15 characters after "CN=".
        std::string rootName = "CN=Test Root CA";
        std::string backendNamePrefix = "CN=Test Backend";  // the second is "CN=Test Backend 2"
        std::string etmName = "CN=Test ETM CA";
        int issuedValidityDays = 365;
    };

    TestPki();
    explicit TestPki(Options options);

    const CaCertificate& root() const { return root_; }
    const std::vector<CaCertificate>& backends() const { return backends_; }
    const CaCertificate& backend(std::size_t index = 0) const { return backends_.at(index); }
    const CaCertificate& etm() const { return etm_; }
    // Root, backends and ETM CA.
    std::vector<const CaCertificate*> allCas() const;
    // The CA whose key identifier is `hex` (any case, with or without "-"), or null.
    const CaCertificate* findCa(std::string_view hex) const;

    // An X.509 certificate for the request, signed by `issuer`.
    Bytes issue(const SigningRequest& request, const CaCertificate& issuer,
                Signing signing = Signing::Ed25519ph) const;
    // An attribute certificate for the holder certificate, with the request's services as
    // attribute (the given ones when it names none) and its other private extensions.
    Bytes issueAttribute(const SigningRequest& request, std::span<const std::uint8_t> holderDer,
                         const CaCertificate& issuer, const std::vector<Bytes>& servicesWhenNone = {}) const;
    // An attribute certificate built from given extensions (the SecOC-IS certificates of the
    // version-4 request, which carries no CSR).
    Bytes issueAttribute(std::span<const std::uint8_t> holderDer, const CaCertificate& issuer,
                         const std::vector<ExtensionValue>& extensions,
                         const std::vector<Bytes>& serviceValues = {}) const;
    // A link certificate: `to`'s name and key, signed with `from`'s key.
    Bytes issueLink(const CaCertificate& from, const CaCertificate& to) const;
    // A fresh CA certificate signed by `issuer` (null: self-signed), with its key.
    CaCertificate makeCa(const std::string& subject, std::uint8_t pkiRole, const CaCertificate* issuer,
                         bool ed25519KeyLabel = false) const;

    int issuedValidityDays() const { return options_.issuedValidityDays; }

private:
    Options options_;
    CaCertificate root_;
    std::vector<CaCertificate> backends_;
    CaCertificate etm_;
};

// Certificate building blocks, shared with the backend's other material (ECU and RRP
// certificates made for seeding).
namespace der {
ExtensionValue octetExtension(const std::string& oid, std::span<const std::uint8_t> content);
ExtensionValue utf8SetExtension(const std::string& oid, const std::vector<std::string>& members);
ExtensionValue keyUsage(bool ca);
ExtensionValue basicConstraints(bool ca);
ExtensionValue subjectKeyIdentifier(std::span<const std::uint8_t> id);
ExtensionValue authorityKeyIdentifier(std::span<const std::uint8_t> id);

struct CertificateFields {
    Bytes issuerName;   // DER
    Bytes subjectName;  // DER
    Bytes subjectPublicKeyInfo;
    std::chrono::sys_seconds notBefore;
    std::chrono::sys_seconds notAfter;
    std::vector<ExtensionValue> extensions;
    Signing signing = Signing::Ed25519ph;
};
// Signs with the 32-byte seed; a fresh random serial number.
Bytes signCertificate(const CertificateFields& fields, std::span<const std::uint8_t> issuerSecret);
// Subject key info of a 32-byte key under the private identifier or under 1.3.101.112.
Bytes subjectPublicKeyInfo(std::span<const std::uint8_t> publicKey, bool ed25519KeyLabel);
Bytes nameDer(const std::string& rfc2253);
}  // namespace der

// A fresh 32-byte seed and its public key.
struct KeyPair32 {
    Bytes secret;
    Bytes publicKey;
};
KeyPair32 newKeyPair();
Bytes keyIdentifierOf(std::span<const std::uint8_t> publicKey);

}  // namespace mervane::testing::doubles
