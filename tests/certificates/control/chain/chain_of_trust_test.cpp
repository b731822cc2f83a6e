#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chain_fixture.hpp"

namespace mervane::certificates::control::chain::testing {
namespace {

using forge::Role;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A store root -> backend as most tests need it.
class StoreTest : public ChainFixture {
protected:
    void SetUp() override {
        ChainFixture::SetUp();
        forgeRootAndBackend();
    }
    void placeRootAndBackend() {
        ASSERT_THAT(keys(place(record(root))), IsEmpty());
        ASSERT_THAT(keys(place(record(backend))), IsEmpty());
        rootId = idOfSignature(record(root)).value();
        backendId = idOfSignature(record(backend)).value();
    }

    std::string rootId, backendId;
};

// ---------------------------------------------------------------- roots

TEST_F(StoreTest, RootIsStoredAtTheTopOfTheUsersListAndADuplicateIsRefused) {
    EXPECT_THAT(keys(place(record(root))), IsEmpty());
    const auto id = idOfSignature(record(root));
    ASSERT_TRUE(id);
    EXPECT_EQ(parentOf(*id), std::nullopt);
    EXPECT_EQ(
        count("SELECT count(*) FROM R_USER_CERTIFICATES WHERE USER_F_ID = ?1 AND CERTIFICATES_F_ID = ?2",
              {db::Value(userId), db::Value(*id)}),
        1);

    logger.clear();
    const auto errors = place(record(root));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].getMessageId(), "certAlreadyExistsWithSubjectKey");
    EXPECT_EQ(errors[0].getSubjectKeyIdentifier(), record(root)->getSubjectKeyIdentifier());
    EXPECT_EQ(errors[0].getErrorMessage(), "Certificate already exists with subject key: " +
                                               *record(root)->getSubjectKeyIdentifier() + ".");
    EXPECT_EQ(certificateRows(), 1);
    ASSERT_EQ(logger.withCode("000016").size(), 1u);
    EXPECT_EQ(logger.withCode("000016")[0].className, "ChainOfTrust");
}

TEST_F(StoreTest, RootWithABrokenSelfSignatureIsRefusedUnlessSignatureChecksAreOffAndItIsPlaced) {
    auto options = forge::forRole(Role::ROOT_CA);
    options.signingSecretOverride = forge::newKey().secret;
    const auto broken = forge::forgeX509(options);

    EXPECT_THAT(keys(place(record(broken))), ElementsAre("sigVerificationFailedRootSubjKey"));
    EXPECT_THAT(keys(check(record(broken))), ElementsAre("sigVerificationFailedRootSubjKey"));
    EXPECT_EQ(logger.withCode("000028").size(), 2u);
    EXPECT_EQ(certificateRows(), 0);
    // The verifier's own text goes to the file log only.
    bool finest = false;
    for (const auto& r : logger.fileOnly())
        if (r.level == common::control::Level::FINEST && r.className == "RootChainOfTrust") finest = true;
    EXPECT_TRUE(finest);

    setValidateCerts("no");
    EXPECT_THAT(keys(check(record(broken))), ElementsAre("sigVerificationFailedRootSubjKey"));
    EXPECT_THAT(keys(place(record(broken))), IsEmpty());
    EXPECT_EQ(certificateRows(), 1);
}

TEST_F(StoreTest, CheckingTheChainWritesNothing) {
    EXPECT_THAT(keys(check(record(root))), IsEmpty());
    EXPECT_EQ(certificateRows(), 0);
    placeRootAndBackend();
    const auto diag = issued(Role::DIAGNOSTIC, "CN=Diag");
    EXPECT_THAT(keys(check(record(diag))), IsEmpty());
    EXPECT_EQ(certificateRows(), 2);
}

// ---------------------------------------------------------------- backends

TEST_F(StoreTest, BackendWithoutItsRootIsRefusedAndLogged) {
    const auto errors = place(record(backend));
    EXPECT_THAT(keys(errors), ElementsAre("rootNotFoundWhichCouldHaveIssuedBackend"));
    EXPECT_EQ(certificateRows(), 0);
    const auto records = logger.withCode("000106");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, common::control::Level::WARNING);
    EXPECT_EQ(records[0].message,
              "Issuer: Root CA Certificate not found which could have issued the: Backend CA "
              "Certificate certificate with subject key: " +
                  *record(backend)->getSubjectKeyIdentifier() + ".");
}

TEST_F(StoreTest, BackendIsStoredUnderItsRootWithThePkiMarkOfTheUpdateState) {
    placeRootAndBackend();
    EXPECT_EQ(parentOf(backendId), rootId);
    EXPECT_EQ(column("SELECT F_PKI_KNOWN FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(backendId)}), "0");

    updateStatus = UpdateStatus::RUNNING;
    auto options = forge::forRole(Role::BACKEND_CA, &root);
    options.subject = "CN=Second Backend";
    const auto second = forge::forgeX509(options);
    EXPECT_THAT(keys(place(record(second))), IsEmpty());
    EXPECT_EQ(column("SELECT F_PKI_KNOWN FROM R_CERTIFICATE WHERE F_ID = ?1",
                     {db::Value(*idOfSignature(record(second)))}),
              "1");
}

TEST_F(StoreTest, DuplicateBackendIsRefusedOutsideAnUpdateAndMarkedKnownDuringOne) {
    placeRootAndBackend();
    auto withZk = record(backend);
    CertificatePrivateKeyHolder zkHolder(std::string("a.p12"), withZk, nullptr, std::string("ZK-7"));
    auto errors = inTransaction([&](const UserPtr& user) {
        withZk->setUser(user);
        return manager->addCertificateToUserStore(user->getCertificates(), zkHolder, false);
    });
    EXPECT_THAT(keys(errors), ElementsAre("certAlreadyExistsWithSubjectKeyAndZkNo"));
    EXPECT_THAT(keys(place(record(backend))), ElementsAre("certAlreadyExistsWithSubjectKey"));

    updateStatus = UpdateStatus::RUNNING;
    EXPECT_THAT(keys(place(record(backend))), IsEmpty());
    EXPECT_EQ(certificateRows(), 2);
    EXPECT_EQ(column("SELECT F_PKI_KNOWN FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(backendId)}), "1");
    // Known already: a further copy is a plain duplicate.
    EXPECT_THAT(keys(place(record(backend))), ElementsAre("certAlreadyExistsWithSubjectKey"));
}

TEST_F(StoreTest, UnderThePkiChainOnlyBackendsKnownToThePkiIssue) {
    placeRootAndBackend();
    const auto diag = issued(Role::DIAGNOSTIC, "CN=Diag");
    setValidateCerts("false");
    EXPECT_THAT(keys(place(record(diag), true)), ElementsAre("backendNotFoundIssuedSubjKey"));
    EXPECT_EQ(logger.withCode("000112X").size(), 1u);
    EXPECT_THAT(keys(place(record(diag), false)), IsEmpty());
}

// ---------------------------------------------------------------- links

TEST_F(StoreTest, LinksUnderAnUnknownIssuerAreRefused) {
    placeRootAndBackend();
    const auto stranger = forge::forgeX509(forge::forRole(Role::ROOT_CA));
    auto rootLinkOptions = forge::forRole(Role::ROOT_CA_LINK, &stranger);
    const auto rootLink = forge::forgeX509(rootLinkOptions);
    EXPECT_THAT(keys(place(record(rootLink))), ElementsAre("rootNotFoundIssuedLinkSubjKey"));
    EXPECT_EQ(logger.withCode("000109X").size(), 1u);

    auto backendLinkOptions = forge::forRole(Role::BACKEND_CA_LINK, &stranger);
    const auto backendLink = forge::forgeX509(backendLinkOptions);
    EXPECT_THAT(keys(place(record(backendLink))), ElementsAre("backendNotFoundIssuedLinkSubjKey"));
    EXPECT_EQ(logger.withCode("000035").size(), 1u);
    EXPECT_EQ(certificateRows(), 2);
}

TEST_F(StoreTest, RootLinkLandsUnderTheRootWhoseKeyItCarries) {
    placeRootAndBackend();
    auto newRootOptions = forge::forRole(Role::ROOT_CA);
    newRootOptions.subject = "CN=New Root";
    const auto newRoot = forge::forgeX509(newRootOptions);
    ASSERT_THAT(keys(place(record(newRoot))), IsEmpty());

    // Issued by the old root, carrying the new root's key.
    auto linkOptions = forge::forRole(Role::ROOT_CA_LINK, &root);
    linkOptions.subjectKey = newRoot.key;
    linkOptions.subject = "CN=New Root";
    const auto link = forge::forgeX509(linkOptions);
    EXPECT_THAT(keys(place(record(link))), IsEmpty());
    EXPECT_EQ(parentOf(*idOfSignature(record(link))), idOfSignature(record(newRoot)));
    EXPECT_THAT(keys(place(record(link))), ElementsAre("certAlreadyExistsWithSubjectKey"));
}

TEST_F(StoreTest, BackendLinkWithoutTheBackendOfItsKeyIsRefusedWhenPlacedButPassesTheCheck) {
    placeRootAndBackend();
    auto linkOptions = forge::forRole(Role::BACKEND_CA_LINK, &backend);
    const auto link = forge::forgeX509(linkOptions);  // carries a key no backend has
    EXPECT_THAT(keys(check(record(link))), IsEmpty());
    EXPECT_THAT(keys(place(record(link))), ElementsAre("backendNotFoundAssociatedInputLink"));
    EXPECT_EQ(certificateRows(), 2);
}

TEST_F(StoreTest, OneImportFindsWhatItPlacedEarlierInTheSameTree) {
    setValidateCerts("false");
    const auto ecu = issued(Role::ECU, "CN=ECU");
    inTransaction([&](const UserPtr& user) {
        auto& list = user->getCertificates();
        for (const auto& c : {record(root), record(backend), record(ecu)}) {
            c->setUser(user);
            CertificatePrivateKeyHolder holder(c, nullptr);
            EXPECT_THAT(keys(manager->addCertificateToUserStore(list, holder, false)), IsEmpty());
        }
        EXPECT_EQ(list.size(), 1u);
        auto& children = list[0]->getChildren();
        EXPECT_EQ(children.size(), 1u);
        EXPECT_EQ(children[0]->getChildren().size(), 1u);
        return 0;
    });
    EXPECT_EQ(certificateRows(), 3);
    const auto backendRow = idOfSignature(record(backend)).value();
    EXPECT_EQ(parentOf(idOfSignature(record(ecu)).value()), backendRow);
}

TEST_F(StoreTest, KindsWithoutHandlerAreLeftAlone) {
    placeRootAndBackend();
    for (auto type :
         {CertificateType::SEC_OC_IS, CertificateType::ETM_RRP, CertificateType::VIRTUAL_FOLDER}) {
        auto c = record(issued(Role::DIAGNOSTIC, "CN=Other"));
        c->store.storedType = type;
        EXPECT_THAT(keys(place(c)), IsEmpty());
    }
    EXPECT_EQ(certificateRows(), 2);
}

}  // namespace
}  // namespace mervane::certificates::control::chain::testing
