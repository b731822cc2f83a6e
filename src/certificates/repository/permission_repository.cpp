#include "certificates/repository/permission_repository.hpp"

namespace mervane::certificates::repository {

using namespace entity;
using db::EntityManager;
using db::Propagation;
using db::QuerySpec;
using db::Value;

namespace {

const db::EntityMeta& permissions() { return db::entityMeta<PermissionEntity>(); }
const db::EntityMeta& enhanced() { return db::entityMeta<EnhanceRightsPermissionEntity>(); }

constexpr const char* kDynamic = "(e.TARGET_VIN_DEFINED_BY_CSR = 1 OR e.TARGET_ECU_DEFINED_BY_CSR = 1)";

// Runs `work` in the caller's transaction (mandatory); a failure marks it for rollback.
template <class F>
auto mandatory(db::TransactionManager& tm, F&& work) {
    db::TransactionScope scope(tm, Propagation::Mandatory);
    EntityManager& em = EntityManager::of(*scope.transaction());
    if constexpr (std::is_void_v<std::invoke_result_t<F&, EntityManager&>>) {
        work(em);
        scope.commit();
    } else {
        auto result = work(em);
        scope.commit();
        return result;
    }
}

template <class T>
std::vector<std::shared_ptr<T>> typed(const db::EntityList& rows) {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& r : rows) out.push_back(std::dynamic_pointer_cast<T>(r));
    return out;
}

}  // namespace

template <class F>
auto PermissionRepository::run(F&& work) {
    return mandatory(transactions_, std::forward<F>(work));
}

std::vector<PermissionRepository::PermissionPtr> PermissionRepository::list(EntityManager& em,
                                                                            std::string where,
                                                                            std::vector<Value> params) {
    QuerySpec spec;
    spec.where = std::move(where);
    spec.params = std::move(params);
    return typed<PermissionEntity>(em.query(permissions(), spec));
}

PermissionRepository::PermissionPtr PermissionRepository::create(const PermissionPtr& permission) {
    return run([&](EntityManager& em) {
        em.persist(permission, permissions());
        em.refresh(permission, permissions());
        return permission;
    });
}

PermissionRepository::PermissionPtr PermissionRepository::update(const PermissionPtr& permission) {
    return run([&](EntityManager& em) {
        return std::dynamic_pointer_cast<PermissionEntity>(em.merge(permission, permissions()));
    });
}

void PermissionRepository::deleteRevokedPermissions(
    const std::string& userName, const std::optional<std::set<std::string>>& enrollmentIds) {
    run([&](EntityManager& em) {
        if (!enrollmentIds || enrollmentIds->empty()) {
            em.execute("DELETE FROM PERMISSION WHERE F_CREATE_USER = ?1", {Value(userName)});
            return;
        }
        // The kept ids can be more than a statement may bind: the revoked ones are found here
        // and deleted in pieces. A row without enrollment id stays, as NOT IN would keep it.
        std::vector<std::string> revoked;
        em.select(
            "SELECT ENROLLMENT_ID FROM PERMISSION WHERE F_CREATE_USER = ?1 AND ENROLLMENT_ID IS NOT NULL",
            {Value(userName)}, [&](db::Statement& row) {
                auto id = row.getText(0);
                if (!enrollmentIds->contains(id)) revoked.push_back(std::move(id));
            });
        db::forEachPiece(revoked, [&](const std::vector<std::string>& piece) {
            std::vector<Value> params{Value(userName)};
            std::string in = db::bindList(params, piece);
            em.execute("DELETE FROM PERMISSION WHERE F_CREATE_USER = ?1 AND ENROLLMENT_ID IN (" + in + ")",
                       params);
        });
    });
}

std::optional<PermissionRepository::PermissionPtr> PermissionRepository::findByEnrollmentIdAndUserName(
    const std::string& enrollmentId, const std::string& userName) {
    return run([&](EntityManager& em) -> std::optional<PermissionPtr> {
        QuerySpec spec;
        // The enrollment id as the index holds it (COALESCE(x, NULL)), so that this lookup alone
        // takes it.
        spec.where = "COALESCE(e.ENROLLMENT_ID, NULL) = ?1 AND e.F_CREATE_USER = ?2";
        spec.params = {Value(enrollmentId), Value(userName)};
        auto one = em.querySingle(permissions(), spec);
        if (!one) return std::nullopt;
        return std::dynamic_pointer_cast<PermissionEntity>(*one);
    });
}

bool PermissionRepository::isCertificateFromDynamicPermission(const std::string& userName,
                                                              const std::string& enrollmentId) {
    return run([&](EntityManager& em) {
        return em.count(std::string("SELECT count(*) FROM (SELECT 1 FROM PERMISSION e WHERE ") + kDynamic +
                            " AND e.F_CREATE_USER = ?1 AND e.ENROLLMENT_ID = ?2 LIMIT 1)",
                        {Value(userName), Value(enrollmentId)}) > 0;
    });
}

std::vector<PermissionRepository::PermissionPtr> PermissionRepository::findDynamicPermissionsByPkiRole(
    const std::string& pkiRole, const std::string& userName) {
    return run([&](EntityManager& em) {
        return list(em, std::string("e.PKI_ROLE = ?1 AND ") + kDynamic + " AND e.F_CREATE_USER = ?2",
                    {Value(pkiRole), Value(userName)});
    });
}

std::vector<PermissionRepository::PermissionPtr> PermissionRepository::getDynamicPermissions(
    const std::string& userName) {
    return run([&](EntityManager& em) {
        return list(em, std::string(kDynamic) + " AND e.F_CREATE_USER = ?1", {Value(userName)});
    });
}

std::vector<PermissionRepository::PermissionPtr> PermissionRepository::getPermissionsByUserName(
    const std::string& userName) {
    return run([&](EntityManager& em) { return list(em, "e.F_CREATE_USER = ?1", {Value(userName)}); });
}

std::vector<EnhanceRightsPermissionRepository::Ptr>
EnhanceRightsPermissionRepository::getAllEnhancePermissions(const std::string& userName) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where = "e.F_CREATE_USER = ?1";
        spec.params = {Value(userName)};
        return typed<EnhanceRightsPermissionEntity>(em.query(enhanced(), spec));
    });
}

void EnhanceRightsPermissionRepository::deleteByParentId(const std::string& permissionId) {
    run(Propagation::Mandatory, [&](EntityManager& em) {
        // Only this parent's rows are written first: its own list (which rows are its elements)
        // and then those rows' pending changes, so that none of them is written after its row
        // is gone. Everything else the transaction holds stays pending until the commit:
        // comparing all of it for every stored permission made storing N permissions cost N²
        // steps.
        em.flush(permissions(), permissionId);
        std::vector<std::string> children;
        em.select("SELECT F_ID FROM ENHANCED_PERMISSION WHERE EN_FK = ?1", {Value(permissionId)},
                  [&](db::Statement& row) { children.push_back(row.getText(0)); });
        for (const auto& child : children) em.flush(enhanced(), child);
        em.execute("DELETE FROM ENHANCED_PERMISSION WHERE EN_FK = ?1", {Value(permissionId)}, false);
    });
}

void EnhanceRightsPermissionRepository::deleteByParentIds(const std::set<std::string>& permissionIds) {
    run(Propagation::Mandatory, [&](EntityManager& em) {
        db::forEachPiece(permissionIds, [&](const std::vector<std::string>& piece) {
            std::vector<Value> params;
            std::string in = db::bindList(params, piece);
            em.execute("DELETE FROM ENHANCED_PERMISSION WHERE EN_FK IN (" + in + ")", params);
        });
    });
}

std::vector<ManifestDataRepository::ManifestDataPtr> ManifestDataRepository::findByCertificateId(
    const entity::UserPtr& user, const std::string& certificateId) {
    return mandatory(transactions_, [&](EntityManager& em) {
        const auto userId = userIdOf(user);
        if (!userId) return std::vector<ManifestDataPtr>{};
        QuerySpec spec;
        spec.joins = "JOIN R_CERTIFICATE c ON c.F_ID = e.F_CERTIFICATE_ID";
        spec.where = "e.F_CERTIFICATE_ID = ?1 AND c.F_USER_ID = ?2";
        spec.params = {Value(certificateId), Value(*userId)};
        return typed<ManifestDataEntity>(em.query(db::entityMeta<ManifestDataEntity>(), spec));
    });
}

}  // namespace mervane::certificates::repository
