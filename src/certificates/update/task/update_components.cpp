#include "certificates/update/task/update_components.hpp"

#include "certificates/control/importing/certificates_components.hpp"

namespace mervane::certificates::update::task {

namespace {

UpdaterWiring updaterWiring(const UpdateWiring& w) {
    return UpdaterWiring{w.logger,    w.messages, w.session, w.bus, w.pool, w.certificateChainExchange,
                         w.updateRrps};
}

}  // namespace

UpdateTaskSet UpdateComponents::tasks(UpdateType type) {
    const bool full = type == UpdateType::FULL;
    return {
        permissions,
        backends,
        full ? static_cast<CreateCSRsUnderBackendTask&>(createCSRsUnderBackendFull)
             : createCSRsUnderBackendDifferential,
        downloadCertificatesUnderBackend,
        full ? static_cast<CreateEnhancedCSRsTask&>(createEnhancedCSRsFull) : createEnhancedCSRsDifferential,
        downloadEnhancedCertificates,
        collectTimeAndSecocisCSRs,
        downloadTimeAndSecocis,
        updateBackends,
        downloadLinkCertificates,
        downloadNonVsmECUCertificates,
        updateEcuLinkMarkers,
        downloadETMRRP,
        updatePreSupplyConfigurations};
}

UpdateComponents::UpdateComponents(UpdateWiring wiring)
    : permissionRepository(wiring.transactions),
      enhancedPermissionRepository(wiring.transactions),
      preSupplyRepository(wiring.transactions),
      taskWiring{wiring.transactions,
                 wiring.logger,
                 wiring.messages,
                 wiring.session,
                 wiring.users,
                 wiring.certificates,
                 wiring.tools,
                 permissionRepository,
                 enhancedPermissionRepository,
                 preSupplyRepository,
                 wiring.pki,
                 wiring.setting ? wiring.setting : [](std::string_view) { return std::string(); },
                 wiring.replacement},
      full(updaterWiring(wiring), tasks(UpdateType::FULL)),
      differential(updaterWiring(wiring), tasks(UpdateType::DIFFERENTIAL)),
      control(UpdateControlWiring{wiring.transactions, wiring.session, full, differential, wiring.users,
                                  wiring.logger, wiring.messages, std::move(wiring.clearIntegrityResult),
                                  [this] { return metrics.getUpdateCertificatesMetrics(); }}) {}

}  // namespace mervane::certificates::update::task
