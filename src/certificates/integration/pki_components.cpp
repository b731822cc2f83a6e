#include "certificates/integration/pki_components.hpp"

namespace mervane::certificates::integration {

PkiComponents::PkiComponents(PkiWiring wiring)
    : http(wiring.http, std::move(wiring.connection)),
      headers(std::move(wiring.headers), wiring.logger),
      entities(headers),
      cdn(wiring.logger, wiring.metadata),
      statusChanger(wiring.transactions, wiring.certificates),
      provider(PkiCollaborators{http, wiring.logger, wiring.metadata,
                                wiring.updateSession ? *wiring.updateSession : noUpdate, wiring.session,
                                wiring.eventBus, cdn, entities, pause},
               PkiClientParts{wiring.settings, statusChanger, wiring.certificateFactory,
                              std::move(wiring.certificateChainExchange)},
               wiring.dravikEnabled, std::move(wiring.dravikRoute)) {}

}  // namespace mervane::certificates::integration
