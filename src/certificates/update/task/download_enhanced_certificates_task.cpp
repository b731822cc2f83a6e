/*
 * Fetches enhanced-rights certificates one request at a time, collects all answers and imports
 * them together after the loop. The run keeps two lists side by side: every response, for the log
 * and the step result, and the requests that got a certificate, for deleting what they replace.
 * Because the import is shared, one refused certificate keeps the old certificates of every
 * request. The on-demand path sends and imports a single request without using the session.
 */
#include "certificates/update/task/download_enhanced_certificates_task.hpp"

#include <algorithm>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/update/task/replaced_certificates.hpp"
#include "certificates/update/task/task_records.hpp"
#include "certificates/update/update_text.hpp"
#include "db/transaction.hpp"

namespace mervane::certificates::update::task {

namespace {

using common::control::Level;
using integration::PKICertificateResponse;

}  // namespace

// An empty result means either a stopped run or an empty answer. The caller treats both alike: the
// request does not count as answered.
std::vector<PKICertificateResponse> MervaneDownloadEnhancedCertificatesTask::downloadEhhRights(
    const UpdateRun& run, const std::shared_ptr<PKIEnhancedCertificateRequest>& request) {
    if (!w_.session.isRunning(run)) return {};
    // The very object the update keeps pending, so that its answer takes it off the list.
    auto answer = w_.pki().downloadEnhancedRightsCertificates({request}, true);
    w_.session.resetRetries();
    return answer;
}

void MervaneDownloadEnhancedCertificatesTask::downloadAndImportOnDemand(
    const std::shared_ptr<PKIEnhancedCertificateRequest>& request) {
    std::vector<std::string> texts;
    for (const auto& answer : w_.pki().downloadEnhancedRightsCertificates({request}, false))
        if (answer.certificate) texts.push_back(*answer.certificate);
    // An on-demand answer without a certificate ends here, while execute calls the importer even
    // with an empty list.
    if (texts.empty()) return;
    w_.tools.importer.importCertificatesFromBase64NewTransaction(texts, true, true);
}

void MervaneDownloadEnhancedCertificatesTask::execute(const UpdateRun& run,
                                                      const PkiEnhancedRequests& requests) {
    if (!w_.session.isRunning(run)) return;
    const std::string name(toString(run.type));
    // The import inside does not share this transaction. An exception from a later request leaves
    // the block before the import, so answers already collected in this loop are not imported by
    // this call.
    w_.transactions.run(db::Propagation::RequiresNew, [&] {
        w_.session.updateStep(run, UpdateSteps::DOWNLOAD_ENHANCED_CERTIFICATES,
                              "updateStartDownloadEnhancedCSR");
        record(w_, Level::INFO, "000263", "updateStartDownloadEnhancedCSR", {name}, CLASS_NAME);
        record(w_, Level::INFO, "000264", "updateRequestingEnhancedCSR", {name}, CLASS_NAME);
        record(w_, Level::FINE, "000265", "updateRequestEnhancedCSR",
               {name, text::listText(requests, [](const auto& r) { return r ? r->toString() : "null"; })},
               CLASS_NAME);

        std::vector<PKICertificateResponse> responses;
        std::vector<std::shared_ptr<PKIEnhancedCertificateRequest>> answered;
        for (const auto& request : requests) {
            if (!request) continue;
            auto answer = downloadEhhRights(run, request);
            // One certificate is enough: an answer of {none, certificate} counts as answered,
            // {none} does not.
            if (std::any_of(answer.begin(), answer.end(),
                            [](const auto& r) { return r.certificate.has_value(); }))
                answered.push_back(request);
            responses.insert(responses.end(), answer.begin(), answer.end());
        }
        record(w_, Level::INFO, "000266", "updateReceivingEnhancedRightsCert", {name}, CLASS_NAME);
        record(
            w_, Level::FINE, "000267", "updateReceivedEnhancedRightsCert",
            {name, text::listText(responses, [](const PKICertificateResponse& r) { return r.toString(); })},
            CLASS_NAME);

        std::vector<std::string> texts;
        for (const auto& response : responses)
            if (response.certificate) texts.push_back(*response.certificate);
        const bool received = !texts.empty();
        const auto results = w_.tools.importer.importCertificatesFromBase64NewTransaction(texts, true, true);
        // The verdict covers the whole batch. If A brings two certificates and B none, answered
        // holds only A; two successes delete what A replaces, one failure deletes nothing. The
        // emptiness tests are needed because std::all_of is true for an empty range.
        const bool allIn =
            received && !results.empty() &&
            std::all_of(results.begin(), results.end(), [](const auto& r) { return r.isSuccess; });
        // Null requests were skipped in the loop and cannot be in answered, so the dereference
        // holds.
        if (allIn)
            for (const auto& request : answered) deleteReplacedCertificates(w_, run.type, *request);

        w_.session.updateStep(run, UpdateSteps::DOWNLOAD_ENHANCED_CERTIFICATES,
                              "updateStopDownloadEnhancedRightsCert");
        // The step result includes the responses that carry no certificate, not just the imported
        // ones.
        w_.session.addStepResult(UpdateSteps::DOWNLOAD_ENHANCED_CERTIFICATES, responses);
        record(w_, Level::INFO, "000268", "updateStopDownloadEnhancedRightsCert", {name}, CLASS_NAME);
        w_.session.resetRetries();
    });
}

}  // namespace mervane::certificates::update::task
