#include "certificates/control/service/mervane_certificates_service.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::control::service {

bool MervaneCertificatesService::isActiveUserManualTesting() {
    return inTransaction([&] {
        return !configuration::UserConfigurationUtil::isAutomaticSelection(*currentUser(), c_.logger,
                                                                           c_.messages);
    });
}

}  // namespace mervane::certificates::control::service
