#pragma once

// The backend comparison of an update: each CA identifier the backend sent is matched, by
// subject key identifier and kind ("SUB_CA" in any case is a backend CA, anything else a root),
// with the current user's stored root and backend CA certificates. It brings the stored ZK
// number and PKI state up to date and tells the later steps what changed:
//
//   ECU_CERTIFICATE              backend CAs known to the PKI whose ZK number or ECU package
//                                time stamp changed (their non-VSM ECU certificates are due)
//   ROOT_CA_LINK_CERTIFICATE     roots and known backend CAs whose link time stamp changed
//   BACKEND_CA_LINK_CERTIFICATE  known backend CAs whose link time stamp changed
//   NO_TYPE                      every stored CA compared
//
// A CA is listed once per identifier that names it. Backend CAs that are not known to the PKI
// are left out entirely. The ECU package and link time stamps themselves are written later, by
// the markers task, once their downloads have run. Runs in a transaction of its own, so the ZK
// numbers and PKI states are committed when it returns; an identifier with a key identifier
// that is not hex (KAVROException 000541X) or an unknown PKI state rolls all of it back.

#include <string>
#include <vector>

#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_tasks.hpp"

namespace mervane::certificates::update::task {

class MervaneUpdateBackendsTask : public UpdateBackendsTask {
public:
    static constexpr const char* CLASS_NAME = "UpdateBackendsTask";

    explicit MervaneUpdateBackendsTask(const TaskWiring& wiring) : w_(wiring) {}

    // Not running: the four keys with empty lists, nothing logged or reported.
    BackendMapping execute(const UpdateRun& run, const std::vector<BackendIdentifier>& identifiers) override;
    // The comparison alone, in the caller's transaction, without steps (also for runs of other
    // kinds that never open the session).
    BackendMapping updateBackends(UpdateType type, const std::vector<BackendIdentifier>& identifiers);

    void addBackendResultsForEcuUpdate(UpdateType type, const entity::CertificatePtr& stored,
                                       const BackendIdentifier& identifier,
                                       UpdateRootAndBackendsResult& result);
    void addBackendResultsForLinkUpdate(UpdateType type, const entity::CertificatePtr& stored,
                                        const BackendIdentifier& identifier,
                                        UpdateRootAndBackendsResult& result);

private:
    TaskWiring w_;
};

}  // namespace mervane::certificates::update::task
