#include "certificates/service/store_settings.hpp"

#include <string_view>

#include "common/control/ascii.hpp"
#include "configuration/mervane_configurator.hpp"

namespace mervane::certificates::service {

namespace ascii = common::control::ascii;

StoreServiceSettings StoreServiceSettings::read(const configuration::AbstractConfigurator& configurator) {
    StoreServiceSettings settings;
    settings.certificateChainFeatureEnabled = ascii::equalsIgnoringCase(
        configurator.readProperty("feature.certificate.chain.exchange", false), "true");
    const std::string excluded = configurator.readProperty("EXCLUDED_CENTRAL_AUTH_ROLES", false);
    settings.excludedRolesForCentralAuth =
        ascii::splitKeepingEmpty(excluded.empty() ? "Supplier,Development ENHANCED" : excluded, ",");
    if (std::string qualifier = configurator.readProperty("qualifier", false); !qualifier.empty())
        settings.prodQualifierValue = std::move(qualifier);
    return settings;
}

}  // namespace mervane::certificates::service
