#pragma once

// The lookups of a certificate's twins among the stored ones: whether one with the same keys is
// stored already, and the stored ones that one being stored may supersede. Scoped to the owning
// user (by the user's entity id); an absent argument in an equality never matches, as in any
// SQL equality with NULL.
//
// Transaction attributes: "mandatory" throughout (a transaction must be active; an error marks
// it for rollback).

#include <optional>
#include <string>
#include <vector>

#include "certificates/repository/entity_mappings.hpp"
#include "db/abstract_repository.hpp"

namespace mervane::certificates::repository {

class IdenticalCertificates {
public:
    using CertificatePtr = entity::CertificatePtr;
    using UserPtr = entity::UserPtr;
    using CertificateList = std::vector<CertificatePtr>;

    explicit IdenticalCertificates(db::TransactionManager& transactions) : transactions_(transactions) {}

    // ---- uniqueness checks: true when no matching row exists
    bool checkUniqueAuthKeyAndSN(const UserPtr& user,
                                 const std::optional<std::string>& authorityKeyIdentifier,
                                 const std::optional<std::string>& serialNo, const CertificatePtr& parent);
    bool checkUniqueSignatureAndSPK(const UserPtr& user, const std::optional<std::string>& signature,
                                    const std::optional<std::string>& subjectPublicKey);
    bool isECUUnique(const entity::Certificate& certificate);

    // ---- identity lookups
    // Those of CertificateRepository::getIdentical's rows that also agree with the certificate in
    // target ECU, target VIN and user role (absent matching absent): the only ones it can
    // supersede, since the comparison (Certificate::identicalWithDifference) of two certificates
    // with different signatures wants those equal too. Found through the index of those columns
    // (schema version 38) instead of among every certificate of the subject, which for diagnostic
    // certificates is all of the user's. Pending changes are written first, so that the columns
    // hold what the loaded objects that the comparison reads hold. Database order, as getIdentical.
    CertificateList getIdenticalCandidates(const entity::Certificate& certificate);
    // Exactly one: NoResultException for none, NonUniqueResultException for several.
    CertificatePtr getCertificateBySignatureAndSPK(const UserPtr& user,
                                                   const std::optional<std::string>& signature,
                                                   const std::optional<std::string>& subjectPublicKey);

private:
    template <class F>
    auto run(db::Propagation propagation, F&& work) {
        return db::runInScope(transactions_, propagation, work);
    }

    db::TransactionManager& transactions_;
};

}  // namespace mervane::certificates::repository
