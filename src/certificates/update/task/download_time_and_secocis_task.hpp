#pragma once

// Update step 10: the time and SecOC-IS certificates for the signing requests that step 9
// collected (requests a diagnostic tool's call created, not a permission). The run's status is
// read once, on entry; then every request of both lists is downloaded one by one, each with a
// fresh retry budget afterwards. A backend whose retries are spent ends the step with the PKI
// client's error (the rest of the list stays undone).

#include "certificates/update/task/download_time_and_secocis_certificate_tasks.hpp"
#include "certificates/update/update_tasks.hpp"

namespace mervane::certificates::update::task {

class MervaneDownloadTimeAndSecocisTask : public DownloadTimeAndSecocisTask {
public:
    // The records of both lists carry this name.
    static constexpr const char* CLASS_NAME = "CollectTimeAndSecocisCSRsTask";

    MervaneDownloadTimeAndSecocisTask(UpdateSession& session, common::control::Logger& logger,
                                      const common::control::MetadataManager& messages,
                                      DownloadTimeCertificateTask& time,
                                      DownloadSecOCISCertificateTask& secocis)
        : session_(session), logger_(logger), messages_(messages), time_(time), secocis_(secocis) {}
    // The two downloads are the composition's own members (the store service uses them too).
    MervaneDownloadTimeAndSecocisTask(const TaskWiring& w, DownloadTimeCertificateTask& time,
                                      DownloadSecOCISCertificateTask& secocis)
        : MervaneDownloadTimeAndSecocisTask(w.session, w.logger, w.messages, time, secocis) {}

    void execute(const UpdateRun& run, const PkiRequests& timeRequests,
                 const PkiEnhancedRequests& secocisRequests) override;

private:
    void reportStep(const UpdateRun& run, const char* key);

    UpdateSession& session_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    DownloadTimeCertificateTask& time_;
    DownloadSecOCISCertificateTask& secocis_;
};

}  // namespace mervane::certificates::update::task
