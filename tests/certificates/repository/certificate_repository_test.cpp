/*
 * Runs the certificate repository and its companion lookup objects against a real SQLite database
 * and checks both what they return and what ends up in the rows. Tests usually build entities with
 * certificate(), persist them with store(), then query inside transactions->run, so results come
 * from the tables rather than from the objects just built. The sql() and column() helpers go
 * around the entity layer to prepare states or inspect raw columns. Two owners, alice and bob,
 * show which queries are scoped to a user. Some tests also record the SQL that was issued and ask
 * SQLite for its plan, so rewording a repository query can fail them.
 */
#include "certificates/repository/certificate_repository.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "repository_fixture.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::repository::testing {
namespace {

using namespace std::chrono_literals;
using common::control::Bytes;
using entity::Certificate;
using entity::ManifestDataEntity;

// Adds nothing to the fixture; the subclass only gives these tests a suite name. GoogleTest
// constructs a new instance for every test, so ordinary members do not carry state from one test
// to the next.
class CertificateRepositoryTest : public RepositoryFixture {};

// The parent is stored before the leaf so that the leaf's row can refer to an existing one. The
// leaf is then read back in a new transaction, and the raw columns are checked last, once that
// transaction has ended.
TEST_F(CertificateRepositoryTest, StoresAndReloadsEveryMappedFieldWithOwnerAndParent) {
    auto root = certificate(alice, CertificateType::BACKEND_CA_CERTIFICATE, "CN=backend");
    root->x509.storedSubjectKeyIdentifier = "0A-0B";
    root->extensions.storedZkNo = "ZK1";
    store(root);
    auto leaf = certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=ecu");
    leaf->setParent(root);
    leaf->x509.storedAuthorityKeyIdentifier = "0A-0B";
    leaf->x509.serialNo = "01";
    // An unset bit between two set ones shows that position and length survive the round trip, not
    // merely the number of set bits.
    leaf->x509.keyUsage = std::vector<bool>{true, false, true};
    leaf->x509.validFrom = db::fromMillis(1000);
    leaf->x509.validTo = db::fromMillis(2000);
    leaf->workstation.pkiKnown = true;
    leaf->workstation.testingType = entity::TestingUseCaseType::VSM;
    leaf->workstation.renewal = "1234";
    leaf->setCertificateData(
        std::make_shared<entity::CertificateData>(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, true));
    store(leaf);

    // Reading in a transaction of its own is what makes this a reload; the later pointer
    // comparison confirms that the checks look at a new object and not at the leaf that was
    // stored.
    transactions->run([&] {
        auto loaded = std::dynamic_pointer_cast<MervaneCertificate>(
            repository->findCertificate(*leaf->getEntityId()).value());
        // An ASSERT inside a lambda returns from the lambda only. It protects the dereferences
        // below it, but the checks after the transaction block still run.
        ASSERT_TRUE(loaded);
        EXPECT_NE(loaded.get(), leaf.get());
        EXPECT_EQ(loaded->x509.subject, "CN=ecu");
        EXPECT_EQ(loaded->getType(), CertificateType::ECU_CERTIFICATE);
        // The leaf was built without naming a state, so this also pins ISSUED as what the
        // certificate() helper gives by default. Tests that need a signing request must pass that
        // state explicitly.
        EXPECT_EQ(loaded->getState(), CertificateState::ISSUED);
        EXPECT_EQ(loaded->x509.keyUsage, (std::vector<bool>{true, false, true}));
        EXPECT_EQ(loaded->x509.validTo, db::fromMillis(2000));
        EXPECT_EQ(loaded->workstation.pkiKnown, true);
        EXPECT_EQ(loaded->workstation.testingType, entity::TestingUseCaseType::VSM);
        EXPECT_EQ(loaded->workstation.renewal, "1234");
        EXPECT_EQ(loaded->store.issuerSerialNumber, leaf->store.issuerSerialNumber);
        ASSERT_TRUE(loaded->getCertificateData());
        EXPECT_EQ(loaded->getCertificateData()->getOriginalBytes(),
                  std::optional<Bytes>(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}));
        ASSERT_TRUE(loaded->getParent());
        EXPECT_EQ(loaded->getParent()->getEntityId(), root->getEntityId());
        // The parent can be read in two ways, as an object and as a plain identifier, and both
        // have to name the same row.
        EXPECT_EQ(loaded->display.parentId, root->getEntityId());
        EXPECT_EQ(loaded->getUser()->getEntityId(), alice->getEntityId());
        // Lazy children of the parent: the leaf, as the same object.
        auto& children = loaded->getParent()->getChildren();
        ASSERT_EQ(children.size(), 1u);
        EXPECT_EQ(children[0].get(), loaded.get());
    });
    EXPECT_EQ(column("SELECT DTYPE FROM R_CERTIFICATE WHERE F_ID = ?1", {id(leaf)}), "MervaneCertificate");
    EXPECT_EQ(column("SELECT F_CREATE_USER FROM R_CERTIFICATE WHERE F_ID = ?1", {id(leaf)}), "alice");
}

// Covers lazy loading after the loading transaction is over: the certificate leaves run() as its
// return value, and its children are first asked for outside any transaction of this test.
TEST_F(CertificateRepositoryTest, ChildrenOfADetachedCertificateLoadLaterAndPointBackToIt) {
    auto root = store(certificate(alice, CertificateType::BACKEND_CA_CERTIFICATE, "CN=root"));
    auto child = certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=child");
    child->setParent(root);
    store(child);
    auto detached =
        transactions->run([&] { return repository->findCertificate(*root->getEntityId()).value(); });
    auto& children = detached->getChildren();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->x509.subject, "CN=child");
    // Compares pointers, not identifiers: a lazily loaded child must refer to the very object
    // whose list it came from, not to a second copy of the same row.
    EXPECT_EQ(children[0]->getParent().get(), detached.get());
}

// SQLite does not enforce a declared text length by itself, so 65 characters would be stored
// without complaint if nothing above it checked. The count of 0 shows that the refused write
// leaves no row behind.
TEST_F(CertificateRepositoryTest, TooLongSubjectIsRefusedAtTheWrite) {
    auto c = certificate(alice, CertificateType::ECU_CERTIFICATE, std::string(65, 'S'));
    EXPECT_THROW(store(c), db::ValueTooLongException);
    EXPECT_EQ(column("SELECT count(*) FROM R_CERTIFICATE"), "0");
}

// Two threads load the same version of one row, change it and commit. The promise works as a
// barrier that forces both loads to come before either write, so the conflict occurs on every run
// and not by luck of scheduling.
TEST_F(CertificateRepositoryTest, ConcurrentChangesOfOneCertificateGiveOneStaleStateError) {
    auto c = store(certificate(alice, CertificateType::ECU_CERTIFICATE));
    std::string certId = *c->getEntityId();
    std::promise<void> go;
    std::shared_future<void> ready = go.get_future().share();
    std::atomic<int> loaded{0};
    auto change = [&](const std::string& status) {
        try {
            transactions->run([&] {
                auto mine = repository->findCertificate(certId).value();
                // The atomic increment returns the new value, so exactly one thread sees 2 and
                // releases both. Setting the promise a second time would throw std::future_error.
                if (++loaded == 2) go.set_value();
                // Without this wait one thread could commit before the other reads. The later one
                // would then load the already raised version, both changes would succeed, and
                // there would be no conflict to observe.
                ready.wait();
                // No store call follows: the entity was loaded in this transaction, so changing
                // its field is enough, and the update is written when the block ends. That is why
                // the lock exception is caught around run() and not around this assignment.
                mine->workstation.storedStatus = status;
            });
            return true;
        } catch (const db::OptimisticLockException&) {
            return false;
        }
    };
    // The async policy is needed. A deferred call would start only when its result is asked for,
    // so the two changes would not overlap and wait_for would report deferred instead of ready.
    auto a = std::async(std::launch::async, change, "2");
    auto b = std::async(std::launch::async, change, "3");
    ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
    // Adds up the successes, for example 1 + 0. Which thread wins is left open; two winners would
    // mean a lost update, and none would mean that both were refused.
    EXPECT_EQ((a.get() ? 1 : 0) + (b.get() ? 1 : 0), 1);
    // A newly stored row has version 0, so 1 means that a single update reached it. The query
    // needs no condition because this test stores just one certificate.
    EXPECT_EQ(column("SELECT F_OPTIMISTIC_LOCKING_VERSION FROM R_CERTIFICATE"), "1");
}

// Builds a chain of three, root, child and grandchild, and deletes only the root. The manifest row
// and the package row hang on the child, so they can disappear only if the deletion also clears
// what belongs to descendants.
TEST_F(CertificateRepositoryTest, DeletingALoadedCertificateTakesItsSubtreeManifestsAndPackages) {
    auto root = store(certificate(alice, CertificateType::BACKEND_CA_CERTIFICATE, "CN=root"));
    auto child = certificate(alice, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "CN=child");
    child->setParent(root);
    store(child);
    auto grandchild = certificate(alice, CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "CN=grandchild");
    grandchild->setParent(child);
    store(grandchild);
    transactions->run([&] {
        repository->addManifestDataToCertificate(
            child, std::vector<std::optional<ManifestData>>{ManifestData{"h", "s", {}, "e"}});
    });
    // The package row is inserted with plain SQL and linked through its parent column alone, so
    // its removal depends on that column and not on any loaded object.
    sql("INSERT INTO R_ECUTM_RRP (F_ID, F_PARENT_ID) VALUES ('rrp', ?1)", {id(child)});
    // The root is found and deleted within the same transaction, so the object handed over is one
    // that this transaction manages and not a detached copy.
    transactions->run(
        [&] { repository->deleteManagedEntity(repository->findCertificate(*root->getEntityId()).value()); });
    EXPECT_EQ(column("SELECT count(*) FROM R_CERTIFICATE"), "0");
    EXPECT_EQ(column("SELECT count(*) FROM MANIFEST_DATA"), "0");
    EXPECT_EQ(column("SELECT count(*) FROM R_ECUTM_RRP"), "0");
}

// These checks answer true when no clash exists. One fully filled certificate is stored, and each
// call then repeats its values or departs from them in one respect, such as the owner or the
// public key.
TEST_F(CertificateRepositoryTest, UniquenessChecks) {
    auto parent = store(certificate(alice, CertificateType::BACKEND_CA_CERTIFICATE, "CN=parent"));
    auto c = certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=ecu");
    c->setParent(parent);
    c->x509.storedAuthorityKeyIdentifier = "AA";
    c->x509.serialNo = "01";
    c->x509.signature = "SIG";
    c->x509.subjectPublicKey = "SPK";
    c->x509.storedSubjectKeyIdentifier = "SK";
    c->extensions.uniqueECUID = "U1";
    c->extensions.specialECU = "1";
    store(c);
    transactions->run([&] {
        EXPECT_FALSE(identicals->checkUniqueAuthKeyAndSN(alice, "AA", "01", parent));
        EXPECT_TRUE(identicals->checkUniqueAuthKeyAndSN(bob, "AA", "01", parent));
        // No parent: the equality with an absent value never holds.
        EXPECT_TRUE(identicals->checkUniqueAuthKeyAndSN(alice, "AA", "01", nullptr));
        EXPECT_FALSE(identicals->checkUniqueSignatureAndSPK(alice, "SIG", "SPK"));
        EXPECT_TRUE(identicals->checkUniqueSignatureAndSPK(alice, "SIG", "OTHER"));
        // The argument is the stored certificate itself, and its own row already counts as a
        // clash. A caller therefore has to ask before storing, not afterwards.
        EXPECT_FALSE(identicals->isECUUnique(*c));
        // Repeats the stored certificate's subject, key identifiers, public key and special ECU
        // value but leaves the unique ECU id absent. It is not stored, and it passes as unique
        // because an absent id does not equal U1.
        auto noEcuId = certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=ecu");
        noEcuId->x509.storedSubjectKeyIdentifier = "SK";
        noEcuId->x509.storedAuthorityKeyIdentifier = "AA";
        noEcuId->x509.subjectPublicKey = "SPK";
        noEcuId->extensions.specialECU = "1";
        EXPECT_TRUE(identicals->isECUUnique(*noEcuId));
    });
}

// The certificates a and b agree in owner, subject, type and public key and differ only in
// signature; the third has the same subject but belongs to bob. Each lookup must pick the right
// one out of this set.
TEST_F(CertificateRepositoryTest, IdentityLookups) {
    auto a = certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=same");
    a->x509.signature = "S1";
    a->x509.subjectPublicKey = "K";
    store(a);
    auto b = certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=same");
    b->x509.signature = "S2";
    b->x509.subjectPublicKey = "K";
    store(b);
    auto other = certificate(bob, CertificateType::ECU_CERTIFICATE, "CN=same");
    other->x509.signature = "S3";
    store(other);
    transactions->run([&] {
        // Neither the certificate itself, which has the same signature, nor bob's equal subject is
        // returned, which leaves b alone.
        auto identical = repository->getIdentical(*a);
        ASSERT_EQ(identical.size(), 1u);
        EXPECT_EQ(identical[0]->x509.signature, "S2");
        EXPECT_EQ(identicals->getCertificateBySignatureAndSPK(alice, "S1", "K")->getEntityId(),
                  a->getEntityId());
        // A missing identifier gives an empty optional here, whereas the lookup by signature and
        // key reports a missing match with an exception. Callers have to handle the two
        // differently.
        EXPECT_FALSE(repository->findCertificate("unknown"));
        // Not scoped to a user.
        EXPECT_TRUE(repository->findCertificate(*other->getEntityId()));
        EXPECT_TRUE(repository->findCertificate<MervaneCertificate>(*other->getEntityId()));
    });
    {
        db::TransactionScope scope(*transactions);
        EXPECT_THROW(identicals->getCertificateBySignatureAndSPK(alice, "none", "K"), db::NoResultException);
    }
    // Gives all rows the signature S1. Alice's a and b then agree in signature as well as in key
    // K, so a lookup that promises a single result finds two and must throw rather than choose
    // one.
    sql("UPDATE R_CERTIFICATE SET F_SIGNATURE = 'S1'");
    {
        db::TransactionScope scope(*transactions);
        EXPECT_THROW(identicals->getCertificateBySignatureAndSPK(alice, "S1", "K"),
                     db::NonUniqueResultException);
    }
}

// What a new certificate may supersede: the owner's certificates of its subject and type with
// another signature that also have its targets and user role (absent matching absent), found
// through the replacement index; one without such certificates has none.
TEST_F(CertificateRepositoryTest, IdenticalCandidatesShareSubjectTypeUserTargetsAndRole) {
    // Builds a certificate without storing it, so it serves both for the rows and for the probes
    // passed to the lookup. The defaults for VIN and role let a call spell out just the attribute
    // in which it differs.
    auto make = [&](const UserPtr& owner, CertificateType type, std::string subject, std::string signature,
                    std::optional<std::string> ecu, std::optional<std::string> vin = "VIN",
                    std::optional<std::string> role = "Supplier") {
        auto c = certificate(owner, type, std::move(subject));
        c->x509.signature = std::move(signature);
        c->extensions.targetECU = std::move(ecu);
        c->extensions.targetVIN = std::move(vin);
        c->extensions.userRole = std::move(role);
        return c;
    };
    const auto diagnostic = CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE;
    // S1 and S0 are the certificates a probe for ECU1 should find. The rows after them each miss
    // in some attribute: S2 in the ECU, S3 in the VIN, S4 in the role, S5 in the subject, S6 in
    // the type, S7 in the owner, and S8 and S9 in both targets.
    store(make(alice, diagnostic, "CN=alice", "S1", "ECU1"));
    // Stored after S1 although its signature sorts before it. The expected result S1, S0 can
    // therefore come only from storage order and not from sorting by signature.
    store(make(alice, diagnostic, "CN=alice", "S0", "ECU1"));
    store(make(alice, diagnostic, "CN=alice", "S2", "ECU2"));
    store(make(alice, diagnostic, "CN=alice", "S3", "ECU1", "OTHER VIN"));
    store(make(alice, diagnostic, "CN=alice", "S4", "ECU1", "VIN", "Production"));
    store(make(alice, diagnostic, "CN=other", "S5", "ECU1"));
    store(make(alice, CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "CN=alice", "S6", "ECU1"));
    store(make(bob, diagnostic, "CN=alice", "S7", "ECU1"));
    auto noTargets = store(make(alice, diagnostic, "CN=alice", "S8", std::nullopt, std::nullopt));
    // An empty ECU text beside an absent VIN. A probe with both targets absent must return S8 and
    // leave this one out, which would fail if empty and absent were treated alike.
    store(make(alice, diagnostic, "CN=alice", "S9", "", std::nullopt));
    {
        // Recording starts after the rows are stored, so the inserts above are not among the
        // statements examined later. The flag is switched under the lock that guards the recorder.
        std::lock_guard lock(statementsLock);
        recordStatements = true;
    }
    // The wider getIdentical compares owner, subject, type and signature but no targets or role.
    // Of the ten stored rows it keeps S1, S0, S2, S3, S4, S8 and S9, which is the 7 expected at
    // the end of this block.
    transactions->run([&] {
        auto signatures = [](const std::vector<CertificatePtr>& list) {
            std::vector<std::string> out;
            for (const auto& c : list) out.push_back(c->x509.signature.value_or("?"));
            return out;
        };
        // Several, in the order they were stored; the certificate's own signature is not one.
        EXPECT_EQ(signatures(identicals->getIdenticalCandidates(
                      *make(alice, diagnostic, "CN=alice", "NEW", "ECU1"))),
                  (std::vector<std::string>{"S1", "S0"}));
        EXPECT_EQ(signatures(
                      identicals->getIdenticalCandidates(*make(alice, diagnostic, "CN=alice", "S1", "ECU1"))),
                  (std::vector<std::string>{"S0"}));
        // Absent targets match absent ones only (not the empty text).
        EXPECT_EQ(signatures(identicals->getIdenticalCandidates(
                      *make(alice, diagnostic, "CN=alice", "NEW", std::nullopt, std::nullopt))),
                  (std::vector<std::string>{"S8"}));
        // None: another ECU, user or type than any stored one.
        EXPECT_TRUE(
            identicals->getIdenticalCandidates(*make(alice, diagnostic, "CN=alice", "NEW", "ECU9")).empty());
        // Another owner's of the same subject are that owner's alone.
        EXPECT_EQ(
            signatures(identicals->getIdenticalCandidates(*make(bob, diagnostic, "CN=alice", "NEW", "ECU1"))),
            (std::vector<std::string>{"S7"}));
        EXPECT_TRUE(identicals
                        ->getIdenticalCandidates(
                            *make(alice, CertificateType::TIME_CERTIFICATE, "CN=alice", "NEW", "ECU1"))
                        .empty());
        // getIdentical holds every one of them, and more.
        EXPECT_EQ(repository->getIdentical(*make(alice, diagnostic, "CN=alice", "NEW", "ECU1")).size(), 7u);
    });
    {
        std::lock_guard lock(statementsLock);
        recordStatements = false;
    }
    // Counts the statements that were really examined. Without it the loop would pass without
    // checking anything as soon as the query text no longer contained the fragment it searches
    // for.
    int examined = 0;
    for (const auto& sql : statements) {
        // Recognises the candidate query by a piece of its SQL. In SQLite, IS treats two NULLs as
        // equal where = does not, which is how absent targets come to match absent ones. Changing
        // this expression in the repository means changing it here too.
        if (sql.find("COALESCE(e.F_TARGET_ECU, NULL) IS") == std::string::npos) continue;
        ++examined;
        auto lease = database->acquire();
        // EXPLAIN QUERY PLAN describes how a statement would run without running it, so the
        // recorded text can be prepared again with no values bound. The readable description is
        // the fourth column, index 3.
        auto explain = lease->prepare("EXPLAIN QUERY PLAN " + sql);
        std::string plan;
        while (explain.step()) plan += explain.getText(3) + "; ";
        EXPECT_NE(plan.find("USING INDEX R_CERTIFICATE_REPLACEMENT_INDEX"), std::string::npos)
            << sql << "\n  plan: " << plan;
    }
    EXPECT_GE(examined, 1);

    // A change not yet written counts: the lookup sees what the loaded certificate holds.
    transactions->run([&] {
        auto loaded = repository->findCertificate(*noTargets->getEntityId()).value();
        // The two assignments turn S8 into a match for ECU1 and VIN; its role is already the
        // default Supplier. Nothing has been written at this point, so the row in the table still
        // has no targets.
        loaded->extensions.targetECU = std::string("ECU1");
        loaded->extensions.targetVIN = std::string("VIN");
        const auto found =
            identicals->getIdenticalCandidates(*make(alice, diagnostic, "CN=alice", "NEW", "ECU1"));
        // The matches are S1, S0 and the changed S8. It was stored after the other two, so it
        // stands at index 2, and stopping here on a wrong size keeps that access within the list.
        ASSERT_EQ(found.size(), 3u);
        EXPECT_EQ(found[2].get(), loaded.get()) << "the managed object itself, in its place";
    });
}

// This lookup does not take part in the caller's transaction. The test therefore uses an explicit
// scope, which lets it ask for the same certificate before and after the commit.
TEST_F(CertificateRepositoryTest, FindByEntityIdRunsApartAndSeesOnlyCommittedIssuedRows) {
    // This row is committed before the scope opens, so the empty answer for it is due to its state
    // and not to visibility.
    auto csr = store(
        certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=csr", CertificateState::SIGNING_REQUEST));
    db::TransactionScope scope(*transactions);
    EXPECT_TRUE(repository->findCertificateByEntityId(*csr->getEntityId(), alice).empty());
    auto fresh = certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=fresh");
    // Created but not committed. The caller's own transaction holds the new certificate, yet the
    // lookup that runs apart still finds nothing; the same call returns one row once the scope has
    // committed.
    repository->create(fresh);
    EXPECT_TRUE(repository->findCertificateByEntityId(*fresh->getEntityId(), alice).empty());
    scope.commit();
    EXPECT_EQ(repository->findCertificateByEntityId(*fresh->getEntityId(), alice).size(), 1u);
    EXPECT_TRUE(repository->findCertificateByEntityId(*fresh->getEntityId(), bob).empty());
}

// The three certificates share the owner, backend key identifier and serial number and differ in
// role and in whether the ECU target is empty or absent. Several of these lookups treat those two
// as different values.
TEST_F(CertificateRepositoryTest, DiagnosticLookups) {
    auto make = [&](std::string subject, std::optional<std::string> targetEcu, std::string role) {
        auto c =
            certificate(alice, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, std::move(subject));
        c->x509.storedAuthorityKeyIdentifier = "BK";
        c->extensions.targetECU = std::move(targetEcu);
        c->extensions.targetVIN = "";
        c->extensions.userRole = std::move(role);
        c->x509.serialNo = "0A";
        return store(c);
    };
    // An empty ECU text next to an absent one: the central authentication lookup returns the
    // certificate with the empty text and leaves out the one without a value.
    make("CN=empty-ecu", "", "Supplier");
    make("CN=null-ecu", std::nullopt, "Supplier");
    make("CN=dev", "", "Development");
    transactions->run([&] {
        EXPECT_EQ(subjects(lookups->findDiagnosticCertificateForCentralAuthentication(alice, "BK", {})),
                  (std::vector<std::string>{"CN=empty-ecu", "CN=dev"}));
        // The last argument lists roles to leave out, not roles to find: naming Development
        // removes CN=dev, while the empty list in the call before removed nothing.
        EXPECT_EQ(subjects(lookups->findDiagnosticCertificateForCentralAuthentication(alice, "BK",
                                                                                      {"Development"})),
                  std::vector<std::string>{"CN=empty-ecu"});
        // An empty list of backends matches no certificate; it does not mean that any backend will
        // do.
        EXPECT_TRUE(lookups->findDiagnosticCertificatesForBackends(alice, {}, "Supplier", "", "").empty());
        EXPECT_EQ(
            subjects(lookups->findDiagnosticCertificatesForBackends(alice, {"XX", "BK"}, "Supplier", "", "")),
            std::vector<std::string>{"CN=empty-ecu"});
        // Every role and target at once, in the order each of those lookups gives them.
        EXPECT_TRUE(lookups->findDiagnosticCertificatesUnderBackends(alice, {}).empty());
        // Takes no role or target, so the certificate with an absent ECU appears here although the
        // narrower lookups skip it. The unknown backend XX in the list does no harm.
        EXPECT_EQ(subjects(lookups->findDiagnosticCertificatesUnderBackends(alice, {"XX", "BK"})),
                  (std::vector<std::string>{"CN=empty-ecu", "CN=null-ecu", "CN=dev"}));
        EXPECT_TRUE(lookups->findDiagnosticCertificatesUnderBackends(bob, {"BK"}).empty());
        EXPECT_EQ(lookups->getDiagnosticCertificateByAKI(alice, "BK", "Development").size(), 1u);
        EXPECT_EQ(lookups->getDiagnosticCertificateBySerialNo(alice, "0A").size(), 3u);
        EXPECT_TRUE(lookups->getDiagnosticCertificateBySerialNo(bob, "0A").empty());
    });
}

// All four certificates carry the same authority key identifier, so the lookups must tell them
// apart by type, state, enrollment id or unique ECU id.
TEST_F(CertificateRepositoryTest, TypedLookupsByStateAndType) {
    auto csr =
        certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=csr", CertificateState::SIGNING_REQUEST);
    csr->store.enrollmentId = "E1";
    csr->x509.storedAuthorityKeyIdentifier = "AK";
    store(csr);
    auto ecu = certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=ecu");
    ecu->x509.storedAuthorityKeyIdentifier = "AK";
    store(ecu);
    auto etm = certificate(alice, CertificateType::ETM_ECU_CERTIFICATE, "CN=etm");
    etm->x509.storedAuthorityKeyIdentifier = "AK";
    etm->extensions.uniqueECUID = "U";
    store(etm);
    auto secoc = certificate(alice, CertificateType::SEC_OC_MANIFEST_CERTIFICATE, "CN=secoc",
                             CertificateState::SIGNING_REQUEST);
    secoc->x509.storedAuthorityKeyIdentifier = "AK";
    secoc->x509.storedSubjectKeyIdentifier = "SK";
    store(secoc);
    transactions->run([&] {
        EXPECT_EQ(subjects(lookups->findCsrsByEnrollmentId("E1", alice, "AK")),
                  std::vector<std::string>{"CN=csr"});
        EXPECT_TRUE(lookups->findCsrsByEnrollmentId("E1", alice, "other").empty());
        // The two are the signing request and the issued ECU certificate. The ETM certificate has
        // a type of its own and is not counted.
        EXPECT_EQ(lookups->findEcuCertificates(alice, "AK").size(), 2u);  // any state
        EXPECT_EQ(subjects(lookups->getETMEcuVSMSimuCertificate(alice, "AK", "U")),
                  std::vector<std::string>{"CN=etm"});
        EXPECT_EQ(subjects(lookups->findSecOCISManifestCertificates(alice, "SK", "AK")),
                  std::vector<std::string>{"CN=secoc"});
    });
    // required: these open a transaction of their own
    EXPECT_EQ(lookups->findEcuCertificates(alice, "AK").size(), 2u);
    // Unlike the ECU lookup just before it, this one does not open a transaction itself. It must
    // be called inside the caller's, and outside one it throws instead of returning an empty list.
    EXPECT_THROW(lookups->findCsrsByEnrollmentId("E1", alice, "AK"), db::TransactionRequiredException);
}

// The return value tells whether anything was added. An entry counts as present when the
// certificate already holds its hash and signature; the ECU instance plays no part in that
// comparison.
TEST_F(CertificateRepositoryTest, ManifestDataAreAddedOncePerHashAndSignature) {
    auto c = store(certificate(alice, CertificateType::SEC_OC_MANIFEST_CERTIFICATE, "CN=m"));
    using Entries = std::vector<std::optional<ManifestData>>;
    transactions->run([&] {
        EXPECT_FALSE(repository->addManifestDataToCertificate(c, std::nullopt));
        EXPECT_FALSE(repository->addManifestDataToCertificate(c, Entries{}));
        // The empty entry in the middle is passed over without ending the loop, so the entry after
        // it is still added. The two equal entries are not compared with each other, only with
        // what the certificate held before the call.
        EXPECT_TRUE(repository->addManifestDataToCertificate(
            c,
            Entries{ManifestData{"H", "S", {}, "ecu-1"}, std::nullopt, ManifestData{"H", "S", {}, "ecu-2"}}));
    });
    // Two equal entries of one call both became rows, with their ECU instances.
    EXPECT_EQ(column("SELECT count(*) FROM MANIFEST_DATA WHERE F_CERTIFICATE_ID = ?1", {id(c)}), "2");
    // The subquery sorts first because group_concat promises no order of its own; the expected
    // text relies on ecu-1 coming before ecu-2.
    EXPECT_EQ(
        column(
            "SELECT group_concat(F_ECU_INSTANCE) FROM (SELECT F_ECU_INSTANCE FROM MANIFEST_DATA ORDER BY 1)"),
        "ecu-1,ecu-2");
    // Adds to a freshly loaded certificate. H with S is refused although its ECU instance is new,
    // while H with S2 is accepted, so the table grows from 2 rows to 3.
    transactions->run([&] {
        auto loaded = repository->findCertificate(*c->getEntityId()).value();
        EXPECT_FALSE(
            repository->addManifestDataToCertificate(loaded, Entries{ManifestData{"H", "S", {}, "x"}}));
        EXPECT_TRUE(
            repository->addManifestDataToCertificate(loaded, Entries{ManifestData{"H", "S2", {}, "x"}}));
    });
    EXPECT_EQ(column("SELECT count(*) FROM MANIFEST_DATA"), "3");

    auto other = store(certificate(bob, CertificateType::SEC_OC_MANIFEST_CERTIFICATE, "CN=bob"));
    transactions->run([&] {
        repository->addManifestDataToCertificate(other, Entries{ManifestData{"H", "Z", {}, "y"}});
    });
    transactions->run([&] {
        // The user's certificates only, each once however many of its rows match: bob's row of
        // the same hash is not alice's answer.
        EXPECT_EQ(subjects(lookups->findSecOCISManifestByHash(alice, "H")),
                  (std::vector<std::string>{"CN=m"}));
        EXPECT_EQ(subjects(lookups->findSecOCISManifestByHash(bob, "H")),
                  (std::vector<std::string>{"CN=bob"}));
        EXPECT_TRUE(lookups->findSecOCISManifestByHash(alice, "nope").empty());
    });
}

// A manifest is looked up by its hash and a certificate's manifest rows by the certificate; over
// a store of 10,000 manifests a full scan of MANIFEST_DATA per lookup served 15 lookups a second.
TEST_F(CertificateRepositoryTest, ManifestLookupsSearchTheManifestRowsByAnIndex) {
    auto c = store(certificate(alice, CertificateType::SEC_OC_MANIFEST_CERTIFICATE, "CN=m"));
    {
        std::lock_guard lock(statementsLock);
        recordStatements = true;
    }
    // Adding and reading are separate transactions, so the manifest list below has to be fetched
    // from the table and its SELECT gets recorded.
    transactions->run([&] {
        repository->addManifestDataToCertificate(
            c, std::vector<std::optional<ManifestData>>{ManifestData{"H", "S", {}, "ecu-1"}});
    });
    transactions->run([&] {
        EXPECT_EQ(lookups->findSecOCISManifestByHash(alice, "H").size(), 1u);
        auto loaded = repository->findCertificate(*c->getEntityId()).value();
        EXPECT_EQ(loaded->getManifestDataList().size(), 1u);
    });
    {
        std::lock_guard lock(statementsLock);
        recordStatements = false;
    }
    int examined = 0;
    for (const auto& sql : statements) {
        // Searching backwards from position 0 is a test for the beginning of the text, so the
        // INSERT recorded above is skipped and only queries that touch the manifest table are
        // explained.
        if (sql.find("MANIFEST_DATA") == std::string::npos || sql.rfind("SELECT", 0) != 0) continue;
        ++examined;
        auto lease = database->acquire();
        auto explain = lease->prepare("EXPLAIN QUERY PLAN " + sql);
        while (explain.step()) {
            const std::string detail = explain.getText(3);
            EXPECT_EQ(detail.find("SCAN TABLE MANIFEST_DATA"), std::string::npos)
                << sql << "\n  plan: " << detail;
        }
    }
    // At least two queries are expected, one finding manifests by hash and one loading the
    // manifest rows of a certificate. Fewer would mean that one of the two paths was not examined.
    EXPECT_GE(examined, 2);
}

// One certificate has the flag set and the other is stored without touching it here. The lookups
// for active and for not active must split the two between them.
TEST_F(CertificateRepositoryTest, ActiveForTestingLookups) {
    auto active = certificate(alice, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "CN=active");
    active->workstation.activeForTesting = true;
    store(active);
    store(certificate(alice, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "CN=idle"));
    transactions->run([&] {
        auto type = CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE;
        EXPECT_EQ(subjects(repository->findActiveForTesting(alice, type)),
                  std::vector<std::string>{"CN=active"});
        EXPECT_EQ(repository->findActiveForTestingIds(alice, type),
                  std::vector<std::string>{*active->getEntityId()});
        EXPECT_EQ(subjects(repository->findActiveForTesting<MervaneCertificate>(alice, type)),
                  std::vector<std::string>{"CN=active"});
        EXPECT_EQ(subjects(repository->findNotActiveForTesting<MervaneCertificate>(alice, type)),
                  std::vector<std::string>{"CN=idle"});
        // With an empty list of identifiers nothing may be reset. The count that follows would
        // drop to 0 if an empty list were taken to mean every certificate.
        repository->setNotActiveForTestingIds<MervaneCertificate>({});
        EXPECT_EQ(column("SELECT count(*) FROM R_CERTIFICATE WHERE F_ACTIVE_FOR_TESTING = 1"), "1");
        repository->setNotActiveForTestingIds<MervaneCertificate>({*active->getEntityId()});
    });
    EXPECT_EQ(column("SELECT count(*) FROM R_CERTIFICATE WHERE F_ACTIVE_FOR_TESTING = 1"), "0");
}

TEST_F(CertificateRepositoryTest, AttributeMapAndProjectionLookups) {
    auto backend = certificate(alice, CertificateType::BACKEND_CA_CERTIFICATE, "CN=backend");
    backend->x509.storedSubjectKeyIdentifier = "AB-01";
    backend->extensions.storedZkNo = "Z1";
    store(backend);
    auto child = certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=child");
    child->x509.storedAuthorityKeyIdentifier = "AB-01";
    store(child);
    auto stranger = certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=stranger");
    stranger->x509.storedAuthorityKeyIdentifier = "CD-02";
    store(stranger);
    transactions->run([&] {
        EXPECT_EQ(
            subjects(repository->findByType<MervaneCertificate>(alice, CertificateType::ECU_CERTIFICATE)),
            (std::vector<std::string>{"CN=child", "CN=stranger"}));
        // The child was given no parent object. It is found because its authority key identifier,
        // AB-01, equals the backend's subject key identifier; CN=stranger carries CD-02 and is
        // left out.
        EXPECT_EQ(subjects(repository->findByTypeAndParent<Certificate>(
                      alice, CertificateType::ECU_CERTIFICATE, backend)),
                  std::vector<std::string>{"CN=child"});
        // The value works as a LIKE pattern: AB-01 and CD-02 both contain -0, while the backend
        // has no authority key identifier and drops out. The final 0 asks for no limit, unlike the
        // 1 in the query further down.
        auto rows = repository->findTupleWithQuery<Certificate>(
            db::AttributeMap().add("authorityKeyIdentifier", "%-0%"), {"subject", "parent.entityId"}, 0);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(std::get<std::string>(rows[0][0]), "CN=child");
        // An absent column value arrives as std::monostate. The row itself is still returned, so
        // selecting the parent's identifier does not discard certificates that have no parent.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0][1]));
        EXPECT_EQ(repository->findTupleWithQuery<Certificate>(db::AttributeMap(), {"subject"}, 1).size(), 1u);
        EXPECT_EQ(lookups->getBackendCertificatesCount(alice), 1);
        EXPECT_EQ(lookups->getBackendCertificatesCount(bob), 0);
        EXPECT_EQ(repository->countWithQuery(db::AttributeMap().equal("user", *alice->getEntityId())), 3);
    });
    // supports: runs without a transaction
    EXPECT_EQ(repository->findTupleWithQuery<Certificate>(db::AttributeMap(), {"zkNo"}, 0).size(), 3u);
}

// The result has one entry for each key pair and not one for each certificate: k1 and k2 both
// point at CN=vsm, so its identifier is expected twice. The key pair k3 has no certificate and
// adds nothing, and CN=plain has no key pair.
TEST_F(CertificateRepositoryTest, VsmCertificatesOncePerKeyPair) {
    auto ecu = store(certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=vsm"));
    store(certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=plain"));
    sql("INSERT INTO R_KEY_STORE (F_ID, R_CERTIFICATE, R_USER) VALUES ('k1', ?1, ?2), ('k2', ?1, ?2), ('k3', "
        "NULL, ?2)",
        {id(ecu), id(alice)});
    transactions->run([&] {
        EXPECT_EQ(storeQueries->findVSMCertificates(),
                  (std::vector<std::string>{*ecu->getEntityId(), *ecu->getEntityId()}));
    });
}

// Bulk updates go straight to the rows. They do not refresh entities already loaded, raise the
// version or record an updating user, so a caller holding a loaded certificate keeps seeing the
// old value.
TEST_F(CertificateRepositoryTest, BulkUpdatesBypassLoadedEntitiesAndVersions) {
    auto a = store(certificate(alice, CertificateType::BACKEND_CA_CERTIFICATE, "CN=a"));
    auto b = store(certificate(alice, CertificateType::BACKEND_CA_CERTIFICATE, "CN=b"));
    auto other = store(certificate(bob, CertificateType::BACKEND_CA_CERTIFICATE, "CN=other"));
    sql("UPDATE R_CERTIFICATE SET F_PKI_KNOWN = 1");
    transactions->run([&] {
        auto loaded = repository->findCertificate(*a->getEntityId()).value();
        repository->updatePkiKnown(*a->getEntityId(), false);
        // The loaded entity keeps the value it was read with.
        EXPECT_EQ(loaded->workstation.pkiKnown, true);
        // An empty list changes no row. In the call after it the unknown identifier is ignored
        // while b is still updated, so one stale identifier does not stop the rest.
        repository->updateCertificatesWithStatus({}, "2");
        repository->updateCertificatesWithStatus({*b->getEntityId(), "unknown"}, "2");
    });
    EXPECT_EQ(column("SELECT F_PKI_KNOWN FROM R_CERTIFICATE WHERE F_ID = ?1", {id(a)}), "0");
    EXPECT_EQ(column("SELECT F_STATUS FROM R_CERTIFICATE WHERE F_ID = ?1", {id(b)}), "2");
    EXPECT_EQ(column("SELECT F_STATUS FROM R_CERTIFICATE WHERE F_ID = ?1", {id(a)}), "1");
    // The maximum over all rows is still 0, so none of the updates so far has raised a version.
    // Optimistic locking will therefore not notice them.
    EXPECT_EQ(column("SELECT max(F_OPTIMISTIC_LOCKING_VERSION) FROM R_CERTIFICATE"), "0");
    EXPECT_EQ(column("SELECT count(*) FROM R_CERTIFICATE WHERE F_UPDATE_USER IS NOT NULL"), "0");

    sql("UPDATE R_CERTIFICATE SET F_PKI_KNOWN = 1");
    // The list names the backends that are known; alice's other backends lose the flag. Here a is
    // listed and keeps 1 while b drops to 0.
    transactions->run([&] { repository->updatePkiKnownForUnknownBackends(alice, {*a->getEntityId()}); });
    EXPECT_EQ(column("SELECT F_PKI_KNOWN FROM R_CERTIFICATE WHERE F_ID = ?1", {id(a)}), "1");
    EXPECT_EQ(column("SELECT F_PKI_KNOWN FROM R_CERTIFICATE WHERE F_ID = ?1", {id(b)}), "0");
    // An empty list of known backends means that all of the user's are unknown, so a and b both
    // end at 0. This is the opposite of the status update, where an empty list does nothing.
    transactions->run([&] { repository->updatePkiKnownForUnknownBackends(alice, {}); });
    EXPECT_EQ(column("SELECT count(*) FROM R_CERTIFICATE WHERE F_PKI_KNOWN = 0"), "2");
    EXPECT_EQ(column("SELECT F_PKI_KNOWN FROM R_CERTIFICATE WHERE F_ID = ?1", {id(other)}), "1");
    EXPECT_THROW(repository->updatePkiKnown(*a->getEntityId(), true), db::TransactionRequiredException);
}

TEST_F(CertificateRepositoryTest, StatusUpdateWritesOneFileLogRecordWithTheCount) {
    mervane::testing::RecordingLogger logger;
    // A second repository over the same transaction manager, differing only in that it has a
    // logger, so its records can be checked apart from the shared one.
    CertificateRepository logged(*transactions, &logger);
    auto a = store(
        certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=a", CertificateState::SIGNING_REQUEST));
    auto b =
        store(certificate(bob, CertificateType::ECU_CERTIFICATE, "CN=b", CertificateState::SIGNING_REQUEST));
    transactions->run([&] {
        logged.updateCertificatesWithStatus({*a->getEntityId(), *b->getEntityId()}, "2");
        // Even a call with nothing to update writes a record, with a count of 0, which is why two
        // records are expected.
        logged.updateCertificatesWithStatus({}, "3");
    });
    auto records = logger.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "updateCertificatesWithStatus set status to: 2 for 2 entries.");
    EXPECT_EQ(records[1].message, "updateCertificatesWithStatus set status to: 3 for 0 entries.");
    EXPECT_TRUE(records[0].fileOnly);
    EXPECT_EQ(records[0].level, common::control::Level::INFO);
    EXPECT_EQ(records[0].className, "CertificateRepository");
    EXPECT_EQ(column("SELECT count(*) FROM R_CERTIFICATE WHERE F_STATUS = '2'"), "2");
    // A failing statement writes no record.
    logger.clear();
    // The trigger makes SQLite abort any update of the certificate table. It is created after the
    // successful updates have been checked, so only the call below runs into it.
    database->acquire()->execute(
        "CREATE TRIGGER refuse BEFORE UPDATE ON R_CERTIFICATE BEGIN SELECT RAISE(ABORT, 'no'); END");
    db::TransactionScope scope(*transactions);
    EXPECT_THROW(logged.updateCertificatesWithStatus({*a->getEntityId()}, "4"), db::DatabaseException);
    EXPECT_TRUE(logger.records().empty());
}

TEST_F(CertificateRepositoryTest, ExpiryIncludesNotYetValidAndSkipsAbsentDates) {
    // One clock reading serves both for building the dates and for the lookups, so the margins of
    // 50 and 100 seconds do not depend on how long the test takes.
    const auto at = clock.wallMillis();
    auto now = db::toMillis(at);
    auto make = [&](std::string subject, CertificateType type, std::optional<std::int64_t> from,
                    std::optional<std::int64_t> to) {
        auto c = certificate(alice, type, std::move(subject));
        if (from) c->x509.validFrom = db::fromMillis(*from);
        if (to) c->x509.validTo = db::fromMillis(*to);
        return store(c);
    };
    make("CN=ecu-ended", CertificateType::ECU_CERTIFICATE, now - 100000, now - 50000);
    make("CN=ecu-future", CertificateType::ECU_CERTIFICATE, now + 50000, now + 100000);
    make("CN=ecu-valid", CertificateType::ECU_CERTIFICATE, now - 50000, now + 50000);
    // With neither date set there is nothing to compare, so this certificate is not reported as
    // expired.
    make("CN=ecu-nodates", CertificateType::ECU_CERTIFICATE, std::nullopt, std::nullopt);
    auto secoc =
        make("CN=secoc-ended", CertificateType::SEC_OC_MANIFEST_CERTIFICATE, now - 100000, now - 50000);
    auto diag = make("CN=diag-ended", CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, now - 100000,
                     now - 50000);
    auto untyped = make("CN=untyped", CertificateType::ECU_CERTIFICATE, now - 100000, now - 50000);
    // Removes the type behind the entity's back. A row without a type is not an ECU certificate,
    // yet the lookup for the other types must not list it either, although its dates have passed.
    sql("UPDATE R_CERTIFICATE SET F_CERTIFICATE_TYPE = NULL WHERE F_ID = ?1", {id(untyped)});
    transactions->run([&] {
        auto ecus = subjects(lookups->getExpiredECUCertificates(alice, at));
        // Sorted because only membership matters here. For the identifiers further down both sides
        // are sorted, since generated identifiers have no order known in advance.
        std::sort(ecus.begin(), ecus.end());
        EXPECT_EQ(ecus, (std::vector<std::string>{"CN=ecu-ended", "CN=ecu-future"}));
        EXPECT_EQ(subjects(lookups->getExpiredSecOcManifestCertificates(alice, at)),
                  std::vector<std::string>{"CN=secoc-ended"});
        auto ids = lookups->getExpiredNonECUCertificates(alice, at);
        std::sort(ids.begin(), ids.end());
        std::vector<std::string> expected{*secoc->getEntityId(), *diag->getEntityId()};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected);
        EXPECT_TRUE(lookups->getExpiredECUCertificates(bob, at).empty());
    });
}

// The clock allowance: a certificate whose valid-from lies within the tolerance ahead is valid
// already; one beyond it, or one that has ended, is not. The end of validity gets no allowance.
TEST_F(CertificateRepositoryTest, NotYetValidOnlyBeyondTheTolerance) {
    const auto at = clock.wallMillis();
    const auto now = db::toMillis(at);
    const std::chrono::milliseconds tolerance = std::chrono::minutes(5);
    struct Case {
        const char* subject;
        std::int64_t from, to;
        bool expired;
    };
    // With a tolerance of 5 minutes, a start 4 minutes ahead is accepted and one 6 minutes ahead
    // is not. The last case ended 1 minute ago, which lies within 5 minutes but still counts as
    // expired.
    const std::vector<Case> cases{
        {"CN=inside", now + 4 * 60000, now + 3600000, false},
        {"CN=beyond", now + 6 * 60000, now + 3600000, true},
        {"CN=ended-a-moment-ago", now - 3600000, now - 60000, true},
    };
    // The lookup for the other types returns identifiers instead of certificates, so this map
    // leads from an identifier back to the subject of its case.
    std::map<std::string, std::string> subjectOf;
    for (const auto& c : cases) {
        // Stores every case once for each of three types, because three separate lookups apply the
        // tolerance. The lookup for the other types covers two of them, hence its expected count
        // of 2.
        for (auto type : {CertificateType::ECU_CERTIFICATE, CertificateType::SEC_OC_MANIFEST_CERTIFICATE,
                          CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE}) {
            auto stored = certificate(alice, type, c.subject);
            stored->x509.validFrom = db::fromMillis(c.from);
            stored->x509.validTo = db::fromMillis(c.to);
            subjectOf[*store(stored)->getEntityId()] = c.subject;
        }
    }
    transactions->run([&] {
        const auto ecus = subjects(lookups->getExpiredECUCertificates(alice, at, tolerance));
        const auto secocs = subjects(lookups->getExpiredSecOcManifestCertificates(alice, at, tolerance));
        std::vector<std::string> others;
        for (const auto& id : lookups->getExpiredNonECUCertificates(alice, at, tolerance))
            others.push_back(subjectOf[id]);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.subject);
            auto listed = [&](const std::vector<std::string>& list) {
                return std::count(list.begin(), list.end(), c.subject);
            };
            EXPECT_EQ(listed(ecus), c.expired ? 1 : 0);
            EXPECT_EQ(listed(secocs), c.expired ? 1 : 0);
            EXPECT_EQ(listed(others), c.expired ? 2 : 0) << "the SecOC manifest and the diagnostic one";
        }
        // Without allowance, the one just inside counts as not yet valid.
        EXPECT_EQ(lookups->getExpiredECUCertificates(alice, at).size(), 3u);
    });
}

TEST_F(CertificateRepositoryTest, VsmCleanUpSkipsCertificatesWithKeyPairsAndTheCutOffItself) {
    auto make = [&](std::string subject, std::int64_t created) {
        // The creation time is taken from the fixture's clock, so setting the clock before
        // building a certificate is what gives it its age.
        clock.setWallTime(db::fromMillis(created));
        auto c = certificate(alice, CertificateType::ECU_CERTIFICATE, std::move(subject));
        c->extensions.specialECU = "1";
        return store(c);
    };
    auto withKey = make("CN=with-key", 1000);
    make("CN=old", 1000);
    make("CN=at-cut-off", 5000);
    make("CN=young", 9000);
    // The second key pair has no certificate. In SQL, NOT IN over a list that contains NULL is
    // never true, so a query written that way would find nothing; CN=old must still be found with
    // this row present.
    sql("INSERT INTO R_KEY_STORE (F_ID, R_CERTIFICATE, R_USER) VALUES ('k1', ?1, ?2), ('k2', NULL, ?2)",
        {id(withKey), id(alice)});
    transactions->run([&] {
        EXPECT_EQ(subjects(lookups->getVSMCertIdsCreatedBefore(alice, db::fromMillis(5000))),
                  std::vector<std::string>{"CN=old"});
        // Passing false drops the condition on key pairs, so CN=with-key joins CN=old. The
        // certificate created exactly at 5000 stays out in both calls.
        EXPECT_EQ(lookups->getVSMCertIdsCreatedBefore(alice, db::fromMillis(5000), false).size(), 2u);
    });
}

TEST_F(CertificateRepositoryTest, CertificatesOfDynamicPermissionsByVin) {
    auto linked = certificate(alice, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "CN=linked");
    linked->store.enrollmentId = "E1";
    linked->extensions.targetVIN = "VIN1";
    store(linked);
    // Has the right VIN but no enrollment id. The permission p4 has none either, and the two must
    // not be joined on their absent values. CN=linked is expected twice because it matches p1 and
    // p2; p3 has neither flag set and does not count.
    auto noEnrollment = certificate(alice, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "CN=none");
    noEnrollment->extensions.targetVIN = "VIN1";
    store(noEnrollment);
    // Two dynamic permissions with that enrollment id (of another user too) and one static.
    sql("INSERT INTO PERMISSION (F_ID, ENROLLMENT_ID, F_CREATE_USER, TARGET_VIN_DEFINED_BY_CSR, "
        "TARGET_ECU_DEFINED_BY_CSR) "
        "VALUES ('p1', 'E1', 'alice', 1, 0), ('p2', 'E1', 'bob', 0, 1), ('p3', 'E1', 'alice', 0, 0), "
        "('p4', NULL, 'alice', 1, 1)");
    transactions->run([&] {
        EXPECT_EQ(subjects(lookups->getCertificatesLinkedToDynamicPermissionsByVinAndUser("VIN1", alice)),
                  (std::vector<std::string>{"CN=linked", "CN=linked"}));
        EXPECT_TRUE(lookups->getCertificatesLinkedToDynamicPermissionsByVinAndUser("VIN2", alice).empty());
    });
}

TEST_F(CertificateRepositoryTest, NamedQueries) {
    auto root = store(certificate(alice, CertificateType::ROOT_CA_CERTIFICATE, "CN=root"));
    auto leaf = certificate(alice, CertificateType::BACKEND_CA_CERTIFICATE, "CN=leaf");
    leaf->setParent(root);
    store(leaf);
    transactions->run([&] {
        EXPECT_EQ(subjects(repository->findWithNamedQuery("allRoots", {}, -1)),
                  std::vector<std::string>{"CN=root"});
        // The identifier given is the child's and the result is its parent, so leaf leads to root.
        EXPECT_EQ(subjects(repository->findWithNamedQuery("parent", {{"entityId", id(leaf)}}, -1)),
                  std::vector<std::string>{"CN=root"});
        EXPECT_EQ(repository
                      ->findWithNamedQuery("IN_LIST_CERTIFICATE",
                                           {{"inclList", std::vector<db::Value>{id(root), id(leaf)}}}, -1)
                      .size(),
                  2u);
        // The last argument limits the number of results. Two certificates exist and one is
        // returned, while the -1 used in the other calls means no limit.
        EXPECT_EQ(repository->findWithNamedQuery("all", {}, 1).size(), 1u);
    });
}

// The database binds at most 999 values to a statement; a longer list of identifiers (the
// clean-up of a large store hands one over) is read in pieces, every match once.
TEST_F(CertificateRepositoryTest, AListOfIdentifiersLongerThanTheEngineBindsFindsEveryCertificate) {
    // Every certificate contributes its identifier, and every second one is followed by an
    // identifier that does not exist. That makes 1203 + 602 = 1805 values, more than a single
    // statement can bind, with misses spread through the list.
    std::vector<db::Value> ids;
    transactions->run([&] {
        for (int i = 0; i < 1203; ++i) {
            auto c = certificate(alice, CertificateType::ECU_CERTIFICATE, "CN=e" + std::to_string(i));
            repository->create(c);
            ids.push_back(id(c));
            if (i % 2 == 0)
                ids.push_back(db::Value("00000000-0000-0000-0000-" + std::to_string(100000000000 + i)));
        }
    });
    transactions->run([&] {
        EXPECT_EQ(repository->findWithNamedQuery("IN_LIST_CERTIFICATE", {{"inclList", ids}}, -1).size(),
                  1203u);
        // The limit holds for the whole result and not for each piece. Two in three identifiers
        // are real, so the first 999 yield 666 matches and the remaining 34 have to come from
        // later ones.
        EXPECT_EQ(repository->findWithNamedQuery("IN_LIST_CERTIFICATE", {{"inclList", ids}}, 700).size(),
                  700u);
        // An empty list must give an empty result and not an error.
        EXPECT_TRUE(
            repository
                ->findWithNamedQuery("IN_LIST_CERTIFICATE", {{"inclList", std::vector<db::Value>{}}}, -1)
                .empty());
    });
}

// Statuses and the PKI flag are set over more identifiers than one statement may bind (an update
// of a large store hands them over), each row once.
TEST_F(CertificateRepositoryTest, BulkUpdatesOverMoreIdentifiersThanTheEngineBindsReachEveryRow) {
    std::vector<std::string> backends;
    transactions->run([&] {
        for (int i = 0; i < 1100; ++i) {
            auto c = certificate(alice, CertificateType::BACKEND_CA_CERTIFICATE, "CN=b" + std::to_string(i));
            repository->create(c);
            backends.push_back(*c->getEntityId());
        }
    });
    auto other = store(certificate(bob, CertificateType::BACKEND_CA_CERTIFICATE, "CN=other"));
    sql("UPDATE R_CERTIFICATE SET F_PKI_KNOWN = 1");
    // All but the last three are known: exactly those three are marked unknown.
    const std::vector<std::string> known(backends.begin(), backends.end() - 3);
    transactions->run([&] {
        repository->updatePkiKnownForUnknownBackends(alice, known);
        repository->updateCertificatesWithStatus(backends, "2");
    });
    EXPECT_EQ(column("SELECT count(*) FROM R_CERTIFICATE WHERE F_PKI_KNOWN = 0"), "3");
    // The last identifier is among the three left out of the known list, so this confirms that the
    // right rows were marked and not merely the right number.
    EXPECT_EQ(column("SELECT F_PKI_KNOWN FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(backends.back())}),
              "0");
    EXPECT_EQ(column("SELECT count(*) FROM R_CERTIFICATE WHERE F_STATUS = '2'"), "1100");
    // Bob's backend is in neither list and belongs to another user, so it keeps the flag that was
    // set for all rows beforehand.
    EXPECT_EQ(column("SELECT F_PKI_KNOWN FROM R_CERTIFICATE WHERE F_ID = ?1", {id(other)}), "1");
}

}  // namespace
}  // namespace mervane::certificates::repository::testing
