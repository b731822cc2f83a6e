#pragma once

// The settings of the certificate store's use cases, read once when the composition builds them.
//
//   const StoreServiceSettings settings = StoreServiceSettings::read(configurator);

#include <string>
#include <vector>

namespace mervane::configuration {
class AbstractConfigurator;
}

namespace mervane::certificates::service {

struct StoreServiceSettings {
    // "feature.certificate.chain.exchange" is "true" (any case).
    bool certificateChainFeatureEnabled = false;
    // "EXCLUDED_CENTRAL_AUTH_ROLES" split at ",", entries as written (no trimming).
    std::vector<std::string> excludedRolesForCentralAuth;
    // "qualifier": the production qualifier of new CSRs ("Test" or "Production").
    std::string prodQualifierValue = "Test";

    static StoreServiceSettings read(const configuration::AbstractConfigurator& configurator);
};

}  // namespace mervane::certificates::service
