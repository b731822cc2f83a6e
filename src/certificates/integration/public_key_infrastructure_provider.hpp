#pragma once

// Makes the one PKI client of the composition, at first use, and keeps it: the route through
// the diagnostic product Dravik when dravik.enabled is "true", else the HTTPS client. The
// choice is made once; a changed setting takes effect after a restart.
//
//   PublicKeyInfrastructureProvider provider(collaborators, parts, dravikEnabled, makeDravikRoute);
//   MervanePublicKeyInfrastructureEsi& pki = provider.provide();

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"

namespace mervane::certificates::integration {

// What the HTTPS client adds to the frame's collaborators.
struct PkiClientParts {
    configuration::MervanePkiAndOidcPropertiesManager& settings;
    StatusChanger& statusChanger;
    control::importing::AbstractCertificateFactory& certificateFactory;
    std::string certificateChainExchange;  // feature.certificate.chain.exchange
};

class PublicKeyInfrastructureProvider {
public:
    // Builds the route through the diagnostic product from the same collaborators.
    using DravikRoute = std::function<std::unique_ptr<MervanePublicKeyInfrastructureEsi>(
        PkiCollaborators, const PkiClientParts&)>;

    PublicKeyInfrastructureProvider(PkiCollaborators collaborators, PkiClientParts parts, bool dravikEnabled,
                                    DravikRoute dravikRoute = {});

    // The client, made on the first call. With dravik.enabled and no route to build it fails
    // (KAVROException) instead of sending the backend traffic past the diagnostic product.
    MervanePublicKeyInfrastructureEsi& provide();

    bool dravikEnabled() const { return dravikEnabled_; }

private:
    PkiCollaborators collaborators_;
    PkiClientParts parts_;
    bool dravikEnabled_;
    DravikRoute dravikRoute_;
    std::mutex mutex_;
    std::unique_ptr<MervanePublicKeyInfrastructureEsi> client_;
};

}  // namespace mervane::certificates::integration
