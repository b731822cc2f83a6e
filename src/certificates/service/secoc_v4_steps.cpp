#include "certificates/service/secoc_v4_steps.hpp"

#include "certificates/control/search/enhanced_rights_selection.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/service/certificate_downloads.hpp"
#include "certificates/service/store_errors.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::service {

using common::control::KAVROCertificateException;
using common::control::Level;
using downloads::issued;
using entity::CertificatePtr;
using OptText = std::optional<std::string>;

void SecOcIsV4Steps::checkCertificateStateIssued(const CertificatePtr& certificate) {
    if (issued(certificate)) return;
    throw KAVROCertificateException(c_.messages.getMessage("noTimeCertFoundMatchingFilter"),
                                    std::string("noTimeCertFoundMatchingFilter"));
}

std::vector<CertificatePtr> SecOcIsV4Steps::getSecOCISCertificates(
    const users::UserPtr& user, const OptText& targetECU, const OptText& targetVIN,
    const CertificatePtr& ecuCertificate, const std::vector<CertificatePtr>& diagnostics) {
    if (diagnostics.empty()) throw c_.errors.getAndLogCertificateNotFound();
    if (diagnostics.size() > 1) {
        const entity::CertificateMoreResultsFoundException error(
            c_.messages.getMessage("moreDiagCertFoundForCombo"), std::string("moreDiagCertFoundForCombo"));
        c_.logger.logWithExceptionByInfo("000500X", error);
        throw error;
    }
    return c_.enhancedRights.findETMSecOCISCertificates(user, *diagnostics.front(), targetVIN, targetECU,
                                                      ecuCertificate->getSubjectKeyIdentifier());
}

std::optional<integration::PkiETMResponse> SecOcIsV4Steps::downloadSecocisETM(
    const integration::PkiVSMETMRequest& request, const std::string& generation, const CertificatePtr& vsm,
    const CertificatePtr& ecu, const std::string& className) {
    // The worker owns copies of what it uses: the wait may end (time-out) before the work does.
    return c_.frame.awaitPoolStep(
        [this, request, generation, vsm, ecu, className] {
            return downloadETMSecOCISCertificate(request, generation, vsm, ecu, className);
        },
        PoolStepCodes{"000582", nullptr});
}

std::optional<integration::PkiETMResponse> SecOcIsV4Steps::downloadETMSecOCISCertificate(
    const integration::PkiVSMETMRequest& request, const std::string& generation, const CertificatePtr& vsm,
    const CertificatePtr& ecu, const std::string& className) {
    if (!c_.backendLogin.isBackendStateValid()) {
        c_.logger.logWithTranslation(Level::WARNING, "000356", "userNotOnline", {}, className);
        throw entity::CertificateNotFoundException(c_.messages.getMessage("userNotOnline"),
                                                   std::string("userNotOnline"));
    }
    return c_.updateTasks.downloadSecOCETMCertificates(request, generation, *ecu, *vsm);
}

}  // namespace mervane::certificates::service
