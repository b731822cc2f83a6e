#pragma once

// The COLLECTING_TIME_AND_SECOCIS_CSRS_NOT_CREATED_BASED_ON_PERMISSIONS step: the open time and
// SecOC-IS signing requests that the diagnostic tools caused (not made from a permission), under
// the backends just imported, as PKI requests for the download step. A time signing request
// counts under a PKI-known backend, a SecOC-IS one when the backend above its holder diagnostic
// certificate is PKI-known. Reads only, in a transaction of its own.

#include <memory>
#include <vector>

#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_tasks.hpp"

namespace mervane::certificates::update::task {

class MervaneCollectTimeAndSecocisCSRsTask final : public CollectTimeAndSecocisCSRsTask {
public:
    static constexpr const char* CLASS_NAME = "CollectTimeAndSecocisCSRsTask";

    explicit MervaneCollectTimeAndSecocisCSRsTask(const TaskWiring& wiring) : w_(wiring) {}

    // Both lists in the order of the import results (a backend named twice gives its signing
    // requests twice); the SecOC-IS requests join the pending ones before the time requests.
    HolderRequests execute(const UpdateRun& run,
                           const std::vector<std::shared_ptr<entity::ImportResult>>& backends) override;

private:
    const TaskWiring& w_;
};

}  // namespace mervane::certificates::update::task
