#pragma once

// One certificate of an import as it travels through the importer and the chain of trust:
// the parsed certificate (not yet stored, owner set), the file it came from, the private key
// that came with it, the CSR record it completed and the stored certificates it superseded.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_factories.hpp"
#include "crypto/key.hpp"

namespace mervane::certificates::control::chain {

// The record of a superseded certificate.
struct ChainIdentifier {
    std::optional<std::string> authorityKeyIdentifier;
    std::optional<std::string> subjectKeyIdentifier;
    std::optional<std::string> serialNo;
    std::optional<std::string> subjectPublicKey;

    static ChainIdentifier of(const entity::Certificate& certificate);
    friend bool operator==(const ChainIdentifier&, const ChainIdentifier&) = default;
};

class CertificatePrivateKeyHolder {
public:
    using PrivateKeyPtr = std::shared_ptr<crypto::PrivateKey>;

    // The ZK number is written into the certificate only for a backend CA certificate.
    CertificatePrivateKeyHolder(std::optional<std::string> fileName,
                                entity::MervaneCertificatePtr certificate, PrivateKeyPtr privateKey,
                                const std::optional<std::string>& zkNo);
    CertificatePrivateKeyHolder(std::optional<std::string> fileName,
                                entity::MervaneCertificatePtr certificate);
    CertificatePrivateKeyHolder(entity::MervaneCertificatePtr certificate, PrivateKeyPtr privateKey);
    // From the factories' holder (its key converted; the ZK number is already on the certificate).
    static CertificatePrivateKeyHolder from(const entity::CertificatePrivateKeyHolder& holder);

    const entity::MervaneCertificatePtr& getCertificate() const { return certificate_; }
    const std::optional<std::string>& getFileName() const { return fileName_; }
    std::optional<entity::CertificateType> getType() const { return certificate_->getType(); }
    // The type's import level; NO_TYPE's for a certificate without type.
    int getLevel() const;
    bool hasPrivateKey() const { return static_cast<bool>(privateKey_); }
    const PrivateKeyPtr& getPrivateKey() const { return privateKey_; }
    const std::optional<std::string>& getInternalId() const { return internalId_; }
    void setInternalId(std::optional<std::string> id) { internalId_ = std::move(id); }
    // Absent until the first append.
    const std::optional<std::vector<ChainIdentifier>>& getPossibleReplaceableCertificates() const {
        return possibleReplaceableCertificates_;
    }
    void addPossibleReplaceableCertificate(const std::vector<entity::CertificatePtr>& certificates);

private:
    std::optional<std::string> fileName_;
    entity::MervaneCertificatePtr certificate_;
    PrivateKeyPtr privateKey_;
    std::optional<std::string> internalId_;
    std::optional<std::vector<ChainIdentifier>> possibleReplaceableCertificates_;
};

}  // namespace mervane::certificates::control::chain
