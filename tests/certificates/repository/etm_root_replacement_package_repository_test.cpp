#include "certificates/repository/etm_root_replacement_package_repository.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "certificates/repository/repository_fixture.hpp"
#include "common/control/base64.hpp"
#include "testing/certificate_forge.hpp"

namespace mervane::certificates::repository {
namespace {

using entity::CertificateType;
using entity::ETMRootReplacementPackage;
using entity::ETMRootReplacementPackagePtr;
using mervane::testing::forge::daysFromNow;
using testing::RepositoryFixture;

class PackageRepositoryTest : public RepositoryFixture {
protected:
    void SetUp() override {
        RepositoryFixture::SetUp();
        packages = std::make_unique<ETMRootReplacementPackageRepository>(*transactions);
        holder = store(certificate(alice, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "CN=diag"));
        holder->x509.serialNo = "0A";
        transactions->run([&] { repository->update(holder); });
    }

    ETMRootReplacementPackagePtr package(const entity::UserPtr& owner, const entity::CertificatePtr& parent,
                                         std::string catalogueId) {
        auto p = std::make_shared<ETMRootReplacementPackage>();
        p->catalogueId = std::move(catalogueId);
        p->name = "package";
        p->sourceETMRootSki = "AA-BB";
        p->targetETMRootSki = "CC-DD";
        p->rootReplacementPublicKey = "01-02";
        p->asnrOfETMTargetRoot = "0123456789";
        p->active = true;
        p->visible = true;
        p->setDiagParent(parent);
        p->setUser(owner);
        return p;
    }
    ETMRootReplacementPackagePtr stored(const entity::UserPtr& owner, const entity::CertificatePtr& parent,
                                        std::string catalogueId) {
        auto p = package(owner, parent, std::move(catalogueId));
        transactions->run([&] { packages->create(p); });
        return p;
    }
    std::int64_t rows() { return std::stoll(column("SELECT count(*) FROM R_ECUTM_RRP").value()); }
    static std::vector<std::string> catalogueIds(const std::vector<ETMRootReplacementPackagePtr>& list) {
        std::vector<std::string> out;
        for (const auto& p : list) out.push_back(p->catalogueId.value_or("?"));
        return out;
    }
    std::string userId(const entity::UserPtr& u) { return u->getEntityId().value(); }

    std::unique_ptr<ETMRootReplacementPackageRepository> packages;
    entity::CertificatePtr holder;
};

TEST_F(PackageRepositoryTest, StoresEveryFieldAndTheHolderListsItsPackagesOnceLoaded) {
    auto p = package(alice, holder, "cat-1");
    p->description = "description";
    p->sourceETMRoot = "U09VUkNF";
    p->targetETMRoot = "VEFSR0VU";
    p->targetETMRootSignature = "0F";
    p->newETMIntermediateSki = "1A";
    p->kavroSigningBackendSki = "2B";
    p->ehrProfileID = "PROFILE1";
    p->ehrCert = "RUhS";
    p->kavroRrpSignature = "3C";
    p->visible = false;
    transactions->run([&] { packages->create(p); });
    ASSERT_TRUE(p->getEntityId());
    EXPECT_EQ(column("SELECT F_CREATE_USER FROM R_ECUTM_RRP"), "alice");

    // A fresh transaction reads the row back, and the holder loaded in it lists the package.
    transactions->run([&] {
        auto all = packages->getAllRRPS(userId(alice));
        ASSERT_EQ(all.size(), 1u);
        const auto& read = *all.front();
        EXPECT_NE(all.front().get(), p.get());
        EXPECT_TRUE(read.equals(p.get())) << "equal by identifier";
        EXPECT_EQ(read.description, "description");
        EXPECT_EQ(read.sourceETMRoot, "U09VUkNF");
        EXPECT_EQ(read.targetETMRoot, "VEFSR0VU");
        EXPECT_EQ(read.targetETMRootSignature, "0F");
        EXPECT_EQ(read.newETMIntermediateSki, "1A");
        EXPECT_EQ(read.kavroSigningBackendSki, "2B");
        EXPECT_EQ(read.ehrProfileID, "PROFILE1");
        EXPECT_EQ(read.ehrCert, "RUhS");
        EXPECT_EQ(read.kavroRrpSignature, "3C");
        EXPECT_EQ(read.asnrOfETMTargetRoot, "0123456789");
        EXPECT_FALSE(read.visible);
        EXPECT_TRUE(read.active);
        EXPECT_EQ(read.getUserId(), alice->getEntityId());
        ASSERT_TRUE(read.getDiagParent());
        auto loadedHolder = repository->find(holder->getEntityId().value()).value();
        EXPECT_EQ(read.getDiagParent().get(), loadedHolder.get()) << "one row, one object";
        auto& list = loadedHolder->getEtmRootReplacementPackageList();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list.front().get(), all.front().get());
    });
}

TEST_F(PackageRepositoryTest, LookupsKeepToTheirUserHolderAndCatalogueId) {
    auto otherHolder =
        store(certificate(alice, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "CN=d2"));
    auto bobsHolder =
        store(certificate(bob, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "CN=d3"));
    stored(alice, holder, "cat-1");
    stored(alice, holder, "cat-2");
    stored(alice, otherHolder, "cat-1");
    stored(bob, bobsHolder, "cat-1");
    auto holderId = holder->getEntityId().value();

    transactions->run([&] {
        EXPECT_EQ(catalogueIds(packages->getRRPs("cat-1", userId(alice), holderId)),
                  std::vector<std::string>{"cat-1"});
        EXPECT_TRUE(packages->getRRPs("cat-1", userId(bob), holderId).empty()) << "another user";
        EXPECT_TRUE(packages->getRRPs("cat-3", userId(alice), holderId).empty());
        EXPECT_EQ(packages->getRRPs("cat-1", userId(alice), otherHolder->getEntityId().value()).size(), 1u);

        auto found = packages->findByCatalogueIdAndParent("cat-2", holder, alice);
        ASSERT_TRUE(found);
        EXPECT_EQ((*found)->catalogueId, "cat-2");
        EXPECT_FALSE(packages->findByCatalogueIdAndParent("cat-2", holder, bob));
        EXPECT_FALSE(packages->findByCatalogueIdAndParent("cat-2", otherHolder, alice));

        EXPECT_EQ(catalogueIds(packages->getAllRRPS(userId(alice))),
                  (std::vector<std::string>{"cat-1", "cat-2", "cat-1"}))
            << "oldest first";
        EXPECT_EQ(packages->getAllRRPS(userId(bob)).size(), 1u);
    });
}

TEST_F(PackageRepositoryTest, SearchByFieldsMatchesTheTargetByKeyIdentifierOrAsnr) {
    stored(alice, holder, "cat-1");
    struct Case {
        const char* why;
        entity::RRPSearchDetails details;
        bool user_is_bob;
        std::size_t expected;
    };
    const std::vector<Case> cases = {
        {"target by key identifier", {"01-02", "AA-BB", "CC-DD", "0A"}, false, 1},
        {"target by A-SNR", {"01-02", "AA-BB", "0123456789", "0A"}, false, 1},
        {"other holder serial number", {"01-02", "AA-BB", "CC-DD", "0B"}, false, 0},
        {"other public key", {"01-03", "AA-BB", "CC-DD", "0A"}, false, 0},
        {"other source root", {"01-02", "AA-BC", "CC-DD", "0A"}, false, 0},
        {"another user", {"01-02", "AA-BB", "CC-DD", "0A"}, true, 0},
        {"absent member", {"01-02", std::nullopt, "CC-DD", "0A"}, false, 0},
    };
    transactions->run([&] {
        for (const auto& c : cases)
            EXPECT_EQ(packages->getRrpBasedOnFields(c.details, c.user_is_bob ? bob : alice).size(),
                      c.expected)
                << c.why;
    });
}

TEST_F(PackageRepositoryTest, ListQueriesFindPackagesOfEveryOwner) {
    auto bobsHolder =
        store(certificate(bob, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "CN=d3"));
    auto a = stored(alice, holder, "cat-1");
    auto b = stored(bob, bobsHolder, "cat-2");
    transactions->run([&] {
        auto byIds = packages->findWithNamedQuery(
            ETMRootReplacementPackageRepository::findByListIdsQuery,
            {{"inclList", std::vector<db::Value>{db::Value(*a->getEntityId()), db::Value(*b->getEntityId()),
                                                 db::Value("11111111-1111-1111-1111-111111111111")}}},
            0);
        EXPECT_EQ(catalogueIds(byIds), (std::vector<std::string>{"cat-1", "cat-2"}));
        EXPECT_EQ(catalogueIds(packages->findByListCatalogueIds({"cat-2", "cat-9"})),
                  std::vector<std::string>{"cat-2"});
        EXPECT_TRUE(packages->findByListIds({}).empty());
        EXPECT_TRUE(packages->findByListCatalogueIds({}).empty());
    });
}

TEST_F(PackageRepositoryTest, BatchDeletesRemoveOnlyTheUsersRows) {
    auto otherHolder =
        store(certificate(alice, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "CN=d2"));
    auto bobsHolder =
        store(certificate(bob, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "CN=d3"));
    auto a1 = stored(alice, holder, "cat-1");
    auto a1b = stored(alice, otherHolder, "cat-1");
    auto a2 = stored(alice, holder, "cat-2");
    auto a3 = stored(alice, otherHolder, "cat-3");
    auto b1 = stored(bob, bobsHolder, "cat-1");
    ASSERT_EQ(rows(), 5);

    transactions->run([&] {
        packages->deleteBatchInactiveETMRRP({}, userId(alice));
        packages->deleteBatchUpdatedHolderETMRRP({}, userId(alice));
        packages->deleteBatchETMRRPByEntityId({});
    });
    EXPECT_EQ(rows(), 5) << "empty lists delete nothing";

    // Bob's package of the same catalogue id stays; both of Alice's go.
    transactions->run([&] { packages->deleteBatchInactiveETMRRP({b1}, userId(alice)); });
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(column("SELECT count(*) FROM R_ECUTM_RRP WHERE F_CATALOGUE_ID = 'cat-1'"), "1");

    // Bob's holder id under Alice's user id deletes nothing.
    transactions->run([&] {
        packages->deleteBatchUpdatedHolderETMRRP({bobsHolder->getEntityId().value()}, userId(alice));
    });
    EXPECT_EQ(rows(), 3);
    transactions->run(
        [&] { packages->deleteBatchUpdatedHolderETMRRP({holder->getEntityId().value()}, userId(alice)); });
    EXPECT_EQ(rows(), 2) << "cat-2 under the first holder";

    transactions->run([&] { packages->deleteBatchETMRRPByEntityId({a3}); });
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(column("SELECT F_ID FROM R_ECUTM_RRP"), b1->getEntityId());
    (void)a1;
    (void)a1b;
    (void)a2;
}

TEST_F(PackageRepositoryTest, QueriesAndDeletesNeedATransactionCreateStartsOne) {
    auto p = package(alice, holder, "cat-1");
    packages->create(p);
    EXPECT_EQ(rows(), 1);
    EXPECT_THROW(packages->getAllRRPS(userId(alice)), db::TransactionRequiredException);
    EXPECT_THROW(packages->getListExpired(userId(alice), clock.wallNow()), db::TransactionRequiredException);
    EXPECT_THROW(packages->findByListIds({*p->getEntityId()}), db::TransactionRequiredException);
    EXPECT_THROW(packages->deleteBatchETMRRPByEntityId({p}), db::TransactionRequiredException);
    EXPECT_THROW(packages->deleteBatchInactiveETMRRP({p}, userId(alice)), db::TransactionRequiredException);
    EXPECT_THROW(packages->deleteBatchUpdatedHolderETMRRP({holder->getEntityId().value()}, userId(alice)),
                 db::TransactionRequiredException);
    EXPECT_EQ(rows(), 1);
}

TEST_F(PackageRepositoryTest, RefusesTooLongValuesAndKeepsNothingOfTheFailedTransaction) {
    auto p = package(alice, holder, "cat-1");
    p->name = std::string(51, 'n');
    EXPECT_THROW(transactions->run([&] { packages->create(p); }), db::ValueTooLongException);
    EXPECT_EQ(rows(), 0);
}

TEST_F(PackageRepositoryTest, PackagesGoWithTheirHolder) {
    stored(alice, holder, "cat-1");
    transactions->run([&] {
        auto loaded = repository->find(holder->getEntityId().value()).value();
        repository->deleteManagedEntity(loaded);
    });
    EXPECT_EQ(rows(), 0);
}

TEST_F(PackageRepositoryTest, ExpiredListJudgesTheEhrCertificateThenTheTargetRoot) {
    using mervane::testing::forge::forgeAttribute;
    using mervane::testing::forge::forgeX509;
    using mervane::testing::forge::forRole;
    using mervane::testing::forge::Role;
    auto base64 = [](const common::control::Bytes& der) { return common::control::base64::encode(der); };
    auto root = forgeX509(forRole(Role::ROOT_CA));
    auto diag = forgeX509(forRole(Role::DIAGNOSTIC, &root));
    auto ehr = [&](int fromDays, int toDays) {
        auto options = mervane::testing::forge::forEnhancedRights(&root, diag);
        options.notBefore = daysFromNow(fromDays);
        options.notAfter = daysFromNow(toDays);
        return base64(forgeAttribute(options).der);
    };
    auto target = [&](int fromDays, int toDays) {
        auto options = forRole(Role::ROOT_CA);
        options.notBefore = daysFromNow(fromDays);
        options.notAfter = daysFromNow(toDays);
        return base64(forgeX509(options).der);
    };
    struct Case {
        const char* catalogueId;  // names the case
        std::optional<std::string> ehrCert, targetRoot;
        bool listed;
    };
    const std::vector<Case> cases = {
        {"both-valid", ehr(-1, 10), target(-1, 10), false},
        {"ehr-not-yet-valid", ehr(1, 10), target(-1, 10), true},
        {"ehr-expired", ehr(-10, -1), target(-1, 10), true},
        {"target-expired", ehr(-1, 10), target(-10, -1), true},
        {"target-not-yet-valid", ehr(-1, 10), target(2, 10), true},
        {"target-as-pem-text", ehr(-1, 10),
         "-----BEGIN CERTIFICATE-----\n" + target(-10, -1) + "\n-----END CERTIFICATE-----\n", true},
        {"ehr-unreadable", std::string("bm90IGEgY2VydGlmaWNhdGU="), target(-10, -1), false},
        {"ehr-absent", std::nullopt, target(-10, -1), false},
        {"target-unreadable", ehr(-1, 10), std::string("bm90IGEgY2VydGlmaWNhdGU="), false},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        auto p = package(alice, holder, c.catalogueId);
        p->ehrCert = c.ehrCert;
        p->targetETMRoot = c.targetRoot;
        transactions->run([&] { packages->create(p); });
        if (c.listed) expected.push_back(c.catalogueId);
    }
    auto bobsHolder =
        store(certificate(bob, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "CN=d3"));
    auto bobs = package(bob, bobsHolder, "bobs-expired");
    bobs->ehrCert = ehr(-10, -1);
    transactions->run([&] { packages->create(bobs); });

    transactions->run(
        [&] { EXPECT_EQ(catalogueIds(packages->getListExpired(userId(alice), clock.wallNow())), expected); });

    // With a clock allowance of 47 hours the EHR certificate valid from tomorrow counts as valid;
    // the target root valid in two days lies beyond the allowance and still does not.
    std::vector<std::string> tolerated = expected;
    std::erase(tolerated, std::string("ehr-not-yet-valid"));
    transactions->run([&] {
        EXPECT_EQ(
            catalogueIds(packages->getListExpired(userId(alice), clock.wallNow(), std::chrono::hours(47))),
            tolerated);
    });
}

TEST_F(PackageRepositoryTest, ListsLongerThanTheEngineBindsAreReadInPieces) {
    std::vector<std::string> ids, catalogueIds;
    for (int i = 0; i < 1100; ++i) {
        auto p = stored(alice, holder, "cat-" + std::to_string(i));
        ids.push_back(*p->getEntityId());
        catalogueIds.push_back("cat-" + std::to_string(i));
    }
    transactions->run([&] {
        EXPECT_EQ(packages->findByListIds(ids).size(), 1100u);
        EXPECT_EQ(packages->findByListCatalogueIds(catalogueIds).size(), 1100u);
        EXPECT_TRUE(packages->findByListIds({}).empty());
    });
}

}  // namespace
}  // namespace mervane::certificates::repository
