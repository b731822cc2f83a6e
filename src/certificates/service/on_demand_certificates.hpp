#pragma once

// Certificates obtained on demand through dynamic permissions: the choice of the permission for
// a request's targets, the reuse or creation of its CSR under the backend, the download and the
// lookup of what it stored, the CSR rows of the store's own operations, and the renewal of a
// certificate issued from a dynamic permission. The steps of the diagnostic, variant-coding,
// time, SecOC-IS and ETM use cases; they run in the caller's transaction.
//
//   OnDemandCertificatesEngine onDemand({frame, logger, messages, certificates, permissions, ...});
//   auto certificate = onDemand.createCSRandDownloadcertificate(permissions, vin, ecu, {"0"}, ski);
//
// Backend key identifiers in the stored hex form; a requested VIN or ECU is named when present
// and not empty. The CSR rows and the imports of downloads commit in transactions of their own
// (the update's tasks do both), so they stay when the caller's transaction rolls back.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_sign_request.hpp"
#include "certificates/entity/permission_entity.hpp"
#include "certificates/integration/pki_records.hpp"
#include "certificates/repository/certificate_lookups.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "certificates/service/service_ports.hpp"
#include "certificates/service/store_settings.hpp"
#include "users/session.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::service {

class StoreFrame;

using PermissionPtr = std::shared_ptr<entity::PermissionEntity>;

class OnDemandCertificatesEngine {
public:
    struct Collaborators {
        StoreFrame& frame;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        // What the renewal check reads of the running system (its clock).
        const entity::EntityEnvironment& environment;
        repository::CertificateRepository& certificates;
        repository::CertificateLookups& lookups;
        repository::PermissionRepository& permissions;
        // The search engine, and the CSR engine as the composition root set it.
        control::tools::CertificateToolsProvider& tools;
        UpdateTasksOnDemand& updateTasks;
        const StoreServiceSettings& settings;
        // Marks the database for the next scheduled backup.
        std::function<void()> scheduleBackup;
    };

    explicit OnDemandCertificatesEngine(Collaborators collaborators) : c_(std::move(collaborators)) {}

    // The first permission that fits, trying the role codes (decimal texts) in order; its stored
    // CSR under the backend reused or a new one created; the certificate downloaded, imported and
    // found again by the CSR row's id. None fits: CertificateNotFoundException "certificateNotFound"
    // (000738X, 000739X); nothing arrived: "Certificate was not downloaded from PKI." (000740X).
    entity::CertificatePtr createCSRandDownloadcertificate(const std::vector<PermissionPtr>& permissions,
                                                           const std::optional<std::string>& targetVIN,
                                                           const std::optional<std::string>& targetECU,
                                                           const std::vector<std::string>& roleCodes,
                                                           const std::string& backendSki);
    // The request of the user's first stored CSR of the permission under the backend that fits
    // the targets, else of a new one.
    std::shared_ptr<integration::PKICertificateRequest> checkForExistingCsrAndCreatePkiRequest(
        const PermissionPtr& permission, const users::UserPtr& user, const std::string& backendSki,
        const std::optional<std::string>& targetECU, const std::optional<std::string>& targetVIN);
    // A new CSR with the targets the permission's defined-by-CSR flags choose.
    std::shared_ptr<integration::PKICertificateRequest> createPkiCertificateRequest(
        const PermissionPtr& permission, const std::string& backendSki,
        const std::optional<std::string>& targetVIN, const std::optional<std::string>& targetECU);
    // A new CSR under the user's backend CA with exactly this subject key identifier
    // (SecureVariantCodingException "Backend not found for the given backendSKI: " otherwise).
    std::shared_ptr<integration::PKICertificateRequest> findBackendAndCreateCSR(
        const std::string& backendSki, const std::vector<std::string>& targetECUs,
        const std::vector<std::string>& targetVINs, const PermissionPtr& permission);
    // The request sent alone, what came imported; the caller looks for the result.
    void downloadAndImportCertificate(const std::shared_ptr<integration::PKICertificateRequest>& request);
    // CSR rows of the store's own operations, in the caller's transaction; validation failures
    // raised at once. The first form sets the production qualifier of the settings.
    entity::CertificatePtr createCertificateInSignRequestState(entity::CertificateSignRequest& request,
                                                               bool checkRights);
    entity::CertificatePtr createETMCertificateInSignRequestState(
        entity::ETMCertificateSigningRequest& request, bool checkRights);

    // The permission for the requested targets, trying the user roles (decimal texts, 0 for
    // none) in order; null when none fits.
    PermissionPtr matchingDiagPermissions(const std::vector<PermissionPtr>& permissions,
                                          const std::optional<std::string>& targetVIN,
                                          const std::optional<std::string>& targetECU,
                                          const std::vector<std::string>& userRoles);
    // With a role the match rule decides before the position; with role 0 the position in the
    // user's role priority decides before the rule.
    PermissionPtr filterDynamicDiagnosticPermissions(const std::vector<PermissionPtr>& permissions,
                                                     const std::optional<std::string>& targetVIN,
                                                     const std::optional<std::string>& targetECU,
                                                     std::int8_t userRole);
    // Stable, by the position of each permission's role in the user's USER_ROLE.
    std::vector<PermissionPtr> sortPermissionsBasedOnUserRole(const std::vector<PermissionPtr>& permissions);
    // Rule by rule over the permissions in order, without role; null when none fits.
    PermissionPtr findDynamicPermissionByPriority(const std::vector<PermissionPtr>& permissions,
                                                  const std::optional<std::string>& targetECU,
                                                  const std::optional<std::string>& targetVIN);
    // The certificate, or its renewal from its dynamic permission once validTo is at or before
    // local now plus the permission's renewal period (the old one stays).
    entity::CertificatePtr validateRenewal(const entity::CertificatePtr& certificate,
                                           const std::string& backendSki);

private:
    Collaborators c_;
};

}  // namespace mervane::certificates::service
