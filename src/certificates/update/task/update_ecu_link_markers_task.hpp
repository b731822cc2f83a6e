#pragma once

// Carries what this update learnt from the backend identifiers into the next update's
// comparison: the stored root and backend CA certificates that the comparison listed get the
// identifier's ECU package and link-certificate time stamps (ecuPackageTs, linkCertTs), but only
// for the kind of download that did not fail in this run. Both failed: one INFO 000542 and no
// change. The marks are written when the task's own transaction (a new one) commits.

#include <string>
#include <vector>

#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_tasks.hpp"

namespace mervane::common::control {
class Logger;
}
namespace mervane::db {
class TransactionManager;
}
namespace mervane::users {
class Session;
}
namespace mervane::certificates::control::search {
class SearchEngine;
}

namespace mervane::certificates::update::task {

struct EcuLinkMarkersWiring {
    db::TransactionManager& transactions;
    common::control::Logger& logger;
    UpdateSession& session;
    users::Session& users;
    control::search::SearchEngine& searchEngine;
};

class AbstractUpdateEcuLinkMarkersTask : public UpdateEcuLinkMarkersTask {
public:
    AbstractUpdateEcuLinkMarkersTask(EcuLinkMarkersWiring wiring, std::string className)
        : w_(wiring), className_(std::move(className)) {}

    // The mapping must hold ECU_CERTIFICATE, ROOT_CA_LINK_CERTIFICATE and
    // BACKEND_CA_LINK_CERTIFICATE (std::out_of_range otherwise, before any mark is set).
    void execute(const UpdateRun& run, const BackendMapping& mapping,
                 const DownloadBackendsResult& backends) override;

    // Some certificate of the list has the same subject key identifier, ignoring case.
    static bool needsToBeUpdated(const entity::Certificate& certificate,
                                 const std::vector<entity::CertificatePtr>& list);

protected:
    // Runs the marking; the concrete task decides its transaction.
    void mark(const BackendMapping& mapping, const DownloadBackendsResult& backends);

    EcuLinkMarkersWiring w_;

private:
    void executeNeedUpdated(const DownloadBackendsResult& backends,
                            const std::vector<entity::CertificatePtr>& list, entity::Certificate& certificate,
                            bool linkFailed);
    void handleRootPersistentCert(const DownloadBackendsResult& backends,
                                  const std::vector<entity::CertificatePtr>& rootLinks, bool linkFailed);

    std::string className_;
};

class MervaneUpdateEcuLinkMarkersTask : public AbstractUpdateEcuLinkMarkersTask {
public:
    static constexpr const char* CLASS_NAME = "MervaneUpdateEcuLinkMarkersTask";

    explicit MervaneUpdateEcuLinkMarkersTask(EcuLinkMarkersWiring wiring)
        : AbstractUpdateEcuLinkMarkersTask(wiring, CLASS_NAME) {}
    explicit MervaneUpdateEcuLinkMarkersTask(const TaskWiring& w)
        : MervaneUpdateEcuLinkMarkersTask(
              EcuLinkMarkersWiring{w.transactions, w.logger, w.session, w.users, w.tools.searchEngine}) {}
};

}  // namespace mervane::certificates::update::task
