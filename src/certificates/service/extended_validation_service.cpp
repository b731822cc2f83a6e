#include "certificates/service/extended_validation_service.hpp"

#include "certificates/control/tools/extended_validation.hpp"
#include "certificates/service/store_frame.hpp"

namespace mervane::certificates::service {

std::string ExtendedValidationService::enableExtendedValidation(const entity::Enablement& enablement) {
    return c_.frame.inTransaction(
        [&] { return c_.extendedValidation.enableExtendedValidation(enablement.enable); });
}

}  // namespace mervane::certificates::service
