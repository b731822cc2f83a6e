/*
 * Runs the repositories for permissions, their enhanced services and manifest data against a real
 * database and checks the rows that result. Tests store permissions through a helper, call the
 * repositories inside transactions, then read the tables with plain SQL to see what was written.
 * Several tests contrast removal through the entity manager, which takes dependent rows along,
 * with bulk deletes, which do not. Others pin how absent values, very large id sets and pending
 * changes behave. The repositories work only inside a transaction, so each call sits in a run()
 * block or a TransactionScope.
 */
#include "certificates/repository/permission_repository.hpp"

#include <gtest/gtest.h>

#include "repository_fixture.hpp"

namespace mervane::certificates::repository::testing {
namespace {

using entity::EnhanceRightsPermissionEntity;
using entity::PermissionEntity;
using PermissionPtr = std::shared_ptr<PermissionEntity>;

class PermissionRepositoryTest : public RepositoryFixture {
protected:
    void SetUp() override {
        // Must come first: the repositories below are built on the transactions object that the
        // base fixture provides.
        RepositoryFixture::SetUp();
        permissions = std::make_unique<PermissionRepository>(*transactions);
        enhanced = std::make_unique<EnhanceRightsPermissionRepository>(*transactions);
        manifests = std::make_unique<ManifestDataRepository>(*transactions);
    }

    // Stored while `owner` is the session user, as the update does.
    PermissionPtr permission(const std::string& owner, std::optional<std::string> enrollmentId,
                             std::optional<std::string> pkiRole = "0x03", bool vinByCsr = false,
                             bool ecuByCsr = false, int services = 0) {
        // The entity is never given a user directly. The session user at the time of storing ends
        // up as the row's owner, so this must be set before create() runs.
        currentUserName = owner;
        auto p = std::make_shared<PermissionEntity>();
        p->enrollmentId = std::move(enrollmentId);
        p->pkiRole = std::move(pkiRole);
        p->targetVINDefinedByCsr = vinByCsr;
        p->targetECUDefinedByCsr = ecuByCsr;
        p->targetVIN = entity::TextList{"VIN-A", "VIN-B"};
        // With no services asked for, the list stays unset instead of being set empty. One test
        // below depends on that difference.
        if (services > 0) {
            std::vector<entity::EnhanceRightsPermissionPtr> list;
            for (int i = 0; i < services; ++i) {
                auto e = std::make_shared<EnhanceRightsPermissionEntity>();
                // Names carry the position, S0, S1 and so on, so a test can tell from an id
                // whether the order survived.
                e->enrollmentId = "S" + std::to_string(i);
                e->serviceIds = entity::TextList{"sid" + std::to_string(i)};
                list.push_back(e);
            }
            p->services = std::move(list);
        }
        transactions->run([&] { permissions->create(p); });
        // Puts the session back to alice, whom the tests expect to be acting when they create rows
        // themselves.
        currentUserName = "alice";
        return p;
    }

    std::unique_ptr<PermissionRepository> permissions;
    std::unique_ptr<EnhanceRightsPermissionRepository> enhanced;
    std::unique_ptr<ManifestDataRepository> manifests;
};

// Sorts the ids so that the comparisons do not depend on the order in which a query returns rows.
// An absent id is shown as "null", which sorts after the upper-case ids.
std::vector<std::string> enrollments(const std::vector<PermissionPtr>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p->enrollmentId.value_or("null"));
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(PermissionRepositoryTest, ServicesAreStoredInOrderReadBackAndDeletedWithThePermission) {
    auto p = permission("alice", "E1", "0x03", false, false, 2);
    EXPECT_EQ(column("SELECT count(*) FROM ENHANCED_PERMISSION WHERE EN_FK = ?1", {id(p)}), "2");
    // Positions count from 0, so the second service, S1, is stored at 1.
    EXPECT_EQ(column("SELECT ENROLLMENT_ID FROM ENHANCED_PERMISSION WHERE SERVICES_ORDER = 1"), "S1");
    transactions->run([&] {
        auto loaded = permissions->findByEnrollmentIdAndUserName("E1", "alice").value();
        ASSERT_TRUE(loaded->services);
        // Inside a run() block a failed ASSERT leaves only the lambda, and the test goes on after
        // it. Here it keeps the indexing below from reaching past the end of the list.
        ASSERT_EQ(loaded->services->size(), 2u);
        EXPECT_EQ((*loaded->services)[0]->enrollmentId, "S0");
        EXPECT_EQ((*loaded->services)[1]->serviceIds, entity::TextList{"sid1"});
        EXPECT_EQ(loaded->targetVIN, (entity::TextList{"VIN-A", "VIN-B"}));
        EXPECT_TRUE(loaded->valid);
        EXPECT_FALSE(loaded->validCAs);  // absent list stays absent
    });
    // Stored with its services unset, yet read back with a present, empty list. The stored rows
    // cannot tell the two apart, unlike validCAs above, which stays absent.
    auto bare = permission("alice", "E2");
    transactions->run([&] {
        auto loaded = permissions->findByEnrollmentIdAndUserName("E2", "alice").value();
        ASSERT_TRUE(loaded->services);
        EXPECT_TRUE(loaded->services->empty());
    });
    // Deleting through the unit of work takes the services along.
    transactions->run([&] {
        auto loaded = permissions->findByEnrollmentIdAndUserName("E1", "alice").value();
        // Removes a loaded entity, so the unit of work knows its services and deletes their rows
        // too. The bulk delete tested further down does not do this.
        db::EntityManager::of(*transactions->current()).remove(loaded, db::entityMeta<PermissionEntity>());
    });
    EXPECT_EQ(column("SELECT count(*) FROM ENHANCED_PERMISSION"), "0");
}

TEST_F(PermissionRepositoryTest, UpdateMergesAndAServiceTakenOutOnlyLosesItsLink) {
    auto p = permission("alice", "E1", "0x03", false, false, 2);
    // Drops S0 and leaves S1 as the only entry. The object was stored by an earlier transaction,
    // so nothing reaches the database until update() is called.
    p->services->erase(p->services->begin());
    p->renewal = "later";
    transactions->run([&] {
        auto merged = permissions->update(p);
        // update() copies the state onto another instance and returns that one. Code that goes on
        // working with the entity has to use the returned pointer, not the argument.
        EXPECT_NE(merged.get(), p.get());
    });
    EXPECT_EQ(column("SELECT RENEWAL FROM PERMISSION"), "later");
    EXPECT_EQ(column("SELECT count(*) FROM ENHANCED_PERMISSION"), "2");
    // The row of S0 remains with its parent link cleared, while S1 moves from position 1 to 0.
    // Taking a service out of the list is therefore not a way to delete it.
    EXPECT_EQ(column("SELECT count(*) FROM ENHANCED_PERMISSION WHERE EN_FK IS NULL"), "1");
    EXPECT_EQ(column("SELECT SERVICES_ORDER FROM ENHANCED_PERMISSION WHERE EN_FK IS NOT NULL"), "0");
}

TEST_F(PermissionRepositoryTest, DeleteRevokedPermissionsKeepsTheGrantedOnesAndOtherUsers) {
    permission("alice", "A");
    permission("alice", "B");
    permission("alice", "C");
    permission("alice", std::nullopt);
    permission("bob", "C");
    transactions->run([&] {
        // Of alice's rows only C goes. Bob's C has the same enrollment id but another owner, so it
        // is left alone.
        permissions->deleteRevokedPermissions("alice", std::set<std::string>{"A", "B"});
    });
    transactions->run([&] {
        // A NULL enrollment id is not NOT IN the set, so it stays.
        EXPECT_EQ(enrollments(permissions->getPermissionsByUserName("alice")),
                  (std::vector<std::string>{"A", "B", "null"}));
        EXPECT_EQ(enrollments(permissions->getPermissionsByUserName("bob")), std::vector<std::string>{"C"});
    });
    // An empty set means that nothing is granted any more, so every row of alice goes, including
    // the one without an enrollment id that the previous call had kept.
    transactions->run([&] { permissions->deleteRevokedPermissions("alice", std::set<std::string>{}); });
    transactions->run([&] {
        EXPECT_TRUE(permissions->getPermissionsByUserName("alice").empty());
        // No set at all has the same effect as an empty one. The user argument decides whose rows
        // go, since the session user is still alice here.
        permissions->deleteRevokedPermissions("bob", std::nullopt);
        EXPECT_TRUE(permissions->getPermissionsByUserName("bob").empty());
    });
}

// An update grants more permissions than one statement may bind (1,000 and more): the revoked
// ones still go, the granted ones stay, and so do their services when their parents go in pieces.
TEST_F(PermissionRepositoryTest, RevokingAndDeletingOverMoreValuesThanTheEngineBinds) {
    // Ends up holding G2 to G1004, which is 1003 ids. G0 and G1 are stored but left out, so they
    // are the revoked ones.
    std::set<std::string> granted;
    transactions->run([&] {
        // Creates the rows directly in one transaction, because the helper would open a new one
        // for each of the 1005.
        for (int i = 0; i < 1005; ++i) {
            auto p = std::make_shared<PermissionEntity>();
            p->enrollmentId = "G" + std::to_string(i);
            permissions->create(p);
            if (i >= 2) granted.insert("G" + std::to_string(i));
        }
    });
    permission("bob", "G0");
    // A "not in" set cannot simply be cut into separate deletes: the statement for the first piece
    // would remove the rows granted in the second. The count of 1003 below would expose that.
    transactions->run([&] { permissions->deleteRevokedPermissions("alice", granted); });
    transactions->run([&] {
        const auto left = permissions->getPermissionsByUserName("alice");
        EXPECT_EQ(left.size(), 1003u);
        EXPECT_FALSE(permissions->findByEnrollmentIdAndUserName("G0", "alice"));
        EXPECT_FALSE(permissions->findByEnrollmentIdAndUserName("G1", "alice"));
        EXPECT_TRUE(permissions->findByEnrollmentIdAndUserName("G1004", "alice"));
        EXPECT_TRUE(permissions->findByEnrollmentIdAndUserName("G0", "bob"));
    });

    std::set<std::string> parents;
    // This brings alice to 1004 permissions. Its single service must outlive the delete below,
    // because its id is left out of parents.
    auto kept = permission("alice", "kept", "0x05", false, false, 1);
    transactions->run([&] {
        for (const auto& p : permissions->getPermissionsByUserName("alice"))
            if (p->enrollmentId != "kept") parents.insert(*p->getEntityId());
    });
    ASSERT_EQ(parents.size(), 1003u);
    // Gives each of the 1003 parents one service row through plain SQL, with an id made from the
    // parent's id. Together with the service of the kept permission that makes 1004.
    sql("INSERT INTO ENHANCED_PERMISSION (F_ID, EN_FK, SERVICES_ORDER) SELECT 'x' || F_ID, F_ID, 0 FROM "
        "PERMISSION "
        "WHERE F_CREATE_USER = 'alice' AND ENROLLMENT_ID <> 'kept'");
    EXPECT_EQ(column("SELECT count(*) FROM ENHANCED_PERMISSION"), "1004");
    // A set of parents to delete may be split freely, unlike the granted set above, since each
    // piece names only rows that should go.
    transactions->run([&] { enhanced->deleteByParentIds(parents); });
    EXPECT_EQ(column("SELECT count(*) FROM ENHANCED_PERMISSION"), "1");
    EXPECT_EQ(column("SELECT count(*) FROM ENHANCED_PERMISSION WHERE EN_FK = ?1", {id(kept)}), "1");
}

TEST_F(PermissionRepositoryTest, BulkDeleteOfAPermissionWithServicesFailsOnTheForeignKey) {
    permission("alice", "A", "0x03", false, false, 1);
    // A scope is used instead of run() so that the transaction can still be examined after the
    // exception has been caught.
    db::TransactionScope scope(*transactions);
    // The bulk delete goes straight to the permission rows and does not take services along. The
    // remaining service row still refers to its parent, so the foreign key refuses the statement.
    // Callers have to delete the services first.
    EXPECT_THROW(permissions->deleteRevokedPermissions("alice", std::nullopt),
                 db::ConstraintViolationException);
    // The failed statement marks the whole transaction, so catching the exception is not enough to
    // commit other work done in it.
    EXPECT_TRUE(scope.transaction()->isRollbackOnly());
}

TEST_F(PermissionRepositoryTest, DynamicPermissionQueries) {
    permission("alice", "static", "0x03", false, false);
    permission("alice", "vin", "0x03", true, false);
    permission("alice", "ecu", "0x09", false, true);
    permission("bob", "vin", "0x03", true, false);
    // The helper can store only true or false, so NULL is written by SQL. The first check below
    // shows that NULL in both columns counts as not dynamic.
    sql("UPDATE PERMISSION SET TARGET_VIN_DEFINED_BY_CSR = NULL, TARGET_ECU_DEFINED_BY_CSR = NULL "
        "WHERE ENROLLMENT_ID = 'static'");
    transactions->run([&] {
        EXPECT_FALSE(permissions->isCertificateFromDynamicPermission("alice", "static"));
        EXPECT_TRUE(permissions->isCertificateFromDynamicPermission("alice", "vin"));
        EXPECT_FALSE(permissions->isCertificateFromDynamicPermission("carol", "vin"));
        EXPECT_EQ(enrollments(permissions->findDynamicPermissionsByPkiRole("0x03", "alice")),
                  std::vector<std::string>{"vin"});
        // Roles are compared as text, not as numbers: "0x3" does not find rows stored as "0x03".
        EXPECT_TRUE(permissions->findDynamicPermissionsByPkiRole("0x3", "alice").empty());
        // Either flag makes a permission dynamic, and the role plays no part, so the vin row with
        // 0x03 and the ecu row with 0x09 both appear.
        EXPECT_EQ(enrollments(permissions->getDynamicPermissions("alice")),
                  (std::vector<std::string>{"ecu", "vin"}));
        EXPECT_FALSE(permissions->findByEnrollmentIdAndUserName("vin", "carol"));
    });
    // The table accepts a second row with the same id and owner. The lookup then throws instead of
    // picking one, so keeping the pair unique is up to the code that writes permissions.
    permission("alice", "vin");
    db::TransactionScope scope(*transactions);
    EXPECT_THROW(permissions->findByEnrollmentIdAndUserName("vin", "alice"), db::NonUniqueResultException);
}

// The update asks for each received permission by enrollment id and user: the answer is that
// user's row of that id, found through the enrollment index rather than by reading every row of
// the user (all of an update's permissions share the user).
TEST_F(PermissionRepositoryTest, ByEnrollmentIdAndUserTakesTheEnrollmentIndex) {
    for (int i = 0; i < 20; ++i) permission("alice", "E" + std::to_string(i));
    permission("bob", "E7", "0x09");
    permission("alice", std::nullopt);
    {
        std::lock_guard lock(statementsLock);
        // Switched on only after the rows are stored, so that the inserts made by the helper are
        // not recorded along with the lookups.
        recordStatements = true;
    }
    transactions->run([&] {
        const auto alices = permissions->findByEnrollmentIdAndUserName("E7", "alice");
        // Two checks in one: the optional must hold a value, and the pointer inside it must not be
        // null.
        ASSERT_TRUE(alices && *alices);
        EXPECT_EQ((*alices)->pkiRole, "0x03");
        const auto bobs = permissions->findByEnrollmentIdAndUserName("E7", "bob");
        ASSERT_TRUE(bobs && *bobs);
        EXPECT_EQ((*bobs)->pkiRole, "0x09");
        // The ids run from E0 to E19, so this is the first one that does not exist.
        EXPECT_FALSE(permissions->findByEnrollmentIdAndUserName("E20", "alice"));
        // Alice does own a row whose enrollment id is NULL, so this would find it if NULL and the
        // empty text were treated alike.
        EXPECT_FALSE(permissions->findByEnrollmentIdAndUserName("", "alice"))
            << "absent is not the empty text";
    });
    {
        std::lock_guard lock(statementsLock);
        recordStatements = false;
    }
    int examined = 0;
    for (const auto& sql : statements) {
        // Picks out the lookup under test by a piece of its condition. Changing how that condition
        // is written in the repository means changing this text as well.
        if (sql.find("COALESCE(e.ENROLLMENT_ID, NULL) =") == std::string::npos) continue;
        ++examined;
        auto lease = database->acquire();
        // EXPLAIN QUERY PLAN makes SQLite report how it would run the statement without running
        // it, so the parameters can stay unbound.
        auto explain = lease->prepare("EXPLAIN QUERY PLAN " + sql);
        // Collects column 3 of each plan row, the readable detail, which names the index in use.
        std::string plan;
        while (explain.step()) plan += explain.getText(3) + "; ";
        EXPECT_NE(plan.find("USING INDEX PERMISSION_ENROLLMENT_INDEX"), std::string::npos)
            << sql << "\n  plan: " << plan;
    }
    // Without this check the test would pass even if no recorded statement matched the text
    // searched for above.
    EXPECT_GE(examined, 1);
}

TEST_F(PermissionRepositoryTest, EnhancedRightsQueriesAndDeletesByParent) {
    auto p1 = permission("alice", "P1", "0x05", false, false, 2);
    auto p2 = permission("bob", "P2", "0x05", false, false, 1);
    auto p3 = permission("alice", "P3", "0x05", false, false, 1);
    transactions->run([&] {
        // Two services under P1 and one under P3 make three for alice. P2 belongs to bob.
        EXPECT_EQ(enhanced->getAllEnhancePermissions("alice").size(), 3u);
        EXPECT_EQ(enhanced->getAllEnhancePermissions("bob").size(), 1u);
        // An empty set of parents deletes nothing, as the count of 4 confirms. This is the
        // opposite of deleteRevokedPermissions(), where an empty set removes everything the user
        // has.
        enhanced->deleteByParentIds({});
    });
    EXPECT_EQ(column("SELECT count(*) FROM ENHANCED_PERMISSION"), "4");
    // Goes by parent id alone and takes no user, so rows of alice and bob disappear in one call:
    // two under P1 and one under P2.
    transactions->run([&] { enhanced->deleteByParentIds({*p1->getEntityId(), *p2->getEntityId()}); });
    EXPECT_EQ(column("SELECT count(*) FROM ENHANCED_PERMISSION"), "1");
    transactions->run([&] { enhanced->deleteByParentId(*p3->getEntityId()); });
    EXPECT_EQ(column("SELECT count(*) FROM ENHANCED_PERMISSION"), "0");
}

// Deleting one parent's rows writes first what decides which rows go (the parent's own loaded
// list, the pending changes of its rows) and nothing else: the other permissions the transaction
// has loaded keep their changes pending, stored by the commit and dropped by a rollback, as they
// were when every delete wrote the whole transaction first (which made storing N permissions in
// one transaction cost N² steps).
struct ByParentCase {
    const char* name;
    bool commit;
};

// Runs the same steps once with a commit and once without, since a pending change has to be stored
// in the first case and leave no trace in the second.
class DeleteByParent : public PermissionRepositoryTest, public ::testing::WithParamInterface<ByParentCase> {};

TEST_P(DeleteByParent, WritesOnlyWhatDecidesWhichRowsGo) {
    auto p1 = permission("alice", "P1", "0x05", false, false, 2);
    auto p2 = permission("alice", "P2", "0x05", false, false, 1);
    {
        db::TransactionScope scope(*transactions, db::Propagation::Required);
        auto& em = db::EntityManager::of(*scope.transaction());
        // Counts within the open transaction and so sees its uncommitted rows. It does not write
        // pending changes first; otherwise the two zero counts for the other permission below
        // could not hold.
        const auto inTransaction = [&](const std::string& sql, const std::vector<db::Value>& params = {}) {
            return em.count(sql, params);
        };
        // Both permissions are loaded in this transaction, so the edits that follow are tracked as
        // pending changes and need no update() call.
        auto one = permissions->findByEnrollmentIdAndUserName("P1", "alice").value();
        auto two = permissions->findByEnrollmentIdAndUserName("P2", "alice").value();
        ASSERT_TRUE(one->services && one->services->size() == 2u && two->services &&
                    two->services->size() == 1u);
        (*one->services)[0]->renewal = "P1D";
        // Exists only in the loaded list and has no row yet. The delete must cover it too, or the
        // commit would store a service under the parent that was just cleared.
        auto added = std::make_shared<EnhanceRightsPermissionEntity>();
        added->enrollmentId = "S9";
        one->services->push_back(added);
        two->pkiRole = "0x09";
        (*two->services)[0]->renewal = "P2D";

        enhanced->deleteByParentId(*p1->getEntityId());
        EXPECT_EQ(inTransaction("SELECT count(*) FROM ENHANCED_PERMISSION WHERE EN_FK = ?1", {id(p1)}), 0)
            << "its stored rows and the one its list had gained";
        EXPECT_EQ(inTransaction("SELECT count(*) FROM ENHANCED_PERMISSION WHERE EN_FK = ?1", {id(p2)}), 1);
        EXPECT_EQ(inTransaction("SELECT count(*) FROM PERMISSION WHERE PKI_ROLE = '0x09'"), 0)
            << "the other permission's change is not written by the delete";
        EXPECT_EQ(inTransaction("SELECT count(*) FROM ENHANCED_PERMISSION WHERE RENEWAL = 'P2D'"), 0);
        // Without this call the scope ends uncommitted, and its work is rolled back.
        if (GetParam().commit) scope.commit();
    }
    // Expected row count for each change made to the second permission: one after a commit, none
    // after a rollback.
    const std::string kept = GetParam().commit ? "1" : "0";
    // A rollback brings back the two services stored before the scope. The added S9 was never
    // committed, so the count is 2 and not 3.
    EXPECT_EQ(column("SELECT count(*) FROM ENHANCED_PERMISSION WHERE EN_FK = ?1", {id(p1)}),
              GetParam().commit ? "0" : "2");
    EXPECT_EQ(column("SELECT count(*) FROM PERMISSION WHERE PKI_ROLE = '0x09'"), kept);
    EXPECT_EQ(
        column("SELECT count(*) FROM ENHANCED_PERMISSION WHERE RENEWAL = 'P2D' AND EN_FK = ?1", {id(p2)}),
        kept);
}

const ByParentCase kByParentCases[] = {{"Committed", true}, {"RolledBack", false}};
INSTANTIATE_TEST_SUITE_P(PendingChanges, DeleteByParent, ::testing::ValuesIn(kByParentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PermissionRepositoryTest, EveryOperationNeedsATransaction) {
    EXPECT_THROW(permissions->getPermissionsByUserName("alice"), db::TransactionRequiredException);
    EXPECT_THROW(permissions->create(std::make_shared<PermissionEntity>()), db::TransactionRequiredException);
    // No parent has this id. The missing transaction is reported all the same, not passed over
    // because there is nothing to delete.
    EXPECT_THROW(enhanced->deleteByParentId("x"), db::TransactionRequiredException);
    EXPECT_THROW(manifests->findByCertificateId(alice, "x"), db::TransactionRequiredException);
    // Confirms that the refused create() left no row behind.
    EXPECT_EQ(column("SELECT count(*) FROM PERMISSION"), "0");
}

TEST_F(PermissionRepositoryTest, ManifestRowsByCertificate) {
    auto with = store(certificate(alice, CertificateType::SEC_OC_MANIFEST_CERTIFICATE, "CN=with"));
    auto without = store(certificate(alice, CertificateType::SEC_OC_MANIFEST_CERTIFICATE, "CN=without"));
    transactions->run([&] {
        // Only the first certificate gets manifest data. The second has the same type, so the
        // empty result for it below shows that rows are chosen by certificate and not by type.
        repository->addManifestDataToCertificate(
            with, std::vector<std::optional<ManifestData>>{ManifestData{"h", "s", {}, "i"}});
    });
    transactions->run([&] {
        auto rows = manifests->findByCertificateId(alice, *with->getEntityId());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]->manifestHash, "h");
        EXPECT_EQ(rows[0]->getCertificateId()->getEntityId(), with->getEntityId());
        EXPECT_TRUE(manifests->findByCertificateId(alice, *without->getEntityId()).empty());
        // Another user's certificate is unknown to this user.
        EXPECT_TRUE(manifests->findByCertificateId(bob, *with->getEntityId()).empty());
    });
}

}  // namespace
}  // namespace mervane::certificates::repository::testing
