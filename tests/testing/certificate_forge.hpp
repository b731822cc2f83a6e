#pragma once

// Test-side certificate forge: X.509 and RFC 5755 attribute certificates built with our own DER
// codec, carrying any of the private extensions, signed with Ed25519ph under the private
// identifier (1.3.6.1.4.1.2916.3.6.509.5.110) or with pure Ed25519 (1.3.101.112), with chosen
// validity, roles and key identifiers. Nothing is read from files: every key is fresh.
//
//   using namespace mervane::testing::forge;
//   auto root = forgeX509(forRole(Role::ROOT_CA));                       // self-signed root
//   auto backend = forgeX509(forRole(Role::BACKEND_CA, &root));          // signed by root
//   auto diag = forgeX509(forRole(Role::DIAGNOSTIC, &backend));
//   auto record = toRecord(diag);                                         // MervaneCertificate
//   auto enh = forgeAttribute(forEnhancedRights(&backend, diag));         // attribute certificate
//
// forRole gives options with which a certificate passes the extended validation of its kind
// (subject and issuer short enough, 20-byte key identifiers derived from the keys, one
// key-usage bit, basic constraints, production qualifier, the kind's own extensions); change
// single fields of the options to build the faulty variants.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "common/control/bytes.hpp"
#include "crypto/x509_certificate.hpp"

namespace mervane::testing::forge {

using common::control::Bytes;
using Seconds = std::chrono::sys_seconds;

// now + offset days, whole seconds.
Seconds daysFromNow(int offset);

// The OID of a private extension: 1.3.6.1.4.1.2916.3.6.509.5.<arc>.
std::string privateArc(int arc);

struct ForgeKey {
    Bytes secret;         // 32-byte Ed25519 seed
    Bytes publicKey;      // 32 key bytes
    Bytes keyIdentifier;  // SHA-1 of the key bytes (RFC 5280 method 1)
};
ForgeKey newKey();
// PKCS#8 PrivateKeyInfo of the key's seed under the system's Ed25519ph identifier, the form the
// users' key pairs seal.
Bytes pkcs8Of(const ForgeKey& key);

enum class Signing { Ed25519ph, PureEd25519 };

// The PKI-role bytes of the private role extension.
enum class Role : std::uint8_t {
    ROOT_CA = 1,
    BACKEND_CA = 2,
    DIAGNOSTIC = 3,
    ECU = 4,
    ENHANCED_RIGHTS = 5,
    VARIANT_CODING_DEVICE = 7,
    TIME = 8,
    VARIANT_CODING_USER = 9,
    ROOT_CA_LINK = 10,
    BACKEND_CA_LINK = 11,
    ETM_ECU = 12,
};

// One extension as it goes into the certificate: identifier, DER of the value, criticality.
struct Extension {
    std::string oid;
    Bytes valueDer;
    bool critical = false;
};

// Extension builders. Single-valued private extensions are an OCTET STRING of the content,
// multi-valued ones a SET of UTF8Strings in the given order.
Extension octetExtension(const std::string& oid, const Bytes& content);
Extension utf8SetExtension(const std::string& oid, const std::vector<std::string>& members);
Extension subjectKeyIdentifierExtension(const Bytes& id);
Extension authorityKeyIdentifierExtension(const Bytes& keyId);
Extension basicConstraintsExtension(bool ca, std::optional<int> pathLength = std::nullopt);
Extension keyUsageExtension(const std::vector<bool>& bits);

// Values of the private extensions; absent ones are left out.
struct PrivateExtensions {
    std::optional<std::uint8_t> pkiRole;                   // arc 101
    std::optional<std::uint8_t> userRole;                  // arc 102, codes 1..8
    std::optional<std::vector<std::string>> services;      // arc 103 (attribute for attribute certificates)
    std::optional<std::vector<std::string>> targetEcus;    // arc 104
    std::optional<std::vector<std::string>> targetVins;    // arc 105
    std::optional<Bytes> nonce;                            // arc 106
    std::optional<std::uint8_t> prodQualifier;             // arc 107
    std::optional<std::vector<std::string>> uniqueEcuIds;  // arc 108
    std::optional<Bytes> specialEcu;                       // arc 109 (normally one byte 0 or 1)
    std::optional<Bytes> targetSubjectKeyIdentifier;       // arc 111
    std::optional<Bytes> targetPublicKey;                  // arc 113
    // Raw content bytes of the role and prod-qualifier extensions, for wrong lengths.
    std::optional<Bytes> pkiRoleRaw;
    std::optional<Bytes> prodQualifierRaw;
    std::optional<Bytes> userRoleRaw;
};

struct ForgedCertificate;

struct CertificateOptions {
    std::string subject = "CN=Forged Subject";
    // Issuer name; when issuedBy is set and this is empty, the issuer's subject is taken.
    std::string issuer;
    Bytes serial = {0x01};
    Seconds notBefore = daysFromNow(-1);
    Seconds notAfter = daysFromNow(365);
    Signing signing = Signing::Ed25519ph;
    // Subject key info labelled with the private identifier (false: 1.3.101.112).
    bool privateKeyIdentifier = true;
    // The subject's key; fresh when absent.
    std::optional<ForgeKey> subjectKey;
    // The signer; null signs with the subject's own key (self-signed).
    const ForgedCertificate* issuedBy = nullptr;
    // Signs with this secret instead of the issuer's (a wrong-key signature).
    std::optional<Bytes> signingSecretOverride;
    // Key identifiers: absent means derived (subject key; issuer key, or own key when self
    // signed); an empty vector leaves the extension out.
    std::optional<Bytes> subjectKeyIdentifier;
    std::optional<Bytes> authorityKeyIdentifier;
    std::optional<std::vector<bool>> keyUsage;  // absent: no key-usage extension
    std::optional<bool> basicConstraintsCa;     // absent: no basic constraints
    PrivateExtensions privateExtensions;
    std::vector<Extension> extraExtensions;
};

struct ForgedCertificate {
    Bytes der;
    ForgeKey key;  // the subject's key
    std::string subject;
    Bytes serial;
    std::shared_ptr<const crypto::X509Certificate> x509() const;
};

ForgedCertificate forgeX509(const CertificateOptions& options);

struct AttributeOptions {
    std::string holderIssuer = "CN=Forged Holder CA";
    Bytes holderSerial = {0x05};
    // Issuer name; the signer's subject when empty.
    std::string issuer;
    Bytes serial = {0x7F};
    Seconds notBefore = daysFromNow(-1);
    Seconds notAfter = daysFromNow(365);
    Signing signing = Signing::Ed25519ph;
    // The signer; must be set unless signingSecretOverride is.
    const ForgedCertificate* issuedBy = nullptr;
    std::optional<Bytes> signingSecretOverride;
    // Absent: the signer's key identifier; empty: left out.
    std::optional<Bytes> authorityKeyIdentifier;
    PrivateExtensions privateExtensions;  // services go into the attributes
    std::vector<Extension> extraExtensions;
};

struct ForgedAttributeCertificate {
    Bytes der;
    std::shared_ptr<const crypto::AttributeCertificateHolder> holder() const;
};

ForgedAttributeCertificate forgeAttribute(const AttributeOptions& options);

// Options that pass the extended validation of the role's kind. `issuer` null: self-signed.
CertificateOptions forRole(Role role, const ForgedCertificate* issuer = nullptr);
// An enhanced-rights attribute certificate for `holder` (its issuer and serial), signed by
// `signer` (the backend CA above the holder's issuer).
AttributeOptions forEnhancedRights(const ForgedCertificate* signer, const ForgedCertificate& holder);

// The stored record of a forged certificate (owner optional; its file records dropped unless a
// log is given).
certificates::entity::MervaneCertificatePtr toRecord(const ForgedCertificate& certificate,
                                                     const certificates::entity::UserPtr& owner = nullptr,
                                                     certificates::entity::ModelLog log = {});
certificates::entity::MervaneCertificatePtr toRecord(const ForgedAttributeCertificate& certificate,
                                                     const certificates::entity::UserPtr& owner = nullptr,
                                                     certificates::entity::ModelLog log = {});

}  // namespace mervane::testing::forge
