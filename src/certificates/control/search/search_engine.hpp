#pragma once

// The one lookup entry of the certificate store: attribute-map queries on a user's
// certificates, signing requests and key pairs, the validity filters of extended validation,
// and the selection rules of the diagnostic use cases (role priority, target VIN and ECU,
// newest validity, signature order, "active for testing", enhanced rights, dynamic
// permissions).
//
//   search::SearchEngine search(repository, session, logger, messages);
//   auto diag = search.findValidDiagnosticCertificate(user, backendSki, vin, ecu, "");
//
// Stateless: every call works on its arguments and the store, inside the caller's transaction
// (the repository's operations need one). Lookups name the owner (the user passed in, in
// practice the session's current user); the settings VALIDATE_CERTS and, for permissions,
// USER_ROLE are those of the session's current user, read anew on every call.
//
// Matching: identifiers and other texts are compared as literal LIKE patterns (case-sensitive,
// "%" and "_" escaped), so an identifier from a request never widens a match; an absent text
// matches nothing; users, parents, types and states by equality. Rows come oldest first, so a
// lookup that answers one certificate answers the oldest match. "Nothing found" is an empty
// list or a null pointer, never an error.
//
// Extended validation (VALIDATE_CERTS "true", any case): results keep only certificates that
// pass the chain check (structure, kind rules, signature under the parent) and, where a private
// key is needed, whose single stored key pair matches; the parent of the first result must pass
// the same check (CertificateNotFoundException "parentDoesNotPassExtendedValidation"). Off, the
// filters hand back the list they were given.
//
// Kinds: templates take the stored class to read, Certificate or MervaneCertificate (the one
// stored subclass, which alone offers pkiKnown).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "certificates/control/search/certificate_util.hpp"
#include "certificates/control/search/search_session.hpp"
#include "certificates/entity/permission_entity.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "common/control/bytes.hpp"
#include "users/user.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::control::search {

using entity::Certificate;
using entity::CertificatePtr;
using entity::CertificateType;
using entity::MervaneCertificate;
using entity::MervaneCertificatePtr;
using entity::UserPtr;
using CertificateList = std::vector<CertificatePtr>;
template <class T>
using ListOf = std::vector<std::shared_ptr<T>>;
using OptionalText = std::optional<std::string>;

// Certificates of one user-role text, in input order.
struct RoleGroup {
    std::string role;
    CertificateList certificates;
};

class SearchEngine {
public:
    // The environment gives the chain checks their time, tolerance and clock alert.
    SearchEngine(repository::CertificateRepository& repository, SearchSession& session,
                 common::control::Logger& logger, const common::control::MetadataManager& messages,
                 const entity::EntityEnvironment& environment);
    SearchEngine(const SearchEngine&) = delete;
    const entity::EntityEnvironment& environment() const { return environment_; }
    SearchEngine& operator=(const SearchEngine&) = delete;

    // ---- attribute maps
    // user, state ISSUED.
    static db::AttributeMap getDefaultQueryParams(const UserPtr& user);
    // + type ENHANCED_RIGHTS_CERTIFICATE, authorityKeyIdentifier.
    static db::AttributeMap getEnhancedRightsQueryParams(const UserPtr& user, const OptionalText& aki);
    // + subjectKeyIdentifier, type.
    static db::AttributeMap getFindSkiTypeQueryMap(const UserPtr& user, const OptionalText& ski,
                                                   CertificateType type);
    // + subjectKeyIdentifier, authorityKeyIdentifier, type.
    static db::AttributeMap getFindBySkiAkiTypeQueryMap(const UserPtr& user, const OptionalText& ski,
                                                        const OptionalText& aki, CertificateType type);
    // user, type, authorityKeyIdentifier = the parent's subject key identifier, state ISSUED.
    static db::AttributeMap getFindUnderParentQueryMap(const UserPtr& user, const OptionalText& parentSki,
                                                       CertificateType type);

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
    // once, for an answer over the whole store (CertificateRepository::writeOldestFirst).
    std::unique_ptr<db::ParallelRows> writeCertificatesByUser(
        const UserPtr& user, bool allStates, const std::function<db::ParallelRows::Maker()>& makers);
    // The default map with the extra entries (replacing defaults of the same name); one row of
    // the named columns per match.
    template <class T = Certificate>
    std::vector<std::vector<db::Value>> findTuples(const UserPtr& user, const db::AttributeMap& extra,
                                                   const std::vector<std::string>& columns);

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
    // The stored certificates the certificate may supersede (CertificateRepository::
    // getIdenticalCandidates): the owner's of its subject and type with another signature, of
    // those only the ones with its targets and user role, which the comparison wants equal too.
    CertificateList findIdentical(const Certificate& certificate);
    CertificatePtr findETMVSMSimuCertByUUID(const UserPtr& user, const std::string& entityId);

    // ---- with the validity checks
    template <class T = Certificate>
    ListOf<T> findCertByAuthKeyIdentAndSerialNoValid(const UserPtr& user, const OptionalText& aki,
                                                     const OptionalText& serial);
    CertificateList findECUCertificatesByAKIAndECUIdValid(const UserPtr& user, const OptionalText& aki,
                                                          const OptionalText& ecuId);
    CertificateList findValidCertificatesUnderParentByTypeAndPublicKey(const UserPtr& user,
                                                                       const OptionalText& parentSki,
                                                                       CertificateType type,
                                                                       const OptionalText& subjectPublicKey);
    CertificateList findSecOCISCertificates(const UserPtr& user, const Certificate& diagnostic,
                                            const OptionalText& targetVIN, const OptionalText& targetECU,
                                            const OptionalText& targetSki);
    CertificateList findETMSecOCISCertificates(const UserPtr& user, const Certificate& diagnostic,
                                               const OptionalText& targetVIN, const OptionalText& targetECU,
                                               const OptionalText& targetSki);

    // ---- validity filters (no dates are compared here)
    bool isExtendedValidation();
    // Off: the list itself. On: the certificates that pass the chain check, order kept.
    template <class P>
    std::vector<P> getValidRegularCertificates(std::vector<P> certificates);
    template <class P>
    std::vector<P> getValidCertificatesExtends(std::vector<P> certificates) {
        return getValidRegularCertificates(std::move(certificates));
    }
    // Off: the list itself. On: those whose single key pair of the current user matches.
    template <class P>
    std::vector<P> getOnesWithValidPublicKeyAndPrivateKey(std::vector<P> certificates);
    // On, and the first certificate is no root CA: its parent must pass the chain check (and with
    // `parentKey` its key check). A first certificate without stored parent fails like a parent
    // that fails the check.
    template <class P>
    void validateParent(const std::vector<P>& certificates, bool parentKey) {
        validateFirstParent(certificates.empty() ? nullptr : certificates.front().get(), parentKey);
    }
    // Diagnostic, ECU, variant-coding user and device, and time certificates.
    static bool isUnderBackend(CertificateType type);

    // ---- key pairs and issuers
    // Exactly one key pair of the user for the certificate, else CertificateSigningException
    // "noKeyPairFoundForCert" (two count as none).
    users::UserKeyPairPtr getUserKeyPairForCertificate(const UserPtr& user,
                                                       const CertificatePtr& certificate);
    // The current user's single key pair for the certificate holds a private key.
    bool hasPrivateKey(const CertificatePtr& certificate);
    // The root CA above a root link certificate, else the backend CA.
    CertificatePtr getIssuerOfLinkCertificate(const UserPtr& user, const Certificate& link);

    // ---- selection rules
    // Groups by the user's USER_ROLE (split at "," untrimmed; an unlisted role first). With
    // extended validation on, certificates without user role are dropped.
    std::vector<RoleGroup> getCertificatesGroupBaseOnRolesPriority(const UserPtr& user,
                                                                   const CertificateList& certificates);
    std::vector<RoleGroup> getCertificatesGroupsBasedOnRolesPriority(
        const CertificateList& certificates, const configuration::Configuration& userRoles);
    // The best target matches of the first role group that has any.
    CertificateList determineResultBasedOnRolePriorityAndTargetVIN(const UserPtr& user,
                                                                   const OptionalText& targetVIN,
                                                                   const OptionalText& targetECU,
                                                                   const CertificateList& certificates);
    // Wildcard certificates first, then those naming one requested target, then both.
    static CertificateList getFilteredByTargetVINTargetECU(const CertificateList& certificates,
                                                           const OptionalText& targetECU,
                                                           const OptionalText& targetVIN);
    static CertificateList getCertificatesForTargetECUWildcard(const CertificateList& certificates,
                                                               const OptionalText& targetVIN);
    static CertificateList getCertificatesForTargetVINWildcard(const CertificateList& certificates,
                                                               const OptionalText& targetECU);
    static CertificateList getCerts4TargetECUAndTargetVIN(const CertificateList& certificates,
                                                          const OptionalText& targetECU,
                                                          const OptionalText& targetVIN);
    // The value equals the target text or one of its ", " parts (case-sensitive).
    static bool arrayContainsValue(const OptionalText& target, const OptionalText& value);
    static CertificateList getMatch(const CertificateList& certificates,
                                    const std::function<bool(const Certificate&)>& predicate);
    using DateOf = std::function<std::optional<entity::DateTime>(const Certificate&)>;
    // The certificates sharing the latest date, in input order.
    static CertificateList getCertificatesBasedOnValidity(const CertificateList& certificates,
                                                          const DateOf& date);
    static CertificateList getCertificatesBasedOnNewestValidFrom(const CertificateList& certificates);
    static CertificateList getCertificatesBasedOnValidityPeriod(const CertificateList& certificates);
    // The newest by the operation, then the smallest signature text (byte order); null for none.
    static CertificatePtr getCertificateByValidityAndSignature(
        const CertificateList& certificates,
        const std::function<CertificateList(const CertificateList&)>& newest);
    static CertificatePtr getCertificateByValidityAndSignatureAscending(const CertificateList& certificates);
    static CertificatePtr getCertificateByNewestValidFromAndSignatureAscending(
        const CertificateList& certificates);

    // ---- automatic finders (no error for none or several matches)
    // An empty (or absent) user role selects by role priority, a given one by that role alone.
    CertificatePtr findValidDiagnosticCertificate(const UserPtr& user, const OptionalText& aki,
                                                  const OptionalText& targetVIN,
                                                  const OptionalText& targetECU,
                                                  const OptionalText& userRole);
    CertificatePtr findDiagCertForCentralAuthentication(const std::vector<std::string>& excludedUserRoles,
                                                        const UserPtr& user, const OptionalText& aki,
                                                        const OptionalText& targetVIN);
    CertificatePtr findTimeCertificate(const UserPtr& user, const OptionalText& aki,
                                       const std::optional<common::control::Bytes>& nonce,
                                       const OptionalText& targetVIN, const OptionalText& targetECU);
    // The ownership check: one diagnostic certificate, else one time certificate, for the issuer
    // key and serial; two or more: CertificateMoreResultsFoundException "moreDiagCertFoundForCombo".
    CertificatePtr findValidDiagOrTimeCertificate(const UserPtr& user, const OptionalText& aki,
                                                  const OptionalText& serial);
    CertificateList findSecureVariantCodingUserCertificates(const UserPtr& user, const OptionalText& aki,
                                                            const OptionalText& targetVIN,
                                                            const OptionalText& targetECU);
    CertificatePtr findValidCertificate(const UserPtr& user, const OptionalText& ski, CertificateType type);
    CertificateList findDiagnosticCertificates(const UserPtr& user, const CertificatePtr& parent);
    template <class T = Certificate>
    ListOf<T> findDiagnosticCertificates(const UserPtr& user, const OptionalText& aki,
                                         const OptionalText& serial);
    // An absent or empty key identifier leaves the issuer open.
    CertificateList findValidDiagnosticCertificates(const UserPtr& user, const OptionalText& aki,
                                                    const OptionalText& serial);
    CertificateList findDiagnosticCertificatesByBackendSKIs(const UserPtr& user,
                                                            const std::vector<std::string>& backendSkis,
                                                            const OptionalText& userRole,
                                                            const OptionalText& targetECU,
                                                            const OptionalText& targetVIN);
    // Every role and target at once (CertificateRepository::findDiagnosticCertificatesUnderBackends).
    CertificateList findDiagnosticCertificatesUnderBackendSKIs(const UserPtr& user,
                                                               const std::vector<std::string>& backendSkis);

    // ---- manual selection ("active for testing")
    // The one marked certificate of the type, used without further checks; none:
    // CertificateNotFoundException "certificateNotFoundManualSelection"; several:
    // KAVROCertificateException "foundMoreCertificatesActiveForTesting".
    CertificatePtr findCertificateActiveForTesting(const UserPtr& user, CertificateType type);
    // The same with none marked as an answer: null, after the same record.
    CertificatePtr findCertificateActiveForTestingOrNone(const UserPtr& user, CertificateType type);
    template <class T = MervaneCertificate>
    ListOf<T> findCertificateActiveForTestingWithoutValidation(const UserPtr& user, CertificateType type);
    CertificateList findEnhancedDiagnosticCertificatesActiveForTest(const UserPtr& user);
    CertificatePtr findSecOCISCertificateActiveForTesting(const UserPtr& user);

    // ---- enhanced rights
    // Those whose holder (parent) is the diagnostic certificate with the serial, issued under
    // the holder's own issuer; no SecOC-IS certificate.
    static CertificateList findEnhancedUnderDiag(const OptionalText& holderSerial,
                                                 const CertificateList& certificates);
    CertificateList findEnhancedRightsCertificates(const UserPtr& user, const OptionalText& aki,
                                                   const OptionalText& holderSerial);
    CertificateList findValidEnhancedDiagnosticCertificates(const UserPtr& user, const OptionalText& aki,
                                                            const OptionalText& holderSerial,
                                                            const OptionalText& targetVIN,
                                                            const OptionalText& targetECU,
                                                            const OptionalText& services);
    // As above; a certificate with a target public key only for the same key, any letter case.
    CertificateList findValidEnhancedDiagnosticCertificatesNew(const UserPtr& user, const OptionalText& aki,
                                                               const OptionalText& holderSerial,
                                                               const OptionalText& targetVIN,
                                                               const OptionalText& targetECU,
                                                               const OptionalText& services,
                                                               const OptionalText& targetPublicKey);
    // Certificates whose services (split at ",") hold every requested one, each found logged
    // ("000535").
    CertificateList findEnhancedRightsCertificatesWithServices(const UserPtr& user, const OptionalText& aki,
                                                               const std::string& services);
    // Every certificate for the targets (wildcards included) and services (split at ", ").
    static CertificateList getFilteredCollectAllMatches(const CertificateList& certificates,
                                                        const OptionalText& targetECU,
                                                        const OptionalText& targetVIN,
                                                        const OptionalText& services);
    static bool serviceContainsValue(const OptionalText& services, const std::set<std::string>& requested);
    // Split at ",", trimmed, lower-cased; inner empty items stay, trailing ones are dropped.
    static std::vector<std::string> serviceStringToList(std::string_view services);

    // ---- dynamic permissions (records as certificate_util describes them, or pointers)
    // A new list, stably sorted by the rank of each user-role code in the current user's
    // USER_ROLE: codes "0x01".."0x08" exactly, a missing one ranks -1 (first).
    template <class Permission>
    std::vector<Permission> sortPermissionsBasedOnUserRole(const std::vector<Permission>& permissions);
    // Among the diagnostic permissions (pkiRole exactly "0x03") removes those whose user role
    // differs, ignoring case, from the best-ranked one's; the others are untouched.
    template <class Permission>
    void removeLessPowerfulDynamicDiagnosticPermissions(std::vector<Permission>& permissions);
    std::vector<entity::EnhanceRightsPermissionPtr> filterDynamicEnhancePermissions(
        const std::vector<entity::EnhanceRightsPermissionPtr>& permissions, const OptionalText& targetVIN,
        const OptionalText& targetECU, const OptionalText& targetECUPublicKey);

private:
    using Predicate = std::function<bool(const Certificate&)>;
    // The target preference as tiers: the first tier with a member wins.
    static std::vector<Predicate> targetTiers(const OptionalText& targetECU, const OptionalText& targetVIN);
    // What the validity filters, role priority (or none), target preference and the tie-breaks
    // leave of the candidates; the checks of extended validation run only on the candidates next
    // in line, which leaves the same certificate as filtering them all first.
    CertificatePtr selectNewestValid(const UserPtr& user, const CertificateList& candidates,
                                     const OptionalText& targetVIN, const OptionalText& targetECU,
                                     bool byPriority);
    template <class T>
    ListOf<T> query(const db::AttributeMap& map);
    template <class T>
    std::shared_ptr<T> first(const db::AttributeMap& map);
    void validateFirstParent(const Certificate* first, bool parentKey);
    bool passesChainCheck(const Certificate& certificate);
    bool keyPairMatches(const Certificate& certificate);
    std::optional<users::UserKeyPairPtr> singleKeyPair(const UserPtr& user, const Certificate& certificate);
    CertificateList validDiagnosticOrTime(const UserPtr& user, const OptionalText& aki,
                                          const OptionalText& serial, CertificateType type);
    // Ranks of the permissions' user-role codes in the current user's USER_ROLE.
    std::vector<int> userRoleRanks(const std::vector<OptionalText>& userRoleCodes);
    // The settings rows of a store's owner (the users' User); std::invalid_argument for an owner
    // without settings.
    static configuration::ConfigurationHolder& settingsOf(const UserPtr& user);
    std::vector<std::size_t> lessPowerfulDiagnosticPermissions(const std::vector<OptionalText>& pkiRoles,
                                                               const std::vector<OptionalText>& userRoles);

    repository::CertificateRepository& repository_;
    SearchSession& session_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    const entity::EntityEnvironment& environment_;
};

template <class Permission>
std::vector<Permission> SearchEngine::sortPermissionsBasedOnUserRole(
    const std::vector<Permission>& permissions) {
    std::vector<OptionalText> codes;
    codes.reserve(permissions.size());
    for (const auto& p : permissions)
        codes.push_back(certificate_util::detail::text(certificate_util::detail::deref(p).userRole));
    const auto ranks = userRoleRanks(codes);
    std::vector<std::size_t> order(permissions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
    std::vector<Permission> sorted;
    sorted.reserve(permissions.size());
    for (std::size_t i : order) sorted.push_back(permissions[i]);
    return sorted;
}

template <class Permission>
void SearchEngine::removeLessPowerfulDynamicDiagnosticPermissions(std::vector<Permission>& permissions) {
    std::vector<OptionalText> pkiRoles, userRoles;
    for (const auto& p : permissions) {
        const auto& record = certificate_util::detail::deref(p);
        pkiRoles.push_back(certificate_util::detail::text(record.pkiRole));
        userRoles.push_back(certificate_util::detail::text(record.userRole));
    }
    const auto doomed = lessPowerfulDiagnosticPermissions(pkiRoles, userRoles);
    // Descending positions, so that earlier ones stay where they are.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        permissions.erase(permissions.begin() + static_cast<std::ptrdiff_t>(*it));
}

}  // namespace mervane::certificates::control::search
