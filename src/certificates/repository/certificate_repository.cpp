#include "certificates/repository/certificate_repository.hpp"

#include <set>
#include <utility>

#include "common/control/logger.hpp"
#include "db/read_snapshot.hpp"

namespace mervane::certificates::repository {

using namespace entity;
using db::EntityManager;
using db::Propagation;
using db::QuerySpec;
using db::Value;

namespace {

constexpr const char* kClassName = "CertificateRepository";

Value text(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }
Value text(std::string_view v) { return Value(std::string(v)); }
Value user(const UserPtr& u) { return text(userIdOf(u)); }
Value typeName(CertificateType t) { return text(name(t)); }
Value issued() { return text(name(CertificateState::ISSUED)); }

const db::EntityMeta& certificates() { return db::entityMeta<Certificate>(); }
const db::EntityMeta& stored() { return db::entityMeta<MervaneCertificate>(); }

std::string marks(std::vector<Value>& params, const std::vector<std::string>& values) {
    return db::bindList(params, values);
}

}  // namespace

CertificateRepository::CertificateRepository(db::TransactionManager& transactions,
                                             common::control::Logger* logger)
    : AbstractRepository<Certificate>(transactions), logger_(logger) {
    registerQueries();
}

const db::EntityMeta& CertificateRepository::metaOf(const Certificate& c) const {
    return dynamic_cast<const MervaneCertificate*>(&c) != nullptr ? stored() : certificates();
}

void CertificateRepository::registerQueries() {
    auto simple = [this](std::string name, std::string where, std::vector<std::string> parameterNames) {
        registerNamedQuery(
            std::move(name), [where, parameterNames](EntityManager& em, const db::NamedParameters& p,
                                                     std::optional<std::int64_t> limit) {
                QuerySpec spec;
                spec.where = where;
                for (const auto& n : parameterNames) {
                    auto it = p.find(n);
                    if (it == p.end()) throw db::IllegalArgumentException("missing query parameter " + n);
                    const Value* v = std::get_if<Value>(&it->second);
                    if (v == nullptr)
                        throw db::IllegalArgumentException("query parameter " + n + " takes one value");
                    spec.params.push_back(*v);
                }
                spec.limit = limit;
                return em.query(certificates(), spec);
            });
    };
    simple("all", "", {});
    simple("allRoots", "e.R_CERTIFICATE_PARENT IS NULL", {});
    simple("parent", "e.F_ID = (SELECT x.R_CERTIFICATE_PARENT FROM R_CERTIFICATE x WHERE x.F_ID = ?1)",
           {"entityId"});
    simple("getPossibleIdenticals",
           "e.F_SIGNATURE <> ?1 AND e.F_SUBJECT = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND e.F_USER_ID = ?4",
           {"signature", "subject", "type", "user"});
    simple("findParentUsingAKI", "e.F_SUBJECT_KEY_IDENTIFIER = ?1 AND e.F_USER_ID = ?2", {"ski", "user"});
    registerNamedQuery("IN_LIST_CERTIFICATE", [](EntityManager& em, const db::NamedParameters& p,
                                                 std::optional<std::int64_t> limit) {
        auto it = p.find("inclList");
        if (it == p.end()) throw db::IllegalArgumentException("missing query parameter inclList");
        std::vector<Value> values;
        if (auto list = std::get_if<std::vector<Value>>(&it->second))
            values = *list;
        else
            values.push_back(std::get<Value>(it->second));
        // In pieces, so that a long list stays within the engine's limit of bound values.
        db::EntityList found;
        for (std::size_t first = 0; first < values.size(); first += db::MAX_IN_LIST_VALUES) {
            const auto begin = values.begin() + static_cast<std::ptrdiff_t>(first);
            const auto end = values.begin() + static_cast<std::ptrdiff_t>(
                                                  std::min(values.size(), first + db::MAX_IN_LIST_VALUES));
            QuerySpec spec;
            spec.where = db::attributeConditions(
                certificates(),
                db::AttributeMap().add("entityId", db::InPredicate{std::vector<Value>(begin, end)}),
                spec.params);
            if (limit) spec.limit = *limit - static_cast<std::int64_t>(found.size());
            for (auto& row : em.query(certificates(), spec)) found.push_back(std::move(row));
            if (limit && static_cast<std::int64_t>(found.size()) >= *limit) break;
        }
        return found;
    });
}

db::AttributeMap CertificateRepository::typeMap(const UserPtr& u, CertificateType type) const {
    db::AttributeMap map;
    map.equal("user", user(u));
    map.equal("state", issued());
    map.equal("type", typeName(type));
    return map;
}

CertificateRepository::CertificateList CertificateRepository::list(EntityManager& em, const QuerySpec& spec) {
    return typed<Certificate>(em.query(certificates(), spec));
}

// ---------------------------------------------------------------- uniqueness

bool CertificateRepository::checkUniqueAuthKeyAndSN(const UserPtr& u, const std::optional<std::string>& aki,
                                                    const std::optional<std::string>& serialNo,
                                                    const CertificatePtr& parent) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        Value parentId = parent ? text(parent->getEntityId()) : Value();
        // "+" keeps the shared columns out of the index choice: the search goes by the keys.
        return em.count(
                   "SELECT count(e.F_ID) FROM R_CERTIFICATE e WHERE +e.F_USER_ID = ?1 AND "
                   "e.F_AUTHORITY_KEY_IDENTIFIER = ?2 AND e.F_SERIAL_NO = ?3 AND +e.R_CERTIFICATE_PARENT = "
                   "?4",
                   {user(u), text(aki), text(serialNo), parentId}) == 0;
    });
}

bool CertificateRepository::checkUniqueSignatureAndSPK(const UserPtr& u,
                                                       const std::optional<std::string>& signature,
                                                       const std::optional<std::string>& spk) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        return em.count(
                   "SELECT count(e.F_ID) FROM R_CERTIFICATE e WHERE e.F_USER_ID = ?1 AND e.F_SIGNATURE = ?2 "
                   "AND "
                   "e.F_SUBJECT_PUBLIC_KEY = ?3",
                   {user(u), text(signature), text(spk)}) == 0;
    });
}

bool CertificateRepository::isECUUnique(const Certificate& c) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        Value type = c.getType() ? typeName(*c.getType()) : Value();
        // Searched by the key identifiers; type and user would select every sibling.
        return em.count(
                   "SELECT count(e.F_ID) FROM R_CERTIFICATE e WHERE e.F_SUBJECT_KEY_IDENTIFIER = ?1 AND "
                   "e.F_AUTHORITY_KEY_IDENTIFIER = ?2 AND e.F_SUBJECT = ?3 AND e.F_ECU_ID = ?4 AND "
                   "e.F_SPECIAL_ECU = ?5 AND e.F_SUBJECT_PUBLIC_KEY = ?6 AND +e.F_CERTIFICATE_TYPE = ?7 AND "
                   "+e.F_USER_ID = ?8",
                   {text(c.getSubjectKeyIdentifier()), text(c.getAuthorityKeyIdentifier()),
                    text(c.x509.subject), text(c.extensions.uniqueECUID), text(c.extensions.specialECU),
                    text(c.x509.subjectPublicKey), type, user(c.getUser())}) == 0;
    });
}

// ---------------------------------------------------------------- identity lookups

CertificateRepository::CertificateList CertificateRepository::getIdentical(const Certificate& c) {
    return run(Propagation::Mandatory, [&](EntityManager&) {
        db::NamedParameters p{{"signature", text(c.x509.signature)},
                              {"subject", text(c.x509.subject)},
                              {"type", c.getType() ? typeName(*c.getType()) : Value()},
                              {"user", user(c.getUser())}};
        return findWithNamedQuery("getPossibleIdenticals", p, -1);
    });
}

CertificateRepository::CertificateList CertificateRepository::getIdenticalCandidates(const Certificate& c) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        em.flush();
        QuerySpec spec;
        // The targets as the index holds them (COALESCE(x, NULL)), so that this lookup alone
        // takes it; IS matches an absent value with an absent one, as the comparison does.
        spec.where =
            "COALESCE(e.F_TARGET_ECU, NULL) IS ?1 AND COALESCE(e.F_TARGET_VIN, NULL) IS ?2 AND "
            "COALESCE(e.F_USER_ROLE, NULL) IS ?3 AND e.F_USER_ID = ?4 AND e.F_CERTIFICATE_TYPE = ?5 AND "
            "e.F_SUBJECT = ?6 AND e.F_SIGNATURE <> ?7";
        spec.params = {text(c.extensions.targetECU),
                       text(c.extensions.targetVIN),
                       text(c.extensions.userRole),
                       user(c.getUser()),
                       c.getType() ? typeName(*c.getType()) : Value(),
                       text(c.x509.subject),
                       text(c.x509.signature)};
        return list(em, spec);
    });
}

CertificatePtr CertificateRepository::getCertificateBySignatureAndSPK(
    const UserPtr& u, const std::optional<std::string>& signature, const std::optional<std::string>& spk) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where = "e.F_USER_ID = ?1 AND e.F_SIGNATURE = ?2 AND e.F_SUBJECT_PUBLIC_KEY = ?3";
        spec.params = {user(u), text(signature), text(spk)};
        auto one = em.querySingle(certificates(), spec);
        if (!one) throw db::NoResultException("No entity found for query");
        return std::dynamic_pointer_cast<Certificate>(*one);
    });
}

std::optional<CertificatePtr> CertificateRepository::findCertificate(const std::string& entityId) {
    return run(Propagation::Supports, [&](EntityManager& em) { return findIn<Certificate>(em, entityId); });
}

CertificateRepository::CertificateList CertificateRepository::findCertificateByEntityId(
    const std::string& entityId, const UserPtr& u) {
    return run(Propagation::RequiresNew, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where = "e.F_USER_ID = ?1 AND e.F_ID = ?2 AND e.F_STATE = ?3";
        spec.params = {user(u), Value(entityId), issued()};
        return list(em, spec);
    });
}

// ---------------------------------------------------------------- typed lookups

CertificateRepository::CertificateList CertificateRepository::findCsrsByEnrollmentId(
    const std::optional<std::string>& enrollmentId, const UserPtr& u, const std::optional<std::string>& aki) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_ENROLLMENT_ID = ?2 AND e.F_STATE = ?3 AND e.F_AUTHORITY_KEY_IDENTIFIER "
            "= ?4";
        spec.params = {user(u), text(enrollmentId), text(name(CertificateState::SIGNING_REQUEST)), text(aki)};
        return list(em, spec);
    });
}

CertificateRepository::CertificateList
CertificateRepository::findDiagnosticCertificateForCentralAuthentication(
    const UserPtr& u, const std::optional<std::string>& aki,
    const std::vector<std::string>& excludedUserRoles) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND "
            "e.F_AUTHORITY_KEY_IDENTIFIER = ?4 AND e.F_TARGET_ECU = ?5";
        spec.params = {user(u), issued(), typeName(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE),
                       text(aki), Value(std::string())};
        // An empty exclusion list excludes nothing.
        if (!excludedUserRoles.empty())
            spec.where += " AND e.F_USER_ROLE NOT IN (" + marks(spec.params, excludedUserRoles) + ")";
        return list(em, spec);
    });
}

CertificateRepository::CertificateList CertificateRepository::findDiagnosticCertificatesForBackends(
    const UserPtr& u, const std::vector<std::string>& backendKeyIdentifiers,
    const std::optional<std::string>& userRole, const std::optional<std::string>& targetECU,
    const std::optional<std::string>& targetVIN) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        if (backendKeyIdentifiers.empty()) return CertificateList{};
        QuerySpec spec;
        spec.params = {
            user(u),        issued(),        typeName(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE),
            text(userRole), text(targetECU), text(targetVIN)};
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND e.F_USER_ROLE = ?4 AND "
            "e.F_TARGET_ECU = ?5 AND e.F_TARGET_VIN = ?6 AND e.F_AUTHORITY_KEY_IDENTIFIER IN (" +
            marks(spec.params, backendKeyIdentifiers) + ")";
        return list(em, spec);
    });
}

CertificateRepository::CertificateList CertificateRepository::findDiagnosticCertificatesUnderBackends(
    const UserPtr& u, const std::vector<std::string>& backendKeyIdentifiers) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        if (backendKeyIdentifiers.empty()) return CertificateList{};
        QuerySpec spec;
        spec.params = {user(u), issued(), typeName(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE)};
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND "
            "e.F_AUTHORITY_KEY_IDENTIFIER IN (" +
            marks(spec.params, backendKeyIdentifiers) + ")";
        return list(em, spec);
    });
}

CertificateRepository::CertificateList CertificateRepository::findEcuCertificates(
    const UserPtr& u, const std::optional<std::string>& aki) {
    return run(Propagation::Required, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where = "e.F_USER_ID = ?1 AND e.F_AUTHORITY_KEY_IDENTIFIER = ?2 AND e.F_CERTIFICATE_TYPE = ?3";
        spec.params = {user(u), text(aki), typeName(CertificateType::ECU_CERTIFICATE)};
        return list(em, spec);
    });
}

CertificateRepository::CertificateList CertificateRepository::getDiagnosticCertificateByAKI(
    const UserPtr& u, const std::optional<std::string>& aki, const std::optional<std::string>& userRole) {
    return run(Propagation::Required, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND "
            "e.F_AUTHORITY_KEY_IDENTIFIER = ?4 AND e.F_USER_ROLE = ?5";
        spec.params = {user(u), issued(), typeName(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE),
                       text(aki), text(userRole)};
        return list(em, spec);
    });
}

CertificateRepository::CertificateList CertificateRepository::getDiagnosticCertificateBySerialNo(
    const UserPtr& u, const std::optional<std::string>& serialNo) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND e.F_SERIAL_NO = ?4";
        spec.params = {user(u), issued(), typeName(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE),
                       text(serialNo)};
        // Oldest first, so that a caller that takes one takes the same one every time.
        spec.orderBy = db::creationOrder(certificates());
        return list(em, spec);
    });
}

CertificateRepository::CertificateList CertificateRepository::getETMEcuVSMSimuCertificate(
    const UserPtr& u, const std::optional<std::string>& aki, const std::optional<std::string>& uniqueECUID) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND "
            "e.F_AUTHORITY_KEY_IDENTIFIER = ?4 AND e.F_ECU_ID = ?5";
        spec.params = {user(u), issued(), typeName(CertificateType::ETM_ECU_CERTIFICATE), text(aki),
                       text(uniqueECUID)};
        return list(em, spec);
    });
}

CertificateRepository::CertificateList CertificateRepository::findSecOCISManifestCertificates(
    const UserPtr& u, const std::optional<std::string>& ski, const std::optional<std::string>& aki) {
    return run(Propagation::Required, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_AUTHORITY_KEY_IDENTIFIER = ?2 AND e.F_SUBJECT_KEY_IDENTIFIER = ?3 AND "
            "e.F_CERTIFICATE_TYPE = ?4";
        spec.params = {user(u), text(aki), text(ski), typeName(CertificateType::SEC_OC_MANIFEST_CERTIFICATE)};
        return list(em, spec);
    });
}

CertificateRepository::CertificateList CertificateRepository::findSecOCISManifestByHash(
    const UserPtr& u, const std::optional<std::string>& manifestHash) {
    return run(Propagation::Required, [&](EntityManager& em) {
        QuerySpec spec;
        // One pass over the manifest rows (their certificate column has no index), then the
        // certificates by key.
        spec.where =
            "e.F_ID IN (SELECT m.F_CERTIFICATE_ID FROM MANIFEST_DATA m WHERE m.F_MANIFEST_HASH = ?1) AND "
            "e.F_CERTIFICATE_TYPE = ?2 AND e.F_USER_ID = ?3";
        spec.params = {text(manifestHash), typeName(CertificateType::SEC_OC_MANIFEST_CERTIFICATE), user(u)};
        return list(em, spec);
    });
}

// ---------------------------------------------------------------- active for testing

CertificateRepository::CertificateList CertificateRepository::findActiveForTesting(const UserPtr& u,
                                                                                   CertificateType type) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_ACTIVE_FOR_TESTING = ?3 AND e.F_CERTIFICATE_TYPE = "
            "?4";
        spec.params = {user(u), issued(), Value(std::int64_t{1}), typeName(type)};
        return list(em, spec);
    });
}

std::vector<std::string> CertificateRepository::findActiveForTestingIds(const UserPtr& u,
                                                                        CertificateType type) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        std::vector<std::string> ids;
        em.select(
            "SELECT e.F_ID FROM R_CERTIFICATE e WHERE e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND "
            "e.F_ACTIVE_FOR_TESTING = ?3 AND e.F_CERTIFICATE_TYPE = ?4",
            {user(u), issued(), Value(std::int64_t{1}), typeName(type)},
            [&](db::Statement& st) { ids.push_back(st.getText(0)); });
        return ids;
    });
}

std::unique_ptr<db::ParallelRows> CertificateRepository::writeOldestFirst(
    const db::AttributeMap& map, const std::string& userId,
    const std::function<db::ParallelRows::Maker()>& makers) {
    // Connections that read at once; a whole-store answer is rare, and the pool keeps room for
    // the others.
    constexpr std::size_t kReaders = 4;
    constexpr std::size_t kBatch = 32;
    const db::EntityMeta& meta = db::entityMeta<entity::MervaneCertificate>();
    db::ReadSnapshot snapshot(transactionManager(), kReaders);
    std::vector<std::int64_t> ids;
    {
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
    return std::make_unique<db::ParallelRows>(std::move(snapshot), transactionManager().bindings(), meta,
                                              condition, std::move(ids),
                                              db::ParallelRows::Batches{kBatch, {}}, makers);
}

// ---------------------------------------------------------------- other

std::vector<std::string> CertificateRepository::findVSMCertificates() {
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

std::vector<std::string> CertificateRepository::findParentIds() {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        std::vector<std::string> ids;
        em.select(
            "SELECT DISTINCT R_CERTIFICATE_PARENT FROM R_CERTIFICATE WHERE R_CERTIFICATE_PARENT IS NOT NULL",
            {}, [&](db::Statement& st) { ids.push_back(st.getText(0)); });
        return ids;
    });
}

void CertificateRepository::loadTreesUnder(const UserPtr& u, const CertificateList& tops) {
    run(Propagation::Mandatory, [&](EntityManager& em) {
        db::QuerySpec below;
        below.where = "e.R_CERTIFICATE_PARENT IN (SELECT x.F_ID FROM R_CERTIFICATE x WHERE x.F_USER_ID = ?1)";
        below.params = {user(u)};
        // A list of its own comes through the parent index: in row order.
        below.orderBy = "e.rowid";
        const auto owner = userIdOf(u);
        const db::EntityList roots(tops.begin(), tops.end());
        // A certificate of another user under one of the user's would have children the
        // statement does not read: it loads its own.
        em.loadTree(certificates(), "children", roots, below, [&owner](const db::AbstractEntity& e) {
            const auto* certificate = dynamic_cast<const Certificate*>(&e);
            return owner && certificate && certificate->getUserId() == owner;
        });
    });
}

std::int64_t CertificateRepository::getBackendCertificatesCount(const UserPtr& u) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        return em.count(
            "SELECT count(e.F_ID) FROM R_CERTIFICATE e WHERE e.F_USER_ID = ?1 AND e.F_CERTIFICATE_TYPE = ?2 "
            "AND e.F_STATE = ?3",
            {user(u), typeName(CertificateType::BACKEND_CA_CERTIFICATE), issued()});
    });
}

std::vector<std::vector<Value>> CertificateRepository::tuples(EntityManager& em, const db::EntityMeta& meta,
                                                              const db::AttributeMap& map,
                                                              const std::vector<std::string>& columns,
                                                              std::int32_t maxResults) {
    std::string selectList;
    for (const auto& path : columns) {
        // A path through a reference to its identifier is the reference column itself.
        std::string attribute = path;
        if (auto dot = path.find('.'); dot != std::string::npos) {
            if (path.substr(dot + 1) != "entityId") {
                throw db::IllegalArgumentException("Unable to locate attribute path [" + path + "]");
            }
            attribute = path.substr(0, dot);
        }
        selectList += (selectList.empty() ? "e." : ", e.") + meta.column(attribute).name;
    }
    if (selectList.empty()) throw db::IllegalArgumentException("no column to select");
    std::vector<Value> params;
    std::string where = db::attributeConditions(meta, map, params);
    if (meta.discriminatorFilter()) {
        params.emplace_back(*meta.discriminatorFilter());
        where = (where.empty() ? "" : "(" + where + ") AND ") + "e." + *meta.discriminatorColumn() + " = ?" +
                std::to_string(params.size());
    }
    std::string sql = "SELECT " + selectList + " FROM " + meta.table() + " e";
    if (!where.empty()) sql += " WHERE " + where;
    sql += " ORDER BY " + db::creationOrder(meta);
    if (maxResults >= 1) {
        params.emplace_back(static_cast<std::int64_t>(maxResults));
        sql += " LIMIT ?" + std::to_string(params.size());
    }
    std::vector<std::vector<Value>> rows;
    em.select(sql, params, [&](db::Statement& st) {
        std::vector<Value> row;
        for (int i = 0; i < st.columnCount(); ++i) row.push_back(st.getValue(i));
        rows.push_back(std::move(row));
    });
    return rows;
}

bool CertificateRepository::addManifestDataToCertificate(
    const CertificatePtr& certificate,
    const std::optional<std::vector<std::optional<ManifestData>>>& manifestData) {
    return run(Propagation::Required, [&](EntityManager& em) {
        if (!manifestData || manifestData->empty() || !certificate) return false;
        auto& present = certificate->getManifestDataList();
        std::vector<std::shared_ptr<ManifestDataEntity>> added;
        for (const auto& entry : *manifestData) {
            if (!entry) continue;
            bool known = false;
            for (const auto& row : present) {
                // A stored row without signature or hash matches no entry.
                if (row && row->manifestSignature && row->manifestHash &&
                    row->manifestSignature == entry->manifestSignature &&
                    row->manifestHash == entry->manifestHash) {
                    known = true;
                    break;
                }
            }
            if (known) continue;
            added.push_back(std::make_shared<ManifestDataEntity>(
                certificate, entry->manifestHash, entry->manifestSignature, entry->ecuInstance));
        }
        if (added.empty()) return false;
        present.insert(present.end(), added.begin(), added.end());
        em.merge(certificate, metaOf(*certificate));
        return true;
    });
}

// ---------------------------------------------------------------- bulk updates

void CertificateRepository::updateCertificatesWithStatus(const std::vector<std::string>& entityIds,
                                                         const std::string& status) {
    run(Propagation::Mandatory, [&](EntityManager& em) {
        int n = 0;
        db::forEachPiece(entityIds, [&](const std::vector<std::string>& piece) {
            std::vector<Value> params{Value(status)};
            std::string in = marks(params, piece);
            params.emplace_back(std::string(MervaneCertificate::kDiscriminator));
            n += em.execute("UPDATE R_CERTIFICATE SET F_STATUS = ?1 WHERE F_ID IN (" + in +
                                ") AND DTYPE = ?" + std::to_string(params.size()),
                            params);
        });
        if (logger_ != nullptr && logger_->isLoggable(kClassName, common::control::Level::INFO)) {
            logger_->logToFile(common::control::Level::INFO, kClassName,
                               "updateCertificatesWithStatus set status to: " + status + " for " +
                                   std::to_string(n) + " entries.");
        }
    });
}

void CertificateRepository::updatePkiKnown(const std::string& entityId, bool pkiKnown) {
    run(Propagation::Mandatory, [&](EntityManager& em) {
        em.execute("UPDATE R_CERTIFICATE SET F_PKI_KNOWN = ?1 WHERE F_ID = ?2 AND DTYPE = ?3",
                   {Value(std::int64_t{pkiKnown ? 1 : 0}), Value(entityId),
                    Value(std::string(MervaneCertificate::kDiscriminator))});
    });
}

void CertificateRepository::updatePkiKnownForUnknownBackends(
    const UserPtr& u, const std::vector<std::string>& knownBackendIds) {
    run(Propagation::Mandatory, [&](EntityManager& em) {
        const std::vector<Value> scope{user(u), typeName(CertificateType::BACKEND_CA_CERTIFICATE),
                                       Value(std::string(MervaneCertificate::kDiscriminator))};
        const std::string where = " WHERE F_USER_ID = ?1 AND F_CERTIFICATE_TYPE = ?2 AND DTYPE = ?3";
        // The known ids can be more than a statement may bind: the unknown ones are found here
        // and updated in pieces.
        const std::set<std::string> known(knownBackendIds.begin(), knownBackendIds.end());
        std::vector<std::string> unknown;
        em.select("SELECT F_ID FROM R_CERTIFICATE" + where, scope, [&](db::Statement& row) {
            auto id = row.getText(0);
            if (!known.contains(id)) unknown.push_back(std::move(id));
        });
        db::forEachPiece(unknown, [&](const std::vector<std::string>& piece) {
            std::vector<Value> params = scope;
            em.execute("UPDATE R_CERTIFICATE SET F_PKI_KNOWN = 0" + where + " AND F_ID IN (" +
                           marks(params, piece) + ")",
                       params);
        });
    });
}

void CertificateRepository::setNotActive(EntityManager& em, const db::EntityMeta& meta,
                                         const std::vector<std::string>& ids) {
    db::forEachPiece(ids, [&](const std::vector<std::string>& piece) {
        std::vector<Value> params;
        std::string sql = "UPDATE " + meta.table() + " SET F_ACTIVE_FOR_TESTING = 0 WHERE F_ID IN (" +
                          marks(params, piece) + ")";
        if (meta.discriminatorFilter()) {
            params.emplace_back(*meta.discriminatorFilter());
            sql += " AND " + *meta.discriminatorColumn() + " = ?" + std::to_string(params.size());
        }
        em.execute(sql, params);
    });
}

// ---------------------------------------------------------------- expiry and clean-up

CertificateRepository::CertificateList CertificateRepository::expired(const UserPtr& u, CertificateType type,
                                                                      std::chrono::milliseconds tolerance) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        const std::int64_t now = db::toMillis(db::now());
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_CERTIFICATE_TYPE = ?2 AND (e.F_VALID_FROM > ?4 OR e.F_VALID_TO < ?3)";
        spec.params = {user(u), typeName(type), Value(now), Value(now + tolerance.count())};
        return list(em, spec);
    });
}

CertificateRepository::CertificateList CertificateRepository::getExpiredECUCertificates(
    const UserPtr& u, std::chrono::milliseconds tolerance) {
    return expired(u, CertificateType::ECU_CERTIFICATE, tolerance);
}

CertificateRepository::CertificateList CertificateRepository::getExpiredSecOcManifestCertificates(
    const UserPtr& u, std::chrono::milliseconds tolerance) {
    return expired(u, CertificateType::SEC_OC_MANIFEST_CERTIFICATE, tolerance);
}

std::vector<std::string> CertificateRepository::getExpiredNonECUCertificates(
    const UserPtr& u, std::chrono::milliseconds tolerance) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        const std::int64_t now = db::toMillis(db::now());
        std::vector<std::string> ids;
        em.select(
            "SELECT e.F_ID FROM R_CERTIFICATE e WHERE e.F_USER_ID = ?1 AND e.F_CERTIFICATE_TYPE <> ?2 AND "
            "(e.F_VALID_FROM > ?4 OR e.F_VALID_TO < ?3)",
            {user(u), typeName(CertificateType::ECU_CERTIFICATE), Value(now), Value(now + tolerance.count())},
            [&](db::Statement& st) { ids.push_back(st.getText(0)); });
        return ids;
    });
}

CertificateRepository::CertificateList CertificateRepository::getVSMCertIdsCreatedBefore(
    const UserPtr& u, db::Timestamp cutOff, bool onlyWithoutKeyPair) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_CERTIFICATE_TYPE = ?3 AND e.F_CREATE_TIMESTAMP < ?4 "
            "AND e.F_SPECIAL_ECU = '1'";
        // Key pairs without certificate must not empty the NOT IN list's meaning.
        if (onlyWithoutKeyPair) {
            spec.where +=
                " AND e.F_ID NOT IN (SELECT kp.R_CERTIFICATE FROM R_KEY_STORE kp WHERE kp.R_CERTIFICATE IS "
                "NOT NULL)";
        }
        spec.params = {user(u), issued(), typeName(CertificateType::ECU_CERTIFICATE),
                       Value(db::toMillis(cutOff))};
        return list(em, spec);
    });
}

CertificateRepository::CertificateList
CertificateRepository::getCertificatesLinkedToDynamicPermissionsByVinAndUser(
    const std::optional<std::string>& vin, const UserPtr& u) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        QuerySpec spec;
        spec.joins = "JOIN PERMISSION p ON e.F_ENROLLMENT_ID = p.ENROLLMENT_ID";
        spec.where =
            "e.F_USER_ID = ?1 AND e.F_STATE = ?2 AND e.F_TARGET_VIN = ?3 AND "
            "(p.TARGET_VIN_DEFINED_BY_CSR = 1 OR p.TARGET_ECU_DEFINED_BY_CSR = 1)";
        spec.params = {user(u), issued(), text(vin)};
        return list(em, spec);
    });
}

}  // namespace mervane::certificates::repository
