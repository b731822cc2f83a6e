// Version 4 of the SecOC-IS search, KAVRO generation: one certificate for the VSM, held by the
// diagnostic certificate under the backend CA of the target ECU's certificate.

#include "certificates/service/secocis_v4.hpp"

#include <string>
#include <vector>

#include "certificates/control/search/certificate_selection.hpp"
#include "certificates/control/search/selection_rules.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/service/secoc_v4_steps.hpp"
#include "certificates/service/store_errors.hpp"
#include "certificates/service/store_frame.hpp"
#include "common/control/base64.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::service {

namespace base64 = common::control::base64;
using common::control::Level;
using entity::CertificatePtr;
using OptText = std::optional<std::string>;

namespace {

std::string downloadsText(const OptText& value) { return value.value_or(std::string()); }

}  // namespace

std::optional<integration::PkiETMResponse> SecOcKAVROCertificatesService::getSecOcKAVROCert(
    const entity::SecOcKAVROETMInput& request, const std::string& generation) {
    return c_.frame.inTransaction([&] {
        auto answer = getPkiETMResponseTypeKAVRO(c_.frame.currentUser(), request, generation);
        c_.scheduleBackup();
        return answer;
    });
}

std::optional<integration::PkiETMResponse> SecOcKAVROCertificatesService::getPkiETMResponseTypeKAVRO(
    const users::UserPtr& user, const entity::SecOcKAVROETMInput& request, const std::string& generation) {
    const entity::VSM vsmPart = request.vsm.value_or(entity::VSM{});
    const CertificatePtr vsm = c_.factory.getCertificateFromBase64(vsmPart.vsmCertificate.value_or(""));
    const CertificatePtr ecu = c_.factory.getCertificateFromBase64(vsmPart.ecuCertificate.value_or(""));
    logWithVsmAndEcuCertificateSKIAndPublicKey(*vsm, *ecu);

    const auto diagnostics = c_.selection.findValidDiagnosticCertificates(
        user, ecu->getAuthorityKeyIdentifier(),
        c_.errors.convertFromBase64ToHex(vsmPart.diagCertSerialNumber.value_or("")));
    const auto stored =
        c_.steps.getSecOCISCertificates(user, std::nullopt, vsmPart.targetVIN, ecu, diagnostics);
    const CertificatePtr& diagnostic = diagnostics.front();
    auto der = [this](const entity::Certificate& c) {
        return base64::encode(c_.factory.getCertificateBytes(c));
    };

    if (!stored.empty()) {
        const CertificatePtr chosen =
            stored.size() == 1 ? stored.front()
                               : control::search::getCertificateByValidityAndSignatureAscending(stored);
        c_.steps.checkCertificateStateIssued(chosen);
        c_.logger.log(Level::INFO, "000286",
                      "Retrieved from user-specific certificate store Secocis Certificate with authority key "
                      "identifier " +
                          chosen->getAuthorityKeyIdentifier().value_or("null") + " serial number " +
                          chosen->x509.serialNo.value_or("null"),
                      kService);
        integration::PkiETMResponse answer;
        answer.secOcCertForVSM = der(*chosen);
        return answer;
    }
    if (c_.session.isDefaultUser()) {
        common::control::KAVROCertificateException error(
            c_.messages.getMessage("noSecOCISCSRCanBeCreatedUserIsNotLoggedIn"),
            std::string("noSecOCISCSRCanBeCreatedUserIsNotLoggedIn"));
        c_.logger.logWithExceptionByWarning("000277X", error);
        throw error;
    }
    if (entity::isMarkedPkiUnknown(diagnostic->getParent())) {
        common::control::KAVROCertificateException error(
            c_.messages.getMessage("noCSRCanBeCreatedForPKIUnknownBackend"),
            std::string("noCSRCanBeCreatedForPKIUnknownBackend"));
        c_.logger.logWithExceptionByWarning("000679X", error);
        throw error;
    }
    integration::PkiVSMETMRequest pkiRequest;
    pkiRequest.holderCertificate = der(*diagnostic);
    pkiRequest.eCUCertificate = der(*ecu);
    pkiRequest.vsmCertificate = der(*vsm);
    pkiRequest.vin = vsmPart.targetVIN;
    return c_.steps.downloadSecocisETM(pkiRequest, generation, vsm, ecu);
}

void SecOcKAVROCertificatesService::logWithVsmAndEcuCertificateSKIAndPublicKey(
    const entity::Certificate& vsm, const entity::Certificate& ecu) {
    auto line = [](const entity::Certificate& certificate) {
        return "Getting SecOCIS certificate for VsmCertificate with subjectKeyIdentifier : " +
               downloadsText(certificate.getSubjectKeyIdentifier()) +
               " and Public Key : " + downloadsText(certificate.x509.subjectPublicKey);
    };
    c_.logger.log(Level::INFO, "000734", line(vsm), kService);
    c_.logger.log(Level::INFO, "000735", line(ecu), kService);
}

}  // namespace mervane::certificates::service
