#pragma once

// The ETM root replacement packages: the update's last download step (only with
// mervane.update.rrps), the catalogue download on its own and the package check.
//
//   MervaneDownloadETMRRPTask rrps(wiring);
//   rrps.downloadListWithDetails(run, permissions, downloaded);   // packages in the session's step result
//   auto entries = rrps.executeGetRRPListFromPKI();               // valid catalogue entries
//   rrps.validateETMRRPDetail(*package);                          // InvalidETMRRPDetailException
//
// The step asks nothing of the backend when the diagnostic downloads of the update brought no
// certificate. Otherwise it fetches the catalogue (committed in a transaction of its own),
// chooses the user's preferred role (the first piece of USER_ROLE, split at "," and compared
// untrimmed, that a permission's role matches), and for every active entry downloads, checks
// and stores the package of each of the user's issued diagnostic certificates of that role
// under the entry's signing backend. A failing holder is logged (000710X) and skipped; packages
// stored for earlier holders stay. A failure outside the per-holder guard ends the step
// without its stop report and reaches the updater.

#include <string>
#include <vector>

#include "certificates/entity/etm_root_replacement_package.hpp"
#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_tasks.hpp"

namespace mervane::certificates::update::task {

using Catalogue = std::vector<integration::CertificateETMRootReplacementPackageResult>;
using Packages = std::vector<entity::ETMRootReplacementPackagePtr>;

class MervaneDownloadETMRRPTask : public DownloadETMRRPTask {
public:
    static constexpr const char* CLASS_NAME = "DownloadETMRRPTask";

    explicit MervaneDownloadETMRRPTask(const TaskWiring& w);

    // The step; its packages become the step result of DOWNLOAD_ETM_REPLACEMENT_PACKAGES.
    void downloadListWithDetails(const UpdateRun& run, const std::vector<Permission>& permissions,
                                 const DownloadedCertificates& downloaded) override;
    // Requires new: the valid entries of the backend's catalogue, in its order.
    Catalogue executeGetRRPListFromPKI();
    // The valid entries; 000501X for each invalid one.
    Catalogue findCertificateETMRootReplement(const Catalogue& catalogue);
    // The role text of the permissions that stands first in the user's USER_ROLE;
    // MervaneConfigurationException without that setting, KAVROCertificateException when no piece
    // matches.
    std::string findHighPriorityUserRole(const std::vector<Permission>& permissions);
    // Every package that passed the check, in handling order.
    Packages downloadRRPsWithUserRole(const Catalogue& catalogue, const std::vector<Permission>& permissions);
    // Joins the caller's transaction.
    void validateETMRRPDetail(const entity::ETMRootReplacementPackage& package);

private:
    std::string en(const char* key, const UpdateRun& run) const;
    // One holder's package; stored, or the error that refused it.
    entity::ETMRootReplacementPackagePtr packageFor(
        const integration::CertificateETMRootReplacementPackageResult& entry,
        const entity::CertificatePtr& holder, const entity::UserPtr& user);

    const TaskWiring& w_;
};

}  // namespace mervane::certificates::update::task
