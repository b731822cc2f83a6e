#include "users/user_repository.hpp"

namespace mervane::users {

using db::EntityList;
using db::EntityManager;
using db::Value;

namespace {

const char* kByName = "upper(e.F_USER_NAME) = upper(?1)";
const char* kDeleteExpiredJoin =
    "JOIN R_USER_CONFIGURATIONS j ON j.USER_F_ID = e.F_ID JOIN R_CONFIGURATION c ON c.F_ID = "
    "j.CONFIGURATION_F_ID";
const char* kDeleteExpiredWhere = "c.F_CONFIG_KEY = 'DELETE_EXPIRED_CERTS' AND c.F_CONFIG_VALUE = 'true'";

std::optional<std::string> textParameter(const db::NamedParameters& p, const std::string& name) {
    auto it = p.find(name);
    if (it == p.end()) throw db::IllegalArgumentException("missing query parameter " + name);
    if (auto v = std::get_if<Value>(&it->second)) {
        if (auto s = std::get_if<std::string>(v)) return *s;
        return std::nullopt;
    }
    throw db::IllegalArgumentException("query parameter " + name + " must be a single value");
}

EntityList byName(EntityManager& em, const std::optional<std::string>& name,
                  std::optional<std::int64_t> limit) {
    user_collections::flush(em);
    db::QuerySpec spec;
    spec.where = kByName;
    spec.params = {name ? Value(*name) : Value()};
    spec.orderBy = "e.rowid ASC";
    spec.limit = limit;
    return em.query(db::entityMeta<User>(), spec);
}

EntityList deleteExpired(EntityManager& em, std::optional<std::int64_t> limit) {
    user_collections::flush(em);
    db::QuerySpec spec;
    spec.joins = kDeleteExpiredJoin;
    spec.where = kDeleteExpiredWhere;
    spec.limit = limit;
    return em.query(db::entityMeta<User>(), spec);
}

}  // namespace

UserRepository::UserRepository(db::TransactionManager& transactions) : AbstractRepository(transactions) {
    bindCertificateOwners(transactions);
    registerNamedQuery("findUserByName", [](EntityManager& em, const db::NamedParameters& p, auto limit) {
        return byName(em, textParameter(p, "userName"), limit);
    });
    registerNamedQuery("findUserByDeleteExpiredCerts", [](EntityManager& em, const db::NamedParameters&,
                                                          auto limit) { return deleteExpired(em, limit); });
}

const db::EntityMeta& UserRepository::metaOf(const User& user) const {
    if (dynamic_cast<const MervaneUser*>(&user) != nullptr) return db::entityMeta<MervaneUser>();
    return db::entityMeta<User>();
}

UserRepository::Ptr UserRepository::create(const Ptr& user) {
    return run(db::Propagation::Required, [&](EntityManager& em) {
        const db::EntityMeta& meta = metaOf(*user);
        em.persist(user, meta);
        user_collections::trackNew(em, user);
        user_collections::flush(em);
        em.refresh(user, meta);
        return user;
    });
}

UserRepository::Ptr UserRepository::update(const Ptr& user) {
    return run(db::Propagation::Required, [&](EntityManager& em) -> Ptr {
        if (em.contains(*user)) {
            user_collections::flush(em);
            return user;
        }
        bool stored = user->getEntityId() && em.find(db::entityMeta<User>(), *user->getEntityId());
        if (!stored) {
            em.persist(user, metaOf(*user));
            user_collections::trackNew(em, user);
            user_collections::flush(em);
            return user;
        }
        auto target = std::dynamic_pointer_cast<User>(em.merge(user, metaOf(*user)));
        if (user->configurationsSet()) {
            std::vector<ConfigurationPtr> rows;
            for (const auto& row : user->getConfigurations()) {
                if (!row) continue;
                bool known =
                    row->getEntityId() && em.find(db::entityMeta<Configuration>(), *row->getEntityId());
                rows.push_back(known ? std::dynamic_pointer_cast<Configuration>(
                                           em.merge(row, db::entityMeta<Configuration>()))
                                     : row);
            }
            target->setConfigurations(std::move(rows));
        }
        user_collections::flush(em);
        return target;
    });
}

bool UserRepository::deleteUserById(const std::string& id) {
    return run(db::Propagation::Required, [&](EntityManager& em) {
        auto found = em.find(db::entityMeta<User>(), id);
        if (!found) return false;
        em.remove(found, db::entityMeta<User>());
        return true;
    });
}

std::optional<UserPtr> UserRepository::findUserById(const std::string& id) {
    return run(db::Propagation::Required, [&](EntityManager& em) -> std::optional<UserPtr> {
        auto found = std::dynamic_pointer_cast<User>(em.find(db::entityMeta<User>(), id));
        if (!found) return std::nullopt;
        return found;
    });
}

std::optional<UserPtr> UserRepository::findUserByName(const std::string& userName) {
    return run(db::Propagation::Required, [&](EntityManager& em) -> std::optional<UserPtr> {
        auto rows = typed<User>(byName(em, userName, std::nullopt));
        if (rows.empty()) return std::nullopt;
        return rows.front();
    });
}

std::vector<UserPtr> UserRepository::findUsersWithDeleteExpiredCertsTrue() {
    return run(db::Propagation::Required,
               [&](EntityManager& em) { return typed<User>(deleteExpired(em, std::nullopt)); });
}

std::vector<UserPtr> UserRepository::findAllUsers() {
    return run(db::Propagation::Required, [&](EntityManager& em) {
        user_collections::flush(em);
        db::QuerySpec spec;
        spec.orderBy = "e.rowid ASC";
        return typed<User>(em.query(db::entityMeta<User>(), spec));
    });
}

std::vector<UserKeyPairPtr> UserRepository::findUserKeyPairByCertificate(const CertificatePtr& certificate,
                                                                         Pending pending) {
    return run(db::Propagation::Required, [&](EntityManager& em) {
        std::vector<UserKeyPairPtr> pairs;
        if (!certificate || !certificate->getEntityId()) return pairs;
        if (pending == Pending::Written) em.flush();
        db::QuerySpec spec;
        spec.joins = "JOIN R_CERTIFICATE c ON c.F_ID = e.R_CERTIFICATE";
        spec.where = "c.F_ID = ?1";
        spec.params = {Value(*certificate->getEntityId())};
        spec.orderBy = "e.rowid ASC";
        for (auto& row : em.query(db::entityMeta<UserKeyPair>(), spec)) {
            if (auto kp = std::dynamic_pointer_cast<UserKeyPair>(row)) pairs.push_back(std::move(kp));
        }
        return pairs;
    });
}

std::unordered_map<std::string, std::vector<UserKeyPairPtr>> UserRepository::findUserKeyPairsOfCertificatesOf(
    const std::string& userId) {
    return run(db::Propagation::Required, [&](EntityManager& em) {
        std::unordered_map<std::string, std::vector<UserKeyPairPtr>> pairs;
        db::QuerySpec spec;
        spec.joins = "JOIN R_CERTIFICATE c ON c.F_ID = e.R_CERTIFICATE";
        spec.where = "c.F_USER_ID = ?1";
        spec.params = {Value(userId)};
        spec.orderBy = "e.rowid ASC";
        const auto& certificateColumn = db::entityMeta<UserKeyPair>().column("certificate");
        for (auto& row : em.query(db::entityMeta<UserKeyPair>(), spec)) {
            const Value certificate = certificateColumn.read(*row);
            const auto* id = std::get_if<std::string>(&certificate);
            if (auto kp = std::dynamic_pointer_cast<UserKeyPair>(row); kp && id)
                pairs[*id].push_back(std::move(kp));
        }
        return pairs;
    });
}

}  // namespace mervane::users
