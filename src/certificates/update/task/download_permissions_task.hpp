#pragma once

// The first work of every update: the current user's permissions from the PKI backend, those
// that pass validation stored with their enhanced-rights permissions (a permission already
// stored for the user by its enrollment id keeps its row, creation time and creating user, and
// gets its enhanced-rights permissions replaced), then the stored permissions the backend no
// longer reports deleted. Each operation runs in a transaction of its own (required: the update
// calls it outside any) and does nothing once its run is no longer the running one.

#include <functional>
#include <string>
#include <vector>

#include "certificates/entity/permission_entity.hpp"
#include "certificates/update/task/task_wiring.hpp"
#include "certificates/update/update_tasks.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::db {
class TransactionManager;
}
namespace mervane::users {
class Session;
}
namespace mervane::certificates::integration {
class MervanePublicKeyInfrastructureEsi;
}
namespace mervane::certificates::repository {
class PermissionRepository;
class EnhanceRightsPermissionRepository;
}  // namespace mervane::certificates::repository

namespace mervane::certificates::update::task {

struct DownloadPermissionsWiring {
    db::TransactionManager& transactions;
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    UpdateSession& session;
    users::Session& users;
    repository::PermissionRepository& permissions;
    repository::EnhanceRightsPermissionRepository& enhancedPermissions;
    // The PKI client (made at first use).
    std::function<integration::MervanePublicKeyInfrastructureEsi&()> pki;
};

class DefaultDownloadPermissionsTask : public DownloadPermissionsTask {
public:
    static constexpr const char* CLASS_NAME = "DefaultDownloadPermissionsTask";

    explicit DefaultDownloadPermissionsTask(DownloadPermissionsWiring wiring) : w_(std::move(wiring)) {}
    explicit DefaultDownloadPermissionsTask(const TaskWiring& w)
        : DefaultDownloadPermissionsTask(DownloadPermissionsWiring{w.transactions, w.logger, w.messages,
                                                                   w.session, w.users, w.permissionRepository,
                                                                   w.enhancedPermissionRepository, w.pki}) {}

    // The valid permissions in the order received, stored (INFO 000743 lists them).
    std::vector<Permission> savePermissionsToDB(const UpdateRun& run) override;
    // Deletes the user's stored permissions (and their enhanced-rights ones) whose enrollment id
    // is not among the received ones; INFO 000744 and 000075.
    void deleteRevokedPermissionsFromDB(const UpdateRun& run,
                                        const std::vector<Permission>& received) override;

    // The permission as a new row: every same-named property copied, its enhanced-rights
    // permissions as new children, the two DefinedByCsr flags from specifiedByCSR.
    static std::shared_ptr<entity::PermissionEntity> toEntity(const Permission& permission);
    // The children's DefinedByCsr flags from the enhanced-rights permissions' specifiedByCSR;
    // the first child with the same enrollment id takes them.
    static void setEnhancedRightsPermission(const Permission& permission, entity::PermissionEntity& entity);
    // "targetECU", "targetVIN", "targetECUPubKey" set their flag; any other name changes nothing.
    static void setPropertySpecifiedByCsr(const std::string& name,
                                          entity::EnhanceRightsPermissionEntity& child);

private:
    void store(const Permission& permission, const std::string& userName);

    DownloadPermissionsWiring w_;
};

}  // namespace mervane::certificates::update::task
