#pragma once

// The private keys and certificates that PKCS#12 files hold, as the reader, the writer and the key
// store see them: each keeps the exact encoding it was read from and the PKCS#12 bag attributes
// (friendlyName, localKeyId, ...) found with it.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/control/bytes.hpp"
#include "common/control/openssl_handles.hpp"
#include "crypto/asn1.hpp"
#include "crypto/key.hpp"

namespace mervane::provider::pkcs12 {

using common::control::Bytes;
using crypto::asn1::ByteView;

using SharedEvpPkey = std::shared_ptr<EVP_PKEY>;
using SharedX509 = std::shared_ptr<X509>;

// PKCS#12 bag attributes: identifier to the DER of its (first) value, in the order they were set.
class BagAttributes {
public:
    const Bytes* get(std::string_view oid) const;
    void set(std::string_view oid, Bytes encodedValue);
    std::vector<std::string> identifiers() const;
    bool empty() const noexcept { return entries_.empty(); }
    const std::vector<std::pair<std::string, Bytes>>& entries() const noexcept { return entries_; }

private:
    std::vector<std::pair<std::string, Bytes>> entries_;
};

// A private key from its PKCS#8 PrivateKeyInfo. The bytes are wiped when the object goes.
class PrivateKeyObject {
public:
    // Throws crypto::InvalidKeySpecException when the bytes are no PrivateKeyInfo.
    static std::shared_ptr<PrivateKeyObject> fromPkcs8(Bytes pkcs8);
    // Throws crypto::InvalidKeyException when OpenSSL cannot export the key.
    static std::shared_ptr<PrivateKeyObject> fromEvp(EVP_PKEY* key);

    ~PrivateKeyObject();
    PrivateKeyObject(const PrivateKeyObject&) = delete;
    PrivateKeyObject& operator=(const PrivateKeyObject&) = delete;

    const Bytes& encoded() const noexcept { return pkcs8_; }
    const std::string& algorithm() const noexcept { return algorithm_; }
    // The key as an OpenSSL object; empty for algorithms OpenSSL does not know (the Ed25519ph
    // identifier of the private arc among them).
    SharedEvpPkey evp() const;
    // The key as the toolkit's key conversion makes it (the system's Ed25519ph keys through the
    // converter that the provider start-up registers); nullptr when no key kind fits.
    std::shared_ptr<crypto::PrivateKey> toKey() const;

    BagAttributes& attributes() noexcept { return attributes_; }
    const BagAttributes& attributes() const noexcept { return attributes_; }

    bool equals(const PrivateKeyObject& other) const;
    // Algorithm and length only: key bytes never go into texts.
    std::string toString() const;

private:
    PrivateKeyObject() = default;
    Bytes pkcs8_;
    std::string algorithm_;
    BagAttributes attributes_;
    mutable SharedEvpPkey evp_;
    mutable bool evpTried_ = false;
};

// An attribute certificate (RFC 5755) read from a certificate bag.
class AttributeCertificate {
public:
    // Throws crypto::ArgumentError with the reason when the bytes are no attribute certificate.
    static AttributeCertificate parse(ByteView der);

    const Bytes& getEncoded() const noexcept { return encoded_; }
    // The decoded structure (holder, issuer, attributes...) for the certificate model.
    const crypto::asn1::Element& holder() const noexcept { return element_; }
    std::string signatureAlgorithm() const;
    // Throws crypto::SignatureException "Invalid signature" on mismatch, or carrying the cause when
    // the key or algorithm cannot be used. `subjectPublicKeyInfo` is the DER of the key. The
    // system's Ed25519ph and pure Ed25519 are checked with their own verifiers, other algorithms
    // (ECDSA, RSA) with OpenSSL.
    void verify(ByteView subjectPublicKeyInfo) const;
    std::string toString() const;

private:
    Bytes encoded_;
    crypto::asn1::Element element_;
};

// An X.509 certificate (with bag attributes) or an attribute certificate (without).
class CertificateObject {
public:
    enum class Kind { X509, Attribute };

    // Throws crypto::ArgumentError when the bytes are no X.509 certificate.
    static std::shared_ptr<CertificateObject> parseX509(ByteView der);
    static std::shared_ptr<CertificateObject> fromX509(X509* cert);  // takes its own reference
    static std::shared_ptr<CertificateObject> fromAttribute(AttributeCertificate cert);

    Kind kind() const noexcept { return kind_; }
    bool isX509() const noexcept { return kind_ == Kind::X509; }
    // "X.509" or "AtributeCertificate".
    std::string getType() const;
    const Bytes& getEncoded() const noexcept { return encoded_; }
    X509* x509() const noexcept { return x509_.get(); }
    const SharedX509& x509Ptr() const noexcept { return x509_; }
    const AttributeCertificate* attributeCertificate() const noexcept {
        return attribute_ ? &*attribute_ : nullptr;
    }

    // DER of the SubjectPublicKeyInfo; empty for attribute certificates.
    Bytes publicKeyInfo() const;
    // Attribute certificates keep no bag attributes.
    bool keepsBagAttributes() const noexcept { return kind_ == Kind::X509; }
    BagAttributes& attributes() noexcept { return attributes_; }
    const BagAttributes& attributes() const noexcept { return attributes_; }

    bool equals(const CertificateObject& other) const { return encoded_ == other.encoded_; }
    std::string toString() const;

private:
    Kind kind_ = Kind::X509;
    Bytes encoded_;
    SharedX509 x509_;
    std::optional<AttributeCertificate> attribute_;
    BagAttributes attributes_;
};

using PrivateKeyRef = std::shared_ptr<PrivateKeyObject>;
using CertificateRef = std::shared_ptr<CertificateObject>;

}  // namespace mervane::provider::pkcs12
