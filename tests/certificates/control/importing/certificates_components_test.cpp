#include "certificates/control/importing/certificates_components.hpp"

#include <gtest/gtest.h>

#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/secret.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "import_fixture.hpp"
#include "testing/crypto_fixtures.hpp"
#include "users/users_components.hpp"
#include "users/users_fixture.hpp"

namespace mervane::certificates::control::importing::test {
namespace {

namespace base64 = common::control::base64;

// The wired chain and import over a real database and the default user; every check reads the
// committed rows on a connection of its own.
class WiredImportTest : public users::testing::UsersFixture {
protected:
    void SetUp() override {
        properties["PKCS12_PACKAGE_PASSWORD"] = "package-pw";
        properties["ECIES_PACKAGE_IV"] = "000102030405060708090a0b0c0d0e0f";
        UsersFixture::SetUp();
        users::UsersOptions options;
        options.hostName = [this] { return hostName; };
        usersComponents = std::make_unique<users::UsersComponents>(*transactions, *configurator, logger,
                                                                   messages, clock, options);
        usersComponents->session.setApplicationStarted(true);
        users::startDefaultUser(usersComponents->session, usersComponents->factory,
                                usersComponents->repository, usersComponents->settings);
        certificates = std::make_unique<CertificatesComponents>(
            CertificatesWiring{*transactions, messages, logger, usersComponents->session,
                               usersComponents->repository, usersComponents->crypto, *configurator});
        recipient = mervane::crypto::ec::generate();
    }
    void TearDown() override {
        certificates.reset();
        usersComponents.reset();
        UsersFixture::TearDown();
    }

    entity::EncryptedPKCSPackageInput package(bool tamper = false) {
        Bytes sealed = mervane::testing::crypto::encryptPackage(
            *recipient.publicKey, pki.reversedPkcs12("package-pw"),
            mervane::testing::crypto::hex("000102030405060708090a0b0c0d0e0f"));
        if (tamper) sealed.back() ^= 0x01;
        return {base64::encode(ski), base64::encode(sealed)};
    }

    std::optional<std::string> text(const std::string& sql, const std::string& parameter = {}) {
        auto lease = database->acquire();
        auto statement = lease->prepare(sql);
        if (!parameter.empty()) statement.bind(1, db::Value(parameter));
        if (!statement.step()) return std::nullopt;
        return statement.getOptionalText(0);
    }
    long count(const std::string& sql) { return std::stol(text(sql).value_or("0")); }
    long certificateRows() { return count("SELECT count(*) FROM R_CERTIFICATE"); }
    std::optional<std::string> idOf(const std::string& subject) {
        return text("SELECT F_ID FROM R_CERTIFICATE WHERE F_SUBJECT = ?1", subject);
    }
    std::optional<std::string> parentOf(const std::string& subject) {
        return text("SELECT R_CERTIFICATE_PARENT FROM R_CERTIFICATE WHERE F_SUBJECT = ?1", subject);
    }

    Chain3 pki;
    mervane::crypto::KeyPair recipient;
    Bytes ski = Bytes(20, 0x5A);
    std::unique_ptr<users::UsersComponents> usersComponents;
    std::unique_ptr<CertificatesComponents> certificates;
};

TEST_F(WiredImportTest, ReversedPackageLandsRootFirstWithTheTreeAndTheKeyPairCommitted) {
    const long keyPairsBefore = count("SELECT count(*) FROM R_KEY_STORE");
    const auto result = certificates->engine.importEncryptedPKCSPackages({package()}, *recipient.privateKey);
    ASSERT_EQ(result.importResult.size(), 3u);
    for (const auto& row : result.importResult) EXPECT_TRUE(row->isSuccess) << row->message.value_or("");
    EXPECT_EQ(result.summary, "3 certificates successfully imported. 0 certificates failed to import.");

    EXPECT_EQ(certificateRows(), 3);
    EXPECT_FALSE(parentOf("CN=Root").has_value());
    EXPECT_EQ(parentOf("CN=Backend"), idOf("CN=Root"));
    EXPECT_EQ(parentOf("CN=ECU"), idOf("CN=Backend"));
    // The ECU came with its key: the pair is stored sealed, never as the plain key.
    EXPECT_EQ(count("SELECT count(*) FROM R_KEY_STORE"), keyPairsBefore + 1);
    EXPECT_EQ(text("SELECT count(*) FROM R_KEY_STORE WHERE R_CERTIFICATE = ?1", idOf("CN=ECU").value_or("-")),
              "1");

    // The stored tree passes the integrity check: signatures under their issuers, the key pair.
    transactions->run([&] {
        certificates->integrityChecker.checkSystemIntegrity(usersComponents->session.getCurrentUser(),
                                                            certificates->integrityResult);
        return 0;
    });
    EXPECT_EQ(certificates->integrityResult.getTotalNumberOfCheckedCertificates(), 3);
    for (const auto& e : certificates->integrityResult.getIntegrityCheckErrors())
        ADD_FAILURE() << e.toString();
    EXPECT_NE(certificates->integrityResult.getIntegrityCheckXML().find("<ECUCertificate id="),
              std::string::npos)
        << certificates->integrityResult.getIntegrityCheckXML();
}

TEST_F(WiredImportTest, FailingPackageListsStoreNothing) {
    auto badIdentifier = package();
    badIdentifier.backendSubjectKeyIdentifier = "***";
    const std::vector<std::vector<entity::EncryptedPKCSPackageInput>> lists{
        {package(), package(true)}, {package(), badIdentifier, package()}};
    for (const auto& list : lists) {
        EXPECT_THROW(certificates->engine.importEncryptedPKCSPackages(list, *recipient.privateKey),
                     common::control::KAVROCertificateException);
        EXPECT_EQ(certificateRows(), 0);
    }
}

TEST_F(WiredImportTest, RefusedDuplicateLeavesTheStoreAsItWas) {
    std::vector<std::string> first{base64::encode(pki.backend.der), base64::encode(pki.root.der)};
    const auto rows = certificates->engine.importCertificatesFromBase64NewTransaction(first, false, true);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].isSuccess && rows[1].isSuccess);
    EXPECT_EQ(certificateRows(), 2);
    const auto rootId = idOf("CN=Root");

    std::vector<std::string> again{base64::encode(pki.root.der), base64::encode(pki.backend.der)};
    const auto second = certificates->engine.importCertificatesFromBase64NewTransaction(again, false, true);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_FALSE(second[0].isSuccess);
    EXPECT_FALSE(second[1].isSuccess);
    EXPECT_EQ(certificateRows(), 2);
    EXPECT_EQ(idOf("CN=Root"), rootId);
}

TEST_F(WiredImportTest, OnlyTheNewTransactionImportOutlivesARolledBackCaller) {
    auto importInsideFailingCaller = [&](bool newTransaction) {
        std::vector<std::string> list{base64::encode(pki.root.der)};
        EXPECT_THROW(transactions->run([&] {
            const auto rows =
                newTransaction
                    ? certificates->engine.importCertificatesFromBase64NewTransaction(list, false, true)
                    : certificates->engine.importCertificatesFromBase64SameTransaction(list, false, true);
            EXPECT_TRUE(rows.at(0).isSuccess);
            throw std::runtime_error("caller fails");
            return 0;
        }),
                     std::runtime_error);
    };
    importInsideFailingCaller(false);
    EXPECT_EQ(certificateRows(), 0);
    importInsideFailingCaller(true);
    EXPECT_EQ(certificateRows(), 1);
}

// The integrity check reads the whole tree under the user's certificates with one statement; its
// report must be the one that each certificate's own children list gives: the same certificates
// in the same order (the ECU certificates stored out of their name order).
TEST_F(WiredImportTest, TheIntegrityReportOverTheTreeReadAtOnceIsTheOneOfListsReadOneByOne) {
    namespace forge = mervane::testing::forge;
    std::vector<std::string> list{base64::encode(pki.root.der), base64::encode(pki.backend.der)};
    for (const int i : {4, 1, 3, 0, 2}) {
        auto options = forge::forRole(forge::Role::ECU, &pki.backend);
        options.subject = "CN=ECU " + std::to_string(i);
        options.serial = {static_cast<std::uint8_t>(0x30 + i)};
        list.push_back(base64::encode(forge::forgeX509(options).der));
    }
    const auto rows = certificates->engine.importCertificatesFromBase64NewTransaction(list, false, true);
    for (const auto& row : rows) ASSERT_TRUE(row.isSuccess);
    const auto reportOf = [&](bool atOnce) {
        SystemIntegrityChecker::Checks checks;
        checks.clearContext = [&] { certificates->repository.clearContext(); };
        if (atOnce) {
            checks.loadTrees = [&](const entity::UserPtr& user,
                                   const std::vector<entity::CertificatePtr>& tops) {
                certificates->storeQueries.loadTreesUnder(user, tops);
            };
        }
        SystemIntegrityChecker checker(messages, checks);
        SystemIntegrityCheckResult result;
        transactions->run(
            [&] { checker.checkSystemIntegrity(usersComponents->session.getCurrentUser(), result); });
        return std::make_pair(result.getIntegrityCheckXML(), result.getTotalNumberOfCheckedCertificates());
    };
    const auto oneByOne = reportOf(false);
    const auto atOnce = reportOf(true);
    EXPECT_EQ(atOnce, oneByOne);
    EXPECT_EQ(atOnce.second, 7);
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(atOnce.first.find("name=\"CN=ECU " + std::to_string(i) + "\""), std::string::npos) << i;
}

// The check reads the key pairs of the whole store at once: a diagnostic certificate with its key
// pair passes the key check, one without fails it.
TEST_F(WiredImportTest, TheIntegrityCheckFindsTheKeyPairsOfTheStoreReadAtOnce) {
    namespace forge = mervane::testing::forge;
    std::vector<std::string> list{base64::encode(pki.root.der), base64::encode(pki.backend.der)};
    for (const auto& row : certificates->engine.importCertificatesFromBase64NewTransaction(list, false, true))
        ASSERT_TRUE(row.isSuccess);
    std::vector<forge::ForgedCertificate> diagnostic;
    std::vector<std::string> ids;
    std::vector<entity::CertificatePtr> rows;
    transactions->run([&] {
        const auto user = usersComponents->session.getCurrentUser();
        const auto backend = certificates->repository.findCertificateByEntityId(*idOf("CN=Backend"), user);
        ASSERT_EQ(backend.size(), 1u);
        for (const std::uint8_t serial : {0x51, 0x52}) {
            auto options = forge::forRole(forge::Role::DIAGNOSTIC, &pki.backend);
            options.subject = "CN=Tester " + std::to_string(serial);
            options.serial = {serial};
            diagnostic.push_back(forge::forgeX509(options));
            auto row = forge::toRecord(diagnostic.back(), user);
            row->setParent(backend.front());
            certificates->repository.create(row);
            ids.push_back(*row->getEntityId());
            rows.push_back(row);
        }
        // The first one's key pair, sealed as the store keeps it.
        Bytes pkcs8 = forge::pkcs8Of(diagnostic[0].key);
        const auto containerKey = usersComponents->session.getContainerKey();
        const auto sealed = usersComponents->crypto.encodePrivateKeyUsingContainerKey(
            common::control::textOf(containerKey), pkcs8);
        auto pair = std::make_shared<users::UserKeyPair>(
            common::control::hex::bytesToHex(diagnostic[0].key.publicKey), sealed, user, rows[0]);
        db::EntityManager::of(*transactions->current()).persist(pair, db::entityMeta<users::UserKeyPair>());
    });
    ASSERT_EQ(ids.size(), 2u);
    transactions->run([&] {
        certificates->integrityChecker.checkSystemIntegrity(usersComponents->session.getCurrentUser(),
                                                            certificates->integrityResult);
    });
    std::map<std::string, std::vector<std::string>> keys;
    for (const auto& error : certificates->integrityResult.getIntegrityCheckErrors())
        keys[error.certificateId].insert(keys[error.certificateId].end(), error.messageIds.begin(),
                                         error.messageIds.end());
    const auto hasKeyError = [&](const std::string& id) {
        return std::count(keys[id].begin(), keys[id].end(), "invalidOrMissingPrivateKey") != 0;
    };
    EXPECT_FALSE(hasKeyError(ids[0]));
    EXPECT_TRUE(hasKeyError(ids[1]));
    EXPECT_EQ(certificates->integrityResult.getTotalNumberOfCheckedCertificates(), 4);
}

}  // namespace
}  // namespace mervane::certificates::control::importing::test
