#pragma once

// The certificate update wired once, for the composition root: the tasks, the full and the
// differential update sequence and the update control over them. The session is made before
// (the PKI client, the import and the idle logout read it) and handed in.
//
//   UpdateComponents update(UpdateWiring{...});
//   update.control.differentialCertificatesUpdate("MervaneClient");
//
// Every task is one member below, made from the one TaskWiring.

#include <functional>
#include <string>

#include "certificates/repository/permission_repository.hpp"
#include "certificates/repository/pre_supply_configuration_repository.hpp"
#include "certificates/update/certificates_updater.hpp"
#include "certificates/update/task/collect_time_and_secocis_csrs_task.hpp"
#include "certificates/update/task/create_csrs_under_backend_task.hpp"
#include "certificates/update/task/create_enhanced_csrs_task.hpp"
#include "certificates/update/task/download_backends_task.hpp"
#include "certificates/update/task/download_certificates_under_backend_task.hpp"
#include "certificates/update/task/download_enhanced_certificates_task.hpp"
#include "certificates/update/task/download_etm_ecu_task.hpp"
#include "certificates/update/task/download_etm_rrp_task.hpp"
#include "certificates/update/task/download_link_certificates_task.hpp"
#include "certificates/update/task/download_non_vsm_ecu_certificate_task.hpp"
#include "certificates/update/task/download_permissions_task.hpp"
#include "certificates/update/task/download_time_and_secocis_task.hpp"
#include "certificates/update/task/fetch_update_metrics_task.hpp"
#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/task/update_backends_task.hpp"
#include "certificates/update/task/update_ecu_link_markers_task.hpp"
#include "certificates/update/task/update_pre_supply_configurations_task.hpp"
#include "certificates/update/update_control.hpp"
#include "certificates/update/update_tasks.hpp"

namespace mervane::certificates::update::task {

struct UpdateWiring {
    db::TransactionManager& transactions;
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    UpdateSession& session;
    common::control::EventBus& bus;
    common::control::ThreadPool& pool;
    users::Session& users;
    // The store's import, search and policy.
    control::importing::CertificatesComponents& certificates;
    // The same engines with the signing-request engine.
    control::tools::CertificateToolsProvider& tools;
    // The PKI client (made at first use).
    std::function<integration::MervanePublicKeyInfrastructureEsi&()> pki;
    // Clears the last store integrity-check result.
    std::function<void()> clearIntegrityResult;
    // feature.certificate.chain.exchange and mervane.update.rrps.
    std::string certificateChainExchange = "false";
    bool updateRrps = false;
    // A setting's value by key (the empty text when it is set nowhere); none: every setting empty.
    std::function<std::string(std::string_view)> setting = {};
    // The ETM root replacement packages (the package step's storing and check).
    replacement::ReplacementComponents* replacement = nullptr;
};

class UpdateComponents {
public:
    explicit UpdateComponents(UpdateWiring wiring);
    UpdateComponents(const UpdateComponents&) = delete;
    UpdateComponents& operator=(const UpdateComponents&) = delete;

    repository::PermissionRepository permissionRepository;
    repository::EnhanceRightsPermissionRepository enhancedPermissionRepository;
    repository::PreSupplyConfigurationRepository preSupplyRepository;
    TaskWiring taskWiring;

    // ---- what the store service calls outside an update (step 10 uses the time and SecOC-IS
    //      downloads too)
    MervaneCreateCSRsTask createCSRs{taskWiring};
    DownloadTimeCertificateTask downloadTimeCertificate{taskWiring};
    DownloadSecOCISCertificateTask downloadSecOCISCertificate{taskWiring};
    DownloadETMEcuTask downloadETMEcu{taskWiring};

    // ---- the tasks, in the order the sequence runs them
    DefaultDownloadPermissionsTask permissions{taskWiring};
    MervaneDownloadBackendsTask backends{taskWiring};
    FullUpdateCreateCSRsUnderBackendTask createCSRsUnderBackendFull{taskWiring};
    DifferentialUpdateCreateCSRsUnderBackendTask createCSRsUnderBackendDifferential{taskWiring};
    MervaneDownloadCertificatesUnderBackendTask downloadCertificatesUnderBackend{taskWiring};
    MervaneUpdateBackendsTask updateBackends{taskWiring};
    MervaneDownloadNonVsmECUCertificateTask downloadNonVsmECUCertificates{taskWiring};
    MervaneDownloadLinkCertificatesTask downloadLinkCertificates{taskWiring};
    MervaneUpdateEcuLinkMarkersTask updateEcuLinkMarkers{taskWiring};
    FullUpdateCreateEnhancedCSRsTask createEnhancedCSRsFull{taskWiring};
    DifferentialUpdateCreateEnhancedCSRsTask createEnhancedCSRsDifferential{taskWiring};
    MervaneDownloadEnhancedCertificatesTask downloadEnhancedCertificates{taskWiring};
    MervaneCollectTimeAndSecocisCSRsTask collectTimeAndSecocisCSRs{taskWiring};
    MervaneDownloadTimeAndSecocisTask downloadTimeAndSecocis{taskWiring, downloadTimeCertificate,
                                                             downloadSecOCISCertificate};
    MervaneDownloadETMRRPTask downloadETMRRP{taskWiring};
    MervaneUpdatePreSupplyConfigurationsTask updatePreSupplyConfigurations{taskWiring};
    // The progress the metrics operation reports (outside the sequence).
    FetchUpdateMetricsTask metrics{taskWiring.session, taskWiring.messages};

    FullCertificateUpdater full;
    DifferentialCertificateUpdater differential;
    UpdateControl control;

private:
    UpdateTaskSet tasks(UpdateType type);
};

}  // namespace mervane::certificates::update::task
