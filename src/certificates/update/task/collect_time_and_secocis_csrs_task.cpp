#include "certificates/update/task/collect_time_and_secocis_csrs_task.hpp"

#include "certificates/update/certificates_updater_factory.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"

namespace mervane::certificates::update::task {

using entity::CertificateType;

namespace {}  // namespace

HolderRequests MervaneCollectTimeAndSecocisCSRsTask::execute(
    const UpdateRun& run, const std::vector<std::shared_ptr<entity::ImportResult>>& backends) {
    if (!w_.session.isRunning(run)) return {};
    HolderRequests result = w_.transactions.run(db::Propagation::RequiresNew, [&] {
        w_.session.updateStep(run,
                              UpdateSteps::COLLECTING_TIME_AND_SECOCIS_CSRS_NOT_CREATED_BASED_ON_PERMISSIONS,
                              "collectingTimeAndSecocisCSRsNotCreatedBasedOnPermissionsStep");
        w_.logger.log(
            common::control::Level::INFO, "000355",
            w_.messages.getEnglishMessage(
                "collectingTimeAndSecocisCSRsNotCreatedBasedOnPermissionsStep",
                common::control::MessageArgs(std::vector<std::string>{std::string(toString(run.type))})),
            CLASS_NAME);
        const auto user = w_.users.getCurrentUser();
        std::vector<entity::CertificatePtr> candidates;
        for (const auto& backend : backends) {
            if (!backend || !backend->authorityKeyIdentifier || backend->authorityKeyIdentifier->empty())
                continue;
            const auto found =
                w_.tools.searchEngine.findCSRsUnderBackend(user, backend->subjectKeyIdentifier);
            candidates.insert(candidates.end(), found.begin(), found.end());
        }
        HolderRequests requests;
        for (const auto& csr : candidates) {
            const auto parent = csr->getParent();
            if (csr->getType() == CertificateType::TIME_CERTIFICATE) {
                if (entity::isPkiKnown(parent))
                    requests.timeRequests.push_back(certificates_updater_factory::getSimplePKIRequest(*csr));
            } else if (csr->getType() == CertificateType::ENHANCED_RIGHTS_CERTIFICATE &&
                       csr->isSecOCISCert()) {
                if (parent && entity::isPkiKnown(parent->getParent()))
                    requests.secocisRequests.push_back(
                        certificates_updater_factory::getEhhRightSimpleRequest(*csr, *parent, w_.logger));
            }
        }
        return requests;
    });
    PkiRequests pending(result.secocisRequests.begin(), result.secocisRequests.end());
    pending.insert(pending.end(), result.timeRequests.begin(), result.timeRequests.end());
    w_.session.addPendingRequests(pending);
    return result;
}

}  // namespace mervane::certificates::update::task
