#include "certificates/service/store_errors.hpp"

#include <stdexcept>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/service/store_frame.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::service {

using common::control::Level;

entity::CertificateNotFoundException StoreErrors::getAndLogCertificateNotFound() {
    entity::CertificateNotFoundException error(c_.messages.getMessage("couldNotFindDiagCert"),
                                               std::string("couldNotFindDiagCert"));
    c_.logger.logWithTranslation(Level::WARNING, "000068X", "couldNotFindDiagCert", {},
                                 "CertificateNotFoundException");
    return error;
}

common::control::KAVROCertificateException StoreErrors::getNoTokenException() {
    common::control::KAVROCertificateException error(c_.messages.getMessage("noAuthorizationTokenFound"),
                                                     std::string("noAuthorizationTokenFound"));
    c_.logger.logWithTranslation(Level::WARNING, "000010X", "noAuthorizationTokenFound", {},
                                 "KAVROCertificateException");
    return error;
}

void StoreErrors::handleCertificateNotFoundException() {
    throw entity::CertificateNotFoundException(c_.messages.getMessage("noCertificateFoundForSigning"),
                                               std::string("noCertificateFoundForSigning"));
}

void StoreErrors::logAndThrowMervaneCertificateException(const std::string& messageKey,
                                                         const std::string& messageCode) {
    common::control::KAVROCertificateException error(c_.messages.getMessage(messageKey), messageKey);
    c_.logger.logWithTranslation(Level::WARNING, messageCode, messageKey, {}, "KAVROCertificateException");
    throw error;
}

void StoreErrors::logCertificateNotFoundException(Level level, const std::string& text,
                                                  const std::string& messageCode) {
    c_.logger.log(level, messageCode, text, kService);
    throw entity::CertificateNotFoundException(text);
}

void StoreErrors::logCertificateNotFoundOnDownloadException(
    const integration::DownloadRightsException& failure, const std::string& certificateKind) {
    c_.logger.logExceptionOnFinest(failure, kService);
    const std::string message = c_.messages.getMessage("noTimeCertFoundMatchingFilterCriteria") + "Reason: " +
                                c_.messages.getMessage("invalidDownloadPermission", {certificateKind});
    throw integration::CertificateNotFoundOnDownloadException(message, failure.getMessage(),
                                                              std::to_string(failure.getStatus()));
}

std::string StoreErrors::convertFromBase64ToHex(const std::string& base64) {
    try {
        return common::control::hex::base64ToHex(base64);
    } catch (const std::invalid_argument&) {
        const std::string text = c_.messages.getMessage("invalidInputNotBase64EncodedNoPlaceholder");
        c_.logger.log(Level::WARNING, "000195X", text, kService);
        throw common::control::InvalidInputException(
            text, std::string("invalidInputNotBase64EncodedNoPlaceholder"));
    }
}

common::control::Bytes StoreErrors::decodeBase64Input(const std::optional<std::string>& base64) {
    if (!base64) return {};
    if (auto bytes = common::control::base64::tryDecode(*base64)) return std::move(*bytes);
    const std::string message = c_.messages.getMessage("invalidInputNotBase64EncodedNoPlaceholder");
    c_.logger.log(Level::WARNING, "000195X",
                  c_.messages.getEnglishMessage("invalidInputNotBase64EncodedNoPlaceholder"), kService);
    throw common::control::InvalidInputException(message,
                                                 std::string("invalidInputNotBase64EncodedNoPlaceholder"));
}

}  // namespace mervane::certificates::service
