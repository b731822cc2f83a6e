/*
 * Reads large parts of the certificate table with few statements, so that work over a whole store
 * need not query once per certificate. The oldest-first stream takes a snapshot of its own: it
 * lists the row ids first, then hands them over with the snapshot and the condition for the rows
 * to be read later. The other queries run inside the caller's transaction and either return ids or
 * fill the children of entities already loaded.
 */
#include "certificates/repository/certificate_store_queries.hpp"

#include "certificates/repository/certificate_query_values.hpp"
#include "db/read_snapshot.hpp"

namespace mervane::certificates::repository {

using namespace entity;
using namespace query_values;
using db::EntityManager;
using db::Propagation;

std::unique_ptr<db::ParallelRows> CertificateStoreQueries::writeOldestFirst(
    const db::AttributeMap& map, const std::string& userId,
    const std::function<db::ParallelRows::Maker()>& makers) {
    // Connections that read at once; a whole-store answer is rare, and the pool keeps room for
    // the others.
    constexpr std::size_t kReaders = 4;
    constexpr std::size_t kBatch = 32;
    const db::EntityMeta& meta = db::entityMeta<entity::MervaneCertificate>();
    // Ids and rows must show the same state of the store, so one snapshot serves both: connection
    // 0 lists the ids here, then the snapshot moves into the result and lives on with it.
    db::ReadSnapshot snapshot(transactions_, kReaders);
    std::vector<std::int64_t> ids;
    {
        // INDEXED BY makes SQLite refuse the statement when that index is missing, instead of
        // quietly scanning the table. The map plays no part yet: the list also holds certificates
        // that do not meet it.
        auto st = snapshot.connection(0).prepare(
            "SELECT e.rowid FROM R_CERTIFICATE e INDEXED BY R_CERTIFICATE_USER_CREATION_INDEX WHERE "
            "e.F_USER_ID = ?1 "
            "ORDER BY " +
            db::wholeStoreCreationOrder(meta));
        st.bind(1, userId);
        while (st.step()) ids.push_back(st.getInt64(0));
    }
    db::QuerySpec condition;
    condition.where = db::attributeConditions(meta, map, condition.params);
    return std::make_unique<db::ParallelRows>(std::move(snapshot), transactions_.clock(),
                                              transactions_.bindings(), meta, condition, std::move(ids),
                                              db::ParallelRows::Batches{kBatch, {}}, makers);
}

// ---------------------------------------------------------------- marks of the store listing and the trees

std::vector<std::string> CertificateStoreQueries::findVSMCertificates() {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        std::vector<std::string> ids;
        em.select(
            "SELECT e.F_ID FROM R_CERTIFICATE e, R_KEY_STORE kp WHERE e.F_CERTIFICATE_TYPE = ?1 AND "
            "e.F_ID = kp.R_CERTIFICATE",
            {typeName(CertificateType::ECU_CERTIFICATE)},
            [&](db::Statement& st) { ids.push_back(st.getText(0)); });
        return ids;
    });
}

std::vector<std::string> CertificateStoreQueries::findParentIds() {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        std::vector<std::string> ids;
        em.select(
            "SELECT DISTINCT R_CERTIFICATE_PARENT FROM R_CERTIFICATE WHERE R_CERTIFICATE_PARENT IS NOT NULL",
            {}, [&](db::Statement& st) { ids.push_back(st.getText(0)); });
        return ids;
    });
}

void CertificateStoreQueries::loadTreesUnder(const UserPtr& u, const CertificateList& tops) {
    run(Propagation::Mandatory, [&](EntityManager& em) {
        db::QuerySpec below;
        // Tests the owner of the parent, not of the child, so a child that belongs to another user
        // is read as well.
        below.where = "e.R_CERTIFICATE_PARENT IN (SELECT x.F_ID FROM R_CERTIFICATE x WHERE x.F_USER_ID = ?1)";
        below.params = {user(u)};
        // A list of its own comes through the parent index: in row order.
        below.orderBy = "e.rowid";
        const auto owner = userIdOf(u);
        const db::EntityList roots(tops.begin(), tops.end());
        // A certificate of another user under one of the user's would have children the
        // statement does not read: it loads its own.
        em.loadTree(certificates(), "children", roots, below, [&owner](const db::AbstractEntity& e) {
            // True where the statement has read all children of the entity. An absent owner must
            // give false, or it could compare equal to a certificate without a user id.
            const auto* certificate = dynamic_cast<const Certificate*>(&e);
            return owner && certificate && certificate->getUserId() == owner;
        });
    });
}

}  // namespace mervane::certificates::repository
