#include "certificates/control/update/update_components.hpp"

namespace mervane::certificates::control::update {

namespace {

UpdaterWiring updaterWiring(const UpdateWiring& w) {
    return UpdaterWiring{w.logger,    w.messages, w.session, w.bus, w.pool, w.certificateChainExchange,
                         w.updateRrps};
}

}  // namespace

UpdateTaskSet UpdateComponents::tasks() {
    return {placeholders, placeholders, placeholders, placeholders, placeholders.enhancedCSRs,
            placeholders, placeholders, placeholders, placeholders, placeholders,
            placeholders, placeholders, placeholders, placeholders};
}

UpdateComponents::UpdateComponents(UpdateWiring wiring)
    : full(updaterWiring(wiring), tasks()),
      differential(updaterWiring(wiring), tasks()),
      control(UpdateControlWiring{wiring.transactions, wiring.session, full, differential, wiring.users,
                                  wiring.logger, wiring.messages, std::move(wiring.clearIntegrityResult)}) {}

}  // namespace mervane::certificates::control::update
