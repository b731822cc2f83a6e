#include "certificates/repository/etm_root_replacement_package_mapping.hpp"

#include "certificates/repository/entity_mappings.hpp"
#include "db/entity_manager.hpp"

namespace mervane::certificates::repository {

using db::EntityManager;
using db::EntityMeta;
using db::EntityMetaBuilder;
using entity::Certificate;
using entity::CertificatePtr;

namespace {

using P = ETMRootReplacementPackage;
using S = std::optional<std::string>;

EntityMeta buildPackageMeta() {
    EntityMetaBuilder<P> b("ETMRootReplacementPackage", "R_ECUTM_RRP");
    auto text = [&b](const char* attribute, const char* column, std::optional<std::size_t> max, S P::*field) {
        b.text(
            attribute, column, max, [field](const P& p) { return p.*field; },
            [field](P& p, S v) { p.*field = std::move(v); });
    };
    text("name", "F_NAME", 50, &P::name);
    text("catalogueId", "F_CATALOGUE_ID", 100, &P::catalogueId);
    text("description", "F_DESCRIPTION", 256, &P::description);
    text("sourceETMRoot", "F_SOURCE_ETM_ROOT", 1000, &P::sourceETMRoot);
    text("sourceETMRootSki", "F_SOURCE_ETM_ROOT_SKI", 120, &P::sourceETMRootSki);
    text("targetETMRoot", "F_TARGET_ETM_ROOT", 1000, &P::targetETMRoot);
    text("targetETMRootSki", "F_TARGET_ETM_ROOT_SKI", 120, &P::targetETMRootSki);
    text("targetETMRootSignature", "F_TARGET_ETM_ROOT_SIGNATURE", 250, &P::targetETMRootSignature);
    text("newETMIntermediateSki", "F_NEW_ETM_INTERMEDIATE_SKI", 120, &P::newETMIntermediateSki);
    text("rootReplacementPublicKey", "F_ROOT_REPLACEMENT_PUBLIC_KEY", 150, &P::rootReplacementPublicKey);
    text("kavroSigningBackendSki", "F_KAVRO_SIGNING_BACKEND_SKI", 120, &P::kavroSigningBackendSki);
    // The table declares no length for these two.
    text("asnrOfETMTargetRoot", "F_ASNR_OF_ETM_TARGET_ROOT", std::nullopt, &P::asnrOfETMTargetRoot);
    text("ehrProfileID", "F_EHR_PROFILE_ID", std::nullopt, &P::ehrProfileID);
    b.boolean(
         "visible", "F_VISIBLE", [](const P& p) { return p.visible; },
         [](P& p, std::optional<bool> v) { p.visible = v.value_or(false); })
        .boolean(
            "active", "F_ACTIVE", [](const P& p) { return p.active; },
            [](P& p, std::optional<bool> v) { p.active = v.value_or(false); });
    text("ehrCert", "F_EHR_CERT", 1000, &P::ehrCert);
    text("kavroRrpSignature", "F_RRP_SIGNATURE", 250, &P::kavroRrpSignature);
    b.reference(
         "diagParent", "F_PARENT_ID", 120, [](const P& p) { return p.getDiagParentId(); },
         [](EntityManager& em, P& p, S id) {
             CertificatePtr holder;
             if (id)
                 holder = std::dynamic_pointer_cast<Certificate>(em.find(db::entityMeta<Certificate>(), *id));
             p.setDiagParent(holder);
             p.setStoredDiagParentId(std::move(id));
         })
        .reference(
            "user", "F_USER_ID", 120, [](const P& p) { return p.getUserId(); },
            [](EntityManager& em, P& p, S id) {
                const auto* users = em.binding<UserBinding>();
                p.setUser(id && users != nullptr && users->find ? users->find(em, *id) : nullptr);
                p.setStoredUserId(std::move(id));
            });
    return b.build();
}

db::EntityList holderPackages(EntityManager& em, const std::string& holderId) {
    db::QuerySpec spec;
    spec.where = "e.F_PARENT_ID = ?1";
    spec.params = {db::Value(holderId)};
    spec.orderBy = "e.F_CREATE_TIMESTAMP ASC, e.rowid ASC";
    return em.query(db::entityMeta<P>(), spec);
}

std::vector<Certificate::EtmRrpPtr> typed(const db::EntityList& rows) {
    std::vector<Certificate::EtmRrpPtr> out;
    for (const auto& r : rows) {
        if (auto p = std::dynamic_pointer_cast<P>(r)) out.push_back(std::move(p));
    }
    return out;
}

}  // namespace

void bindPackagesToHolders(db::TransactionManager& transactions) {
    transactions.bind(CertificateLoadHook{[](EntityManager& em, Certificate& certificate) {
        certificate.etmRootReplacementPackages.setLoader(
            [token = em.lifeToken(), database = std::weak_ptr<db::Database>(em.database()),
             clock = &em.clock(),
             bindings = em.bindings()](const Certificate& holder) -> std::vector<Certificate::EtmRrpPtr> {
                auto id = holder.getEntityId();
                if (!id) return {};
                if (auto t = token.lock(); t && *t) return typed(holderPackages(**t, *id));
                if (auto db = database.lock()) {
                    auto lease = db->acquire();
                    EntityManager reader(db, *lease, *clock, bindings);
                    return typed(holderPackages(reader, *id));
                }
                throw db::PersistenceException("packages read after their database was closed");
            });
    }});
}

}  // namespace mervane::certificates::repository

namespace mervane::db {

template <>
const EntityMeta& entityMeta<certificates::entity::ETMRootReplacementPackage>() {
    static const EntityMeta meta = certificates::repository::buildPackageMeta();
    return meta;
}

}  // namespace mervane::db
