#pragma once

// Enhanced-rights certificates of the current user: the search by backend, holder, targets,
// services and target key, the certificates obtained on demand from the holder's permissions, and
// the serial numbers of those that release requested services.
//
//   EnhancedRightsService rights({frame, errors, logger, messages, ...});
//   auto results = rights.getEnhanceCert(aki, holderSerial, vin, ecu, services, targetKey);
//
// Key identifiers and serial numbers in the stored hex form; absent texts count as empty.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/control/tools/backend_identifiers.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_results.hpp"
#include "certificates/entity/permission_entity.hpp"
#include "certificates/integration/pki_records.hpp"
#include "certificates/repository/certificate_lookups.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "certificates/service/service_ports.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::certificates::control::search {
class EnhancedRightsSelection;
}

namespace mervane::certificates::service {

class StoreErrors;
class StoreFrame;

// The requested services of the on-demand path: split at ",", trimmed, every "0x" removed,
// letter case kept; none for a blank text.
std::vector<std::string> requestedEnhancedServices(const std::optional<std::string>& services);
// Whether one of the permission's service ids, every "0x" removed, equals a requested one exactly.
bool grantsRequestedService(const entity::EnhanceRightsPermissionEntity& permission,
                            const std::vector<std::string>& requested);

class EnhancedRightsService {
public:
    struct Collaborators {
        StoreFrame& frame;
        StoreErrors& errors;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        control::search::EnhancedRightsSelection& enhancedRights;
        control::importing::AbstractCertificateFactory& factory;
        repository::CertificateRepository& certificates;
        repository::CertificateLookups& lookups;
        repository::PermissionRepository& permissions;
        UpdateTasksOnDemand& updateTasks;
        const provider::pkcs12::ZkNoValidator& zkNumbers;
        control::tools::BackendIdentifiers& backendIdentifiers;
    };

    explicit EnhancedRightsService(Collaborators collaborators) : c_(collaborators) {}

    // Versions 1 and 2: the stored certificates for the request; none is an error (000123X).
    std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> getEnhDiagCert(
        const std::optional<std::string>& aki, const std::optional<std::string>& holderSerial,
        const std::optional<std::string>& targetVIN, const std::optional<std::string>& targetECU,
        const std::optional<std::string>& services);
    // The same search with the target public key rule; none is an empty list.
    std::vector<entity::CertificatePtr> getEnhCertFromDB(const std::optional<std::string>& aki,
                                                         const std::optional<std::string>& holderSerial,
                                                         const std::optional<std::string>& targetVIN,
                                                         const std::optional<std::string>& targetECU,
                                                         const std::optional<std::string>& services,
                                                         const std::optional<std::string>& targetPublicKey);
    // Version 3: getEnhCertFromDB; a miss without target key is CertificateNotFoundException
    // "certificateNotFound", with one the certificates come on demand from the PKI for the
    // holder's fitting enhanced-rights permissions.
    std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> getEnhanceCert(
        const std::optional<std::string>& aki, const std::optional<std::string>& holderSerial,
        const std::optional<std::string>& targetVIN, const std::optional<std::string>& targetECU,
        const std::optional<std::string>& services, const std::optional<std::string>& targetPublicKey);
    // One signing request (committed on its own), download and import per permission that
    // grants a requested service (all when none is requested), in permission order; each
    // certificate is put under the holder. CertificateNotFoundException when one does not
    // arrive (the later permissions are not tried) or when every permission was skipped.
    std::vector<entity::CertificatePtr> createEnhanceCSRandDownloadCertificate(
        const std::vector<entity::EnhanceRightsPermissionPtr>& permissions,
        const entity::CertificatePtr& holder, const std::optional<std::string>& targetPublicKey,
        const std::optional<std::string>& services);
    // The serial numbers (with their holders') of the certificates under the backend (Base64 key
    // identifier or ZK number) whose services hold every requested one; none found is an empty
    // list.
    entity::EnhancedRightsResponse getEnhancedRightIds(const std::optional<std::string>& backendIdentifier,
                                                       const std::optional<std::string>& services);

private:
    std::vector<entity::CertificatePtr> searchEnhanced(const std::optional<std::string>& aki,
                                                       const std::optional<std::string>& holderSerial,
                                                       const std::optional<std::string>& targetVIN,
                                                       const std::optional<std::string>& targetECU,
                                                       const std::optional<std::string>& services,
                                                       const std::optional<std::string>* targetPublicKey);
    std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> enhancedResults(
        const std::vector<entity::CertificatePtr>& certificates);
    // The issued diagnostic certificate with exactly this serial: among several, the first under
    // the requested backend, else the first.
    entity::CertificatePtr findHolderBySerial(const std::optional<std::string>& aki,
                                              const std::optional<std::string>& holderSerial);

    Collaborators c_;
};

}  // namespace mervane::certificates::service
