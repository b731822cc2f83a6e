#pragma once

// The use cases of the certificate store, wired once for a composition: the shared frame, the
// lookups and errors they share, and one service per use-case area. The composition root makes
// one and hands each REST resource the services it calls; building it installs the ZK-number
// pattern of the settings (MervaneConfigurationException for one that does not compile).
//
//   StoreComponents store(StoreWiring{transactions, logger, messages, ...});
//   auto rows = store.listing.getFilteredCertificates(parameters, validFrom, validTo);
//
// Members are built in the order they are declared, each from those above it.

#include <functional>

#include "certificates/control/chain/chain_services.hpp"
#include "certificates/control/chain/mervane_certificates_configuration.hpp"
#include "certificates/control/importing/import_session.hpp"
#include "certificates/control/importing/system_integrity.hpp"
#include "certificates/control/search/search_session.hpp"
#include "certificates/control/tools/backend_identifiers.hpp"
#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/control/tools/extended_validation.hpp"
#include "certificates/entity/status_name_mapper.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "certificates/repository/zk_no_support.hpp"
#include "certificates/service/active_for_testing.hpp"
#include "certificates/service/certificate_imports.hpp"
#include "certificates/service/deletion_and_export.hpp"
#include "certificates/service/diagnostic_selection.hpp"
#include "certificates/service/ecu_certificates.hpp"
#include "certificates/service/enhanced_rights.hpp"
#include "certificates/service/etm_root_replacement_packages.hpp"
#include "certificates/service/etm_vsm_simulation.hpp"
#include "certificates/service/extended_validation_service.hpp"
#include "certificates/service/on_demand_certificates.hpp"
#include "certificates/service/replacement_packages.hpp"
#include "certificates/service/secoc_etm_certificates_service.hpp"
#include "certificates/service/secoc_v4_steps.hpp"
#include "certificates/service/secocis_certificates.hpp"
#include "certificates/service/secocis_v4.hpp"
#include "certificates/service/service_ports.hpp"
#include "certificates/service/signing.hpp"
#include "certificates/service/store_errors.hpp"
#include "certificates/service/store_frame.hpp"
#include "certificates/service/store_listing.hpp"
#include "certificates/service/store_settings.hpp"
#include "certificates/service/time_certificates.hpp"
#include "certificates/service/user_store.hpp"
#include "certificates/service/zk_no_mapping.hpp"
#include "common/control/thread_pool.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"
#include "users/authentificator.hpp"
#include "users/session.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
class ThreadPool;
}  // namespace mervane::common::control
namespace mervane::configuration {
class AbstractConfigurator;
}
namespace mervane::certificates::repository {
class CertificateLookups;
class CertificateStoreQueries;
class ETMRootReplacementPackageRepository;
}  // namespace mervane::certificates::repository

namespace mervane::certificates::service {

// What the store's use cases are built from.
struct StoreWiring {
    db::TransactionManager& transactions;
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    const configuration::AbstractConfigurator& configurator;
    users::Session& session;
    // What the validity checks read of the running system.
    const entity::EntityEnvironment& environment;
    repository::CertificateRepository& certificates;
    repository::CertificateLookups& lookups;
    repository::CertificateStoreQueries& storeQueries;
    repository::ETMRootReplacementPackageRepository& packages;
    // Search engine, certificate factory, import and deletion engines, integrity checker, and the
    // CSR and signing engines as the composition root sets them.
    control::tools::CertificateToolsProvider& tools;
    control::importing::ImportSession& importSession;
    // The product's store policy (summary rows of the certificate list, validity of new CSRs).
    control::chain::MervaneCertificatesConfiguration& policy;
    common::control::ThreadPool& asyncPool;
    const users::BackendLoginCheck& backendLogin;
    CouplingKeys& couplingKeys;
    PkiBackend& pki;
    UpdateTasksOnDemand& updateTasks;
    control::chain::UpdateStatusSource updateStatus;
    // Marks the database for the next scheduled backup.
    std::function<void()> scheduleBackup;
    // The composition's ZK-number test: building the components installs "zk.no.regexp" in it.
    provider::pkcs12::ZkNoValidator& zkNumbers;
    // Certificate and chain replacement packages and the target of version 3.
    replacement::ReplacementPackageFactory* packageFactory = nullptr;
    replacement::ReplacementTargetDetermination* targetDetermination = nullptr;
    // The one result of the store's integrity check (the integrity check fills it, store changes
    // clear it, the report download reads it); the integrity operations need it.
    control::importing::SystemIntegrityCheckResult* integrityResult = nullptr;
};

struct StoreComponents {
    explicit StoreComponents(StoreWiring wiring);
    StoreComponents(const StoreComponents&) = delete;
    StoreComponents& operator=(const StoreComponents&) = delete;

    StoreWiring wiring;
    // The settings read once when the components are built.
    const StoreServiceSettings settings;
    // The current user's permissions.
    repository::PermissionRepository permissions;
    // The status labels of this installation (read once).
    const entity::StatusNameMapper statusNames;
    // The store's view of the session, the mapping refresh, the backend lookups and the
    // extended validation.
    control::search::SessionAdapter<users::Session> storeSession;
    repository::MappingsUpdater<integration::BackendIdentifier> mappingsUpdater;
    control::tools::BackendIdentifiers backendIdentifiers;
    control::tools::ExtendedValidation extendedValidation;

    StoreFrame frame;
    StoreErrors errors;
    UserStore store;
    OnDemandCertificatesEngine onDemand;
    SecOcIsV4Steps secOcSteps;

    StoreListingService listing;
    ExtendedValidationService validationSwitch;
    CertificateImportService imports;
    DeletionAndExportService deletionAndExport;
    ZkNoMappingService zkNoMapping;
    EcuCertificatesService ecuCertificates;
    SigningService signing;
    ReplacementPackagesService replacementPackages;
    EnhancedRightsService enhancedRights;
    ActiveForTestingService activeForTesting;
    TimeCertificatesService timeCertificates;
    SecocisCertificatesService secocisCertificates;
    DiagnosticSelectionService diagnosticSelection;
    EtmRootReplacementPackagesService etmRootReplacementPackages;
    EtmVsmSimulationService etmVsmSimulation;
    SecOcKAVROCertificatesService secOcKavro;
    SecOcETMCertificatesService secOcEtm;
};

}  // namespace mervane::certificates::service
