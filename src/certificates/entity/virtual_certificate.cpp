#include "certificates/entity/virtual_certificate.hpp"

namespace mervane::certificates::entity {

VirtualCertificate::VirtualCertificate(const std::string& subject, const Certificate& parent)
    : id_(db::AbstractEntity::randomUuid()) {
    x509.subject = subject;
    x509.storedAuthorityKeyIdentifier = parent.getSubjectKeyIdentifier();
    display.parentId = parent.getEntityId();
}

std::vector<std::string>& VirtualCertificate::getChildrenIds() {
    if (!childrenIds_) childrenIds_.emplace();
    return *childrenIds_;
}

void VirtualCertificate::addChild(const Certificate& child) {
    getChildrenIds().push_back(child.getEntityId().value_or(""));
    ++totalCerts_;
    if (child.display.forVsmSimulation.value_or(false)) {
        ++certsWithoutPrivateKey_;
    } else {
        ++certsWithPrivateKey_;
    }
}

}  // namespace mervane::certificates::entity
