#include "certificates/update/task/download_permissions_task.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "certificates/control/validation/permission_checks.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "certificates/update/update_text.hpp"
#include "common/control/logger.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"

namespace mervane::certificates::update::task {

namespace {

using common::control::Level;
using text::listText;

bool contains(const std::optional<std::vector<std::string>>& names, std::string_view name) {
    return names && std::find(names->begin(), names->end(), name) != names->end();
}

std::string currentUserName(users::Session& users) { return users.getUserId().value_or(std::string()); }

}  // namespace

std::shared_ptr<entity::PermissionEntity> DefaultDownloadPermissionsTask::toEntity(const Permission& p) {
    auto entity = std::make_shared<entity::PermissionEntity>();
    entity->enrollmentId = p.enrollmentId;
    entity->validCAs = p.validCAs;
    entity->targetECU = p.targetECU;
    entity->targetVIN = p.targetVIN;
    entity->renewal = p.renewal;
    entity->pkiRole = p.pkiRole;
    entity->userRole = p.userRole;
    entity->requester = p.requester;
    entity->assignee = p.assignee;
    entity->assigner = p.assigner;
    entity->lifetime = p.lifetime;
    entity->review = p.review;
    entity->uniqueECUID = p.uniqueECUID;
    entity->specialECU = p.specialECU;
    entity->valid = p.isValid();
    if (p.services) {
        std::vector<entity::EnhanceRightsPermissionPtr> children;
        for (const auto& e : *p.services) {
            auto child = std::make_shared<entity::EnhanceRightsPermissionEntity>();
            child->enrollmentId = e.enrollmentId;
            child->targetECU = e.targetECU;
            child->targetVIN = e.targetVIN;
            child->serviceIds = e.serviceIds;
            child->renewal = e.renewal;
            child->lifeTime = e.lifeTime;
            child->targetECUPubKey = e.targetECUPubKey;
            children.push_back(std::move(child));
        }
        entity->services = std::move(children);
    }
    entity->targetECUDefinedByCsr = contains(p.specifiedByCSR, "targetECU");
    entity->targetVINDefinedByCsr = contains(p.specifiedByCSR, "targetVIN");
    return entity;
}

void DefaultDownloadPermissionsTask::setPropertySpecifiedByCsr(const std::string& name,
                                                               entity::EnhanceRightsPermissionEntity& child) {
    if (name == "targetECU") child.targetEcuDefinedByCsr = true;
    if (name == "targetVIN") child.targetVinDefinedByCsr = true;
    if (name == "targetECUPubKey") child.targetEcuPubKeyDefinedByCsr = true;
}

void DefaultDownloadPermissionsTask::setEnhancedRightsPermission(const Permission& permission,
                                                                 entity::PermissionEntity& entity) {
    if (!permission.services || permission.services->empty()) {
        entity.services = std::vector<entity::EnhanceRightsPermissionPtr>{};
        return;
    }
    auto& children = entity.services;
    if (!children) return;
    for (const auto& e : *permission.services) {
        const auto child = std::find_if(children->begin(), children->end(), [&](const auto& c) {
            return c && c->enrollmentId == e.enrollmentId;
        });
        if (child == children->end() || !e.specifiedByCSR) continue;
        for (const auto& name : *e.specifiedByCSR) setPropertySpecifiedByCsr(name, **child);
    }
}

void DefaultDownloadPermissionsTask::store(const Permission& permission, const std::string& userName) {
    auto entity = toEntity(permission);
    std::optional<std::shared_ptr<entity::PermissionEntity>> existing;
    if (permission.enrollmentId) {
        existing = w_.permissions.findByEnrollmentIdAndUserName(*permission.enrollmentId, userName);
    }
    if (existing && *existing) {
        const auto& stored = **existing;
        entity->setEntityId(stored.getEntityId());
        entity->setCreateTimestamp(stored.getCreateTimestamp());
        entity->setCreateUser(stored.getCreateUser());
        // The audit column, on the clock the manager stamps its writes with.
        entity->setUpdateTimestamp(w_.transactions.clock().wallMillis());
        if (stored.getEntityId()) w_.enhancedPermissions.deleteByParentId(*stored.getEntityId());
        setEnhancedRightsPermission(permission, *entity);
        w_.permissions.update(entity);
        return;
    }
    setEnhancedRightsPermission(permission, *entity);
    w_.permissions.create(entity);
}

std::vector<Permission> DefaultDownloadPermissionsTask::savePermissionsToDB(const UpdateRun& run) {
    if (!w_.session.isRunning(run)) return {};
    return w_.transactions.run(db::Propagation::Required, [&] {
        std::vector<Permission> received = w_.pki().getPermissions();
        // Cancelled (or overtaken by a later run) while the backend answered: store nothing.
        if (!w_.session.isRunning(run)) return std::vector<Permission>{};
        std::vector<Permission> valid;
        for (auto& permission : received) {
            if (control::validation::permission::validate(permission, w_.logger, w_.messages)) {
                valid.push_back(permission);
            }
        }
        w_.logger.log(Level::INFO, "000743",
                      "Permissions received from PKI -> " +
                          listText(valid, [](const Permission& p) { return p.toString(); }),
                      CLASS_NAME);
        const std::string userName = currentUserName(w_.users);
        for (const auto& permission : valid) store(permission, userName);
        return valid;
    });
}

void DefaultDownloadPermissionsTask::deleteRevokedPermissionsFromDB(const UpdateRun& run,
                                                                    const std::vector<Permission>& received) {
    if (!w_.session.isRunning(run)) return;
    w_.transactions.run(db::Propagation::Required, [&] {
        std::set<std::string> receivedIds;
        for (const auto& p : received) {
            if (p.enrollmentId) receivedIds.insert(*p.enrollmentId);
        }
        const std::string userName = currentUserName(w_.users);
        std::set<std::string> revokedIds;
        std::set<std::string> revokedRows;
        // The rows the deletion below removes: all of them when nothing was received, else those
        // with an enrollment id not received (a row without one stays, and so do its children).
        for (const auto& stored : w_.permissions.getPermissionsByUserName(userName)) {
            const auto& id = stored->enrollmentId;
            if (id && receivedIds.count(*id)) continue;
            if (!id && !receivedIds.empty()) continue;
            if (id) revokedIds.insert(*id);
            if (stored->getEntityId()) revokedRows.insert(*stored->getEntityId());
        }
        w_.enhancedPermissions.deleteByParentIds(revokedRows);
        w_.permissions.deleteRevokedPermissions(userName, receivedIds);
        w_.logger.log(Level::INFO, "000744",
                      "Permissions with following enrollment ids are deleted from DB -> " +
                          listText(std::vector<std::string>(revokedIds.begin(), revokedIds.end()),
                                   [](const std::string& id) { return id; }),
                      CLASS_NAME);
        const auto remaining = w_.permissions.getPermissionsByUserName(userName);
        w_.logger.log(
            Level::INFO, "000075",
            "Permissions in DB -> " + listText(remaining, [](const auto& p) { return p->toString(); }),
            CLASS_NAME);
    });
}

}  // namespace mervane::certificates::update::task
