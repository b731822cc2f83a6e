#include "certificates/replacement/etm_root_replacement_package_dto.hpp"

#include <nlohmann/json.hpp>

#include "common/control/json_members.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::replacement {

using entity::CertificateType;

ETMRootReplacementPackageDTO::ETMRootReplacementPackageDTO(Text packageId, Text displayText, Text sourceSki,
                                                           Text targetSki, Text intermediateSki,
                                                           Text publicKey, Text backendSki, Text asnr,
                                                           Text targetSignature, Text packageSignature,
                                                           entity::CertificatePtr ehrCertificate,
                                                           const entity::CertificatePtr& holder)
    : sourceETMRootSki(std::move(sourceSki)),
      targetETMRootSki(std::move(targetSki)),
      newETMIntermediateSki(std::move(intermediateSki)),
      rootReplacementPublicKey(std::move(publicKey)),
      kavroSigningBackendSki(std::move(backendSki)),
      asnrOfETMTargetRoot(std::move(asnr)),
      targetETMRootSignature(std::move(targetSignature)),
      kavroRrpSignature(std::move(packageSignature)),
      ehr_(std::move(ehrCertificate)) {
    if (!ehr_ || ehr_->getType() != CertificateType::ENHANCED_RIGHTS_CERTIFICATE)
        throw common::control::KAVROCertificateException(
            "Linked certificate of RRP must be of type Enhanced Rights");
    if (!holder || holder->getType() != CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE)
        throw common::control::KAVROCertificateException(
            "Parent certificate of RRP must be of type diagnostic");
    setEntityId(std::move(packageId));
    x509.subject = std::move(displayText);
    store.storedType = CertificateType::ETM_RRP;
    display.parentId = holder->getEntityId();
    x509.storedAuthorityKeyIdentifier = holder->getSubjectKeyIdentifier();
    x509.validFrom = ehr_->x509.validFrom;
    x509.validTo = ehr_->x509.validTo;
    display.validityStrengthColor = ehr_->display.validityStrengthColor;
}

void ETMRootReplacementPackageDTO::setValidityColor(std::int32_t yellowMinValue, std::int32_t greenMinValue,
                                                    entity::DateTime at) {
    ehr_->setValidityColor(yellowMinValue, greenMinValue, at);
    display.validityStrengthColor = ehr_->display.validityStrengthColor;
}

bool ETMRootReplacementPackageDTO::equals(const db::AbstractEntity* other) const {
    if (other == this) return true;
    const auto* node = dynamic_cast<const ETMRootReplacementPackageDTO*>(other);
    return node != nullptr && getEntityId() == node->getEntityId();
}

void ETMRootReplacementPackageDTO::writeMembers(common::control::JsonMembers& members,
                                                entity::CertificatesView view,
                                                const entity::CertificateJsonOptions& options) const {
    MervaneCertificate::writeMembers(members, view, options);
    if (view != entity::CertificatesView::Management && view != entity::CertificatesView::Detail) return;
    auto put = [&](const char* name, const Text& value) { members.text(name, value); };
    put("sourceETMRootSki", sourceETMRootSki);
    put("targetETMRootSki", targetETMRootSki);
    put("newETMIntermediateSki", newETMIntermediateSki);
    put("rootReplacementPublicKey", rootReplacementPublicKey);
    put("kavroSigningBackendSki", kavroSigningBackendSki);
    put("asnrOfETMTargetRoot", asnrOfETMTargetRoot);
    put("targetETMRootSignature", targetETMRootSignature);
    put("kavroRrpSignature", kavroRrpSignature);
}

}  // namespace mervane::certificates::replacement
