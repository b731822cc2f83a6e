/*
 * Links a package to its holder and user through weak references, with a copy of each id beside
 * them. Setters refresh both together, and the id getters ask the live object before the copy.
 */
#include "certificates/entity/etm_root_replacement_package.hpp"

namespace mervane::certificates::entity {

void ETMRootReplacementPackage::setDiagParent(const CertificatePtr& holder) {
    diagParent_ = holder;
    // A null holder clears the copied id too, so no old parent remains.
    storedDiagParentId_ = holder ? holder->getEntityId() : std::nullopt;
}

ETMRootReplacementPackage::Text ETMRootReplacementPackage::getDiagParentId() const {
    // The live id wins because the holder may have received it after setDiagParent copied it.
    if (auto holder = diagParent_.lock()) return holder->getEntityId();
    return storedDiagParentId_;
}

void ETMRootReplacementPackage::setUser(const UserPtr& owner) {
    user_ = owner;
    storedUserId_ = owner ? owner->getEntityId() : std::nullopt;
}

ETMRootReplacementPackage::Text ETMRootReplacementPackage::getUserId() const {
    if (auto owner = user_.lock()) return owner->getEntityId();
    return storedUserId_;
}

bool ETMRootReplacementPackage::equals(const db::AbstractEntity* other) const {
    if (other == this) return true;
    // The cast gives null for a null or differently typed argument, which then compares unequal.
    auto package = dynamic_cast<const ETMRootReplacementPackage*>(other);
    return package != nullptr && getEntityId() && getEntityId() == package->getEntityId();
}

std::string ETMRootReplacementPackage::toString() const {
    auto text = [](const Text& v) { return v ? *v : std::string("null"); };
    return "ETMRootReplacementPackage(entityId=" + text(getEntityId()) + ", name=" + text(name) +
           ", catalogueId=" + text(catalogueId) + ", diagParentId=" + text(getDiagParentId()) +
           ", userId=" + text(getUserId()) + ", active=" + (active ? "true" : "false") + ")";
}

}  // namespace mervane::certificates::entity
