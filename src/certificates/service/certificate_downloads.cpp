#include "certificates/service/certificate_downloads.hpp"

#include <string_view>

#include "common/control/hex_util.hpp"

namespace mervane::certificates::service::downloads {

namespace {

// The serial text (trimmed) as bytes; none gives no bytes.
common::control::Bytes serialBytes(const entity::Certificate& certificate) {
    const std::optional<std::string> serial = certificate.x509.serialNo;
    if (!serial) return {};
    const auto first = serial->find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = serial->find_last_not_of(" \t\r\n");
    return common::control::hex::hexStringToByteArray(
        std::string_view(*serial).substr(first, last - first + 1));
}

}  // namespace

bool issued(const entity::CertificatePtr& certificate) {
    return certificate && certificate->getState() == entity::CertificateState::ISSUED;
}

entity::ExtendedCertificateWithSNResult resultFor(const entity::CertificatePtr& certificate,
                                                  control::importing::AbstractCertificateFactory& factory,
                                                  const std::string& notFound) {
    if (!issued(certificate)) return entity::ExtendedCertificateWithSNResult::withError(notFound);
    const entity::CertificateWithSNResult plain(factory.getCertificateBytes(*certificate),
                                                serialBytes(*certificate));
    return entity::ExtendedCertificateWithSNResult(plain, certificate->getBackendContext().zkNo);
}

}  // namespace mervane::certificates::service::downloads
