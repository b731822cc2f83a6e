#include "certificates/control/update/update_components.hpp"

#include "certificates/control/importing/certificates_components.hpp"

namespace mervane::certificates::control::update {

namespace {

UpdaterWiring updaterWiring(const UpdateWiring& w) {
    return UpdaterWiring{w.logger,    w.messages, w.session, w.bus, w.pool, w.certificateChainExchange,
                         w.updateRrps};
}

}  // namespace

UpdateTaskSet UpdateComponents::tasks() {
    return {permissions,  backends,       placeholders, placeholders, placeholders.enhancedCSRs,
            placeholders, placeholders,   placeholders, placeholders, placeholders,
            placeholders, ecuLinkMarkers, placeholders, placeholders};
}

UpdateComponents::UpdateComponents(UpdateWiring wiring)
    : permissionRepository(wiring.transactions),
      enhancedPermissionRepository(wiring.transactions),
      permissions(DownloadPermissionsWiring{wiring.transactions, wiring.logger, wiring.messages,
                                            wiring.session, wiring.users, permissionRepository,
                                            enhancedPermissionRepository, wiring.pki}),
      backends(DownloadBackendsWiring{wiring.transactions, wiring.logger, wiring.messages, wiring.session,
                                      wiring.certificates.engine, wiring.certificates.policy, wiring.pki}),
      ecuLinkMarkers(EcuLinkMarkersWiring{wiring.transactions, wiring.logger, wiring.session, wiring.users,
                                          wiring.certificates.searchEngine}),
      full(updaterWiring(wiring), tasks()),
      differential(updaterWiring(wiring), tasks()),
      control(UpdateControlWiring{wiring.transactions, wiring.session, full, differential, wiring.users,
                                  wiring.logger, wiring.messages, std::move(wiring.clearIntegrityResult)}) {}

}  // namespace mervane::certificates::control::update
