// Time and SecOC-IS certificates: the stored certificate for a nonce, or for a holder, an ECU and
// a vehicle; otherwise a CSR (reused while one waits) and its download on demand.

#include <optional>
#include <string>
#include <vector>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/service/mervane_certificates_service.hpp"
#include "certificates/control/update/certificates_updater_factory.hpp"
#include "certificates/control/validation/certificates_process_validation.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "common/control/base64.hpp"
#include "common/control/error_text.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::certificates::control::service {

using common::control::HexUtil;
using common::control::KAVROCertificateException;
using common::control::Level;
using configuration::UserConfigurationUtil;
using entity::CertificateState;
using entity::CertificateType;
using OptText = std::optional<std::string>;

namespace {

constexpr const char* kAlgorithm = "1.3.6.1.4.1.2916.3.6.509.5.110";
constexpr const char* kCsrVersion = "0.1";
constexpr const char* kMandatoryFields =
    "Wrong input! Please check the mandatory fields. They cannot be empty!";

// Waits of the time steps: one code for both, as for the downloads of the update.
constexpr MervaneCertificatesService::PoolStepCodes kTimeSteps{"000583", "000583"};
constexpr MervaneCertificatesService::PoolStepCodes kSecocisCsr{"000580", "000581"};
constexpr MervaneCertificatesService::PoolStepCodes kSecocisDownload{"000582", nullptr};

std::string text(const OptText& value) { return value.value_or(std::string()); }

// Only a PKI-known mark set to false counts; a certificate without any mark may get a CSR.
bool markedPkiUnknown(const CertificatePtr& certificate) {
    const auto* stored = dynamic_cast<const entity::MervaneCertificate*>(certificate.get());
    return stored && stored->getPkiKnown() == false;
}

bool issued(const CertificatePtr& certificate) {
    return certificate && certificate->getState() == CertificateState::ISSUED;
}

// The serial text (trimmed) as bytes; none gives no bytes.
common::control::Bytes serialBytes(const entity::Certificate& certificate) {
    const OptText serial = certificate.getSerialNo();
    if (!serial) return {};
    const auto first = serial->find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = serial->find_last_not_of(" \t\r\n");
    return HexUtil::hexStringToByteArray(std::string_view(*serial).substr(first, last - first + 1));
}

}  // namespace

// ---- shared

void MervaneCertificatesService::poolStepFailed(const std::exception_ptr& failure, PoolStepCodes codes) {
    if (common::control::KAVROException::hasCause<common::control::KAVROException>(failure))
        std::rethrow_exception(failure);
    logCertificateUpdateException(failure, codes.failed);
}

void MervaneCertificatesService::poolStepInterrupted(const std::exception_ptr& cause, PoolStepCodes codes) {
    std::string message = common::control::failureMessage(cause);
    message = "The worker pool ended the step before it gave a result" +
              (message.empty() ? std::string(".") : ": " + message);
    if (codes.interrupted) c_.logger.log(Level::INFO, codes.interrupted, message, kService);
    throw entity::CertificatesUpdateException(message);
}

namespace {

// The answer for a selected record: the issued certificate, or the not-found text (a CSR waits).
entity::ExtendedCertificateWithSNResult resultFor(const CertificatePtr& certificate,
                                                  importing::AbstractCertificateFactory& factory,
                                                  const std::string& notFound) {
    if (!issued(certificate)) return entity::ExtendedCertificateWithSNResult::withError(notFound);
    const entity::CertificateWithSNResult plain(factory.getCertificateBytes(*certificate),
                                                serialBytes(*certificate));
    return entity::ExtendedCertificateWithSNResult(plain, certificate->getBackendContext().zkNo);
}

// Gives `use` the record as stored now, read in a transaction of its own: a record loaded by a
// transaction that has ended (one on the pool) has lost its parent chain (the issuer's key
// identifier, the backend's ZK number), and the caller's transaction may still hold the row as it
// was before the pool changed it (the CSR that the download's import turned into the certificate).
template <class Use>
auto readAfresh(db::TransactionManager& transactions, repository::CertificateRepository& certificates,
                const CertificatePtr& record, Use use) {
    return transactions.run(db::Propagation::RequiresNew, [&] {
        std::optional<CertificatePtr> current;
        // The identifier came from the current user's own store.
        if (record && record->getEntityId()) current = certificates.findCertificate(*record->getEntityId());
        return use(current ? *current : record);
    });
}

}  // namespace

// ---- time certificates

entity::ExtendedCertificateWithSNResult MervaneCertificatesService::getTimeCert(const OptText& backendSki,
                                                                                const OptText& nonce,
                                                                                const OptText& targetVIN,
                                                                                const OptText& targetECU) {
    validation::CertificatesProcessValidation::validateGetTimeCert(backendSki, nonce, targetVIN, targetECU,
                                                                   c_.messages, c_.logger);
    return inTransaction([&] {
        const users::UserPtr user = currentUser();
        CertificatePtr selected;
        if (UserConfigurationUtil::isAutomaticSelection(*currentUser(), c_.logger, c_.messages))
            selected =
                getTimeCertForAutomaticSelection(user, *backendSki, *nonce, *targetVIN, text(targetECU));
        else
            selected = c_.tools.searchEngine.findCertificateActiveForTesting(
                user, CertificateType::TIME_CERTIFICATE);
        auto result =
            readAfresh(c_.transactions, c_.certificates, selected, [&](const CertificatePtr& current) {
                return resultFor(current, c_.tools.factory,
                                 c_.messages.getMessage("noTimeCertFoundMatchingFilter"));
            });
        if (issued(selected)) {
            c_.logger.log(Level::INFO, "000285",
                          "Retrieved from user-specific certificate store Time Certificate with authority "
                          "key identifier " +
                              text(selected->getAuthorityKeyIdentifier()) + " serial number " +
                              text(selected->getSerialNo()),
                          kService);
        }
        c_.scheduleBackup();
        return result;
    });
}

CertificatePtr MervaneCertificatesService::getTimeCertForAutomaticSelection(const users::UserPtr& user,
                                                                            const std::string& backendSki,
                                                                            const std::string& nonce,
                                                                            const std::string& targetVIN,
                                                                            const std::string& targetECU) {
    auto& search = c_.tools.searchEngine;
    const common::control::Bytes nonceBytes = decodeBase64Input(nonce);
    if (CertificatePtr stored =
            search.findTimeCertificate(user, backendSki, nonceBytes, targetVIN, targetECU))
        return stored;

    const std::string nonceHex = HexUtil::bytesToHex(nonceBytes);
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
    return awaitPoolStep([this, csr] { return downloadTimeCertificate(csr); }, kTimeSteps);
}

CertificatePtr MervaneCertificatesService::handleTimeCertCRSEmpty(const users::UserPtr& user,
                                                                  const std::string& backendSki,
                                                                  const std::string& nonce,
                                                                  const std::string& targetVIN,
                                                                  const std::string& targetECU) {
    if (c_.session.isDefaultUser())
        logAndThrowMervaneCertificateException("noTimeCSRCanBeCreatedUserIsNotLoggedIn", "000277X");
    const CertificatePtr backend = c_.tools.searchEngine.findCertificateBySkiAndType(
        user, backendSki, CertificateType::BACKEND_CA_CERTIFICATE);
    if (markedPkiUnknown(backend))
        logAndThrowMervaneCertificateException("noCSRCanBeCreatedForPKIUnknownBackend", "000670X");
    return awaitPoolStep(
        [this, backendSki, nonce, targetVIN, targetECU] {
            return createCSRForTimeCertificate(backendSki, nonce, targetVIN, targetECU);
        },
        kTimeSteps);
}

CertificatePtr MervaneCertificatesService::createCSRForTimeCertificate(const std::string& backendSki,
                                                                       const std::string& nonce,
                                                                       const std::string& targetVIN,
                                                                       const std::string& targetECU) {
    // On the worker: the lookup and the row in one transaction that commits before the download.
    return inTransaction([&] {
        c_.logger.log(Level::INFO, "000276", "Start Create Time CSR process.", kService);
        const users::UserPtr user = currentUser();
        const CertificatePtr backend = c_.tools.searchEngine.findCertificate(user, backendSki);
        if (!backend) {
            const std::string key = "noCertificateFoundforBackendSkidWhenCreatingCSR";
            c_.logger.log(Level::WARNING, "000055X", c_.messages.getEnglishMessage(key),
                          "CertificateNotFoundException");
            throw entity::CertificateNotFoundException(c_.messages.getMessage(key), key);
        }
        entity::CertificateSignRequest request(
            "CN=" + text(user->getUserName()), std::string("TIME_CERTIFICATE"),
            std::string("After-Sales BASIC"), targetECU, targetVIN, nonce, std::nullopt, std::nullopt,
            std::nullopt, db::Timestamp(c_.policy.getCSRValidTo()), backend->getEntityId(),
            user->getEntityId(), std::string(kAlgorithm), std::string(kCsrVersion),
            settings_.prodQualifierValue, std::nullopt,
            entity::CertificateParser::hexToBase64(backend->getSubjectKeyIdentifier()), std::string());
        CertificatePtr csr = createCertificateInSignRequestState(request, true);
        c_.logger.log(Level::INFO, "000057", "Stop Create Time CSR process.", kService);
        return csr;
    });
}

CertificatePtr MervaneCertificatesService::downloadTimeCertificate(const CertificatePtr& csr) {
    return inTransaction([&]() -> CertificatePtr {
        if (!c_.backendLogin.isBackendStateValid()) {
            c_.logger.logWithTranslation(Level::WARNING, "000356", "userNotOnline", {}, kService);
            return csr;
        }
        try {
            // The request names the CSR's parent, which a CSR made on another worker no longer holds.
            const auto request =
                readAfresh(c_.transactions, c_.certificates, csr, [](const CertificatePtr& current) {
                    return update::certificates_updater_factory::getSimplePKIRequest(*current);
                });
            const entity::ImportResult imported = c_.updateTasks.downloadTimeCertificate(request);
            if (imported.isSuccess) return c_.updateTasks.findDownloadedTime(*csr);
            throw entity::TimeException(c_.messages.getEnglishMessage(
                "couldNotImportCertificateDownloadedFromPKI", {text(imported.message)}));
        } catch (const entity::DownloadRightsException& refused) {
            logCertificateNotFoundOnDownloadException(refused, "Time");
        }
    });
}

// ---- SecOC-IS certificates

void MervaneCertificatesService::checkMandatoryParametersForSecOCIs(const entity::ISecOCIsInput& request) {
    if (!request.isInvalid()) return;
    const entity::SecOCISException error{std::string(kMandatoryFields)};
    c_.logger.logWithExceptionByInfo("000501X", error);
    throw error;
}

entity::ExtendedCertificateWithSNResult MervaneCertificatesService::getSecOCISCert(
    const entity::ISecOCIsInput& request) {
    checkMandatoryParametersForSecOCIs(request);
    validation::CertificatesProcessValidation::validateGetSecOCISCert(request, c_.messages, c_.logger);
    return inTransaction([&] {
        const users::UserPtr user = currentUser();
        CertificatePtr selected;
        if (UserConfigurationUtil::isAutomaticSelection(*currentUser(), c_.logger, c_.messages))
            selected = getSecOCISCertForAutomaticSelection(user, request);
        else
            selected = c_.tools.searchEngine.findSecOCISCertificateActiveForTesting(user);
        auto result =
            readAfresh(c_.transactions, c_.certificates, selected, [&](const CertificatePtr& current) {
                return resultFor(current, c_.tools.factory,
                                 c_.messages.getMessage("noSecOcisFoundmatchingFilter"));
            });
        if (issued(selected))
            c_.logger.logWithTranslation(Level::INFO, "000498", "secOcisFoundmatchingFilter", {}, kService);
        c_.scheduleBackup();
        return result;
    });
}

CertificatePtr MervaneCertificatesService::getSecOCISCertForAutomaticSelection(
    const users::UserPtr& user, const entity::ISecOCIsInput& request) {
    auto& search = c_.tools.searchEngine;
    const std::string backendSki = convertFromBase64ToHex(text(request.getBackendCertSubjKeyId()));
    const std::string serialHex = convertFromBase64ToHex(text(request.getDiagCertSerialNumber()));
    const OptText targetVIN = request.getTargetVIN();
    const OptText targetECU = request.getTargetECU();

    const auto diagnostics = search.findValidDiagnosticCertificates(user, backendSki, serialHex);
    if (diagnostics.empty()) throw getAndLogCertificateNotFound();
    if (diagnostics.size() > 1) {
        const entity::CertificateMoreResultsFoundException error(
            c_.messages.getMessage("moreDiagCertFoundForCombo"), std::string("moreDiagCertFoundForCombo"));
        c_.logger.logWithExceptionByInfo("000500X", error);
        throw error;
    }
    const CertificatePtr& diagnostic = diagnostics.front();
    const CertificatePtr ecuCertificate =
        c_.tools.factory.getCertificateFromBytes(decodeBase64Input(request.getEcuCertificate()));
    const auto stored = search.findSecOCISCertificates(user, *diagnostic, targetVIN, targetECU,
                                                       ecuCertificate->getSubjectKeyIdentifier());
    return handleSecOCISCertsResult(stored, diagnostic, user, ecuCertificate, serialHex, targetVIN,
                                    targetECU);
}

CertificatePtr MervaneCertificatesService::handleSecOCISCertsResult(
    const std::vector<CertificatePtr>& stored, const CertificatePtr& diagnostic, const users::UserPtr& user,
    const CertificatePtr& ecuCertificate, const std::string& serialHex, const OptText& targetVIN,
    const OptText& targetECU) {
    if (!stored.empty()) {
        CertificatePtr chosen =
            stored.size() == 1 ? stored.front()
                               : search::SearchEngine::getCertificateByValidityAndSignatureAscending(stored);
        c_.logger.log(Level::INFO, "000286",
                      "Retrieved from user-specific certificate store Secocis Certificate with authority key "
                      "identifier " +
                          text(chosen->getAuthorityKeyIdentifier()) + " serial number " +
                          text(chosen->getSerialNo()),
                      kService);
        return chosen;
    }
    if (c_.session.isDefaultUser())
        logAndThrowMervaneCertificateException("noSecOCISCSRCanBeCreatedUserIsNotLoggedIn", "000277X");
    if (markedPkiUnknown(diagnostic->getParent()))
        logAndThrowMervaneCertificateException("noCSRCanBeCreatedForPKIUnknownBackend", "000679X");
    const CertificatePtr csr =
        createCSRSecocis(user, serialHex, targetVIN, targetECU, diagnostic, ecuCertificate);
    return downloadSecocis(diagnostic, csr);
}

CertificatePtr MervaneCertificatesService::createCSRSecocis(
    const users::UserPtr& user, const std::string& serialHex, const OptText& targetVIN,
    const OptText& targetECU, const CertificatePtr& diagnostic, const CertificatePtr& ecuCertificate) {
    return awaitPoolStep(
        [this, user, serialHex, targetVIN, targetECU, diagnostic, ecuCertificate] {
            return processCSRsSecocis(user, serialHex, targetVIN, targetECU, diagnostic, ecuCertificate);
        },
        kSecocisCsr);
}

CertificatePtr MervaneCertificatesService::processCSRsSecocis(
    const users::UserPtr& user, const std::string& serialHex, const OptText& targetVIN,
    const OptText& targetECU, const CertificatePtr& diagnostic, const CertificatePtr& ecuCertificate) {
    return inTransaction([&] {
        const auto csrs = c_.tools.searchEngine.findSecOCISCSRs(user, serialHex, targetVIN, targetECU,
                                                                ecuCertificate->getSubjectKeyIdentifier(),
                                                                diagnostic->getAuthorityKeyIdentifier());
        if (csrs.empty())
            return createCSRForSecOCISCertificate(diagnostic, targetVIN, targetECU,
                                                  ecuCertificate->getSubjectKeyIdentifier());
        const CertificatePtr& csr = csrs.front();
        c_.logger.log(Level::INFO, "000057",
                      "Secocis CSR already exists:  Diagnostic SKI:" +
                          text(diagnostic->getSubjectKeyIdentifier()) + " Target VIN: " + text(targetVIN) +
                          " Target ECU: " + text(targetECU) + " Internal Id: " + text(csr->getEntityId()),
                      kService);
        return csr;
    });
}

CertificatePtr MervaneCertificatesService::createCSRForSecOCISCertificate(const CertificatePtr& diagnostic,
                                                                          const OptText& targetVIN,
                                                                          const OptText& targetECU,
                                                                          const OptText& ecuSki) {
    return inTransaction([&] {
        const users::UserPtr user = currentUser();
        const std::string none;
        // No special ECU: a given one must be one character, and the row stores none as "".
        entity::CertificateSignRequest request(
            std::string("CN="), std::string(entity::getText(CertificateType::ENHANCED_RIGHTS_CERTIFICATE)),
            none, targetECU, targetVIN, none, none, none, std::nullopt,
            db::Timestamp(c_.policy.getCSRValidTo()), diagnostic->getEntityId(), user->getEntityId(),
            std::string(kAlgorithm), std::string(kCsrVersion), settings_.prodQualifierValue, none,
            entity::CertificateParser::hexToBase64(diagnostic->getAuthorityKeyIdentifier()), none);
        request.targetSubjectKeyIdentifier = ecuSki;
        return createCertificateInSignRequestState(request, false);
    });
}

CertificatePtr MervaneCertificatesService::downloadSecocis(const CertificatePtr& diagnostic,
                                                           const CertificatePtr& csr) {
    return awaitPoolStep([this, diagnostic, csr] { return downloadSecOCISCertificate(diagnostic, csr); },
                         kSecocisDownload);
}

CertificatePtr MervaneCertificatesService::downloadSecOCISCertificate(const CertificatePtr& diagnostic,
                                                                      const CertificatePtr& csr) {
    return inTransaction([&]() -> CertificatePtr {
        if (!c_.backendLogin.isBackendStateValid()) {
            c_.logger.logWithTranslation(Level::WARNING, "000356", "userNotOnline", {}, kService);
            return csr;
        }
        try {
            // The CA comes from the holder's issuer: the holder was loaded by the request's
            // transaction, which lives on while this step runs.
            auto request =
                update::certificates_updater_factory::getEhhRightSimpleRequest(*csr, *diagnostic, c_.logger);
            request->notBasedOnPermission = false;
            const entity::ImportResult imported = c_.updateTasks.downloadSecOCISCertificate(request, *csr);
            if (imported.isSuccess) return c_.updateTasks.findDownloadedSecocis(*csr);
            throw entity::SecOCISException(c_.messages.getEnglishMessage(
                "couldNotImportCertificateDownloadedFromPKI", {text(imported.message)}));
        } catch (const entity::DownloadRightsException& refused) {
            logCertificateNotFoundOnDownloadException(refused, "Secocis");
        }
    });
}

// ---- what the SecOC-IS requests of the ETM generation share

void MervaneCertificatesService::checkCertificateStateIssued(const CertificatePtr& certificate) {
    if (issued(certificate)) return;
    throw KAVROCertificateException(c_.messages.getMessage("noTimeCertFoundMatchingFilter"),
                                    std::string("noTimeCertFoundMatchingFilter"));
}

std::vector<CertificatePtr> MervaneCertificatesService::getSecOCISCertificates(
    const users::UserPtr& user, const OptText& targetECU, const OptText& targetVIN,
    const CertificatePtr& ecuCertificate, const std::vector<CertificatePtr>& diagnostics) {
    if (diagnostics.empty()) throw getAndLogCertificateNotFound();
    if (diagnostics.size() > 1) {
        const entity::CertificateMoreResultsFoundException error(
            c_.messages.getMessage("moreDiagCertFoundForCombo"), std::string("moreDiagCertFoundForCombo"));
        c_.logger.logWithExceptionByInfo("000500X", error);
        throw error;
    }
    return c_.tools.searchEngine.findETMSecOCISCertificates(user, *diagnostics.front(), targetVIN, targetECU,
                                                            ecuCertificate->getSubjectKeyIdentifier());
}

void MervaneCertificatesService::logWithVsmAndEcuCertificateSKIAndPublicKey(const entity::Certificate& vsm,
                                                                            const entity::Certificate& ecu) {
    auto line = [](const entity::Certificate& certificate) {
        return "Getting SecOCIS certificate for VsmCertificate with subjectKeyIdentifier : " +
               text(certificate.getSubjectKeyIdentifier()) +
               " and Public Key : " + text(certificate.getSubjectPublicKey());
    };
    c_.logger.log(Level::INFO, "000734", line(vsm), kService);
    c_.logger.log(Level::INFO, "000735", line(ecu), kService);
}

}  // namespace mervane::certificates::control::service
