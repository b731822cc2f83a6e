#pragma once

// The read queries of the stored certificates by their attributes: the typed lookups of the
// searches and services, and the expired ones of the clean-up. Scoped to the owning user
// (compared by identity, i.e. by the user's entity id); an absent argument in an equality never
// matches, as in any SQL equality with NULL.
//
// Transaction attributes: the class-wide default is "mandatory" (a transaction must be active;
// an error marks it for rollback). Exceptions are noted beside the operations.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "certificates/repository/entity_mappings.hpp"
#include "db/abstract_repository.hpp"

namespace mervane::certificates::repository {

class CertificateLookups {
public:
    using CertificatePtr = entity::CertificatePtr;
    using UserPtr = entity::UserPtr;
    using CertificateList = std::vector<CertificatePtr>;

    explicit CertificateLookups(db::TransactionManager& transactions) : transactions_(transactions) {}

    // ---- typed lookups (database order)
    CertificateList findCsrsByEnrollmentId(const std::optional<std::string>& enrollmentId,
                                           const UserPtr& user,
                                           const std::optional<std::string>& authorityKeyIdentifier);
    CertificateList findDiagnosticCertificateForCentralAuthentication(
        const UserPtr& user, const std::optional<std::string>& authorityKeyIdentifier,
        const std::vector<std::string>& excludedUserRoles);
    CertificateList findDiagnosticCertificatesForBackends(
        const UserPtr& user, const std::vector<std::string>& backendKeyIdentifiers,
        const std::optional<std::string>& userRole, const std::optional<std::string>& targetECU,
        const std::optional<std::string>& targetVIN);
    // The issued diagnostic certificates under any of the backends, whatever their role and
    // targets: what findDiagnosticCertificatesForBackends reads for every role and target at once,
    // in the same order (an empty list of backends: none).
    CertificateList findDiagnosticCertificatesUnderBackends(
        const UserPtr& user, const std::vector<std::string>& backendKeyIdentifiers);
    // required
    CertificateList findEcuCertificates(const UserPtr& user,
                                        const std::optional<std::string>& authorityKeyIdentifier);
    // required
    CertificateList getDiagnosticCertificateByAKI(const UserPtr& user,
                                                  const std::optional<std::string>& authorityKeyIdentifier,
                                                  const std::optional<std::string>& userRole);
    // Oldest first.
    CertificateList getDiagnosticCertificateBySerialNo(const UserPtr& user,
                                                       const std::optional<std::string>& serialNo);
    CertificateList getETMEcuVSMSimuCertificate(const UserPtr& user,
                                                const std::optional<std::string>& authorityKeyIdentifier,
                                                const std::optional<std::string>& uniqueECUID);
    // required
    CertificateList findSecOCISManifestCertificates(const UserPtr& user,
                                                    const std::optional<std::string>& subjectKeyIdentifier,
                                                    const std::optional<std::string>& authorityKeyIdentifier);
    // required; the user's certificates that own a manifest row with this hash, each once.
    CertificateList findSecOCISManifestByHash(const UserPtr& user,
                                              const std::optional<std::string>& manifestHash);
    std::int64_t getBackendCertificatesCount(const UserPtr& user);

    // ---- expiry and clean-up (expired at `now`: not yet valid or already ended). A certificate
    // counts as not yet valid only when its valid-from lies beyond now plus `tolerance`, so that a
    // clock slightly behind the issuer's does not make fresh certificates expired.
    CertificateList getExpiredECUCertificates(
        const UserPtr& user, db::Timestamp now,
        std::chrono::milliseconds tolerance = std::chrono::milliseconds(0));
    CertificateList getExpiredSecOcManifestCertificates(
        const UserPtr& user, db::Timestamp now,
        std::chrono::milliseconds tolerance = std::chrono::milliseconds(0));
    std::vector<std::string> getExpiredNonECUCertificates(
        const UserPtr& user, db::Timestamp now,
        std::chrono::milliseconds tolerance = std::chrono::milliseconds(0));
    // The user's issued VSM ECU certificates created before the cut-off (to which, with
    // `onlyWithoutKeyPair`, no key pair refers).
    CertificateList getVSMCertIdsCreatedBefore(const UserPtr& user, db::Timestamp cutOff,
                                               bool onlyWithoutKeyPair = true);
    // Once per matching dynamic permission (permissions of any user, matched by enrollment id).
    CertificateList getCertificatesLinkedToDynamicPermissionsByVinAndUser(
        const std::optional<std::string>& vin, const UserPtr& user);

private:
    template <class F>
    auto run(db::Propagation propagation, F&& work) {
        return db::runInScope(transactions_, propagation, work);
    }
    CertificateList expired(const UserPtr& user, entity::CertificateType type, db::Timestamp at,
                            std::chrono::milliseconds tolerance);

    db::TransactionManager& transactions_;
};

}  // namespace mervane::certificates::repository
