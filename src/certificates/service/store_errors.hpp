#pragma once

// The store's answers to what it cannot serve: the error builders that write the record before
// the failure they precede, and the decodings of request texts that refuse bad input with the
// store's error. One instance per composition, over the logger and the message texts.
//
//   StoreErrors errors({logger, messages});
//   const Bytes challenge = errors.decodeBase64Input(input.challenge);  // 000195X when no Base64
//   if (!found) throw errors.getAndLogCertificateNotFound();

#include <optional>
#include <string>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "common/control/bytes.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/log_level.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::service {

class StoreErrors {
public:
    struct Collaborators {
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
    };

    explicit StoreErrors(Collaborators collaborators) : c_(collaborators) {}

    // "couldNotFindDiagCert", recorded (000068X) before it is raised.
    entity::CertificateNotFoundException getAndLogCertificateNotFound();
    // "noAuthorizationTokenFound", recorded (000010X) before it is raised.
    common::control::KAVROCertificateException getNoTokenException();
    // CertificateNotFoundException "noCertificateFoundForSigning", without record.
    [[noreturn]] void handleCertificateNotFoundException();
    // KAVROCertificateException with the key's text, recorded as WARNING under the code.
    [[noreturn]] void logAndThrowMervaneCertificateException(const std::string& messageKey,
                                                             const std::string& messageCode);
    // CertificateNotFoundException with the text, recorded at the level under the code.
    [[noreturn]] void logCertificateNotFoundException(common::control::Level level, const std::string& text,
                                                      const std::string& messageCode);
    // A download the PKI refused for missing rights, as CertificateNotFoundOnDownloadException.
    [[noreturn]] void logCertificateNotFoundOnDownloadException(
        const integration::DownloadRightsException& failure, const std::string& certificateKind);

    // InvalidInputException "000195X" for a text that is not Base64.
    std::string convertFromBase64ToHex(const std::string& base64);
    // The bytes of a Base64 input (none for none); InvalidInputException "000195X" when it does
    // not decode.
    common::control::Bytes decodeBase64Input(const std::optional<std::string>& base64);

private:
    Collaborators c_;
};

}  // namespace mervane::certificates::service
