#include "certificates/update/task/download_time_and_secocis_task.hpp"

#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::update::task {

namespace {

constexpr const char* TIME_KEY = "dowloadingTimeCertificateUsingCSRsNotCreateBasedOnPermissionsStep";
constexpr const char* SECOCIS_KEY = "dowloadingSecocisCertificateUsingCSRsNotCreateBasedOnPermissionsStep";

}  // namespace

void MervaneDownloadTimeAndSecocisTask::reportStep(const UpdateRun& run, const char* key) {
    session_.updateStep(
        run, UpdateSteps::DOWNLOAD_TIME_AND_SECOCSI_CERTIFICATE_USING_CSRS_NOT_CREATED_BASED_ON_PERMISSIONS,
        key);
    logger_.log(
        common::control::Level::INFO, "000355",
        messages_.getEnglishMessage(key, common::control::MessageArgs({std::string(toString(run.type))})),
        CLASS_NAME);
}

void MervaneDownloadTimeAndSecocisTask::execute(const UpdateRun& run, const PkiRequests& timeRequests,
                                                const PkiEnhancedRequests& secocisRequests) {
    // Read once: a cancel during the downloads does not stop them.
    if (!session_.isRunning(run)) return;
    if (!timeRequests.empty()) {
        reportStep(run, TIME_KEY);
        for (const auto& request : timeRequests) {
            time_.executeWithRetry(request);
            session_.resetRetries();
        }
    }
    if (!secocisRequests.empty()) {
        reportStep(run, SECOCIS_KEY);
        for (const auto& request : secocisRequests) {
            secocis_.executeWithRetry(request);
            session_.resetRetries();
        }
    }
}

}  // namespace mervane::certificates::update::task
