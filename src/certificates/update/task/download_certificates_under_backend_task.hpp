#pragma once

// The certificates issued for the signing requests the update created under the backends: the
// diagnostic authentication requests first, then all others (time, SecOC-IS, variant-coding user,
// ECU), each sent alone, each answer imported at once in a transaction of its own, so what was
// received stays when a later request fails. The import attaches each issued certificate to the
// stored signing request with the same key, replacing it. Once a request's certificate is in,
// the certificates it was created to replace are deleted (replaced_certificates.hpp); a refused
// or unanswered request keeps them.
//
// The run's status is read before every request; after a cancel the remaining requests are not
// sent, and each skipped diagnostic request gives an empty entry of the result (one entry per
// diagnostic request, the certificate records of its answer, for the replacement-package step).
// A certificate text the factory cannot read ends the task before that answer is imported. The
// retry counter and endpoint are reset after every answered request and at the end. No
// transaction of its own.

#include <vector>

#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_tasks.hpp"

namespace mervane::certificates::update::task {

class MervaneDownloadCertificatesUnderBackendTask : public DownloadCertificatesUnderBackendTask {
public:
    static constexpr const char* CLASS_NAME = "DownloadCertificatesUnderBackendTask";
    static constexpr const char* DIAGNOSTIC = "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE";

    explicit MervaneDownloadCertificatesUnderBackendTask(const TaskWiring& wiring) : w_(wiring) {}

    DownloadedCertificates execute(const UpdateRun& run, const PkiRequests& requests) override;
    // One request outside an update (a diagnostic tool's request on demand): sent alone, every
    // certificate of the answer imported in a transaction of its own, under the PKI chain and with
    // private keys allowed. No run, steps or retry budget; nothing is replaced; an answer without
    // certificate imports nothing. The PKI client's errors pass unchanged.
    void downloadAndImportOnDemand(const std::shared_ptr<PKICertificateRequest>& request);

private:
    DownloadedCertificates processDiagnosticCertificates(const UpdateRun& run, const PkiRequests& requests);
    void processOtherCertificates(const UpdateRun& run, const PkiRequests& requests);
    std::vector<entity::CertificatePtr> downloadAndImportDiagnosticCertificate(
        const UpdateRun& run, const std::shared_ptr<PKICertificateRequest>& request);
    void downloadAndImportOtherCertificate(const UpdateRun& run,
                                           const std::shared_ptr<PKICertificateRequest>& request);
    // Imports the answer's certificates; when all of them went in, the certificates the request
    // replaces go.
    void importAnswer(const UpdateRun& run, PKICertificateRequest& request, std::vector<std::string> texts);

    TaskWiring w_;
};

}  // namespace mervane::certificates::update::task
