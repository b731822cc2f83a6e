#pragma once

// The selection of the current user's diagnostic certificate: the version-1 search, the active
// check, the version-2/3 search with its downloads through dynamic permissions (a missing
// certificate, one of a more powerful role) and the renewal check, the certificate for central
// authentication, the role query and the manual-selection query.
//
//   DiagnosticSelectionService selection({frame, store, logger, messages, ...});
//   auto result = selection.getDiagExtendedCert(ski, vin, ecu, 0);
//
// Backend and authority key identifiers and serial numbers in the stored hex form. A role byte
// of 1 to 8 names a user role, any other byte none. Automatic selection (CERT_SELECTION exactly
// "automatic") picks by the user's USER_ROLE priority, targets and validity and clears the mark
// of the certificate it returns; manual selection takes the one marked diagnostic certificate
// whatever the request asks for.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_results.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "certificates/service/store_settings.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::certificates::control::search {
class CertificateSelection;
}

namespace mervane::certificates::service {

class OnDemandCertificatesEngine;
class StoreFrame;
class UserStore;

class DiagnosticSelectionService {
public:
    using OptText = std::optional<std::string>;

    struct Collaborators {
        StoreFrame& frame;
        // The name of the current user in the records.
        UserStore& store;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        control::search::CertificateSelection& selection;
        control::importing::AbstractCertificateFactory& factory;
        repository::CertificateRepository& certificates;
        repository::PermissionRepository& permissions;
        OnDemandCertificatesEngine& onDemand;
        const StoreServiceSettings& settings;
    };

    explicit DiagnosticSelectionService(Collaborators collaborators) : c_(collaborators) {}

    // Version 1: the selected certificate, or CertificateNotFoundException with the English
    // criteria text (000046). The shorter forms leave the missing texts absent and the role 0.
    entity::CertificateWithSNResult getDiagCert(const OptText& backendSki, const OptText& targetVIN,
                                                const OptText& targetECU, std::int8_t userRole);
    entity::CertificateWithSNResult getDiagCert(const OptText& backendSki);
    entity::CertificateWithSNResult getDiagCert(const OptText& backendSki, std::int8_t userRole);
    entity::CertificateWithSNResult getDiagCert(const OptText& backendSki, const OptText& targetVIN);
    entity::CertificateWithSNResult getDiagCert(const OptText& backendSki, const OptText& targetVIN,
                                                const OptText& targetECU);
    // Whether automatic selection would answer a certificate of this serial (leading "00" groups
    // ignored); false in manual mode. Changes no mark.
    bool checkActiveDiagCert(const OptText& backendSki, const OptText& serialNumber, const OptText& targetECU,
                             const OptText& targetVIN, std::int8_t userRole);
    // The role of the one valid diagnostic certificate with the issuer key and serial (404 for
    // none, CertificateMoreResultsFoundException for several); manual mode: the marked one's.
    entity::CertificateUserRoleResult checkDiagnosticPresence(const OptText& authorityKeyId,
                                                              const OptText& serialNumber);
    // False also when the user has no CERT_SELECTION row.
    bool isActiveUserManualTesting();
    // Versions 2 and 3: the marked certificate (manual) or one without enrollment id as they are;
    // otherwise, without a requested role, a download for a more powerful dynamic permission,
    // else the renewal check. Nothing selected: a download through a dynamic diagnostic
    // permission for the request's VIN, else CertificateNotFoundException "certificateNotFound".
    entity::ExtendedCertificateWithSNAndUserRoleResult getDiagExtendedCert(const OptText& backendSki,
                                                                           const OptText& targetVIN,
                                                                           const OptText& targetECU,
                                                                           std::int8_t userRole);
    // Central authentication: a diagnostic certificate without target ECU and of none of the
    // excluded roles (EXCLUDED_CENTRAL_AUTH_ROLES, and "Production" for a production flag that
    // is a number other than 0), obtained, replaced or renewed as in versions 2 and 3; manual
    // mode answers the marked one. Never changes the mark.
    entity::ExtendedCertificateWithSNAndUserRoleResult getDiagCertForCentralAuthentication(
        const OptText& backendSki, const OptText& productionSetToInactive, const OptText& targetVIN);

    // ---- steps
    // The selected certificate, or null when automatic selection finds none.
    entity::CertificatePtr getDiagnosticCert(const OptText& backendSki, const OptText& targetVIN,
                                             const OptText& targetECU, const std::string& userRole);
    // The extended result of a selected certificate, with the success record (000047).
    entity::ExtendedCertificateWithSNAndUserRoleResult getDiagCertificate(
        const entity::CertificatePtr& selected, const OptText& backendSki, const OptText& targetECU,
        const OptText& targetVIN, const std::string& requestedRole);
    // The role codes ("1" to "8") that stand before the role in the user's USER_ROLE, in list
    // order; none for the first role and for a role the list does not name.
    std::vector<std::string> getHigherPriorityUserRoles(const std::string& userRole);
    // The same over the list without the left-out roles.
    std::vector<std::string> getHigherPriorityExcludeUserRoles(const std::string& userRole,
                                                               const std::vector<std::string>& excludedRoles);
    // A certificate downloaded for the first dynamic permission of a role more powerful than the
    // certificate's; null when there is no such role or permission, or no target VIN.
    entity::CertificatePtr downloadCertificateOfHigherPriority(const std::string& backendSki,
                                                               const std::string& certificateRole,
                                                               const OptText& targetECU,
                                                               const OptText& targetVIN);
    entity::CertificatePtr downloadCertificateOfHigherPriorityCentralDiag(
        const std::string& backendSki, const std::string& certificateRole, const OptText& targetECU,
        const OptText& targetVIN, const std::vector<std::string>& excludedRoles);
    // The CSR of the chosen permission carries no target ECU. Nothing found after the download:
    // CertificateNotFoundException "Certificate was not downloaded from PKI." (000740X).
    entity::CertificatePtr createCSRandDownloadcertificateByPriorityUserRole(
        const std::string& backendSki, const std::vector<std::string>& roleCodes, const OptText& targetECU,
        const OptText& targetVIN);

private:
    // The user's dynamic permissions of diagnostic certificates; none: CertificateNotFoundException
    // "certificateNotFound" after the records 000738X and 000739X.
    std::vector<std::shared_ptr<entity::PermissionEntity>> dynamicDiagnosticPermissions();

    Collaborators c_;
};

}  // namespace mervane::certificates::service
