#pragma once

// The one lookup entry of the certificate store: attribute-map queries on a user's
// certificates, signing requests and key pairs, the repository's own queries, and the issuer of
// a link certificate. What is valid (extended validation), which certificate a diagnostic use
// case gets (role priority, targets, newest validity, "active for testing"), the enhanced-rights
// lookups and the ranking of dynamic permissions are pieces of their own beside it
// (validity_filters.hpp, certificate_selection.hpp, enhanced_rights_selection.hpp,
// dynamic_permission_ranking.hpp); they read the store through this one.
//
//   search::SearchEngine search({repository, lookups, identicals, storeQueries}, session, messages);
//   auto backends = search.findAllBackends(user);
//
// Stateless: every call works on its arguments and the store, inside the caller's transaction
// (the repository's operations need one). Lookups name the owner (the user passed in, in
// practice the session's current user); hasPrivateKey asks the session for it.
//
// Matching: identifiers and other texts are compared as literal LIKE patterns (case-sensitive,
// "%" and "_" escaped), so an identifier from a request never widens a match; an absent text
// matches nothing; users, parents, types and states by equality. Rows come oldest first, so a
// lookup that answers one certificate answers the oldest match. "Nothing found" is an empty
// list or a null pointer, never an error.
//
// Kinds: templates take the stored class to read, Certificate or MervaneCertificate (the one
// stored subclass, which alone holds the certificate's DER data).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/search/query_maps.hpp"
#include "certificates/control/search/search_session.hpp"
#include "certificates/control/search/search_types.hpp"
#include "certificates/repository/certificate_lookups.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/certificate_store_queries.hpp"
#include "certificates/repository/identical_certificates.hpp"
#include "users/user.hpp"

namespace mervane::common::control {
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::control::search {

// The pieces of the certificate repository that the lookups read.
struct SearchStores {
    repository::CertificateRepository& certificates;
    repository::CertificateLookups& lookups;
    repository::IdenticalCertificates& identicals;
    repository::CertificateStoreQueries& storeQueries;
};

class SearchEngine {
public:
    SearchEngine(SearchStores stores, SearchSession& session,
                 const common::control::MetadataManager& messages);
    SearchEngine(const SearchEngine&) = delete;
    SearchEngine& operator=(const SearchEngine&) = delete;

    // ---- any attribute map (query_maps.hpp builds them): every row, oldest first
    template <class T = Certificate>
    ListOf<T> findWithQuery(const db::AttributeMap& map);

    // ---- issued certificates
    CertificateList findAllBackends(const UserPtr& user);
    template <class T = Certificate>
    ListOf<T> findCertificatesByType(const UserPtr& user, CertificateType type);
    // The oldest with the subject key identifier; NO_TYPE means any type.
    template <class T = Certificate>
    std::shared_ptr<T> findCertificate(const UserPtr& user, const OptionalText& ski,
                                       CertificateType type = CertificateType::NO_TYPE);
    CertificatePtr findCertificateBySkiAndType(const UserPtr& user, const OptionalText& ski,
                                               CertificateType type);
    template <class T = Certificate>
    ListOf<T> findCertificatesBySkiAndType(const UserPtr& user, const OptionalText& ski,
                                           CertificateType type);
    template <class T = MervaneCertificate>
    std::shared_ptr<T> findPKIKnownBackendBySki(const UserPtr& user, const OptionalText& ski);
    CertificatePtr findCertificateBySkiAkiAndType(const UserPtr& user, const OptionalText& ski,
                                                  const OptionalText& aki, CertificateType type);
    template <class T = MervaneCertificate>
    std::shared_ptr<T> findPKIKnownCertificateBySkiAkiAndType(const UserPtr& user, const OptionalText& ski,
                                                              const OptionalText& aki, CertificateType type);
    // Issued certificates only, and only the user's.
    CertificatePtr findCertificateById(const UserPtr& user, const OptionalText& entityId);
    // The serial without its leading "00" groups.
    template <class T = Certificate>
    ListOf<T> findCertByAuthKeyIdentAndSerialNo(const UserPtr& user, const OptionalText& aki,
                                                const OptionalText& serial);
    template <class T = Certificate>
    ListOf<T> findCertificatesUnderParent(const UserPtr& user, const CertificatePtr& parent);
    template <class T = Certificate>
    ListOf<T> findCertificatesUnderParentByType(const UserPtr& user, const OptionalText& parentSki,
                                                CertificateType type);
    // ECU certificates under the parent whose special-ECU value is "1" (vsm) or the empty text.
    template <class T = Certificate>
    ListOf<T> findVsmOrNonVsmCertificatesUnderParent(const UserPtr& user, const OptionalText& parentSki,
                                                     bool vsm);
    // ECU certificates whose unique ECU ids contain the identifier anywhere.
    CertificateList findECUCertificatesByAKIAndECUId(const UserPtr& user, const OptionalText& aki,
                                                     const OptionalText& ecuId);
    // Issued only, or in every state (CSRs too); one page when asked for.
    template <class T = Certificate>
    ListOf<T> findCertificatesByUser(const UserPtr& user, bool allStates,
                                     const std::optional<db::PageRequest>& page = std::nullopt);
    // The same rows (MervaneCertificate) made into text a batch at a time on several threads at
    // once, for an answer over the whole store (CertificateStoreQueries::writeOldestFirst).
    std::unique_ptr<db::ParallelRows> writeCertificatesByUser(
        const UserPtr& user, bool allStates, const std::function<db::ParallelRows::Maker()>& makers);
    // The default map with the extra entries (replacing defaults of the same name); one row of
    // the named columns per match.
    template <class T = Certificate>
    std::vector<std::vector<db::Value>> findTuples(const UserPtr& user, const db::AttributeMap& extra,
                                                   const std::vector<std::string>& columns);
    // Diagnostic certificates under the parent.
    CertificateList findDiagnosticCertificates(const UserPtr& user, const CertificatePtr& parent);
    // Diagnostic certificates of the serial (without its leading "00" groups); an absent or empty
    // key identifier leaves the issuer open.
    template <class T = Certificate>
    ListOf<T> findDiagnosticCertificates(const UserPtr& user, const OptionalText& aki,
                                         const OptionalText& serial);

    // ---- signing requests (state SIGNING_REQUEST)
    CertificatePtr findCsrByPublicKey(const UserPtr& user, const OptionalText& subjectPublicKey);
    CertificateList findCSRsUnderBackend(const UserPtr& user, const CertificatePtr& parent);
    CertificateList findCSRsUnderBackend(const UserPtr& user, const OptionalText& aki);
    CertificateList findCSRsUnderDiag(const UserPtr& user, const OptionalText& aki);
    // Enhanced-rights CSRs for the target key under the backend whose parent is the diagnostic
    // certificate of that serial and whose targets hold the VIN and the ECU (absent: empty).
    CertificateList findSecOCISCSRs(const UserPtr& user, const OptionalText& diagSerial,
                                    const OptionalText& targetVIN, const OptionalText& targetECU,
                                    const OptionalText& targetSki, const OptionalText& aki);
    // Time CSRs under the backend with exactly this nonce, VIN and ECU (absent ECU: empty).
    CertificateList findTimeCSRs(const UserPtr& user, const OptionalText& backendSki,
                                 const OptionalText& nonce, const OptionalText& targetVIN,
                                 const OptionalText& targetECU);

    // ---- the repository's own queries
    CertificateList findDiagnosticCertificateBySerialNo(const UserPtr& user, const OptionalText& serial);
    // The identifier brought to the stored form (upper case, "-" between digit pairs) first.
    CertificateList findDiagnosticCertificateByAKI(const UserPtr& user, const OptionalText& aki,
                                                   const OptionalText& userRole);
    // The stored certificates the certificate may supersede (IdenticalCertificates::
    // getIdenticalCandidates): the owner's of its subject and type with another signature, of
    // those only the ones with its targets and user role, which the comparison wants equal too.
    CertificateList findIdentical(const Certificate& certificate);
    CertificatePtr findETMVSMSimuCertByUUID(const UserPtr& user, const std::string& entityId);
    // Diagnostic certificates under the backends with exactly this role and these targets.
    CertificateList findDiagnosticCertificatesByBackendSKIs(const UserPtr& user,
                                                            const std::vector<std::string>& backendSkis,
                                                            const OptionalText& userRole,
                                                            const OptionalText& targetECU,
                                                            const OptionalText& targetVIN);
    // Every role and target at once (CertificateLookups::findDiagnosticCertificatesUnderBackends).
    CertificateList findDiagnosticCertificatesUnderBackendSKIs(const UserPtr& user,
                                                               const std::vector<std::string>& backendSkis);
    // The diagnostic certificates for central authentication: under the backend, none of the
    // excluded user roles.
    CertificateList findDiagnosticCertificatesForCentralAuthentication(
        const UserPtr& user, const OptionalText& aki, const std::vector<std::string>& excludedUserRoles);
    // The certificates of the type marked "active for testing", without further checks: the
    // repository's own query, and its attribute-map form of the kind.
    CertificateList findCertificatesActiveForTesting(const UserPtr& user, CertificateType type);
    template <class T = MervaneCertificate>
    ListOf<T> findCertificateActiveForTestingWithoutValidation(const UserPtr& user, CertificateType type);

    // ---- key pairs and issuers
    // The user's one key pair for the certificate; none, or two (which count as none): nullopt.
    std::optional<users::UserKeyPairPtr> findSingleKeyPair(const UserPtr& user,
                                                           const Certificate& certificate);
    // Every key pair of the user, oldest first.
    std::vector<users::UserKeyPairPtr> findKeyPairs(const UserPtr& user);
    // Exactly one key pair of the user for the certificate, else CertificateSigningException
    // "noKeyPairFoundForCert" (two count as none).
    users::UserKeyPairPtr getUserKeyPairForCertificate(const UserPtr& user,
                                                       const CertificatePtr& certificate);
    // The current user's single key pair for the certificate holds a private key.
    bool hasPrivateKey(const CertificatePtr& certificate);
    // The root CA above a root link certificate, else the backend CA.
    CertificatePtr getIssuerOfLinkCertificate(const UserPtr& user, const Certificate& link);

private:
    template <class T>
    std::shared_ptr<T> first(const db::AttributeMap& map);

    repository::CertificateRepository& repository_;
    repository::CertificateLookups& lookups_;
    repository::IdenticalCertificates& identicals_;
    repository::CertificateStoreQueries& storeQueries_;
    SearchSession& session_;
    const common::control::MetadataManager& messages_;
};

}  // namespace mervane::certificates::control::search
