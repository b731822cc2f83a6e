/*
 * Sends each signing request to the PKI client on its own and hands the answer straight to the
 * importer. The run goes through the same request list twice, first for the diagnostic requests
 * and then for the others, and both passes end in importAnswer, which decides whether the replaced
 * certificates may go. Only the diagnostic pass gives parsed certificates back to the caller; the
 * other leaves its outcome with the importer. The on-demand path shares the import call but
 * touches neither the session nor the replaced certificates.
 */
#include "certificates/update/task/download_certificates_under_backend_task.hpp"

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/update/task/replaced_certificates.hpp"
#include "certificates/update/task/task_records.hpp"
#include "certificates/update/update_text.hpp"

namespace mervane::certificates::update::task {

namespace {

using common::control::Level;

// A null request counts as not diagnostic. The diagnostic pass therefore skips it without a test
// of its own, while the other pass, which negates this result, has to check for null itself.
bool isDiagnostic(const std::shared_ptr<PKICertificateRequest>& request) {
    return request && request->certificateType == MervaneDownloadCertificatesUnderBackendTask::DIAGNOSTIC;
}

// Covers responses without a certificate too, unlike presentTexts, so the FINE record also shows
// the answers that brought nothing.
std::string answerText(const std::vector<integration::PKICertificateResponse>& answer) {
    return text::listText(answer, [](const integration::PKICertificateResponse& r) { return r.toString(); });
}

// Keeps the order but not the positions: three responses of which the second has no certificate
// give two texts, so an index here does not lead back to the response.
std::vector<std::string> presentTexts(const std::vector<integration::PKICertificateResponse>& answer) {
    std::vector<std::string> texts;
    for (const auto& response : answer)
        if (response.certificate) texts.push_back(*response.certificate);
    return texts;
}

}  // namespace

// Deletion is all or nothing for the request: results of true, true, false keep every certificate
// it was meant to replace. An empty list still goes to the importer.
void MervaneDownloadCertificatesUnderBackendTask::importAnswer(const UpdateRun& run,
                                                               PKICertificateRequest& request,
                                                               std::vector<std::string> texts) {
    const bool answered = !texts.empty();
    const auto results = w_.tools.importer.importCertificatesFromBase64NewTransaction(texts, true, true);
    // std::all_of is true for an empty range, so without the two emptiness tests an answer that
    // brought nothing would count as a full success and the old certificates would be deleted.
    const bool allIn = answered && !results.empty() &&
                       std::all_of(results.begin(), results.end(), [](const auto& r) { return r.isSuccess; });
    if (allIn) deleteReplacedCertificates(w_, run.type, request);
}

// The returned records are parsed here from the texts; the importer receives the texts, not these
// objects. An answer without a certificate gives an empty vector, just as a cancelled run does.
std::vector<entity::CertificatePtr>
MervaneDownloadCertificatesUnderBackendTask::downloadAndImportDiagnosticCertificate(
    const UpdateRun& run, const std::shared_ptr<PKICertificateRequest>& request) {
    if (!w_.session.isRunning(run)) return {};
    const std::string name(toString(run.type));
    record(w_, Level::FINE, "000248", "updateRequestDiagForCSR", {name, request->toString()}, CLASS_NAME);
    const auto answer = w_.pki().downloadCertificates({request});
    std::vector<entity::CertificatePtr> certificates;
    const auto texts = presentTexts(answer);
    // Read before anything is imported: an unreadable text ends the task here.
    for (const auto& text : texts) certificates.push_back(w_.tools.factory.getCertificateFromBase64(text));
    // Written after the parsing, so a text that cannot be read leaves the request record in the
    // log without this one.
    record(w_, Level::FINE, "000250", "updateReceivedDiagnosticCert", {name, answerText(answer)}, CLASS_NAME);
    importAnswer(run, *request, texts);
    // Not reached when the client, the factory or the import throws, so a failed request leaves
    // the retry state as it was.
    w_.session.resetRetries();
    return certificates;
}

// Unlike the diagnostic variant, this one does not parse the texts itself; they go to the importer
// as received.
void MervaneDownloadCertificatesUnderBackendTask::downloadAndImportOtherCertificate(
    const UpdateRun& run, const std::shared_ptr<PKICertificateRequest>& request) {
    if (!w_.session.isRunning(run)) return;
    const std::string name(toString(run.type));
    record(w_, Level::FINE, "000252", "updateRequestRemainingCertsForCSR", {name, request->toString()},
           CLASS_NAME);
    const auto answer = w_.pki().downloadCertificates({request});
    record(w_, Level::FINE, "000254", "updateReceivedRemainingCert", {name, answerText(answer)}, CLASS_NAME);
    importAnswer(run, *request, presentTexts(answer));
    w_.session.resetRetries();
}

// Entries follow the diagnostic requests, not the input list: {other, A, null, B} with A and B
// diagnostic gives two entries, A's first.
DownloadedCertificates MervaneDownloadCertificatesUnderBackendTask::processDiagnosticCertificates(
    const UpdateRun& run, const PkiRequests& requests) {
    if (!w_.session.isRunning(run)) return {};
    PkiRequests diagnostic;
    for (const auto& request : requests)
        if (isDiagnostic(request)) diagnostic.push_back(request);
    if (diagnostic.empty()) return {};
    const std::string name(toString(run.type));
    w_.session.updateStep(run, UpdateSteps::DOWNLOAD_DIAGNOSTIC_CERTIFICATES,
                          "updateRequestingDiagnosticCert");
    record(w_, Level::INFO, "000247", "updateRequestingDiagnosticCert", {name}, CLASS_NAME);
    DownloadedCertificates result;
    for (const auto& request : diagnostic)
        result.push_back(downloadAndImportDiagnosticCertificate(run, request));
    record(w_, Level::INFO, "000249", "updateReceiveDiagnosticCert", {name}, CLASS_NAME);
    w_.session.updateStep(run, UpdateSteps::DOWNLOAD_DIAGNOSTIC_CERTIFICATES, "updateReceiveDiagnosticCert");
    return result;
}

void MervaneDownloadCertificatesUnderBackendTask::processOtherCertificates(const UpdateRun& run,
                                                                           const PkiRequests& requests) {
    if (!w_.session.isRunning(run)) return;
    PkiRequests others;
    for (const auto& request : requests)
        if (request && !isDiagnostic(request)) others.push_back(request);
    // Without other requests no step and no records are written here; the closing report then
    // comes from execute alone.
    if (others.empty()) return;
    const std::string name(toString(run.type));
    w_.session.updateStep(run, UpdateSteps::DOWNLOAD_OTHER_CERTIFICATES, "updateRequestingRemainingCert");
    record(w_, Level::INFO, "000251", "updateRequestingRemainingCert", {name}, CLASS_NAME);
    for (const auto& request : others) downloadAndImportOtherCertificate(run, request);
    record(w_, Level::INFO, "000253", "updateReceivingRemainingCert", {name}, CLASS_NAME);
    w_.session.updateStep(run, UpdateSteps::DOWNLOAD_OTHER_CERTIFICATES, "updateStopDownloadCertificates");
}

void MervaneDownloadCertificatesUnderBackendTask::downloadAndImportOnDemand(
    const std::shared_ptr<PKICertificateRequest>& request) {
    auto texts = presentTexts(w_.pki().downloadCertificates({request}));
    // Stops before the importer, where importAnswer would pass the empty list on.
    if (texts.empty()) return;
    w_.tools.importer.importCertificatesFromBase64NewTransaction(texts, true, true);
}

DownloadedCertificates MervaneDownloadCertificatesUnderBackendTask::execute(const UpdateRun& run,
                                                                            const PkiRequests& requests) {
    if (!w_.session.isRunning(run)) return {};
    const std::string name(toString(run.type));
    w_.session.updateStep(run, UpdateSteps::DOWNLOAD_DIAGNOSTIC_CERTIFICATES,
                          "updateStartDownloadCertificates");
    record(w_, Level::INFO, "000239", "updateStartDownloadCertificates", {name}, CLASS_NAME);
    // The result is complete before the other requests start, but an exception from the second
    // pass still leaves the caller without it.
    auto result = processDiagnosticCertificates(run, requests);
    processOtherCertificates(run, requests);
    // Reported whatever the status is by now.
    w_.session.updateStep(run, UpdateSteps::DOWNLOAD_OTHER_CERTIFICATES, "updateStopDownloadCertificates");
    record(w_, Level::INFO, "000240", "updateStopDownloadCertificates", {name}, CLASS_NAME);
    w_.session.resetRetries();
    return result;
}

}  // namespace mervane::certificates::update::task
