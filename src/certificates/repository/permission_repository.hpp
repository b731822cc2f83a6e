#pragma once

// Repositories of what the PKI backend tells about a user and about SecOC-IS certificates.
// Permission rows belong to the user named in their f_create_user column. Every operation
// needs an active transaction (TransactionRequiredException otherwise) and marks it for
// rollback when it fails.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "certificates/repository/entity_mappings.hpp"
#include "db/abstract_repository.hpp"

namespace mervane::certificates::repository {

class PermissionRepository {
public:
    using PermissionPtr = std::shared_ptr<entity::PermissionEntity>;

    explicit PermissionRepository(db::TransactionManager& transactions) : transactions_(transactions) {}

    // Stores, flushes and reloads; its enhanced-rights permissions are stored with it.
    PermissionPtr create(const PermissionPtr& permission);
    // Merges; returns the managed copy.
    PermissionPtr update(const PermissionPtr& permission);
    // With an empty or absent set every permission of the user goes; otherwise those whose
    // enrollment id is not in the set (a NULL enrollment id is kept). Enhanced-rights rows of the
    // deleted permissions must be gone before (foreign key).
    void deleteRevokedPermissions(const std::string& userName,
                                  const std::optional<std::set<std::string>>& enrollmentIds);
    // NonUniqueResultException when several rows match.
    std::optional<PermissionPtr> findByEnrollmentIdAndUserName(const std::string& enrollmentId,
                                                               const std::string& userName);
    bool isCertificateFromDynamicPermission(const std::string& userName, const std::string& enrollmentId);
    std::vector<PermissionPtr> findDynamicPermissionsByPkiRole(const std::string& pkiRole,
                                                               const std::string& userName);
    std::vector<PermissionPtr> getDynamicPermissions(const std::string& userName);
    std::vector<PermissionPtr> getPermissionsByUserName(const std::string& userName);

private:
    template <class F>
    auto run(F&& work);
    std::vector<PermissionPtr> list(db::EntityManager& em, std::string where, std::vector<db::Value> params);

    db::TransactionManager& transactions_;
};

class EnhanceRightsPermissionRepository
    : public db::AbstractRepository<entity::EnhanceRightsPermissionEntity> {
public:
    using db::AbstractRepository<entity::EnhanceRightsPermissionEntity>::AbstractRepository;

    // The rows created while `userName` was the session user, whatever permission they belong to.
    std::vector<Ptr> getAllEnhancePermissions(const std::string& userName);
    // Writes only what decides which rows go (the parent's loaded list and the pending changes of
    // its rows); the transaction's other pending changes stay pending.
    void deleteByParentId(const std::string& permissionId);
    // An empty set deletes nothing.
    void deleteByParentIds(const std::set<std::string>& permissionIds);
};

class ManifestDataRepository {
public:
    using ManifestDataPtr = std::shared_ptr<entity::ManifestDataEntity>;

    explicit ManifestDataRepository(db::TransactionManager& transactions) : transactions_(transactions) {}

    // The manifest rows of the user's certificate with that id; empty when there are none or the
    // certificate is another user's.
    std::vector<ManifestDataPtr> findByCertificateId(const entity::UserPtr& user,
                                                     const std::string& certificateId);

private:
    db::TransactionManager& transactions_;
};

}  // namespace mervane::certificates::repository
