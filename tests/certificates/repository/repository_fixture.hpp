/*
 * Gives each test its own database file with two stored owners, alice and bob, and the certificate
 * repositories working over one transaction manager. SetUp follows a fixed order: open the
 * database, migrate it, make the transaction manager, register the owner binding and audit stamp
 * on it, build the repositories, and store the owners last because that needs all the rest. Tests
 * build certificates in memory with certificate, save them with store, and can go around the
 * repositories with sql and column. A derived fixture that overrides SetUp has to call this one
 * before it uses any of the members.
 */
#pragma once

// An encrypted database at the newest schema version, a minimal owner in place of the users
// feature's User (only what the certificate rows need: the owner row), and builders of rows.

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>

#include "certificates/entity/certificate_owner.hpp"
#include "certificates/repository/certificate_lookups.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/certificate_store_queries.hpp"
#include "certificates/repository/identical_certificates.hpp"
#include "db/migration.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/manual_clock.hpp"

namespace mervane::certificates::repository::testing {
class TestOwner : public db::AbstractEntity, public entity::CertificateOwner {
public:
    // Lets code that holds just a UserPtr read the id that the entity base keeps.
    std::optional<std::string> getEntityId() const override { return db::AbstractEntity::getEntityId(); }
    std::vector<entity::CertificatePtr>& getCertificates() override { return certificates; }

    std::optional<std::string> userName;
    std::vector<entity::CertificatePtr> certificates;
};
}  // namespace mervane::certificates::repository::testing

namespace mervane::db {
// A full specialization of a function template is not inline by itself; without the keyword, two
// test sources including this header would define it twice.
template <>
inline const EntityMeta& entityMeta<certificates::repository::testing::TestOwner>() {
    using certificates::repository::testing::TestOwner;
    // Built on the first call and shared by later ones, so the returned reference stays valid.
    static const EntityMeta meta = [] {
        EntityMetaBuilder<TestOwner> b("User", "R_USER");
        b.text(
            "userName", "F_USER_NAME", 255, [](const TestOwner& u) { return u.userName; },
            [](TestOwner& u, std::optional<std::string> v) { u.userName = std::move(v); });
        return b.build();
    }();
    return meta;
}
}  // namespace mervane::db

namespace mervane::certificates::repository::testing {

using entity::CertificatePtr;
using entity::CertificateState;
using entity::CertificateType;
using entity::MervaneCertificate;
using entity::MervaneCertificatePtr;
using entity::UserPtr;

class RepositoryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        db::Database::Options options;
        options.connection.busyTimeout = std::chrono::milliseconds(500);
        // The text is copied because a string_view need not outlive the call. The flag is read
        // under the same lock as the set, and since it is a set, a statement prepared ten times
        // appears once.
        options.connection.statementObserver = [this](std::string_view sql) {
            std::lock_guard lock(statementsLock);
            if (recordStatements) statements.insert(std::string(sql));
        };
        database =
            db::Database::open(dir.path() / "mervaneE.mv.db", mervane::testing::randomDatabaseKey(), options);
        {
            // The block drops this connection handle as soon as the tables exist, before the
            // transaction manager starts to use the database.
            auto c = database->acquire();
            db::MigrationRunner().migrate(*c, clock);
        }
        transactions = std::make_unique<db::TransactionManager>(database, clock);
        // Turns a stored user id back into an owner. The cast gives a null pointer when nothing
        // was found or the entity is of another type.
        transactions->bind(UserBinding{[](db::EntityManager& em, const std::string& id) -> UserPtr {
            return std::dynamic_pointer_cast<TestOwner>(em.find(db::entityMeta<TestOwner>(), id));
        }});
        // Reads currentUserName at the time of the stamp, so a test can change the field halfway
        // and later writes carry the new name.
        transactions->setAuditStamp(db::AuditStamp{[this] { return currentUserName; }});
        repository = std::make_unique<CertificateRepository>(*transactions);
        lookups = std::make_unique<CertificateLookups>(*transactions);
        identicals = std::make_unique<IdenticalCertificates>(*transactions);
        storeQueries = std::make_unique<CertificateStoreQueries>(*transactions);
        alice = user("alice");
        bob = user("bob");
    }

    // Owners have no repository here, so the row is persisted through the entity manager of the
    // running transaction, which exists only inside run.
    UserPtr user(const std::string& name) {
        auto u = std::make_shared<TestOwner>();
        u->userName = name;
        transactions->run([&] {
            auto& em = db::EntityManager::of(*transactions->current());
            em.persist(u, db::entityMeta<TestOwner>());
        });
        return u;
    }

    // Builds the object in memory; nothing reaches the database until store or the repository's
    // create is called.
    MervaneCertificatePtr certificate(const UserPtr& owner, CertificateType type,
                                      std::string subject = "CN=test",
                                      CertificateState state = CertificateState::ISSUED) {
        auto c = std::make_shared<MervaneCertificate>();
        c->setUser(owner);
        c->store.storedType = type;
        c->store.storedState = state;
        c->x509.subject = std::move(subject);
        // The status text follows the state: "1" for ISSUED, "0" for any other state passed in.
        c->workstation.storedStatus = state == CertificateState::ISSUED ? "1" : "0";
        return c;
    }

    // Commits in its own transaction and hands back the same pointer, so a call can wrap
    // certificate directly.
    MervaneCertificatePtr store(const MervaneCertificatePtr& c) {
        transactions->run([&] { repository->create(c); });
        return c;
    }

    // One value of the first row of a query on a fresh connection (committed state only).
    std::optional<std::string> column(const std::string& sql, const std::vector<db::Value>& params = {}) {
        auto c = database->acquire();
        auto st = c->prepare(sql);
        // Parameters are numbered from 1, while result columns are read from 0.
        for (std::size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
        // No row and a NULL value both come back as nullopt, so a caller cannot tell them apart.
        if (!st.step()) return std::nullopt;
        return st.getOptionalText(0);
    }
    // Bypasses the entity mapping, so values go in exactly as given and no audit stamp is added.
    void sql(const std::string& text, const std::vector<db::Value>& params = {}) {
        auto c = database->acquire();
        auto st = c->prepare(text);
        for (std::size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
        st.execute();
    }
    // value() throws if the entity has no id yet, so persist it first.
    static db::Value id(const std::shared_ptr<db::AbstractEntity>& e) {
        return db::Value(e->getEntityId().value());
    }
    static db::Value id(const UserPtr& owner) { return db::Value(owner->getEntityId().value()); }

    template <class T>
    static std::vector<std::string> subjects(const std::vector<T>& list) {
        std::vector<std::string> out;
        // An absent subject shows as "?", which keeps it distinct from a stored empty text.
        for (const auto& c : list) out.push_back(c->x509.subject.value_or("?"));
        return out;
    }

    // Declared before the database so that it is destroyed after it: members go in reverse order.
    mervane::testing::TemporaryDirectory dir;
    // The time of the audit columns: the system's when the fixture was made; a test sets it.
    mervane::testing::ManualClock clock{std::chrono::system_clock::now()};
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<CertificateRepository> repository;
    std::unique_ptr<CertificateLookups> lookups;
    std::unique_ptr<IdenticalCertificates> identicals;
    std::unique_ptr<CertificateStoreQueries> storeQueries;
    std::optional<std::string> currentUserName{"alice"};
    // The texts of the statements prepared while recordStatements is set.
    std::mutex statementsLock;
    bool recordStatements = false;
    std::set<std::string> statements;
    UserPtr alice;
    UserPtr bob;
};

}  // namespace mervane::certificates::repository::testing
