#pragma once

// Certificate objects decoded with our own codec: X.509 certificates and RFC 5755 attribute
// certificates. Each keeps its exact original bytes (and the TBS part) for signature checks, so
// certificates signed under the private Ed25519ph identifier verify like any other.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/asn1.hpp"
#include "crypto/crypto_exception.hpp"
#include "crypto/key.hpp"
#include "crypto/signatures.hpp"
#include "crypto/x500_name.hpp"

namespace mervane::crypto {

// Certificate bytes that do not form a certificate.
class CertificateException : public GeneralSecurityException {
public:
    using GeneralSecurityException::GeneralSecurityException;
};
class CertificateExpiredException : public CertificateException {
public:
    using CertificateException::CertificateException;
};
class CertificateNotYetValidException : public CertificateException {
public:
    using CertificateException::CertificateException;
};

// Common base of every certificate object the readers accept. Operations dispatch on the
// concrete kind; any other subclass is "another object".
class CertificateObject {
public:
    virtual ~CertificateObject() = default;
    virtual Bytes getEncoded() const = 0;
    virtual std::string getType() const = 0;
};

struct AlgorithmIdentifier {
    asn1::Oid algorithm;
    std::optional<asn1::Element> parameters;
    Bytes encoded;

    static AlgorithmIdentifier fromElement(const asn1::Element& e);
};

struct Extension {
    asn1::Oid extnId;
    bool critical = false;
    // The extnValue OCTET STRING element; content() is the DER of the extension's value.
    asn1::Element extnValue;
    Bytes valueBytes() const { return extnValue.asOctetString(); }
};

// Reads Extensions ::= SEQUENCE OF Extension; duplicate identifiers are refused.
std::vector<Extension> readExtensions(const asn1::Element& extensions);

class X509Certificate : public CertificateObject {
public:
    // Definite-length BER accepted (DER being its subset); throws CertificateException with the
    // decoder's failure as cause on malformed input.
    static std::shared_ptr<X509Certificate> fromDer(std::span<const std::uint8_t> der);

    Bytes getEncoded() const override { return root_.encodedBytes(); }
    std::string getType() const override { return "X.509"; }
    asn1::ByteView encoded() const noexcept { return root_.encoded(); }
    // Exact bytes of tbsCertificate, the signed part.
    asn1::ByteView getTBSCertificate() const noexcept { return tbs_.encoded(); }

    int getVersion() const noexcept { return version_; }  // 1, 2 or 3
    const asn1::Integer& getSerialNumber() const noexcept { return serial_; }
    const AlgorithmIdentifier& getTbsSignatureAlgorithm() const noexcept { return tbsSigAlg_; }
    const X500Name& getIssuer() const noexcept { return issuer_; }
    const X500Name& getSubject() const noexcept { return subject_; }
    std::chrono::sys_seconds getNotBefore() const noexcept { return notBefore_; }
    std::chrono::sys_seconds getNotAfter() const noexcept { return notAfter_; }
    // The whole SubjectPublicKeyInfo element and its parts.
    const asn1::Element& getSubjectPublicKeyInfo() const noexcept { return spki_; }
    const AlgorithmIdentifier& getPublicKeyAlgorithm() const noexcept { return keyAlg_; }
    const asn1::BitString& getSubjectPublicKeyBits() const noexcept { return keyBits_; }
    // The key object the converters and the toolkit's own key kinds make of the key info;
    // nullptr when no kind fits (or the key bytes are refused).
    std::shared_ptr<PublicKey> getPublicKey() const;

    const std::vector<Extension>& getExtensions() const noexcept { return extensions_; }
    const Extension* findExtension(std::string_view oid) const;
    // DER of the extnValue OCTET STRING (tag and length included), or nullopt.
    std::optional<Bytes> getExtensionValue(std::string_view oid) const;
    // -1 without basic constraints or when not a CA; the path length, or INT32_MAX without one.
    int getBasicConstraints() const;
    // max(9, bit count) flags, or nullopt without a key-usage extension.
    std::optional<std::vector<bool>> getKeyUsage() const;

    const AlgorithmIdentifier& getSignatureAlgorithm() const noexcept { return sigAlg_; }
    std::string getSigAlgOID() const { return sigAlg_.algorithm.toString(); }
    // Content octets of the signature BIT STRING.
    const Bytes& getSignature() const noexcept { return signature_; }

    // Whether the time is inside the validity period, or on which side of it (see describe).
    enum class Validity { Valid, Expired, NotYetValid };
    Validity validityAt(std::chrono::sys_seconds at) const;
    // Throws CertificateExpiredException / CertificateNotYetValidException.
    void checkValidity(std::chrono::sys_seconds at) const;
    // Verifies the signature over the TBS bytes with the scheme that the signature algorithm
    // identifier names, when `accepted` holds it (NoSuchAlgorithmException otherwise). A key of
    // another kind throws InvalidKeyException, a mismatch SignatureException "Signature does not
    // match.".
    void verify(const std::shared_ptr<PublicKey>& key,
                AcceptedSignatures accepted = AcceptedSignatures::Any) const;

private:
    // The key read from spki_ at the first getPublicKey (its point check is costly and the key
    // never changes); a copy of the certificate reads it again.
    struct KeyOnce {
        std::mutex mutex;
        bool read = false;
        std::shared_ptr<PublicKey> key;
        KeyOnce() = default;
        KeyOnce(const KeyOnce&) {}
        KeyOnce& operator=(const KeyOnce&) { return *this; }
    };
    mutable KeyOnce publicKey_;
    asn1::Element root_, tbs_, spki_;
    int version_ = 1;
    asn1::Integer serial_;
    AlgorithmIdentifier tbsSigAlg_, sigAlg_, keyAlg_;
    X500Name issuer_, subject_;
    std::chrono::sys_seconds notBefore_{}, notAfter_{};
    asn1::BitString keyBits_;
    std::vector<Extension> extensions_;
    Bytes signature_;
};

// The text of the failure checkValidity raises for a validity ("certificate expired",
// "certificate not valid yet"); empty for Valid.
std::string_view describe(X509Certificate::Validity validity);

// IssuerSerial ::= SEQUENCE { issuer GeneralNames, serial INTEGER, issuerUID OPTIONAL }
struct IssuerSerial {
    std::vector<X500Name> issuer;  // the directoryName entries
    asn1::Integer serial;
};

struct AttributeEntry {
    asn1::Oid type;
    asn1::Element values;  // the SET OF AttributeValue
};

// The toolkit's holder of an RFC 5755 AttributeCertificate.
class AttributeCertificateHolder : public CertificateObject {
public:
    // Throws CertificateException with the decoder's failure as cause.
    static std::shared_ptr<AttributeCertificateHolder> fromDer(std::span<const std::uint8_t> der);

    Bytes getEncoded() const override { return root_.encodedBytes(); }
    std::string getType() const override { return "AttributeCertificate"; }
    asn1::ByteView encoded() const noexcept { return root_.encoded(); }
    asn1::ByteView getAcinfo() const noexcept { return acinfo_.encoded(); }

    int getVersion() const noexcept { return version_; }  // 2 for RFC 5755 certificates
    const asn1::Integer& getSerialNumber() const noexcept { return serial_; }
    // The holder's baseCertificateID, when present.
    const std::optional<IssuerSerial>& getHolderBaseCertificateID() const noexcept { return holderBase_; }
    // The holder's entityName directory names.
    const std::vector<X500Name>& getHolderEntityNames() const noexcept { return holderNames_; }
    // The issuer's directory names (v2Form issuerName, or the v1Form GeneralNames).
    const std::vector<X500Name>& getIssuerNames() const noexcept { return issuerNames_; }
    std::chrono::sys_seconds getNotBefore() const noexcept { return notBefore_; }
    std::chrono::sys_seconds getNotAfter() const noexcept { return notAfter_; }
    const std::vector<AttributeEntry>& getAttributes() const noexcept { return attributes_; }
    std::vector<const AttributeEntry*> getAttributes(const asn1::Oid& type) const;
    const std::vector<Extension>& getExtensions() const noexcept { return extensions_; }
    const Extension* getExtension(const asn1::Oid& oid) const;
    const AlgorithmIdentifier& getSignatureAlgorithm() const noexcept { return sigAlg_; }
    const Bytes& getSignature() const noexcept { return signature_; }

    bool isValidOn(std::chrono::sys_seconds at) const noexcept { return at >= notBefore_ && at <= notAfter_; }
    // As X509Certificate::verify, over the acinfo bytes.
    void verify(const std::shared_ptr<PublicKey>& key,
                AcceptedSignatures accepted = AcceptedSignatures::Any) const;

private:
    asn1::Element root_, acinfo_;
    int version_ = 2;
    asn1::Integer serial_;
    std::optional<IssuerSerial> holderBase_;
    std::vector<X500Name> holderNames_, issuerNames_;
    std::chrono::sys_seconds notBefore_{}, notAfter_{};
    std::vector<AttributeEntry> attributes_;
    std::vector<Extension> extensions_;
    AlgorithmIdentifier tbsSigAlg_, sigAlg_;
    Bytes signature_;
};

// Signature algorithm name for an identifier: the private identifier and "SHA512withEdDSA" map to
// each other, 1.3.101.112 to "Ed25519"; nullopt for identifiers without a name.
std::optional<std::string> signatureAlgorithmName(const asn1::Oid& oid);

}  // namespace mervane::crypto
