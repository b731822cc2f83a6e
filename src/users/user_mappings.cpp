/*
 * Maps users and key pairs to their tables and keeps the two join tables of a user's lists in step
 * with the objects. Loading a user reads its settings rows at once and installs a loader for its
 * certificates. A per-transaction tracker remembers which ids the join tables hold; at commit or
 * on an explicit flush it compares them with the lists and writes the difference. Key pairs need
 * no tracker, as they are declared as an owned collection of the mapping.
 */
#include "users/user_mappings.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "certificates/repository/entity_mappings.hpp"

namespace mervane::users {

using certificates::entity::Certificate;
using db::EntityList;
using db::EntityManager;
using db::EntityMeta;
using db::EntityMetaBuilder;
using db::Value;
using S = std::optional<std::string>;

namespace {

std::vector<std::string> idsOf(const auto& list) {
    std::vector<std::string> ids;
    for (const auto& e : list) {
        // Null entries and entities without an id are left out, so rows have to be stored before
        // their ids are collected.
        if (e && e->getEntityId()) ids.push_back(*e->getEntityId());
    }
    return ids;
}

void execute(EntityManager& em, const std::string& sql, std::vector<Value> params) {
    em.execute(sql, params, false);
}

// A join table from users to the rows of one of their lists.
struct LinkTable {
    // Both statements take the user id as ?1 and the row id as ?2; writeLinks relies on that
    // order.
    const char* insert;
    const char* remove;
};
const LinkTable kConfigurationLinks{
    "INSERT INTO R_USER_CONFIGURATIONS (USER_F_ID, CONFIGURATION_F_ID) VALUES (?1, ?2)",
    "DELETE FROM R_USER_CONFIGURATIONS WHERE USER_F_ID = ?1 AND CONFIGURATION_F_ID = ?2"};
const LinkTable kCertificateLinks{
    "INSERT INTO R_USER_CERTIFICATES (USER_F_ID, CERTIFICATES_F_ID) VALUES (?1, ?2)",
    "DELETE FROM R_USER_CERTIFICATES WHERE USER_F_ID = ?1 AND CERTIFICATES_F_ID = ?2"};

// Links the rows new in `now`, unlinks those gone since `before`; returns the unlinked ids.
std::vector<std::string> writeLinks(EntityManager& em, const LinkTable& table, const std::string& userId,
                                    const std::vector<std::string>& before,
                                    const std::vector<std::string>& now) {
    // With before = {a, b} and now = {b, c}, c is inserted, a is deleted and {a} is returned; b
    // costs no statement.
    std::set<std::string> was(before.begin(), before.end());
    std::set<std::string> is(now.begin(), now.end());
    // Walks the list rather than the sorted set, so new links are inserted in list order, and the
    // loaders read links back by rowid.
    for (const auto& id : now) {
        if (was.count(id) == 0) execute(em, table.insert, {Value(userId), Value(id)});
    }
    std::vector<std::string> gone;
    for (const auto& id : before) {
        if (is.count(id) != 0) continue;
        execute(em, table.remove, {Value(userId), Value(id)});
        gone.push_back(id);
    }
    return gone;
}

EntityList loadConfigurations(EntityManager& em, const std::string& userId) {
    db::QuerySpec spec;
    spec.joins = "JOIN R_USER_CONFIGURATIONS j ON j.CONFIGURATION_F_ID = e.F_ID";
    spec.where = "j.USER_F_ID = ?1";
    spec.params = {Value(userId)};
    spec.orderBy = "j.rowid ASC";
    return em.query(db::entityMeta<Configuration>(), spec);
}

std::vector<CertificatePtr> loadCertificates(EntityManager& em, const std::string& userId) {
    db::QuerySpec spec;
    spec.joins = "JOIN R_USER_CERTIFICATES j ON j.CERTIFICATES_F_ID = e.F_ID";
    spec.where = "j.USER_F_ID = ?1";
    spec.params = {Value(userId)};
    spec.orderBy = "j.rowid ASC";
    std::vector<CertificatePtr> typed;
    for (auto& row : em.query(db::entityMeta<Certificate>(), spec)) {
        if (auto c = std::dynamic_pointer_cast<Certificate>(row)) typed.push_back(std::move(c));
    }
    return typed;
}

// The users of one transaction whose join-table lists are written at its commit.
class Tracked : public db::TransactionResource {
public:
    // The flag is shared with the certificate loaders, which can outlive this object and must be
    // able to see that the transaction has ended.
    explicit Tracked(db::Transaction& tx) : tx_(tx), alive_(std::make_shared<bool>(true)) {}

    // The baseline for the next comparison: what the join tables hold, not what the user's lists
    // hold. An absent certificates value means the links were not read, which differs from an
    // empty list, meaning that there are none.
    struct Entry {
        UserPtr user;
        std::vector<std::string> configurations;               // ids linked in the table
        std::optional<std::vector<std::string>> certificates;  // ids linked, once loaded
    };

    // Entries are matched by object address, not by id. A user seen for the first time starts with
    // an empty settings baseline, which the caller fills in if links already exist.
    Entry& track(const UserPtr& user) {
        for (auto& e : entries_) {
            if (e.user == user) return e;
        }
        entries_.push_back(Entry{user, {}, std::nullopt});
        return entries_.back();
    }
    Entry* find(const User* user) {
        for (auto& e : entries_) {
            if (e.user.get() == user) return &e;
        }
        return nullptr;
    }
    // Called when a user is removed, so that the commit does not write links for it again.
    void forget(const User* user) {
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [&](const Entry& e) { return e.user.get() == user; }),
                       entries_.end());
    }

    void flush(EntityManager& em) {
        // Writing calls back into the entity manager; a nested flush returns at once instead of
        // writing an entry that is half done.
        if (flushing_) return;
        flushing_ = true;
        try {
            // Entries may be added while writing (users stored through a certificate).
            for (std::size_t i = 0; i < entries_.size(); ++i) write(em, i);
        } catch (...) {
            flushing_ = false;
            throw;
        }
        flushing_ = false;
    }

    void beforeCommit(db::Transaction& tx) override {
        EntityManager& em = EntityManager::of(tx);
        // The lists go first because writing them can persist, merge or remove entities, which the
        // manager's own flush then still covers.
        flush(em);
        em.flush();
    }
    // From here on the certificate loaders avoid the transaction's entity manager and open a
    // connection of their own.
    void afterCompletion(bool) noexcept override {
        *alive_ = false;
        entries_.clear();
    }

    const std::shared_ptr<bool>& alive() const { return alive_; }
    db::Transaction& transaction() { return tx_; }

private:
    // Takes an index and looks the entry up again at each use, because entries can be added while
    // this runs.
    void write(EntityManager& em, std::size_t index) {
        UserPtr user = entries_[index].user;
        // A user that the manager does not hold, or that has no id, has nothing the links could
        // refer to.
        if (!em.contains(*user) || !user->getEntityId()) return;
        const std::string userId = *user->getEntityId();
        if (user->configurationsSet()) {
            auto& list = user->getConfigurations();
            // By reference, because a merge returns the managed object, which has to replace the
            // detached one in the user's list.
            for (auto& row : list) {
                if (!row) continue;
                if (!em.contains(*row)) {
                    // An id alone does not prove that the row exists, so it is looked up: a row
                    // found is merged, one not found is persisted as new.
                    bool stored =
                        row->getEntityId() && em.find(db::entityMeta<Configuration>(), *row->getEntityId());
                    if (stored) {
                        row = std::dynamic_pointer_cast<Configuration>(
                            em.merge(row, db::entityMeta<Configuration>()));
                    } else {
                        em.persist(row, db::entityMeta<Configuration>());
                    }
                }
            }
            std::vector<std::string> now = idsOf(list);
            // Settings rows belong to their user: a row taken out of the list loses its link and
            // is then deleted itself. With baseline {a, b} and list {b}, the link to a goes first,
            // then row a.
            for (const auto& id :
                 writeLinks(em, kConfigurationLinks, userId, entries_[index].configurations, now)) {
                if (auto orphan = em.find(db::entityMeta<Configuration>(), id)) {
                    em.remove(orphan, db::entityMeta<Configuration>());
                }
            }
            // The new baseline makes a second flush in the same transaction write just what
            // changed since this one.
            entries_[index].configurations = now;
        }
        // Both conditions matter. Without a baseline the existing links are unknown, and without a
        // loaded list getCertificates would run the loader in the middle of the write.
        if (entries_[index].certificates && user->certificatesLoaded()) {
            auto& list = user->getCertificates();
            for (const auto& c : list) {
                if (c && !em.contains(*c)) {
                    bool stored =
                        c->getEntityId() && em.find(db::entityMeta<Certificate>(), *c->getEntityId());
                    // A certificate already stored is linked but not merged, so field changes on a
                    // detached copy are not written here.
                    if (!stored) em.persist(c, db::entityMeta<Certificate>());
                }
            }
            std::vector<std::string> now = idsOf(list);
            // The returned ids are ignored on purpose of ownership: a certificate dropped from the
            // list loses its link but stays stored, unlike a settings row.
            writeLinks(em, kCertificateLinks, userId, *entries_[index].certificates, now);
            entries_[index].certificates = now;
        }
    }

    db::Transaction& tx_;
    std::shared_ptr<bool> alive_;
    // Appending to a deque leaves references to its elements valid, so an Entry returned by track
    // survives later additions; erasing in forget may invalidate it.
    std::deque<Entry> entries_;
    bool flushing_ = false;
};

Tracked* trackedOf(EntityManager& em) {
    db::Transaction* tx = em.transaction();
    // Null outside a transaction; callers then go without tracking, and list changes are not
    // written by this code.
    return tx != nullptr ? &tx->resource<Tracked>() : nullptr;
}

// The load hook receives a plain reference, while the tracker needs shared ownership; looking the
// user up by id yields the shared pointer.
UserPtr managedUser(EntityManager& em, const User& user) {
    if (!user.getEntityId()) return nullptr;
    return std::dynamic_pointer_cast<User>(em.find(db::entityMeta<User>(), *user.getEntityId()));
}

// Prepares the deferred read of a user's certificates. The closure can run long after this call,
// so it holds the id by value, the database and the flag weakly, and the manager as a raw pointer
// that it uses just while the flag is true. The caller has to make sure that the user has an id,
// since value() throws without one.
void installCertificatesLoader(EntityManager& em, User& user, Tracked* tracked) {
    const std::string userId = user.getEntityId().value();
    std::weak_ptr<db::Database> database = em.database();
    std::shared_ptr<const db::EntityBindings> bindings = em.bindings();
    // The composition's, which outlives its database.
    const common::control::Clock* clock = &em.clock();
    std::weak_ptr<bool> alive =
        tracked != nullptr ? std::weak_ptr<bool>(tracked->alive()) : std::weak_ptr<bool>();
    EntityManager* manager = tracked != nullptr ? &em : nullptr;
    // Serves as a lookup key for the tracker and is not dereferenced in the loader.
    User* owner = &user;
    user.setCertificatesLoader([=]() -> std::vector<CertificatePtr> {
        auto flag = alive.lock();
        if (manager != nullptr && flag && *flag) {
            auto list = loadCertificates(*manager, userId);
            if (Tracked* t = trackedOf(*manager); t != nullptr) {
                // Records the links at the moment the list becomes known; from then on the commit
                // compares the list with them. If the user is not tracked, the list is still
                // returned.
                if (Tracked::Entry* e = t->find(owner)) e->certificates = idsOf(list);
            }
            return list;
        }
        // The transaction that loaded the user has ended: read on a fresh connection.
        if (auto db = database.lock()) {
            // The lease has to stay in scope for as long as the reader uses its connection.
            auto lease = db->acquire();
            EntityManager reader(db, *lease, *clock, bindings);
            return loadCertificates(reader, userId);
        }
        // An empty result would be indistinguishable from a user without certificates, so a closed
        // database is reported as an error.
        throw db::PersistenceException("certificates of a user read after the database was closed");
    });
}

// Completes a user after its columns are read: settings rows at once, certificates through a
// loader. It also runs for a user that is already tracked, so it must not overwrite pending list
// changes.
void afterUserLoad(EntityManager& em, db::AbstractEntity& entity) {
    auto& user = dynamic_cast<User&>(entity);
    if (!user.getEntityId()) return;
    Tracked* tracked = trackedOf(em);
    Tracked::Entry* entry = tracked != nullptr ? tracked->find(&user) : nullptr;
    // A refresh inside the transaction keeps list changes that are not yet written.
    if (entry == nullptr || !user.configurationsSet()) {
        std::vector<ConfigurationPtr> rows;
        for (auto& r : loadConfigurations(em, *user.getEntityId())) {
            rows.push_back(std::dynamic_pointer_cast<Configuration>(r));
        }
        user.setConfigurations(rows);
        if (tracked != nullptr) {
            UserPtr self = managedUser(em, user);
            // The ids just read become the baseline, so an unchanged list leads to no statement at
            // commit.
            if (self) tracked->track(self).configurations = idsOf(rows);
        }
    }
    // A certificate list that was loaded or set before is kept; installing a loader would serve no
    // purpose then.
    if (!user.certificatesLoaded()) installCertificatesLoader(em, user, tracked);
}

// Clears what hangs on a user before its own row goes. Settings rows are deleted along with their
// links; certificates lose their link and remain.
void beforeUserRemove(EntityManager& em, db::AbstractEntity& entity) {
    auto& user = dynamic_cast<User&>(entity);
    if (!user.getEntityId()) return;
    const std::string id = *user.getEntityId();
    std::vector<std::string> rows;
    // The ids are collected first, because the next statement deletes the links that name them.
    em.select("SELECT CONFIGURATION_F_ID FROM R_USER_CONFIGURATIONS WHERE USER_F_ID = ?1", {Value(id)},
              [&](db::Statement& st) { rows.push_back(st.getText(0)); });
    // Links go before the settings rows, so no link is left pointing at a deleted row.
    execute(em, "DELETE FROM R_USER_CONFIGURATIONS WHERE USER_F_ID = ?1", {Value(id)});
    execute(em, "DELETE FROM R_USER_CERTIFICATES WHERE USER_F_ID = ?1", {Value(id)});
    for (const auto& rowId : rows) {
        if (auto row = em.find(db::entityMeta<Configuration>(), rowId))
            em.remove(row, db::entityMeta<Configuration>());
    }
    if (Tracked* tracked = trackedOf(em)) tracked->forget(&user);
}

// Describes users for the entity manager. Both classes share one table, so the accessors work on
// User and reach the subclass by a cast. Settings and certificates do not appear as columns or
// collections here; the two hooks set at the end look after them.
EntityMeta buildUserMeta() {
    EntityMetaBuilder<User> b("User", "R_USER");
    b.text(
         "organisation", "F_USER_ORGANISATION", 255, [](const User& u) { return u.getOrganisation(); },
         [](User& u, S v) { u.setOrganisation(std::move(v)); })
        .integer(
            "role", "F_USER_ROLE",
            [](const User& u) -> std::optional<std::int64_t> {
                // The enum's numeric value is what gets stored, so renumbering UserRole would
                // change the meaning of existing rows.
                if (auto r = u.getRole()) return static_cast<std::int64_t>(*r);
                return std::nullopt;
            },
            [](User& u, std::optional<std::int64_t> v) {
                u.setRole(v ? userRoleFromOrdinal(*v) : std::nullopt);
            })
        .text(
            "salt", "F_SALT", 255, [](const User& u) { return u.getSalt(); },
            [](User& u, S v) { u.setSalt(std::move(v)); })
        .text(
            "userName", "F_USER_NAME", 255, [](const User& u) { return u.getUserName(); },
            [](User& u, S v) { u.setUserName(std::move(v)); })
        .text(
            "userCredentials", "F_USER_PASSWORD", 255, [](const User& u) { return u.getUserPassword(); },
            [](User& u, S v) { u.setUserPassword(std::move(v)); })
        .integer(
            "numberOfFailedLoginAttempts", "F_NUMBER_OF_FAILED_LOGINS",
            [](const User& u) -> std::optional<std::int64_t> {
                // The counter exists in the subclass alone: a plain User writes null and ignores
                // the column when read.
                if (auto m = dynamic_cast<const MervaneUser*>(&u)) {
                    if (auto n = m->getNumberOfFailedLoginAttempts()) return *n;
                }
                return std::nullopt;
            },
            [](User& u, std::optional<std::int64_t> v) {
                if (auto m = dynamic_cast<MervaneUser*>(&u)) {
                    m->setNumberOfFailedLoginAttempts(
                        v ? std::optional<std::int32_t>(static_cast<std::int32_t>(*v)) : std::nullopt);
                }
            })
        .discriminator(
            "DTYPE",
            [](const User& u) {
                return std::string(dynamic_cast<const MervaneUser*>(&u) != nullptr
                                       ? MervaneUser::kDiscriminator
                                       : User::kDiscriminator);
            },
            [](const std::optional<std::string>& d) -> db::EntityPtr {
                // Any other discriminator, and an absent one, creates a MervaneUser.
                if (d && *d == User::kDiscriminator) return std::make_shared<User>();
                return std::make_shared<MervaneUser>();
            });

    db::OwnedCollection keyPairs;
    keyPairs.name = "keyPairs";
    // A function rather than the description itself, so the key pairs' mapping is not needed while
    // this one is being built.
    keyPairs.element = []() -> const EntityMeta& { return db::entityMeta<UserKeyPair>(); };
    keyPairs.foreignKeyColumn = "R_USER";
    keyPairs.mappedByElement = true;
    keyPairs.orphanRemoval = true;
    keyPairs.get = [](db::AbstractEntity& e) -> std::optional<EntityList> {
        auto& u = dynamic_cast<User&>(e);
        // Reports an unread list as absent; calling getKeyPairs here would trigger the very load
        // that is being deferred.
        if (!u.keyPairsLoaded()) return std::nullopt;
        auto& list = u.getKeyPairs();
        return EntityList(list.begin(), list.end());
    };
    keyPairs.set = [](db::AbstractEntity& e, EntityList list) {
        std::vector<UserKeyPairPtr> typed;
        for (auto& x : list) typed.push_back(std::dynamic_pointer_cast<UserKeyPair>(x));
        // Also drops the loader, so a later access does not read the list a second time.
        dynamic_cast<User&>(e).setLoadedKeyPairs(std::move(typed));
    };
    keyPairs.installLoader = [](db::AbstractEntity& e, std::function<EntityList()> load) {
        // Wraps the generic loader and converts its entities to key pairs when it runs, not now.
        dynamic_cast<User&>(e).setKeyPairsLoader([load] {
            std::vector<UserKeyPairPtr> typed;
            for (auto& x : load()) typed.push_back(std::dynamic_pointer_cast<UserKeyPair>(x));
            return typed;
        });
    };
    b.collection(std::move(keyPairs));

    EntityMeta meta = b.build();
    meta.afterLoad = afterUserLoad;
    meta.beforeRemove = beforeUserRemove;
    return meta;
}

EntityMeta buildKeyPairMeta() {
    EntityMetaBuilder<UserKeyPair> b("UserKeyPair", "R_KEY_STORE");
    // setStoredKeys replaces both keys, so each setter passes the other key's current value along;
    // otherwise reading the second column would erase the first.
    b.text(
         "privateKey", "F_PRIVATE_KEY", std::nullopt, [](const UserKeyPair& k) { return k.getPrivateKey(); },
         [](UserKeyPair& k, S v) { k.setStoredKeys(k.getPublicKey(), std::move(v)); })
        .text(
            "publicKey", "F_PUBLIC_KEY", std::nullopt, [](const UserKeyPair& k) { return k.getPublicKey(); },
            [](UserKeyPair& k, S v) { k.setStoredKeys(std::move(v), k.getPrivateKey()); })
        .reference(
            "certificate", "R_CERTIFICATE", 36,
            [](const UserKeyPair& k) -> S {
                return k.getCertificate() ? k.getCertificate()->getEntityId() : S();
            },
            [](EntityManager& em, UserKeyPair& k, S id) {
                // A missing id, or one without a stored certificate, leaves the pair with a null
                // certificate.
                k.setCertificate(
                    id ? std::dynamic_pointer_cast<Certificate>(em.find(db::entityMeta<Certificate>(), *id))
                       : nullptr);
            })
        .reference(
            "user", "R_USER", 36, [](const UserKeyPair& k) { return k.getUserId(); },
            [](EntityManager& em, UserKeyPair& k, S id) {
                if (!id) {
                    k.setUser(nullptr);
                    return;
                }
                auto owner = std::dynamic_pointer_cast<User>(em.find(db::entityMeta<User>(), *id));
                k.setUser(owner);
                // Has to follow setUser, which overwrites the stored id with that of the object.
                // If id u1 has no user row, getUser() is null but getUserId() still gives u1.
                k.setStoredUserId(id);
            });
    return b.build();
}

}  // namespace

void user_collections::flush(EntityManager& em) {
    if (Tracked* tracked = trackedOf(em)) tracked->flush(em);
}

// Registers a user that has no link rows yet. Without a transaction nothing is tracked and its
// lists are left alone.
void user_collections::trackNew(EntityManager& em, const UserPtr& user) {
    Tracked* tracked = trackedOf(em);
    if (tracked == nullptr) return;
    Tracked::Entry& entry = tracked->track(user);
    entry.configurations.clear();
    // An empty baseline, not an absent one: the links are known to be none, so each certificate in
    // the list is inserted at the next flush.
    entry.certificates = std::vector<std::string>{};
    // The write skips lists that are not loaded, and setting an empty one also removes any loader.
    if (!user->certificatesLoaded()) user->setCertificates({});
}

// Gives the certificates feature a way to turn a stored owner id into a user without knowing the
// User class; the cast yields null when no user is found.
void bindCertificateOwners(db::TransactionManager& transactions) {
    transactions.bind(certificates::repository::UserBinding{
        [](EntityManager& em, const std::string& id) -> certificates::entity::UserPtr {
            return std::dynamic_pointer_cast<User>(em.find(db::entityMeta<User>(), id));
        }});
}

}  // namespace mervane::users

namespace mervane::db {

template <>
const EntityMeta& entityMeta<users::User>() {
    // A function-local static is built once, on first use, also when several threads arrive
    // together.
    static const EntityMeta meta = users::buildUserMeta();
    return meta;
}

template <>
const EntityMeta& entityMeta<users::MervaneUser>() {
    // Derived from the user's description, which is therefore built first; the predicate tells the
    // subclass apart by runtime type.
    static const EntityMeta meta = entityMeta<users::User>().subclass(
        "MervaneUser", users::MervaneUser::kDiscriminator,
        [](const AbstractEntity& e) { return dynamic_cast<const users::MervaneUser*>(&e) != nullptr; });
    return meta;
}

template <>
const EntityMeta& entityMeta<users::UserKeyPair>() {
    static const EntityMeta meta = users::buildKeyPairMeta();
    return meta;
}

}  // namespace mervane::db
