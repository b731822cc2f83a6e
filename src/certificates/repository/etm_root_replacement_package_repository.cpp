#include "certificates/repository/etm_root_replacement_package_repository.hpp"

#include <exception>

#include "common/control/base64.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/x509_certificate.hpp"

namespace mervane::certificates::repository {

using db::EntityManager;
using db::Propagation;
using db::Value;

namespace {

const db::EntityMeta& meta() { return db::entityMeta<ETMRootReplacementPackage>(); }

std::string col(const char* attribute) { return "e." + meta().column(attribute).name; }

struct Validity {
    std::chrono::sys_seconds from, to;
};

// The validity of a stored certificate text; nothing when it does not parse.
std::optional<Validity> validityOf(const std::optional<std::string>& text) {
    try {
        std::string base64 = crypto::certificate_crypto::checkPEMHeader(text);
        if (base64.empty()) return std::nullopt;
        common::control::Bytes der = common::control::base64::decode(base64);
        try {
            auto x509 = crypto::X509Certificate::fromDer(der);
            return Validity{x509->getNotBefore(), x509->getNotAfter()};
        } catch (const crypto::CertificateException&) {
            auto attribute = crypto::AttributeCertificateHolder::fromDer(der);
            return Validity{attribute->getNotBefore(), attribute->getNotAfter()};
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> textList(const db::NamedParameters& parameters) {
    auto it = parameters.find("inclList");
    if (it == parameters.end()) throw db::IllegalArgumentException("Parameter inclList is missing");
    std::vector<std::string> out;
    auto add = [&out](const Value& v) {
        if (auto s = std::get_if<std::string>(&v)) out.push_back(*s);
    };
    if (auto list = std::get_if<std::vector<Value>>(&it->second)) {
        for (const auto& v : *list) add(v);
    } else {
        add(std::get<Value>(it->second));
    }
    return out;
}

}  // namespace

ETMRootReplacementPackageRepository::ETMRootReplacementPackageRepository(db::TransactionManager& transactions)
    : AbstractRepository(transactions) {
    bindPackagesToHolders(transactions);
    registerNamedQuery(findByListIdsQuery, [this](EntityManager& em, const db::NamedParameters& parameters,
                                                  std::optional<std::int64_t>) {
        auto rows = inList(em, "entityId", textList(parameters));
        return db::EntityList(rows.begin(), rows.end());
    });
    registerNamedQuery(
        findByListCatalogueIdsQuery,
        [this](EntityManager& em, const db::NamedParameters& parameters, std::optional<std::int64_t>) {
            auto rows = inList(em, "catalogueId", textList(parameters));
            return db::EntityList(rows.begin(), rows.end());
        });
}

std::vector<ETMRootReplacementPackageRepository::Ptr> ETMRootReplacementPackageRepository::select(
    EntityManager& em, const std::string& where, std::vector<Value> params,
    std::optional<std::int64_t> limit) {
    db::QuerySpec spec;
    spec.where = where;
    spec.params = std::move(params);
    spec.orderBy = db::creationOrder(meta());
    spec.limit = limit;
    return typed<ETMRootReplacementPackage>(em.query(meta(), spec));
}

std::vector<ETMRootReplacementPackageRepository::Ptr> ETMRootReplacementPackageRepository::inList(
    EntityManager& em, const char* attribute, const std::vector<std::string>& values) {
    std::vector<Ptr> found;
    // In pieces, so that a long list stays within the engine's limit of bound values.
    for (std::size_t first = 0; first < values.size(); first += db::MAX_IN_LIST_VALUES) {
        const auto begin = values.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = values.begin() +
                         static_cast<std::ptrdiff_t>(std::min(values.size(), first + db::MAX_IN_LIST_VALUES));
        std::vector<Value> params;
        std::string marks = db::bindList(params, std::vector<std::string>(begin, end));
        for (auto& p : select(em, col(attribute) + " IN (" + marks + ")", std::move(params)))
            found.push_back(std::move(p));
    }
    return found;
}

std::vector<ETMRootReplacementPackageRepository::Ptr> ETMRootReplacementPackageRepository::getRRPs(
    const std::string& catalogueId, const std::string& userId, const std::string& holderId) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        return select(em,
                      col("catalogueId") + " = ?1 AND " + col("user") + " = ?2 AND " + col("diagParent") +
                          " IS NOT NULL AND " + col("diagParent") + " = ?3",
                      {Value(catalogueId), Value(userId), Value(holderId)});
    });
}

std::optional<ETMRootReplacementPackageRepository::Ptr>
ETMRootReplacementPackageRepository::findByCatalogueIdAndParent(const std::string& catalogueId,
                                                                const entity::CertificatePtr& holder,
                                                                const entity::UserPtr& user) {
    return run(Propagation::Mandatory, [&](EntityManager& em) -> std::optional<Ptr> {
        auto holderId = holder ? holder->getEntityId() : std::nullopt;
        auto userId = user ? user->getEntityId() : std::nullopt;
        if (!holderId || !userId) return std::nullopt;
        auto rows = select(
            em, col("catalogueId") + " = ?1 AND " + col("diagParent") + " = ?2 AND " + col("user") + " = ?3",
            {Value(catalogueId), Value(*holderId), Value(*userId)}, 1);
        if (rows.empty()) return std::nullopt;
        return rows.front();
    });
}

std::vector<ETMRootReplacementPackageRepository::Ptr> ETMRootReplacementPackageRepository::getAllRRPS(
    const std::string& userId) {
    return run(Propagation::Mandatory,
               [&](EntityManager& em) { return select(em, col("user") + " = ?1", {Value(userId)}); });
}

std::vector<ETMRootReplacementPackageRepository::Ptr>
ETMRootReplacementPackageRepository::getRrpBasedOnFields(const entity::RRPSearchDetails& details,
                                                         const entity::UserPtr& user) {
    return run(Propagation::Mandatory, [&](EntityManager& em) -> std::vector<Ptr> {
        auto userId = user ? user->getEntityId() : std::nullopt;
        if (!userId || !details.rootReplacementPublicKey || !details.sourceEtmRootSki ||
            !details.targetEtmRootSkiOrAsnr || !details.diagCertSerialNumber)
            return {};
        // The holder's serial number lives in the certificate table.
        std::string holderBySerial =
            col("diagParent") + " IN (SELECT h.F_ID FROM R_CERTIFICATE h WHERE h.F_SERIAL_NO = ?4)";
        return select(
            em,
            col("rootReplacementPublicKey") + " = ?1 AND " + col("sourceETMRootSki") + " = ?2 AND (" +
                col("targetETMRootSki") + " = ?3 OR " + col("asnrOfETMTargetRoot") + " = ?3) AND " +
                holderBySerial + " AND " + col("user") + " = ?5",
            {Value(*details.rootReplacementPublicKey), Value(*details.sourceEtmRootSki),
             Value(*details.targetEtmRootSkiOrAsnr), Value(*details.diagCertSerialNumber), Value(*userId)});
    });
}

std::vector<ETMRootReplacementPackageRepository::Ptr> ETMRootReplacementPackageRepository::getListExpired(
    const std::string& userId, std::chrono::system_clock::time_point at,
    std::chrono::milliseconds tolerance) {
    return run(Propagation::Mandatory, [&](EntityManager& em) {
        const auto now = std::chrono::time_point_cast<std::chrono::seconds>(at);
        const auto notYetValidAfter = now + tolerance;
        auto invalidAt = [&](const Validity& v) { return v.from > notYetValidAfter || v.to < now; };
        std::vector<Ptr> expired;
        for (auto& package : select(em, col("user") + " = ?1", {Value(userId)})) {
            auto ehr = validityOf(package->ehrCert);
            if (!ehr) continue;
            if (invalidAt(*ehr)) {
                expired.push_back(package);
                continue;
            }
            auto target = validityOf(package->targetETMRoot);
            if (target && invalidAt(*target)) expired.push_back(package);
        }
        return expired;
    });
}

std::vector<ETMRootReplacementPackageRepository::Ptr> ETMRootReplacementPackageRepository::findByListIds(
    const std::vector<std::string>& entityIds) {
    return run(Propagation::Mandatory, [&](EntityManager& em) { return inList(em, "entityId", entityIds); });
}

std::vector<ETMRootReplacementPackageRepository::Ptr>
ETMRootReplacementPackageRepository::findByListCatalogueIds(const std::vector<std::string>& catalogueIds) {
    return run(Propagation::Mandatory,
               [&](EntityManager& em) { return inList(em, "catalogueId", catalogueIds); });
}

void ETMRootReplacementPackageRepository::deleteBatchETMRRPByEntityId(const std::vector<Ptr>& packages) {
    run(Propagation::Mandatory, [&](EntityManager&) {
        for (const auto& p : packages) {
            if (p && p->getEntityId()) deleteById(*p->getEntityId());
        }
    });
}

void ETMRootReplacementPackageRepository::deleteBatchInactiveETMRRP(const std::vector<Ptr>& packages,
                                                                    const std::string& userId) {
    run(Propagation::Mandatory, [&](EntityManager& em) {
        for (const auto& p : packages) {
            if (!p) continue;
            // A package without catalogue id matches no row, as the equality on NULL does.
            if (!p->catalogueId) continue;
            em.execute("DELETE FROM R_ECUTM_RRP WHERE F_USER_ID = ?1 AND F_CATALOGUE_ID = ?2",
                       {Value(userId), Value(*p->catalogueId)});
        }
    });
}

void ETMRootReplacementPackageRepository::deleteBatchUpdatedHolderETMRRP(
    const std::vector<std::string>& holderIds, const std::string& userId) {
    run(Propagation::Mandatory, [&](EntityManager& em) {
        for (const auto& holderId : holderIds)
            em.execute("DELETE FROM R_ECUTM_RRP WHERE F_USER_ID = ?1 AND F_PARENT_ID = ?2",
                       {Value(userId), Value(holderId)});
    });
}

}  // namespace mervane::certificates::repository
