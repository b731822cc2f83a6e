#include "certificates/service/store_settings.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "configuration/mervane_configurator.hpp"

namespace mervane::certificates::service {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

}  // namespace

StoreServiceSettings StoreServiceSettings::read(const configuration::AbstractConfigurator& configurator) {
    StoreServiceSettings settings;
    settings.certificateChainFeatureEnabled =
        equalsIgnoreCase(configurator.readProperty("feature.certificate.chain.exchange", false), "true");
    const std::string excluded = configurator.readProperty("EXCLUDED_CENTRAL_AUTH_ROLES", false);
    settings.excludedRolesForCentralAuth =
        splitAtCommas(excluded.empty() ? "Supplier,Development ENHANCED" : excluded);
    if (std::string qualifier = configurator.readProperty("qualifier", false); !qualifier.empty())
        settings.prodQualifierValue = std::move(qualifier);
    return settings;
}

}  // namespace mervane::certificates::service
