#include "certificates/update/task/download_time_and_secocis_certificate_tasks.hpp"

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/importing/import_certificates_engine.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/validation/certificate_checks.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/update/update_text.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"

namespace mervane::certificates::update::task {

namespace {

using common::control::Level;

constexpr const char* EMPTY_IMPORT = "Import result is corrupted, it should not have been empty";

std::string answerText(const std::vector<integration::PKICertificateResponse>& answer) {
    return text::listText(answer, [](const integration::PKICertificateResponse& r) { return r.toString(); });
}

std::string requestText(const integration::PkiVSMETMRequest& request) {
    auto value = [](const integration::OptText& v) { return v ? *v : std::string("null"); };
    return "PkiVSMETMRequest(holderCertificate=" + value(request.holderCertificate) +
           ", eCUCertificate=" + value(request.eCUCertificate) +
           ", vsmCertificate=" + value(request.vsmCertificate) + ", vin=" + value(request.vin) +
           ", holderCertificateTargetECU=" + value(request.holderCertificateTargetECU) + ")";
}

integration::PkiRequests listOf(const std::shared_ptr<integration::PKICertificateRequest>& request) {
    return {request};
}

}  // namespace

const DownloadKind DownloadTimeCertificateTask::KIND{
    CLASS_NAME,
    "000280",
    "Request Time certificate from PKI for following CSR:",
    "000060",
    "Start Download Time Certificate from PKI.",
    "000281",
    "Received Time certificate from PKI:",
    "000062",
    "Stop Download Time Certificate from PKI.",
    "noTimeCertFoundMatchingFilterCriteria",
    "Already downloaded TIME certificate does not exist anymore in user's store",
    "Already Time downloaded and imported certificate does not pass extended validation"};

const DownloadKind DownloadSecOCISCertificateTask::KIND{
    CLASS_NAME,
    "000359",
    "Request SecOCIS Certificate from PKI for following CSR:",
    "000359",
    "Start Download SecOCIS Certificate from PKI.",
    "000359",
    "Received SecOCIS Certificate from PKI:",
    "000359",
    "Stop Download SecOCIS Certificate from PKI.",
    "noSecOcisFoundMatchingFilterCriteria",
    "Already downloaded SECOCIS certificate does not exist anymore in user's store",
    "Already downloaded and imported SECOCIS certificate does not pass extended validation"};

// ---- shared

CertificateDownloadWiring CertificateDownloadWiring::from(const TaskWiring& w) {
    return {w.transactions,
            w.logger,
            w.messages,
            w.users,
            w.certificates.engine,
            w.certificates.searchEngine,
            w.certificates.environment,
            w.pki};
}

DownloadTimeCertificateTask::DownloadTimeCertificateTask(const TaskWiring& w)
    : DownloadTimeCertificateTask(CertificateDownloadWiring::from(w)) {}

DownloadSecOCISCertificateTask::DownloadSecOCISCertificateTask(const TaskWiring& w)
    : DownloadSecOCISCertificateTask(CertificateDownloadWiring::from(w)) {}

void SigningRequestCertificateDownload::startRecords(const std::string& requestText) {
    w_.logger.log(Level::FINE, kind_.requestCode, std::string(kind_.requestText) + requestText,
                  kind_.className);
    w_.logger.log(Level::INFO, kind_.startCode, kind_.startText, kind_.className);
}

void SigningRequestCertificateDownload::stopRecords(const std::string& receivedText) {
    w_.logger.log(Level::FINE, kind_.receivedCode, std::string(kind_.receivedText) + receivedText,
                  kind_.className);
    w_.logger.log(Level::INFO, kind_.stopCode, kind_.stopText, kind_.className);
}

std::optional<entity::ImportResult> SigningRequestCertificateDownload::download(
    const integration::PKICertificateRequest& request, const Download& send, bool emptyIsResult) {
    return w_.transactions.run(db::Propagation::RequiresNew, [&]() -> std::optional<entity::ImportResult> {
        startRecords(request.toString());
        const Responses answer = send();
        stopRecords(answerText(answer));
        // Refused inside the update: the PKI client has already changed the signing request.
        if (answer.empty() && emptyIsResult) return std::nullopt;
        std::vector<std::string> texts;
        for (const auto& response : answer) {
            if (response.certificate) texts.push_back(*response.certificate);
        }
        const auto rows = w_.importer.importCertificatesFromBase64NewTransaction(texts, true, true);
        if (rows.empty()) throw common::control::KAVROCertificateException(EMPTY_IMPORT);
        return rows.front();
    });
}

void SigningRequestCertificateDownload::notFound(const char* reason) {
    const std::string message = w_.messages.getMessage(kind_.notFoundKey) + "Reason: " + reason;
    throw w_.logger.logWithException("000425X", message, entity::CertificateNotFoundException(message));
}

entity::CertificatePtr SigningRequestCertificateDownload::findDownloaded(
    const entity::Certificate& downloaded) {
    return w_.transactions.run(db::Propagation::Required, [&] {
        const auto user = w_.session.getCurrentUser();
        entity::CertificatePtr stored = w_.searchEngine.findCertificateById(user, downloaded.getEntityId());
        if (!stored) notFound(kind_.missingReason);
        if (configuration::user_configuration::hasUserExtendedValidation(*user, w_.logger, w_.messages) &&
            !control::validation::certificate::isValidInChain(*stored, w_.messages, w_.logger,
                                                              w_.environment))
            notFound(kind_.invalidReason);
        return stored;
    });
}

// ---- time

std::optional<entity::ImportResult> DownloadTimeCertificateTask::executeWithRetry(
    const std::shared_ptr<integration::PKICertificateRequest>& request) {
    return download(
        *request, [&] { return w_.pki().downloadTimeCertificatesWithRetry(listOf(request)); }, true);
}

entity::ImportResult DownloadTimeCertificateTask::executeWithoutRetry(
    const std::shared_ptr<integration::PKICertificateRequest>& request) {
    return *download(
        *request, [&] { return w_.pki().downloadTimeCertificatesWithoutRetryNoSession(listOf(request)); },
        false);
}

entity::CertificatePtr DownloadTimeCertificateTask::findDownloadedTime(
    const entity::Certificate& downloaded) {
    return findDownloaded(downloaded);
}

// ---- SecOC-IS

std::optional<entity::ImportResult> DownloadSecOCISCertificateTask::executeWithRetry(
    const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request) {
    return download(
        *request, [&] { return w_.pki().downloadSecOCISCertificatesWithRetry(listOf(request)); }, true);
}

entity::ImportResult DownloadSecOCISCertificateTask::executeWithoutRetry(
    const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request,
    const entity::Certificate& signingRequest) {
    return *download(
        *request,
        [&] {
            return w_.pki().downloadSecOCISCertificatesWithoutRetryNoSession(listOf(request), signingRequest);
        },
        false);
}

std::optional<integration::PkiETMResponse> DownloadSecOCISCertificateTask::executeETMWithoutRetry(
    const integration::PkiVSMETMRequest& request, const std::string& segment,
    const entity::Certificate& ecuCertificate, const entity::Certificate& vsmCertificate) {
    return w_.transactions.run(db::Propagation::RequiresNew, [&] {
        const std::string text = requestText(request);
        startRecords(text);
        auto response = w_.pki().downloadSecOCETMCertificatesWithoutRetryNoSession(
            request, segment, ecuCertificate, vsmCertificate);
        stopRecords(text);
        std::vector<std::string> texts;
        if (response) {
            if (response->secOcCertForVSM && !response->secOcCertForVSM->empty())
                texts.push_back(*response->secOcCertForVSM);
            if (response->secOcCertForTargetECU && !response->secOcCertForTargetECU->empty())
                texts.push_back(*response->secOcCertForTargetECU);
        }
        w_.importer.importCertificatesFromBase64NewTransaction(texts, true, true);
        return response;
    });
}

entity::CertificatePtr DownloadSecOCISCertificateTask::findDownloadedSecocis(
    const entity::Certificate& downloaded) {
    return findDownloaded(downloaded);
}

}  // namespace mervane::certificates::update::task
