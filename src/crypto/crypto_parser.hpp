#pragma once

// Reader of certificate fields and extensions below the level of stored text. Every read takes a
// certificate object: an X509Certificate or an AttributeCertificateHolder. nullptr is the absent
// certificate; any other CertificateObject kind is refused with CryptoException "Invalid object!".

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/asn1.hpp"
#include "crypto/crypto_exception.hpp"
#include "crypto/x509_certificate.hpp"

namespace mervane::crypto {

class EdDSAPublicKey;

namespace parsing {

// Single-valued private extension: the content octets of the OCTET STRING inside extnValue;
// nullopt when the extension is missing. X.509: Asn1Exception (I/O failure) for undecodable
// values; ArgumentError for another type. Attribute certificates: ArgumentError for both.
std::optional<Bytes> getExtensionPrimitive(const CertificateObject* certificate, std::string_view oid);
// AbsentValueError for an absent holder.
const Extension* getExtension(const AttributeCertificateHolder* certificate, std::string_view oid);
// Multi-valued private extension (a SET) as member texts joined with ", "; "" when missing.
std::string getExtensionPrimitives(const CertificateObject* certificate, std::string_view oid);
// Attribute certificate: the first attribute of that type (members without "#", trimmed);
// X.509: as getExtensionPrimitives.
std::string getAttributePrimitives(const CertificateObject* certificate, std::string_view oid);

// ArgumentError unless the value is a SET.
std::string extractSetString(const asn1::Element& value);
std::string extractSetString(const Extension* extension);
std::string extractSetStringFromAttribute(const asn1::Element& set);
// Text form of a SET member: strings as is, OCTET STRING "#" + lower-case hex, INTEGER decimal,
// OID dotted; other types "#" + hex of their DER.
std::string valueText(const asn1::Element& value);

// Empty when the extension is missing; nullopt when it has no keyIdentifier.
std::optional<Bytes> getAuthorityKeyIdentifier(const CertificateObject* certificate);
std::string getBasicConstraints(const CertificateObject* certificate);
// nullopt without key usage; attribute certificates give an empty array.
std::optional<std::vector<bool>> getKeyUsage(const CertificateObject* certificate);
Bytes getSerialNumber(const CertificateObject* certificate);
std::string getSignAlgorithm(const CertificateObject* certificate);
Bytes getSignature(const CertificateObject* certificate);
// 32 key bytes for Ed25519 keys; AbsentValueError when the key cannot be made into a key object;
// attribute certificates give an empty array.
Bytes getSubjectPublicKey(const CertificateObject* certificate);
// Lower-case hex version number ("3"); attribute certificates give theirs ("2").
std::string getVersion(const CertificateObject* certificate);

// SHA-1 over the key bits (RFC 5280 4.2.1.2 method 1). Short or invalid keys throw
// CryptoException "Cannot extract subject key identifier from public key".
Bytes getSubjectKeyIdentifierFromPublicKey(std::span<const std::uint8_t> rawKey);
Bytes getSubjectKeyIdentifierFromPublicKey(const EdDSAPublicKey& key);
// True, or: Asn1Exception for bytes that are not one canonical DER value; ArgumentError for a
// malformed structure, "public-key length is wrong" or "invalid public key".
bool validatePublicKey(std::span<const std::uint8_t> certificateDer);

}  // namespace parsing

}  // namespace mervane::crypto
