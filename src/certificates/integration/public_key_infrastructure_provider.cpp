#include "certificates/integration/public_key_infrastructure_provider.hpp"

#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::integration {

PublicKeyInfrastructureProvider::PublicKeyInfrastructureProvider(PkiCollaborators collaborators,
                                                                 PkiClientParts parts, bool dravikEnabled,
                                                                 DravikRoute dravikRoute)
    : collaborators_(collaborators),
      parts_(std::move(parts)),
      dravikEnabled_(dravikEnabled),
      dravikRoute_(std::move(dravikRoute)) {}

MervanePublicKeyInfrastructureEsi& PublicKeyInfrastructureProvider::provide() {
    std::lock_guard lock(mutex_);
    if (client_) return *client_;
    if (dravikEnabled_) {
        if (!dravikRoute_)
            throw common::control::KAVROException(
                std::string("dravik.enabled is set, but this build has no PKI route through Dravik"));
        client_ = dravikRoute_(collaborators_, parts_);
    } else {
        client_ = std::make_unique<MervanePublicKeyInfrastructureEsi>(
            collaborators_, parts_.settings, parts_.statusChanger, parts_.certificateFactory,
            parts_.certificateChainExchange);
    }
    return *client_;
}

}  // namespace mervane::certificates::integration
