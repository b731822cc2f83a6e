#include "certificates/update/task/fetch_update_metrics_task.hpp"

#include "certificates/update/update_session.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::update::task {

namespace {

bool available(const UpdateSessionState& state) {
    switch (state.status) {
        case UpdateStatus::RUNNING:
            return true;
        case UpdateStatus::NOT_RUNNING:
        case UpdateStatus::PAUSED:
            return state.queuedEntries > 0;
    }
    return false;
}

}  // namespace

entity::UpdateCertificatesRetryInfo FetchUpdateMetricsTask::composeUpdateCertificatesRetryInfo() const {
    const UpdateSessionState state = session_.state();
    entity::UpdateCertificatesRetryInfo info;
    info.endpoint = state.endpoint.value_or("");
    info.maxRetries = state.maxRetries;
    info.currentRetry = state.currentRetry;
    info.nextRetryTime = state.nextRetryTime;
    info.nextRetryTimestamp = state.nextRetryTimestamp;
    return info;
}

std::vector<std::string> FetchUpdateMetricsTask::getMessageArguments(
    const std::optional<std::vector<std::string>>& arguments) const {
    const auto type = session_.state().updateType;
    std::vector<std::string> all{type ? std::string(toString(*type)) : std::string("null")};
    if (arguments) all.insert(all.end(), arguments->begin(), arguments->end());
    return all;
}

entity::UpdateCertificateMetrics FetchUpdateMetricsTask::getUpdateCertificatesMetrics() {
    const UpdateSessionState state = session_.state();
    entity::UpdateCertificateMetrics metrics;
    metrics.status = metrics.detailsStep = metrics.details = std::string();
    metrics.didFailAllRetries = state.didFailAllRetries;
    metrics.running = state.status == UpdateStatus::RUNNING;
    if (!available(state)) return metrics;

    const std::optional<UpdateDetails> entry = session_.getCurrentDetails();
    metrics.updateCertificatesRetryInfo = composeUpdateCertificatesRetryInfo();
    if (!entry) {
        metrics.metricsAvailable = metrics.updateCertificatesRetryInfo->currentRetry.value_or(0) != 0;
        return metrics;
    }
    metrics.status = messages_.getMessage(messageKey(state.status));
    metrics.detailsStep = messages_.getMessage(messageKey(entry->step));
    const auto arguments = getMessageArguments(entry->messageArguments);
    metrics.details = messages_.getMessage(entry->message, common::control::MessageArgs(arguments));
    metrics.metricsAvailable = true;
    metrics.errorMetrics = entry->error;
    return metrics;
}

}  // namespace mervane::certificates::update::task
