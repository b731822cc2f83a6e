// Version 4 of the SecOC-IS search, KAVRO generation: one certificate for the VSM, held by the
// diagnostic certificate under the backend CA of the target ECU's certificate; and the download on
// the shared pool that the ETM generation's service (SecOcETMCertificatesService) shares with it.

#include <string>
#include <vector>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/service/mervane_certificates_service.hpp"
#include "common/control/base64.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::control::service {

using common::control::Base64;
using common::control::Level;
using OptText = std::optional<std::string>;

std::optional<integration::PkiETMResponse> MervaneCertificatesService::getSecOcKAVROCert(
    const entity::SecOcKAVROETMInput& request, const std::string& generation) {
    return inTransaction([&] {
        auto answer = getPkiETMResponseTypeKAVRO(currentUser(), request, generation);
        c_.scheduleBackup();
        return answer;
    });
}

std::optional<integration::PkiETMResponse> MervaneCertificatesService::getPkiETMResponseTypeKAVRO(
    const users::UserPtr& user, const entity::SecOcKAVROETMInput& request, const std::string& generation) {
    return inTransaction([&]() -> std::optional<integration::PkiETMResponse> {
        const entity::VSM vsmPart = request.vsm.value_or(entity::VSM{});
        const CertificatePtr vsm =
            c_.tools.factory.getCertificateFromBase64(vsmPart.vsmCertificate.value_or(""));
        const CertificatePtr ecu =
            c_.tools.factory.getCertificateFromBase64(vsmPart.ecuCertificate.value_or(""));
        logWithVsmAndEcuCertificateSKIAndPublicKey(*vsm, *ecu);

        const auto diagnostics = c_.tools.searchEngine.findValidDiagnosticCertificates(
            user, ecu->getAuthorityKeyIdentifier(),
            convertFromBase64ToHex(vsmPart.diagCertSerialNumber.value_or("")));
        const auto stored = getSecOCISCertificates(user, std::nullopt, vsmPart.targetVIN, ecu, diagnostics);
        const CertificatePtr& diagnostic = diagnostics.front();
        auto der = [this](const entity::Certificate& c) {
            return Base64::encode(c_.tools.factory.getCertificateBytes(c));
        };

        if (!stored.empty()) {
            const CertificatePtr chosen =
                stored.size() == 1
                    ? stored.front()
                    : search::SearchEngine::getCertificateByValidityAndSignatureAscending(stored);
            checkCertificateStateIssued(chosen);
            c_.logger.log(
                Level::INFO, "000286",
                "Retrieved from user-specific certificate store Secocis Certificate with authority key "
                "identifier " +
                    chosen->getAuthorityKeyIdentifier().value_or("null") + " serial number " +
                    chosen->getSerialNo().value_or("null"),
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
        const auto* issuer = dynamic_cast<const entity::MervaneCertificate*>(diagnostic->getParent().get());
        if (issuer && issuer->getPkiKnown() == std::optional<bool>(false)) {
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
        return downloadSecocisETM(pkiRequest, generation, vsm, ecu);
    });
}

std::optional<integration::PkiETMResponse> MervaneCertificatesService::downloadSecocisETM(
    const integration::PkiVSMETMRequest& request, const std::string& generation, const CertificatePtr& vsm,
    const CertificatePtr& ecu, const std::string& className) {
    // The worker owns copies of what it uses: the wait may end (time-out) before the work does.
    return awaitPoolStep(
        [this, request, generation, vsm, ecu, className] {
            return downloadETMSecOCISCertificate(request, generation, vsm, ecu, className);
        },
        PoolStepCodes{"000582", nullptr});
}

std::optional<integration::PkiETMResponse> MervaneCertificatesService::downloadETMSecOCISCertificate(
    const integration::PkiVSMETMRequest& request, const std::string& generation, const CertificatePtr& vsm,
    const CertificatePtr& ecu, const std::string& className) {
    return inTransaction([&] {
        if (!c_.backendLogin.isBackendStateValid()) {
            c_.logger.logWithTranslation(Level::WARNING, "000356", "userNotOnline", {}, className);
            throw entity::CertificateNotFoundException(c_.messages.getMessage("userNotOnline"),
                                                       std::string("userNotOnline"));
        }
        return c_.updateTasks.downloadSecOCETMCertificates(request, generation, *ecu, *vsm);
    });
}

}  // namespace mervane::certificates::control::service
