#include "certificates/repository/certificate_repository.hpp"

#include <set>
#include <utility>

#include "certificates/repository/certificate_query_values.hpp"
#include "common/control/logger.hpp"

namespace mervane::certificates::repository {

using namespace entity;
using namespace query_values;
using db::EntityManager;
using db::Propagation;
using db::QuerySpec;
using db::Value;

namespace {

constexpr const char* kClassName = "CertificateRepository";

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

// ---------------------------------------------------------------- other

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

}  // namespace mervane::certificates::repository
