#include "certificates/control/extended_validation.hpp"

#include "certificates/control/service/mervane_certificates_service.hpp"

namespace mervane::certificates::control::service {

void MervaneCertificatesService::checkAndExecuteExtendedValidation(const CertificatePtr& certificate) {
    inTransaction([&] { extendedValidation_.checkAndExecuteExtendedValidation(certificate); });
}

std::string MervaneCertificatesService::enableExtendedValidation(const entity::Enablement& enablement) {
    return inTransaction([&] { return extendedValidation_.enableExtendedValidation(enablement.enable); });
}

}  // namespace mervane::certificates::control::service
