// Time certificates: the stored certificate for a backend and a nonce; otherwise a CSR (reused
// while one waits) and its download on demand.

#include "certificates/service/time_certificates.hpp"

#include <optional>
#include <string>
#include <vector>

#include "certificates/control/search/certificate_selection.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/validation/certificates_process_validation.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/service/certificate_downloads.hpp"
#include "certificates/service/on_demand_certificates.hpp"
#include "certificates/service/store_errors.hpp"
#include "certificates/service/store_frame.hpp"
#include "certificates/update/certificates_updater_factory.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::service {

namespace hex = common::control::hex;
using common::control::Level;
namespace user_configuration = configuration::user_configuration;
using downloads::issued;
using downloads::kCsrAlgorithm;
using downloads::kCsrVersion;
using downloads::readAfresh;
using downloads::resultFor;
using downloads::text;
using entity::CertificatePtr;
using entity::CertificateType;
using OptText = std::optional<std::string>;

namespace {

// Waits of the time steps: one code for both, as for the downloads of the update.
constexpr PoolStepCodes kTimeSteps{"000583", "000583"};

}  // namespace

entity::ExtendedCertificateWithSNResult TimeCertificatesService::getTimeCert(const OptText& backendSki,
                                                                             const OptText& nonce,
                                                                             const OptText& targetVIN,
                                                                             const OptText& targetECU) {
    control::validation::input::validateGetTimeCert(backendSki, nonce, targetVIN, targetECU, c_.messages,
                                                    c_.logger);
    return c_.frame.inTransaction([&] {
        const users::UserPtr user = c_.frame.currentUser();
        CertificatePtr selected;
        if (user_configuration::isAutomaticSelection(*c_.frame.currentUser(), c_.logger, c_.messages))
            selected =
                getTimeCertForAutomaticSelection(user, *backendSki, *nonce, *targetVIN, text(targetECU));
        else
            selected = c_.selection.findCertificateActiveForTesting(user, CertificateType::TIME_CERTIFICATE);
        auto result = readAfresh(
            c_.frame.transactions(), c_.certificates, selected, [&](const CertificatePtr& current) {
                return resultFor(current, c_.factory,
                                 c_.messages.getMessage("noTimeCertFoundMatchingFilter"));
            });
        if (issued(selected)) {
            c_.logger.log(Level::INFO, "000285",
                          "Retrieved from user-specific certificate store Time Certificate with authority "
                          "key identifier " +
                              text(selected->getAuthorityKeyIdentifier()) + " serial number " +
                              text(selected->x509.serialNo),
                          kService);
        }
        c_.scheduleBackup();
        return result;
    });
}

CertificatePtr TimeCertificatesService::getTimeCertForAutomaticSelection(const users::UserPtr& user,
                                                                         const std::string& backendSki,
                                                                         const std::string& nonce,
                                                                         const std::string& targetVIN,
                                                                         const std::string& targetECU) {
    auto& search = c_.searchEngine;
    const common::control::Bytes nonceBytes = c_.errors.decodeBase64Input(nonce);
    if (CertificatePtr stored =
            c_.selection.findTimeCertificate(user, backendSki, nonceBytes, targetVIN, targetECU))
        return stored;

    const std::string nonceHex = hex::bytesToHex(nonceBytes);
    const auto csrs = search.findTimeCSRs(user, backendSki, nonceHex, targetVIN, targetECU);
    CertificatePtr csr;
    if (csrs.empty()) {
        csr = handleTimeCertCRSEmpty(user, backendSki, nonce, targetVIN, targetECU);
    } else {
        csr = csrs.front();
        c_.logger.log(Level::INFO, "000057",
                      "Time CSR already exists:  Backend SKI:" + backendSki + " Target VIN: " + targetVIN +
                          " Target ECU: " + targetECU + " Nonce: " + nonceHex +
                          " Internal Id: " + text(csr->getEntityId()),
                      kService);
    }
    return c_.frame.awaitPoolStep([this, csr] { return downloadTimeCertificate(csr); }, kTimeSteps);
}

CertificatePtr TimeCertificatesService::handleTimeCertCRSEmpty(const users::UserPtr& user,
                                                               const std::string& backendSki,
                                                               const std::string& nonce,
                                                               const std::string& targetVIN,
                                                               const std::string& targetECU) {
    if (c_.session.isDefaultUser())
        c_.errors.logAndThrowMervaneCertificateException("noTimeCSRCanBeCreatedUserIsNotLoggedIn", "000277X");
    const CertificatePtr backend = c_.searchEngine.findCertificateBySkiAndType(
        user, backendSki, CertificateType::BACKEND_CA_CERTIFICATE);
    if (entity::isMarkedPkiUnknown(backend))
        c_.errors.logAndThrowMervaneCertificateException("noCSRCanBeCreatedForPKIUnknownBackend", "000670X");
    return c_.frame.awaitPoolStep(
        [this, backendSki, nonce, targetVIN, targetECU] {
            return createCSRForTimeCertificate(backendSki, nonce, targetVIN, targetECU);
        },
        kTimeSteps);
}

CertificatePtr TimeCertificatesService::createCSRForTimeCertificate(const std::string& backendSki,
                                                                    const std::string& nonce,
                                                                    const std::string& targetVIN,
                                                                    const std::string& targetECU) {
    // On the worker: the lookup and the row in one transaction that commits before the download.
    c_.logger.log(Level::INFO, "000276", "Start Create Time CSR process.", kService);
    const users::UserPtr user = c_.frame.currentUser();
    const CertificatePtr backend = c_.searchEngine.findCertificate(user, backendSki);
    if (!backend) {
        const std::string key = "noCertificateFoundforBackendSkidWhenCreatingCSR";
        c_.logger.log(Level::WARNING, "000055X", c_.messages.getEnglishMessage(key),
                      "CertificateNotFoundException");
        throw entity::CertificateNotFoundException(c_.messages.getMessage(key), key);
    }
    entity::CertificateSignRequest request(
        "CN=" + text(user->getUserName()), std::string("TIME_CERTIFICATE"), std::string("After-Sales BASIC"),
        targetECU, targetVIN, nonce, std::nullopt, std::nullopt, std::nullopt,
        db::Timestamp(c_.policy.getCSRValidTo()), backend->getEntityId(), user->getEntityId(),
        std::string(kCsrAlgorithm), std::string(kCsrVersion), c_.settings.prodQualifierValue, std::nullopt,
        entity::CertificateParser::hexToBase64(backend->getSubjectKeyIdentifier()), std::string());
    CertificatePtr csr = c_.onDemand.createCertificateInSignRequestState(request, true);
    c_.logger.log(Level::INFO, "000057", "Stop Create Time CSR process.", kService);
    return csr;
}

CertificatePtr TimeCertificatesService::downloadTimeCertificate(const CertificatePtr& csr) {
    if (!c_.backendLogin.isBackendStateValid()) {
        c_.logger.logWithTranslation(Level::WARNING, "000356", "userNotOnline", {}, kService);
        return csr;
    }
    try {
        // The request names the CSR's parent, which a CSR made on another worker no longer holds.
        const auto request =
            readAfresh(c_.frame.transactions(), c_.certificates, csr, [](const CertificatePtr& current) {
                return update::certificates_updater_factory::getSimplePKIRequest(*current);
            });
        const entity::ImportResult imported = c_.updateTasks.downloadTimeCertificate(request);
        if (imported.isSuccess) return c_.updateTasks.findDownloadedTime(*csr);
        throw entity::TimeException(c_.messages.getEnglishMessage(
            "couldNotImportCertificateDownloadedFromPKI", {text(imported.message)}));
    } catch (const integration::DownloadRightsException& refused) {
        c_.errors.logCertificateNotFoundOnDownloadException(refused, "Time");
    }
}

}  // namespace mervane::certificates::service
