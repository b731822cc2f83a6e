#pragma once

// The PKI requests for signing requests that were not created from a permission (the time and
// SecOC-IS collection of the update, the store service's time-certificate download).
//
//   auto request = certificates_updater_factory::getSimplePKIRequest(*csr);
//   auto enhanced = certificates_updater_factory::getEhhRightSimpleRequest(*csr, *holder, logger);

#include <memory>

#include "certificates/entity/certificate.hpp"
#include "certificates/integration/pki_records.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::certificates::update::certificates_updater_factory {

// internalCSRId, csr, the parent's subject key identifier without "-" in lower case as
// caIdentifier, the type's constant name; notBasedOnPermission, no enrollment id.
std::shared_ptr<integration::PKICertificateRequest> getSimplePKIRequest(const entity::Certificate& csr);
// The same with the CA of the holder's parent and the holder's DER as Base64. A holder that
// cannot be encoded: WARNING 000269 and SecOCISException "Invalid diagnostic holder certificate.".
std::shared_ptr<integration::PKIEnhancedCertificateRequest> getEhhRightSimpleRequest(
    const entity::Certificate& csr, const entity::Certificate& holder, common::control::Logger& logger);

}  // namespace mervane::certificates::update::certificates_updater_factory
