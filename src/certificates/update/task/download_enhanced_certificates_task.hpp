#pragma once

// The enhanced-rights certificates for the requests of the enhanced-rights signing-request
// step: each request goes to the backend alone (never batched), in order, and everything that
// came back is imported in one import of its own, also when nothing came back. Once that import
// took every certificate in, the certificates the answered requests were created to replace are
// deleted (replaced_certificates.hpp); a refused request keeps its signing request and what it
// replaces. The run's status is read before each request: after a cancel the later requests
// yield nothing, what was received is still imported and the stop step reported. The retry
// counter and endpoint are reset after each request and at the end; the responses are the
// step's result. Runs in a transaction of its own (a new one).

#include <vector>

#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_tasks.hpp"

namespace mervane::certificates::update::task {

class MervaneDownloadEnhancedCertificatesTask : public DownloadEnhancedCertificatesTask {
public:
    static constexpr const char* CLASS_NAME = "DownloadEnhancedCertificatesTask";

    explicit MervaneDownloadEnhancedCertificatesTask(const TaskWiring& wiring) : w_(wiring) {}

    void execute(const UpdateRun& run, const PkiEnhancedRequests& requests) override;
    // The answer for one request; empty when the run no longer runs.
    std::vector<integration::PKICertificateResponse> downloadEhhRights(
        const UpdateRun& run, const std::shared_ptr<PKIEnhancedCertificateRequest>& request);
    // One request of the store service outside an update: sent once (no retry, the pending list
    // untouched), what came back imported under the PKI chain in a transaction of its own; an
    // answer without certificate imports nothing. The client's errors pass unchanged.
    void downloadAndImportOnDemand(const std::shared_ptr<PKIEnhancedCertificateRequest>& request);

private:
    TaskWiring w_;
};

}  // namespace mervane::certificates::update::task
