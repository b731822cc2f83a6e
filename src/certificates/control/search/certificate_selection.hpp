#pragma once

// Which certificate a diagnostic use case gets: role priority (the user's USER_ROLE), target
// preference, newest validity and signature order over what the validity filters leave, the
// ownership check by issuer key and serial, and the manual ("active for testing") selection.
//
//   search::CertificateSelection selection(search, filters, logger, messages);
//   auto diag = selection.findValidDiagnosticCertificate(user, backendSki, vin, ecu, "");
//
// Automatic finders raise no error for none or several matches: none is a null pointer or an
// empty list, several are reduced by the rules. Errors come from the manual selection (none or
// several marked) and the ownership check (several). The stateless rules themselves are free
// functions (selection_rules.hpp). Stateless; reads run in the caller's transaction.

#include <string>
#include <vector>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/search_types.hpp"
#include "certificates/control/search/validity_filters.hpp"
#include "common/control/bytes.hpp"
#include "configuration/configuration.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::control::search {

// Certificates of one user-role text, in input order.
struct RoleGroup {
    std::string role;
    CertificateList certificates;
};

class CertificateSelection {
public:
    CertificateSelection(SearchEngine& search, ValidityFilters& filters, common::control::Logger& logger,
                         const common::control::MetadataManager& messages);
    CertificateSelection(const CertificateSelection&) = delete;
    CertificateSelection& operator=(const CertificateSelection&) = delete;

    // ---- role priority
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
    // An absent or empty key identifier leaves the issuer open.
    CertificateList findValidDiagnosticCertificates(const UserPtr& user, const OptionalText& aki,
                                                    const OptionalText& serial);

    // ---- manual selection ("active for testing")
    // The one marked certificate of the type, used without further checks; none:
    // CertificateNotFoundException "certificateNotFoundManualSelection"; several:
    // KAVROCertificateException "foundMoreCertificatesActiveForTesting".
    CertificatePtr findCertificateActiveForTesting(const UserPtr& user, CertificateType type);
    // The same with none marked as an answer: null, after the same record.
    CertificatePtr findCertificateActiveForTestingOrNone(const UserPtr& user, CertificateType type);

private:
    // What the validity filters, role priority (or none), target preference and the tie-breaks
    // leave of the candidates; the checks of extended validation run only on the candidates next
    // in line, which leaves the same certificate as filtering them all first.
    CertificatePtr selectNewestValid(const UserPtr& user, const CertificateList& candidates,
                                     const OptionalText& targetVIN, const OptionalText& targetECU,
                                     bool byPriority);
    CertificateList validDiagnosticOrTime(const UserPtr& user, const OptionalText& aki,
                                          const OptionalText& serial, CertificateType type);

    SearchEngine& search_;
    ValidityFilters& filters_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
};

}  // namespace mervane::certificates::control::search
