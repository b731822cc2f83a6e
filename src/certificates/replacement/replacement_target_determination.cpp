#include "certificates/replacement/replacement_target_determination.hpp"

#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/hex.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::replacement {

void ReplacementTargetDetermination::logAndThrowCertNotFound() {
    const std::string text = messages_.getMessage("determiningTargetCertificateNotFound");
    logger_.log(common::control::Level::WARNING, "000475X", text, kClassName);
    throw entity::CertificateNotFoundException(text, std::string("certificateOfTypeNotFound"));
}

CertificatePtr ReplacementTargetDetermination::findCertificate(const OptionalText& skiHex) {
    auto found = skiHex ? search_.findCertificate(session_.currentUser(), skiHex) : nullptr;
    if (!found) logAndThrowCertNotFound();
    return found;
}

ReplacementTarget ReplacementTargetDetermination::basedOn(
    const entity::CertificateReplacementPackageV3Input& request) {
    CertificatePtr certificate;
    OptionalText targetSki;
    try {
        certificate = factory_.getCertificateFromBase64(request.certificate.value_or(""));
        if (request.targetBackendCertSubjKeyId)
            targetSki = common::control::hex::base64ToHex(*request.targetBackendCertSubjKeyId);
    } catch (const std::exception&) {
        certificate = nullptr;
    }
    // What cannot be read cannot be placed: the same answer as a CA that is not stored.
    if (!certificate) logAndThrowCertNotFound();

    ReplacementTarget target;
    if (certificate->getAuthorityKeyIdentifier() == targetSki) {
        target = ReplacementTarget::ECU;
    } else {
        const auto targetBackend = findCertificate(targetSki);
        const auto currentIssuer = findCertificate(certificate->getAuthorityKeyIdentifier());
        target = targetBackend->getAuthorityKeyIdentifier() == currentIssuer->getAuthorityKeyIdentifier()
                     ? ReplacementTarget::BACKEND
                     : ReplacementTarget::ROOT;
    }
    logger_.logWithTranslation(common::control::Level::INFO, "000474", "replacementPackageTargetDetermined",
                               {std::string(entity::name(target)), request.targetVIN.value_or("null")},
                               kClassName);
    return target;
}

}  // namespace mervane::certificates::replacement
