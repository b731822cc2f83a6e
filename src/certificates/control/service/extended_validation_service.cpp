/*
 * Switches extended validation for the store inside a transaction of the shared frame, joined or
 * new, and hands back the text that the extended validation answers.
 */
#include "certificates/control/service/extended_validation_service.hpp"

#include "certificates/control/service/store_frame.hpp"
#include "certificates/control/tools/extended_validation.hpp"

namespace mervane::certificates::control::service {

std::string ExtendedValidationService::enableExtendedValidation(const entity::Enablement& enablement) {
    return c_.frame.inTransaction(
        [&] { return c_.extendedValidation.enableExtendedValidation(enablement.enable); });
}

}  // namespace mervane::certificates::control::service
