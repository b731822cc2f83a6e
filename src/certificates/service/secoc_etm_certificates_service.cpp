#include "certificates/service/secoc_etm_certificates_service.hpp"

#include <vector>

#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/control/search/certificate_selection.hpp"
#include "certificates/control/search/selection_rules.hpp"
#include "certificates/service/secoc_v4_steps.hpp"
#include "certificates/service/store_errors.hpp"
#include "certificates/service/store_frame.hpp"
#include "common/control/base64.hpp"

namespace mervane::certificates::service {

namespace base64 = common::control::base64;
using entity::CertificatePtr;

namespace {

// The only one, or among several the newest by validity, then signature.
CertificatePtr choose(const std::vector<CertificatePtr>& stored) {
    return stored.size() == 1
               ? stored.front()
               : control::search::getCertificateByValidityAndSignatureAscending(stored);
}

}  // namespace

std::optional<integration::PkiETMResponse> SecOcETMCertificatesService::getSecOCETMCert(
    const entity::SecOcKAVROETMInput& request, const std::string& generation) {
    return c_.frame.inTransaction([&] {
        auto answer = getPkiETMResponseTypeETM(c_.frame.currentUser(), request, generation);
        c_.scheduleBackup();
        return answer;
    });
}

std::optional<integration::PkiETMResponse> SecOcETMCertificatesService::getPkiETMResponseTypeETM(
    const users::UserPtr& user, const entity::SecOcKAVROETMInput& request, const std::string& generation) {
    const entity::VSM vsmPart = request.vsm.value_or(entity::VSM{});
    const CertificatePtr vsm = c_.factory.getCertificateFromBase64(vsmPart.vsmCertificate.value_or(""));
    const CertificatePtr ecu = c_.factory.getCertificateFromBase64(vsmPart.ecuCertificate.value_or(""));

    const std::string vsmSerial = c_.errors.convertFromBase64ToHex(vsmPart.diagCertSerialNumber.value_or(""));
    const auto vsmDiagnostics =
        c_.selection.findValidDiagnosticCertificates(user, std::nullopt, vsmSerial);
    const auto forVsm = c_.steps.getSecOCISCertificates(user, vsm->extensions.uniqueECUID, vsmPart.targetVIN,
                                                        ecu, vsmDiagnostics);
    const CertificatePtr& vsmDiagnostic = vsmDiagnostics.front();

    // An empty serial of the ECU side means the VSM side's diagnostic certificate holds both.
    const std::optional<std::string> ecuSerialBase64 =
        request.ecu ? request.ecu->diagCertSerialNumber : std::nullopt;
    const std::string ecuSerial = ecuSerialBase64 && !ecuSerialBase64->empty()
                                      ? c_.errors.convertFromBase64ToHex(*ecuSerialBase64)
                                      : vsmSerial;
    const auto ecuDiagnostics =
        c_.selection.findValidDiagnosticCertificates(user, std::nullopt, ecuSerial);
    const auto forEcu =
        c_.steps.getSecOCISCertificates(user, ecu->extensions.uniqueECUID, std::nullopt, vsm, ecuDiagnostics);
    const CertificatePtr& ecuDiagnostic = ecuDiagnostics.front();

    auto der = [this](const entity::Certificate& c) {
        return base64::encode(c_.factory.getCertificateBytes(c));
    };
    if (forVsm.empty() || forEcu.empty()) {
        integration::PkiVSMETMRequest pkiRequest;
        pkiRequest.holderCertificate = der(*vsmDiagnostic);
        pkiRequest.eCUCertificate = der(*ecu);
        pkiRequest.vsmCertificate = der(*vsm);
        pkiRequest.vin = vsmPart.targetVIN;
        pkiRequest.holderCertificateTargetECU = der(*ecuDiagnostic);
        return c_.steps.downloadSecocisETM(pkiRequest, generation, vsm, ecu, kClassName);
    }
    const CertificatePtr chosenForVsm = choose(forVsm);
    const CertificatePtr chosenForEcu = choose(forEcu);
    c_.steps.checkCertificateStateIssued(chosenForVsm);
    c_.steps.checkCertificateStateIssued(chosenForEcu);
    integration::PkiETMResponse answer;
    answer.secOcCertForVSM = der(*chosenForVsm);
    answer.secOcCertForTargetECU = der(*chosenForEcu);
    return answer;
}

std::optional<integration::PkiETMResponse> SecOcETMCertificatesService::downloadETMSecOCISCertificate(
    const integration::PkiVSMETMRequest& request, const std::string& generation, const CertificatePtr& vsm,
    const CertificatePtr& ecu) {
    return c_.frame.inTransaction(
        [&] { return c_.steps.downloadETMSecOCISCertificate(request, generation, vsm, ecu, kClassName); });
}

}  // namespace mervane::certificates::service
