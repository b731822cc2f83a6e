#pragma once

// The status of every pre-supply VIN of the current user, recomputed from the store: FAILED
// without any dynamic permission, or when a VIN's certificates linked to dynamic permissions
// are not exactly (remaining permissions x issued backend CAs) or one of them is coloured
// "red" or "warn"; WARNING when one is "yellow"; else SUCCESS. The colours use the lifetime
// thresholds CERT_LIFETIME_GREEN_THRESHHOLD and CERT_LIFETIME_YELLOW_THRESHHOLD, read as
// decimal integers (MervaneConfigurationException when one is not, at the first certificate).
// The last step of every update, and the end of an addition of pre-supply VINs.
//
//   MervaneUpdatePreSupplyConfigurationsTask task(wiring);
//   task.updatePreSupplyVINsStatus();   // in the caller's transaction, or one of its own

#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_tasks.hpp"

namespace mervane::certificates::update::task {

class MervaneUpdatePreSupplyConfigurationsTask : public UpdatePreSupplyConfigurationsTask {
public:
    static constexpr const char* GREEN_THRESHOLD = "CERT_LIFETIME_GREEN_THRESHHOLD";
    static constexpr const char* YELLOW_THRESHOLD = "CERT_LIFETIME_YELLOW_THRESHHOLD";

    explicit MervaneUpdatePreSupplyConfigurationsTask(const TaskWiring& w) : w_(w) {}

    // The update's step (the sequence runs it only while the run is RUNNING).
    void updatePreSupplyVINsStatus(const UpdateRun& run) override;
    void updatePreSupplyVINsStatus();

private:
    const TaskWiring& w_;
};

}  // namespace mervane::certificates::update::task
