#pragma once

// The DER data of a certificate as the model reaches it (RawData), and the one record that holds
// it (CertificateData) with its stored form in column f_data.

#include <optional>

#include "certificates/entity/certificate_object.hpp"
#include "certificates/entity/entity_environment.hpp"
#include "common/control/bytes.hpp"

namespace mervane::certificates::entity {

using common::control::Bytes;

// How the certificate model reaches the DER data of a certificate.
class RawData {
public:
    virtual ~RawData() = default;
    // Parsed X.509 certificate, or empty when the record holds an attribute certificate.
    virtual X509Ptr getCert() const = 0;
    // Parsed attribute certificate, or empty when the record holds an X.509 certificate.
    virtual AttributeCertificatePtr getAttributesCertificateHolder() const = 0;
    // Whichever of the two the record holds.
    virtual CertificateObjectPtr getExisting() const = 0;
    virtual bool isCertificate() const = 0;
    virtual std::optional<Bytes> getOriginalBytes() const = 0;
};

// The DER bytes of one X.509 or attribute certificate, parsed on demand. The bytes are the
// source of truth; the parsed objects are caches.
//
// Stored form (column f_data), see serialize():
//   "MCD" 0x01 | kind (0x01 X.509, 0x02 attribute certificate) | 4-byte big-endian length | DER
class CertificateData : public RawData {
public:
    CertificateData() = default;
    // Bytes of an X.509 certificate when isCertificate is set, else of an attribute certificate.
    CertificateData(Bytes bytes, bool isCertificate);
    // From parsed objects (either may be empty); the attribute certificate's DER is kept.
    CertificateData(X509Ptr cert, AttributeCertificatePtr attributesCertificateHolder, ModelLog log);

    // Where the records of bytes that do not parse go; its certificate gives it its own.
    void setModelLog(ModelLog log) { log_ = log; }

    X509Ptr getCert() const override;
    AttributeCertificatePtr getAttributesCertificateHolder() const override;
    CertificateObjectPtr getExisting() const override;
    bool isCertificate() const override;
    std::optional<Bytes> getOriginalBytes() const override;

    const std::optional<Bytes>& getCertificateBytes() const { return certificateBytes_; }
    const std::optional<Bytes>& getHolderBytes() const { return holderBytes_; }

    Bytes serialize() const;
    // Throws std::invalid_argument for bytes not written by serialize().
    static CertificateData deserialize(const Bytes& stored);

    // While one lives, the X.509 bytes of the data (when it is a CertificateData) are parsed at
    // the first read only, for a check that reads many fields of one certificate; otherwise each
    // read parses them again and no parsed copy stays in memory with the record.
    class ParsedOnce {
    public:
        explicit ParsedOnce(const RawData* data);
        ~ParsedOnce();
        ParsedOnce(const ParsedOnce&) = delete;
        ParsedOnce& operator=(const ParsedOnce&) = delete;

    private:
        const CertificateData* data_ = nullptr;
    };

private:
    // Belongs to the object it is in: a copy starts without it.
    struct ParsedCache {
        X509Ptr parsed;
        int holders = 0;
        ParsedCache() = default;
        ParsedCache(const ParsedCache&) {}
        ParsedCache& operator=(const ParsedCache&) { return *this; }
    };
    mutable ParsedCache parsed_;
    X509Ptr cert_;
    mutable AttributeCertificatePtr attributesCertificateHolder_;
    std::optional<Bytes> holderBytes_;
    std::optional<Bytes> certificateBytes_;
    ModelLog log_;
};

}  // namespace mervane::certificates::entity
