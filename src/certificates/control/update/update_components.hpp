#pragma once

// The certificate update wired once, for the composition root: the task set, the full and the
// differential update sequence and the update control over them. The session is made before
// (the PKI client, the import and the idle logout read it) and handed in.
//
//   UpdateComponents update(UpdateWiring{...});
//   update.control.differentialCertificatesUpdate("MervaneClient");

#include <functional>
#include <string>

#include "certificates/control/repository/permission_repository.hpp"
#include "certificates/control/update/certificates_updater.hpp"
#include "certificates/control/update/download_backends_task.hpp"
#include "certificates/control/update/download_permissions_task.hpp"
#include "certificates/control/update/update_control.hpp"
#include "certificates/control/update/update_ecu_link_markers_task.hpp"
#include "certificates/control/update/update_tasks.hpp"

namespace mervane::certificates::control::importing {
class CertificatesComponents;
}

namespace mervane::certificates::control::update {

struct UpdateWiring {
    db::TransactionManager& transactions;
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    UpdateSession& session;
    common::control::EventBus& bus;
    configuration::SharedAsyncPool& pool;
    users::Session& users;
    // The store's import, search and policy.
    importing::CertificatesComponents& certificates;
    // The PKI client (made at first use).
    std::function<integration::MervanePublicKeyInfrastructureEsi&()> pki;
    // Clears the last store integrity-check result.
    std::function<void()> clearIntegrityResult;
    // feature.certificate.chain.exchange and mervane.update.rrps.
    std::string certificateChainExchange = "false";
    bool updateRrps = false;
};

class UpdateComponents {
public:
    explicit UpdateComponents(UpdateWiring wiring);
    UpdateComponents(const UpdateComponents&) = delete;
    UpdateComponents& operator=(const UpdateComponents&) = delete;

    repository::PermissionRepository permissionRepository;
    repository::EnhanceRightsPermissionRepository enhancedPermissionRepository;
    DefaultDownloadPermissionsTask permissions;
    MervaneDownloadBackendsTask backends;
    MervaneUpdateEcuLinkMarkersTask ecuLinkMarkers;
    // The tasks still to be built.
    PlaceholderUpdateTasks placeholders;
    FullCertificateUpdater full;
    DifferentialCertificateUpdater differential;
    UpdateControl control;

private:
    UpdateTaskSet tasks();
};

}  // namespace mervane::certificates::control::update
