#pragma once

// An ETM root replacement package as a node of the certificate tree, under its holder: typed
// ETM_RRP, always issued, always with children, valid and coloured as its EHR certificate, and
// equal to another node with the same package identifier.

#include <optional>
#include <string>

#include "certificates/entity/certificate.hpp"

namespace mervane::certificates::replacement {

class ETMRootReplacementPackageDTO : public entity::MervaneCertificate {
public:
    using Text = std::optional<std::string>;

    // KAVROCertificateException when the EHR certificate is not an enhanced-rights certificate
    // (checked first) or the holder is not a diagnostic certificate.
    ETMRootReplacementPackageDTO(Text packageId, Text displayText, Text sourceETMRootSki,
                                 Text targetETMRootSki, Text newETMIntermediateSki,
                                 Text rootReplacementPublicKey, Text kavroSigningBackendSki,
                                 Text asnrOfETMTargetRoot, Text targetETMRootSignature,
                                 Text kavroRrpSignature, entity::CertificatePtr ehrCertificate,
                                 const entity::CertificatePtr& holder);

    Text sourceETMRootSki, targetETMRootSki, newETMIntermediateSki, rootReplacementPublicKey,
        kavroSigningBackendSki, asnrOfETMTargetRoot, targetETMRootSignature, kavroRrpSignature;
    const entity::CertificatePtr& getEhrCertificate() const { return ehr_; }

    std::optional<entity::CertificateState> getState() const override {
        return entity::CertificateState::ISSUED;
    }
    bool hasChildren() const override { return true; }
    void setValidityColor(std::int32_t yellowMinValue, std::int32_t greenMinValue,
                          entity::DateTime at) override;
    bool equals(const db::AbstractEntity* other) const override;
    // The certificate members and, in the table and detail views, the package's own.
    void writeMembers(common::control::JsonMembers& members, entity::CertificatesView view,
                      const entity::CertificateJsonOptions& options) const override;

private:
    entity::CertificatePtr ehr_;
};

}  // namespace mervane::certificates::replacement
