#pragma once

// How far the running update has come, for GET /certificates/update/metrics and its versioned
// forms: the session's status and its next progress entry as texts in the caller's language,
// the retry state, and the failure and running marks.
//
//   FetchUpdateMetricsTask metrics(session, messages);
//   nlohmann::json answer = metrics.getUpdateCertificatesMetrics().toJson();
//
// Each call takes the next progress entry from the session's queue (the session keeps showing
// the last one while a retry waits), so successive calls walk through the progress history; the
// rest is read without the session's lock and may be a moment apart from the entry.

#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/request_records.hpp"

namespace mervane::common::control {
class MetadataManager;
}

namespace mervane::certificates::update {
class UpdateSession;
}

namespace mervane::certificates::update::task {

class FetchUpdateMetricsTask {
public:
    FetchUpdateMetricsTask(UpdateSession& session, const common::control::MetadataManager& messages)
        : session_(session), messages_(messages) {}

    entity::UpdateCertificateMetrics getUpdateCertificatesMetrics();
    entity::UpdateCertificatesRetryInfo composeUpdateCertificatesRetryInfo() const;
    // The running update's type name ("FULL", ...) followed by the entry's arguments.
    std::vector<std::string> getMessageArguments(
        const std::optional<std::vector<std::string>>& arguments) const;

private:
    UpdateSession& session_;
    const common::control::MetadataManager& messages_;
};

}  // namespace mervane::certificates::update::task
