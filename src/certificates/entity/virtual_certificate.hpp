#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"

namespace mervane::certificates::entity {

// A folder node of the certificate tree shown by the REST interface; never stored.
class VirtualCertificate : public MervaneCertificate {
public:
    // A fresh random id; the parent's subject key identifier as authority key identifier.
    VirtualCertificate(const std::string& subject, const Certificate& parent);

    void addChild(const Certificate& child);

    std::optional<std::string> getEntityId() const override { return id_; }
    std::optional<CertificateState> getState() const override { return CertificateState::VIRTUAL; }
    std::optional<CertificateType> getType() const override { return CertificateType::VIRTUAL_FOLDER; }
    bool hasChildren() const override { return childrenIds_ && !childrenIds_->empty(); }

    std::vector<std::string>& getChildrenIds();
    std::int32_t getTotalCerts() const { return totalCerts_; }
    std::int32_t getCertsWithPrivateKey() const { return certsWithPrivateKey_; }
    std::int32_t getCertsWithoutPrivateKey() const { return certsWithoutPrivateKey_; }

    void writeMembers(common::control::JsonMembers& members, CertificatesView view,
                      const CertificateJsonOptions& options) const override;

private:
    std::string id_;
    std::int32_t totalCerts_ = 0;
    std::int32_t certsWithPrivateKey_ = 0;
    std::int32_t certsWithoutPrivateKey_ = 0;
    std::optional<std::vector<std::string>> childrenIds_;
};

}  // namespace mervane::certificates::entity
