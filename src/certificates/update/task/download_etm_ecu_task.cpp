/*
 * Fetches a single ETM ECU certificate, checks it and imports it within one transaction block. The
 * parsed certificate is used for the check and then encoded again for the importer, so both work
 * from the same object. A failed check throws and thereby leaves the block before the import is
 * reached.
 */
#include "certificates/update/task/download_etm_ecu_task.hpp"

#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/importing/import_certificates_engine.hpp"
#include "certificates/control/validation/certificate_checks.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_type.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "common/control/base64.hpp"
#include "common/control/logger.hpp"
#include "db/transaction.hpp"

namespace mervane::certificates::update::task {

namespace {

using common::control::Level;
namespace certificate = control::validation::certificate;

// The request has no text form of its own; the CSR is what identifies it.
std::string requestText(const integration::ETMECURequest& request) {
    // Absent fields print as "null", which keeps them apart from empty ones: a request with only
    // the CSR "abc" gives "ETMECURequest(csr=abc, hardwarePartNumber=null, aki=null,
    // comment=null)".
    auto value = [](const integration::OptText& v) { return v ? *v : std::string("null"); };
    return "ETMECURequest(csr=" + value(request.csr) +
           ", hardwarePartNumber=" + value(request.hardwarePartNumber) + ", aki=" + value(request.aki) +
           ", comment=" + value(request.comment) + ")";
}

}  // namespace

// Picks the needed parts out of the shared wiring. They are mostly kept as references, so the
// wired objects must outlive the task.
DownloadETMEcuTask::DownloadETMEcuTask(const TaskWiring& w)
    : DownloadETMEcuTask(DownloadETMEcuWiring{w.transactions, w.logger, w.messages, w.certificates.engine,
                                              w.certificates.factory, w.certificates.environment, w.pki}) {}

// Refusal is signalled only by the exception. A certificate without a type is named by the text of
// NO_TYPE and a missing key identifier by "null", so building the message does not depend on
// either being present.
void DownloadETMEcuTask::validateETMEcuCertDetail(const entity::Certificate& certificate) {
    auto refuse = [&] {
        throw entity::InvalidETMEcuDetailException(
            std::string(entity::getText(certificate.getType().value_or(entity::CertificateType::NO_TYPE))) +
            " cert from ETM ECU response with aki: " +
            certificate.getAuthorityKeyIdentifier().value_or("null") + " from PKI is invalid");
    };
    if (control::validation::hasErrors(
            certificate::basicValidation(certificate, true, w_.messages, w_.environment)))
        refuse();
    if (control::validation::hasErrors(
            certificate::extendedValidation(certificate, w_.messages, w_.environment)))
        refuse();
}

std::optional<integration::ETMECUResponse> DownloadETMEcuTask::executeWithoutRetry(
    const integration::ETMECURequest& request) {
    return w_.transactions.run(db::Propagation::Required, [&] {
        const std::string text = requestText(request);
        w_.logger.log(Level::FINE, "000728", "Request ETM ECU Certificate from PKI for following CSR:" + text,
                      CLASS_NAME);
        w_.logger.log(Level::INFO, "000728", "Start Download ETM ECU Certificate from PKI.", CLASS_NAME);
        auto answer = w_.pki().downloadETMEcuCertificatesWithoutRetryNoSession(request);
        // Two cases skip the import: no answer at all, and an answer without a certificate.
        if (answer && answer->certificate) {
            const auto certificate = w_.factory.getCertificateFromBase64(*answer->certificate);
            // Set before the check, so that the rules run on a certificate already marked as ETM
            // ECU.
            certificate->store.storedType = entity::CertificateType::ETM_ECU_CERTIFICATE;
            validateETMEcuCertDetail(*certificate);
            certificate->store.storedType = entity::CertificateType::ETM_ECU_CERTIFICATE;
            std::vector<std::string> texts{
                common::control::base64::encode(w_.factory.getCertificateBytes(*certificate))};
            // The variant for a new transaction, which the sibling tasks use, would keep the
            // certificate even when the caller rolls back.
            w_.importer.importCertificatesFromBase64SameTransaction(texts, false, true);
        }
        // Repeats the request's text, so this record can be matched with the one written before
        // the download. It is also written when nothing was imported.
        w_.logger.log(Level::FINE, "000728", "Received ETM ECU Certificate from PKI:" + text, CLASS_NAME);
        w_.logger.log(Level::INFO, "000728", "Stop Download ETM ECU Certificate from PKI.", CLASS_NAME);
        return answer;
    });
}

}  // namespace mervane::certificates::update::task
