#pragma once

// One stored ETM root replacement package of one user under its holder, a diagnostic
// certificate (table r_ecutm_rrp). Key identifiers, keys and signatures are kept as upper-case
// hex with "-" between bytes; certificates as Base64 of DER; the flags as 0/1.
//
// The holder owns its packages (Certificate::getEtmRootReplacementPackageList, filled lazily once
// the replacement feature's mapping is bound) and a package refers to its holder and owner
// without owning them; the ids of both are kept as read, so a row keeps them while the objects
// are not held.

#include <memory>
#include <optional>
#include <string>

#include "certificates/entity/certificate.hpp"

namespace mervane::certificates::entity {

class ETMRootReplacementPackage : public db::AbstractEntity {
public:
    using Text = std::optional<std::string>;

    Text name;
    Text catalogueId;
    Text description;
    Text sourceETMRoot;
    Text sourceETMRootSki;
    Text targetETMRoot;
    Text targetETMRootSki;
    Text targetETMRootSignature;
    Text newETMIntermediateSki;
    Text rootReplacementPublicKey;
    Text kavroSigningBackendSki;
    Text asnrOfETMTargetRoot;
    Text ehrProfileID;
    bool visible = false;
    bool active = false;
    Text ehrCert;
    Text kavroRrpSignature;

    CertificatePtr getDiagParent() const { return diagParent_.lock(); }
    void setDiagParent(const CertificatePtr& holder);
    // The holder's id: of the held holder, else as last read.
    Text getDiagParentId() const;

    UserPtr getUser() const { return user_.lock(); }
    void setUser(const UserPtr& owner);
    Text getUserId() const;

    // Equal when both have the same identifier (two unsaved packages are never equal).
    bool equals(const db::AbstractEntity* other) const override;
    std::string toString() const override;

    // For the mapping: the stored ids of holder and owner.
    void setStoredDiagParentId(Text id) { storedDiagParentId_ = std::move(id); }
    void setStoredUserId(Text id) { storedUserId_ = std::move(id); }

private:
    std::weak_ptr<Certificate> diagParent_;
    std::weak_ptr<CertificateOwner> user_;
    Text storedDiagParentId_;
    Text storedUserId_;
};

using ETMRootReplacementPackagePtr = std::shared_ptr<ETMRootReplacementPackage>;

}  // namespace mervane::certificates::entity
