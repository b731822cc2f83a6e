#pragma once

// Builds the attribute certificate that an open enhanced-rights request carries: the holder is
// the parent diagnostic certificate, the validity runs from now to the requested end and the
// target subject key identifier rides in a private extension. It is not signed: signature
// algorithm and value are the parent's, so the result never verifies over its own info.

#include <chrono>
#include <memory>
#include <string_view>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_sign_request.hpp"
#include "common/control/bytes.hpp"
#include "crypto/x509_certificate.hpp"

namespace mervane::common::control {
class Logger;
}
namespace mervane::common::control {
class MetadataManager;
}

namespace mervane::certificates::control::importing {

namespace attribute_holder {

inline constexpr const char* TARGET_SKI_OID = "1.3.6.1.4.1.2916.3.6.509.5.111";

// Valid from `notBefore` (whole seconds) to the request's end of validity. KAVROCertificateException
// (key "couldNotGenerateHolder") when the parent holds no X.509 certificate with an authority key
// identifier or a part cannot be encoded.
std::shared_ptr<crypto::AttributeCertificateHolder> generate(
    const entity::Certificate& parent, const entity::CertificateSignRequest& request,
    std::chrono::system_clock::time_point notBefore, common::control::Logger& logger,
    const common::control::MetadataManager& messages);

// One extension whose value is the DER of an OCTET STRING of `value`, appended to the
// encoded extensions list.
void addExtensionToGenerator(std::vector<common::control::Bytes>& extensions, std::string_view oid,
                             const common::control::Bytes& value, bool critical,
                             common::control::Logger& logger);

}  // namespace attribute_holder

}  // namespace mervane::certificates::control::importing
