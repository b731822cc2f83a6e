#pragma once

// Stand-ins for the tasks still to be built: each gives its task's not-running result and does
// nothing, so an update runs through it without work. Built from the task wiring like a real
// task, so that replacing one is a change of the member's type in update_components.hpp.

#include "certificates/control/update/task/task_wiring.hpp"
#include "certificates/control/update/update_tasks.hpp"

namespace mervane::certificates::control::update::task {

struct PlaceholderDownloadCertificatesUnderBackendTask : DownloadCertificatesUnderBackendTask {
    explicit PlaceholderDownloadCertificatesUnderBackendTask(const TaskWiring&) {}
    DownloadedCertificates execute(const UpdateRun&, const PkiRequests&) override { return {}; }
};

struct PlaceholderDownloadEnhancedCertificatesTask : DownloadEnhancedCertificatesTask {
    explicit PlaceholderDownloadEnhancedCertificatesTask(const TaskWiring&) {}
    void execute(const UpdateRun&, const PkiEnhancedRequests&) override {}
};


}  // namespace mervane::certificates::control::update::task
