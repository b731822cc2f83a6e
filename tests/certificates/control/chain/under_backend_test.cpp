/*
 * Imports forged certificates into a certificate store with a root and a backend already in place,
 * then checks the returned error keys, the logged codes and the rows left in the database. Most
 * tests follow one path: forge a certificate, turn it into a record, hand it to place, and look
 * the stored row up again by its signature. The user's validation setting is switched between
 * calls to show which refusals depend on it. A second fixture adds a stored diagnostic certificate
 * so that enhanced rights have a holder. The last tests cover policy answers, the PKI mark, the
 * key holder and the delete event, partly without the store.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "certificates/control/chain/delete_certs_from_known_backends.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "chain_fixture.hpp"
#include "common/control/event_bus.hpp"
#include "common/control/kavro_exception.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/ec_key.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/eddsa_key.hpp"

namespace mervane::certificates::control::chain::testing {
namespace {

using forge::Role;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The private key of a forged key, as the system reads it.
std::shared_ptr<crypto::PrivateKey> privateKeyOf(const forge::ForgeKey& key) {
    // Takes the detour over PKCS#8 so that the key enters the import in the same encoding the
    // tests later expect when they decrypt the stored key pair and compare it with pkcs8Of.
    auto bytes = forge::pkcs8Of(key);
    return crypto::certificate_crypto::generatePrivateKey(bytes);
}

// Starts each test with exactly two rows, the root and the backend below it. The row counts in the
// tests build on this: a count of 3 means one certificate was added, and 4 means two were.
class UnderBackendTest : public ChainFixture {
protected:
    void SetUp() override {
        ChainFixture::SetUp();
        forgeRootAndBackend();
        // The root has to go in before the backend, which is issued by it. These are assertions
        // rather than expectations because a fatal failure in SetUp keeps the test body from
        // running against a store without its chain.
        ASSERT_THAT(keys(place(record(root))), IsEmpty());
        ASSERT_THAT(keys(place(record(backend))), IsEmpty());
        backendId = idOfSignature(record(backend)).value();
    }
    // A CSR record under the backend for the key, with its key pair sealed under the container key.
    std::string storeCsr(const forge::ForgedCertificate& future, CertificateType type,
                         bool withKeyPair = true) {
        // The whole record, its parent link and its key pair are written in one transaction, so a
        // test sees either a complete CSR or none. The returned id lets a test check later that
        // the issued certificate landed in this same row.
        return inTransaction([&](const UserPtr& user) {
            auto csr = std::make_shared<MervaneCertificate>();
            csr->setUser(user);
            csr->store.storedType = type;
            csr->store.storedState = CertificateState::SIGNING_REQUEST;
            csr->workstation.storedStatus = std::string("0");
            csr->x509.subject = std::string("CN=Requested");
            // The public key is the one value copied from the future certificate. The subject is
            // deliberately different, so when the import finds this CSR it cannot have done so by
            // subject.
            csr->x509.subjectPublicKey = record(future)->x509.subjectPublicKey;
            // The parent is loaded inside this transaction and dereferenced without a check, so
            // the helper depends on SetUp having stored the backend first.
            auto parent = *certificates->findCertificate(backendId);
            csr->setParent(parent);
            certificates->create(csr);
            // Passing false leaves a CSR whose private key is nowhere in the store. One test needs
            // this to make an import fail, another to show that an ETM ECU certificate does not
            // need the pair.
            if (withKeyPair) {
                auto bytes = forge::pkcs8Of(future.key);
                // Sealing uses the container key of the current session, the same key the tests
                // use to open the pair again after the import.
                auto sealed = userCrypto.encodePrivateKeyUsingContainerKey(session.containerKey, bytes);
                auto pair =
                    std::make_shared<users::UserKeyPair>(*csr->x509.subjectPublicKey, sealed, user, csr);
                // The pair is persisted through the entity manager of the running transaction.
                // That is why this has to happen inside the inTransaction callback, where a
                // current transaction exists.
                db::EntityManager::of(*transactions->current())
                    .persist(pair, db::entityMeta<users::UserKeyPair>());
            }
            return *csr->getEntityId();
        });
    }

    // Row id of the stored backend, used as the expected parent of what is imported and as the
    // parent of CSRs made by storeCsr.
    std::string backendId;
};

// An ECU certificate gets in with extended validation on although no CSR or private key exists for
// it, unlike the diagnostic one in the next test. The second attempt fails on the subject key, and
// the count of 3 (root, backend, ECU) shows that it added no row.
TEST_F(UnderBackendTest, EcuCertificateIsStoredUnderItsBackendAndASecondCopyIsRefused) {
    const auto ecu = issued(Role::ECU, "CN=ECU One");
    EXPECT_THAT(keys(place(record(ecu))), IsEmpty());
    EXPECT_EQ(parentOf(*idOfSignature(record(ecu))), backendId);
    EXPECT_THAT(keys(place(record(ecu))), ElementsAre("certAlreadyExistsWithSubjectKey"));
    EXPECT_EQ(certificateRows(), 3);
}

// The same certificate is tried twice, and just the setting changes in between. While validation
// is on it is refused, with one log entry and still 2 rows; with the setting at "false" it is
// stored under the backend without a CSR or key.
TEST_F(UnderBackendTest, WithExtendedValidationADiagnosticCertificateNeedsItsCsrOrKey) {
    const auto diag = issued(Role::DIAGNOSTIC, "CN=Diag");
    EXPECT_THAT(keys(place(record(diag))), ElementsAre("csrAndPrivateKeyNotFoundForSubjKey"));
    EXPECT_EQ(logger.withCode("000026").size(), 1u);
    EXPECT_EQ(certificateRows(), 2);

    setValidateCerts("false");
    EXPECT_THAT(keys(place(record(diag))), IsEmpty());
    EXPECT_EQ(parentOf(*idOfSignature(record(diag))), backendId);
}

TEST_F(UnderBackendTest, SignatureNotMadeByTheBackendIsRefused) {
    auto options = forge::forRole(Role::TIME, &backend);
    // The certificate still names the backend as its issuer but is signed with an unrelated fresh
    // secret. The chain lookup therefore succeeds and the signature is the part that does not fit.
    options.signingSecretOverride = forge::newKey().secret;
    const auto forged = forge::forgeX509(options);
    // The dry check and the real import have to give the same answer for the same record, so both
    // are asked before the row count is compared.
    EXPECT_THAT(keys(check(record(forged))), ElementsAre("sigVerificationFailedSubjKey"));
    EXPECT_THAT(keys(place(record(forged))), ElementsAre("sigVerificationFailedSubjKey"));
    EXPECT_EQ(certificateRows(), 2);
    setValidateCerts("false");  // signature checks off: accepted
    EXPECT_THAT(keys(place(record(forged))), IsEmpty());
}

// Both certificates share subject and type and differ in serial, which would be a renewal if a
// private key came along. Without one, the old row stays, the holder has no list of replaceable
// certificates at all, and the count reaches 4: root, backend, old and renewed.
TEST_F(UnderBackendTest, StoredWithoutCsrOrKeyNothingIsReplaced) {
    setValidateCerts("false");
    const auto old = issued(Role::DIAGNOSTIC, "CN=Diag", {0x21});
    ASSERT_THAT(keys(place(record(old))), IsEmpty());
    const auto renewed = issued(Role::DIAGNOSTIC, "CN=Diag", {0x23});
    EXPECT_THAT(keys(place(record(renewed))), IsEmpty());
    EXPECT_TRUE(idOfSignature(record(old)));
    EXPECT_FALSE(lastHolder->getPossibleReplaceableCertificates());
    EXPECT_EQ(certificateRows(), 4);
}

TEST_F(UnderBackendTest, RenewedDiagnosticCertificateReplacesTheOldOne) {
    const auto oldKey = forge::newKey();
    const auto old = issued(Role::DIAGNOSTIC, "CN=Diag", {0x21}, oldKey);
    // The private key is handed over so that the certificate passes extended validation without a
    // CSR. It also gives the old certificate a stored key pair whose removal can be observed
    // later.
    ASSERT_THAT(keys(place(record(old), false, privateKeyOf(oldKey))), IsEmpty());
    const auto oldId = idOfSignature(record(old)).value();
    const auto timeKey = forge::newKey();
    // A time certificate under the same backend serves as the control: replacing the diagnostic
    // certificate must not touch it or its key pair.
    const auto time = issued(Role::TIME, "CN=Time", {0x22}, timeKey);
    ASSERT_THAT(keys(place(record(time), false, privateKeyOf(timeKey))), IsEmpty());

    // Cleared here so that the log counts at the end of the test cover the renewal alone and not
    // the two imports that prepared it.
    logger.clear();
    const auto newKey = forge::newKey();
    const auto renewed = issued(Role::DIAGNOSTIC, "CN=Diag", {0x23}, newKey);
    EXPECT_THAT(keys(place(record(renewed), false, privateKeyOf(newKey))), IsEmpty());
    // Three pairs were written in total, for old, time and renewed. Two are left, those of time
    // and renewed.
    EXPECT_EQ(count("SELECT count(*) FROM R_KEY_STORE"), 2);  // the old pair went with its certificate
    EXPECT_EQ(count("SELECT count(*) FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(oldId)}), 0);
    EXPECT_EQ(parentOf(*idOfSignature(record(renewed))), backendId);
    EXPECT_TRUE(idOfSignature(record(time)));  // another kind is left alone
    ASSERT_TRUE(lastHolder->getPossibleReplaceableCertificates());
    ASSERT_EQ(lastHolder->getPossibleReplaceableCertificates()->size(), 1u);
    // The holder remembers what was replaced, and the serial number identifies the entry as the
    // old certificate. The final count of 4 is made up of root, backend, time and renewed.
    EXPECT_EQ(lastHolder->getPossibleReplaceableCertificates()->front().serialNo, record(old)->x509.serialNo);
    EXPECT_EQ(logger.withCode("000051").size(), 1u);
    EXPECT_EQ(logger.withCode("000052").size(), 0u);
    EXPECT_EQ(logger.withCode("000120").size(), 1u);
    EXPECT_EQ(certificateRows(), 4);
}

// Checks the objects already loaded for the user, not just the database rows. A replaced
// certificate that stayed in its parent's list of children would still be seen by code working in
// the same transaction.
TEST_F(UnderBackendTest, AReplacedCertificateLeavesTheInMemoryTreeToo) {
    const auto oldKey = forge::newKey();
    const auto newKey = forge::newKey();
    const auto old = record(issued(Role::DIAGNOSTIC, "CN=Diag", {0x24}, oldKey));
    const auto renewed = record(issued(Role::DIAGNOSTIC, "CN=Diag", {0x25}, newKey));
    // Both additions run in one transaction on the same user object and the same list. The second
    // one therefore has to clean up the tree that the first one built, with no reload in between
    // that could hide a leftover.
    inTransaction([&](const UserPtr& user) {
        auto& list = user->getCertificates();
        for (const auto& [c, key] : {std::pair{old, oldKey}, std::pair{renewed, newKey}}) {
            // This test calls the manager directly rather than going through place, so it has to
            // set the owner and build the holder itself.
            c->setUser(user);
            CertificatePrivateKeyHolder holder(c, privateKeyOf(key));
            EXPECT_THAT(keys(manager->addCertificateToUserStore(list, holder, false)), IsEmpty());
        }
        // The walk goes from the root at index 0 to its single backend, then to that backend's
        // children, where just the renewed serial may be left.
        auto& backends = list.at(0)->getChildren();
        EXPECT_EQ(backends.size(), 1u);
        std::vector<std::optional<std::string>> serials;
        for (const auto& child : backends.at(0)->getChildren()) serials.push_back(child->x509.serialNo);
        EXPECT_EQ(serials, (std::vector<std::optional<std::string>>{renewed->x509.serialNo}));
        EXPECT_EQ(user->getKeyPairs().size(), 1u);
        return 0;
    });
    // These lookups run after the transaction has ended, which confirms that the database agrees
    // with what the tree showed inside it.
    EXPECT_FALSE(idOfSignature(old));
    EXPECT_TRUE(idOfSignature(renewed));
    EXPECT_EQ(count("SELECT count(*) FROM R_KEY_STORE"), 1);
}

// The certificate takes over the existing CSR row instead of getting a new one. The id stays the
// same, the count stays at 3, the state moves from SIGNING_REQUEST to ISSUED, and the signature is
// filled in from the certificate.
TEST_F(UnderBackendTest, IssuedCertificateTakesOverItsCsrAndKeepsTheSealedKeyPair) {
    const auto key = forge::newKey();
    const auto diag = issued(Role::DIAGNOSTIC, "CN=Diag", {0x31}, key);
    const auto csrId = storeCsr(diag, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);

    EXPECT_THAT(keys(place(record(diag))), IsEmpty());
    EXPECT_EQ(lastHolder->getInternalId(), csrId);
    EXPECT_EQ(certificateRows(), 3);
    EXPECT_EQ(column("SELECT F_STATE FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(csrId)}), "ISSUED");
    EXPECT_EQ(column("SELECT F_SIGNATURE FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(csrId)}),
              record(diag)->x509.signature);
    EXPECT_EQ(parentOf(csrId), backendId);
    // The key pair written with the CSR must still open with the container key and give back the
    // original PKCS#8 bytes. Otherwise the issued certificate would have lost its private key.
    const auto sealed =
        column("SELECT F_PRIVATE_KEY FROM R_KEY_STORE WHERE R_CERTIFICATE = ?1", {db::Value(csrId)});
    ASSERT_TRUE(sealed);
    EXPECT_EQ(userCrypto.decodePrivateKeyAndDecryptToByteArray(session.containerKey, *sealed),
              forge::pkcs8Of(key));
    // This code is logged when the kind of the CSR differs from that of the certificate, as the
    // next test shows. Here the kinds agree, so it must not appear.
    EXPECT_EQ(logger.withCode("000053").size(), 0u);
}

TEST_F(UnderBackendTest, CsrOfAnotherKindIsStillTakenOverWithOneWarning) {
    const auto key = forge::newKey();
    const auto time = issued(Role::TIME, "CN=Time", {0x32}, key);
    // The CSR asks for a diagnostic certificate while the issued one is a time certificate. Both
    // carry the same public key, and that is enough for the takeover; the difference in kind costs
    // a warning, not a refusal.
    const auto csrId = storeCsr(time, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    EXPECT_THAT(keys(place(record(time))), IsEmpty());
    EXPECT_EQ(lastHolder->getInternalId(), csrId);
    EXPECT_EQ(logger.withCode("000053").size(), 1u);
}

TEST_F(UnderBackendTest, CsrWithoutKeyPairFailsTheImportAndLeavesTheStoreAsItWas) {
    const auto diag = issued(Role::DIAGNOSTIC, "CN=Diag", {0x33});
    const auto csrId = storeCsr(diag, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, false);
    // A CSR without its key pair is reported by an exception, not by an entry in the returned
    // error list. The checks below show that the CSR row kept its state and that no row was added.
    EXPECT_THROW(place(record(diag)), certificates::entity::CertificateSigningException);
    EXPECT_EQ(column("SELECT F_STATE FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(csrId)}),
              "SIGNING_REQUEST");
    EXPECT_EQ(certificateRows(), 3);
}

// Here the private key arrives with the import instead of from a CSR. It has to end up sealed
// under the container key, tied to the new certificate's row, and next to the same public key that
// the certificate carries.
TEST_F(UnderBackendTest, CertificateWithItsPrivateKeyIsStoredWithASealedKeyPair) {
    const auto key = forge::newKey();
    const auto diag = issued(Role::DIAGNOSTIC, "CN=Diag", {0x34}, key);
    EXPECT_THAT(keys(place(record(diag), false, privateKeyOf(key))), IsEmpty());
    const auto id = idOfSignature(record(diag)).value();
    EXPECT_EQ(parentOf(id), backendId);
    const auto sealed =
        column("SELECT F_PRIVATE_KEY FROM R_KEY_STORE WHERE R_CERTIFICATE = ?1", {db::Value(id)});
    ASSERT_TRUE(sealed);
    EXPECT_EQ(userCrypto.decodePrivateKeyAndDecryptToByteArray(session.containerKey, *sealed),
              forge::pkcs8Of(key));
    EXPECT_EQ(column("SELECT F_PUBLIC_KEY FROM R_KEY_STORE WHERE R_CERTIFICATE = ?1", {db::Value(id)}),
              record(diag)->x509.subjectPublicKey);
    EXPECT_EQ(count("SELECT count(*) FROM R_KEY_STORE"), 1);
}

TEST_F(UnderBackendTest, KeysUnderEitherEd25519LabelMatchAndOtherKindsAreRefused) {
    // A PKCS#12 key labelled with the standard identifier comes as the toolkit's key class.
    const auto key = forge::newKey();
    const auto diag = issued(Role::DIAGNOSTIC, "CN=Diag", {0x36}, key);
    // The key is built directly from the raw secret, so it has a different class from what
    // privateKeyOf returns. The import has to recognise it as the same key all the same.
    EXPECT_THAT(keys(place(record(diag), false, std::make_shared<crypto::Ed25519PrivateKey>(key.secret))),
                IsEmpty());
    const auto id = idOfSignature(record(diag));
    ASSERT_TRUE(id);
    // Stored in the one form every later reader of a key pair takes.
    const auto sealed =
        column("SELECT F_PRIVATE_KEY FROM R_KEY_STORE WHERE R_CERTIFICATE = ?1", {db::Value(*id)});
    ASSERT_TRUE(sealed);
    EXPECT_EQ(userCrypto.decodePrivateKeyAndDecryptToByteArray(session.containerKey, *sealed),
              forge::pkcs8Of(key));
    EXPECT_EQ(count("SELECT count(*) FROM R_KEY_STORE"), 1);

    const auto time = issued(Role::TIME, "CN=Time", {0x37});
    // A generated elliptic-curve key cannot belong to this certificate. It has to end in the
    // ordinary mismatch error rather than an exception, and neither the certificate nor a second
    // key pair may be stored.
    EXPECT_THAT(keys(place(record(time), false, crypto::ec::generate().privateKey)),
                ElementsAre("certPublicKeyDoesntMatchPublicKeyFromPrivateKey"));
    EXPECT_FALSE(idOfSignature(record(time)));
    EXPECT_EQ(count("SELECT count(*) FROM R_KEY_STORE"), 1);
}

TEST_F(UnderBackendTest, KeyOfAnotherCertificateIsRefusedAndNothingIsReplaced) {
    const auto oldKey = forge::newKey();
    const auto old = issued(Role::TIME, "CN=Time", {0x41}, oldKey);
    ASSERT_THAT(keys(place(record(old), false, privateKeyOf(oldKey))), IsEmpty());

    const auto renewed = issued(Role::TIME, "CN=Time", {0x42});
    // The certificate would be a renewal of the stored one, but the key passed with it is an
    // unrelated fresh one. The refusal has to come before anything is replaced, so the old
    // certificate and its key pair are both still there.
    const auto errors = place(record(renewed), false, privateKeyOf(forge::newKey()));
    ASSERT_THAT(keys(errors), ElementsAre("certPublicKeyDoesntMatchPublicKeyFromPrivateKey"));
    EXPECT_TRUE(idOfSignature(record(old)));
    EXPECT_FALSE(idOfSignature(record(renewed)));
    EXPECT_EQ(count("SELECT count(*) FROM R_KEY_STORE"), 1);
    EXPECT_EQ(logger.withCode("000029X").size(), 1u);
}

// With two possible sources for the private key the import refuses to choose. The CSR must remain
// open so that it can still be used by a later import without a separate key.
TEST_F(UnderBackendTest, PrivateKeyAndCsrTogetherAreRefused) {
    const auto key = forge::newKey();
    const auto diag = issued(Role::DIAGNOSTIC, "CN=Diag", {0x35}, key);
    const auto csrId = storeCsr(diag, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    EXPECT_THAT(keys(place(record(diag), false, privateKeyOf(key))),
                ElementsAre("csrAndPrivateKeyFoundForSubjKey"));
    EXPECT_EQ(column("SELECT F_STATE FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(csrId)}),
              "SIGNING_REQUEST");
}

TEST_F(UnderBackendTest, SameAuthorityKeyAndSerialUnderTheBackendIsRefusedOnlyWithExtendedValidation) {
    setValidateCerts("false");
    const auto first = issued(Role::ECU, "CN=ECU A", {0x51});
    ASSERT_THAT(keys(place(record(first))), IsEmpty());
    // The serial is the same as that of the first certificate and so is the issuing backend, while
    // the subject differs. This isolates the rule on authority key and serial from the one on
    // equal subject keys.
    const auto sameSerial = issued(Role::ECU, "CN=ECU B", {0x51});
    setValidateCerts("true");
    EXPECT_THAT(keys(place(record(sameSerial))), ElementsAre("certAlreadyExistsWithAuthKeyAndSN"));
    EXPECT_EQ(logger.withCode("000022X").size(), 1u);
    setValidateCerts("false");
    EXPECT_THAT(keys(place(record(sameSerial))), IsEmpty());
}

// This kind passes the check without any stored issuer, yet extended validation still asks for a
// CSR or a key. With the setting at "false" it is stored, and its parent is empty because no
// issuer was found for it.
TEST_F(UnderBackendTest, EtmEcuCertificateNeedsNoIssuerAndIsStoredWithoutParentUnlessACsrTakesIt) {
    const auto etm = forge::forgeX509(forge::forRole(Role::ETM_ECU));  // no stored issuer at all
    EXPECT_THAT(keys(check(record(etm))), IsEmpty());
    EXPECT_THAT(keys(place(record(etm))), ElementsAre("csrAndPrivateKeyNotFoundForSubjKey"));
    setValidateCerts("false");
    EXPECT_THAT(keys(place(record(etm))), IsEmpty());
    EXPECT_EQ(parentOf(*idOfSignature(record(etm))), std::nullopt);

    setValidateCerts("true");
    const auto key = forge::newKey();
    auto options = forge::forRole(Role::ETM_ECU);
    options.subjectKey = key;
    const auto requested = forge::forgeX509(options);
    // The CSR is stored without a key pair on purpose. A diagnostic certificate in the same
    // position makes the import throw, whereas this kind is expected to go through.
    const auto csrId = storeCsr(requested, CertificateType::ETM_ECU_CERTIFICATE, false);
    // With a CSR the private key that came along is not used, and no key pair is needed.
    EXPECT_THAT(keys(place(record(requested), false, privateKeyOf(forge::newKey()))), IsEmpty());
    EXPECT_EQ(lastHolder->getInternalId(), csrId);
    EXPECT_EQ(column("SELECT F_STATE FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(csrId)}), "ISSUED");
    // Zero pairs prove that the private key passed along was ignored. It is a fresh key that does
    // not fit the certificate, so using it would have led to a mismatch error.
    EXPECT_EQ(count("SELECT count(*) FROM R_KEY_STORE"), 0);
}

TEST_F(UnderBackendTest, SecOcManifestCertificateIsStoredEvenWhenACsrIsDemanded) {
    auto manifest = record(issued(Role::ECU, "CN=Manifest", {0x45}));
    // The forge makes an ordinary ECU certificate and the stored type is overwritten afterwards.
    // The record is kept in a variable because a new call to record would not carry the changed
    // type.
    manifest->store.storedType = CertificateType::SEC_OC_MANIFEST_CERTIFICATE;
    EXPECT_THAT(keys(place(manifest)), IsEmpty());
    EXPECT_EQ(parentOf(*idOfSignature(manifest)), backendId);
}

// The second set of options is a copy of the first, so subject and key are the same. Then the
// serial and the unique ECU id are changed. Both must be stored, giving 4 rows with the root and
// the backend.
TEST_F(UnderBackendTest, EcuCertificatesDifferingOnlyInTheirUniqueIdAreBothStored) {
    auto first = forge::forRole(Role::ECU, &backend);
    first.subject = "CN=ECU";
    first.privateExtensions.uniqueEcuIds = std::vector<std::string>{"ID-1"};
    const auto key = forge::newKey();
    first.subjectKey = key;
    auto second = first;
    second.serial = {0x46};
    second.privateExtensions.uniqueEcuIds = std::vector<std::string>{"ID-2"};
    setValidateCerts("false");
    EXPECT_THAT(keys(place(record(forge::forgeX509(first)))), IsEmpty());
    EXPECT_THAT(keys(place(record(forge::forgeX509(second)))), IsEmpty());
    EXPECT_EQ(certificateRows(), 4);
}

// ---------------------------------------------------------------- enhanced rights

class EnhancedRightsTest : public UnderBackendTest {
protected:
    // The diagnostic certificate has neither a CSR nor a key, so it is refused while extended
    // validation is on. The setting is lowered for this one import and raised again, and the tests
    // start with validation on and 3 rows.
    void SetUp() override {
        UnderBackendTest::SetUp();
        setValidateCerts("false");
        diag = issued(Role::DIAGNOSTIC, "CN=Diag", {0x61});
        ASSERT_THAT(keys(place(record(diag))), IsEmpty());
        diagId = idOfSignature(record(diag)).value();
        setValidateCerts("true");
    }
    // Forges enhanced rights that name the stored diagnostic certificate as their holder.
    // Different serials give different certificates for the same holder, which is how the renewal
    // test gets an old and a new one.
    forge::ForgedAttributeCertificate rights(forge::Bytes serial = {0x7F}) {
        auto options = forge::forEnhancedRights(&backend, diag);
        options.holderIssuer = "CN=Test Backend";
        options.serial = std::move(serial);
        return forge::forgeAttribute(options);
    }
    forge::ForgedCertificate diag;
    std::string diagId;
};

TEST_F(EnhancedRightsTest, LandsUnderItsDiagnosticCertificateAndASecondCopyIsRefused) {
    const auto enh = rights();
    EXPECT_THAT(keys(check(record(enh))), IsEmpty());
    EXPECT_EQ(certificateRows(), 3);
    EXPECT_THAT(keys(place(record(enh))), IsEmpty());
    const auto id = idOfSignature(record(enh));
    ASSERT_TRUE(id);
    EXPECT_EQ(parentOf(*id), diagId);
    // Besides the parent link, the row also records a base certificate id. The test asks just for
    // its presence, not for its value.
    EXPECT_TRUE(column("SELECT F_BASE_CERTIFICATE_ID FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(*id)}));

    const auto errors = place(record(enh));
    ASSERT_THAT(keys(errors), ElementsAre("enhRightsAlreadyExistsWithSignature"));
    // The first message argument is the readable name of the certificate kind that fills the error
    // text.
    EXPECT_EQ(errors[0].getMessageArgs()->at(0), "Enhanced Rights Certificate");
    EXPECT_THAT(keys(check(record(enh))), ElementsAre("enhRightsAlreadyExistsWithSignature"));
}

TEST_F(EnhancedRightsTest, UnknownHolderIsRefusedWithBothWarnings) {
    auto options = forge::forEnhancedRights(&backend, diag);
    options.holderIssuer = "CN=Test Backend";
    // The stored holder has serial 0x61, so 0x62 matches nothing even though the issuer text is
    // right. The second warning writes the serial as "62", which ties the message to this input.
    options.holderSerial = {0x62};
    const auto enh = forge::forgeAttribute(options);
    EXPECT_THAT(keys(place(record(enh))), ElementsAre("diagNotFoundForInputEnhRights"));
    const auto warnings = logger.withCode("000024");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1].message,
              "Cannot import enhanced rights due to unknown holder 62 and issuer CN=Test Backend");
    EXPECT_EQ(certificateRows(), 3);
}

TEST_F(EnhancedRightsTest, HolderIssuerNamedInAnotherOrderDoesNotMatch) {
    // Two RDNs read differently in the two renderings.
    auto options = forge::forEnhancedRights(&backend, diag);
    options.holderIssuer = "O=Other,CN=Test Backend";
    EXPECT_THAT(keys(place(record(forge::forgeAttribute(options)))),
                ElementsAre("diagNotFoundForInputEnhRights"));
}

TEST_F(EnhancedRightsTest, WithoutItsBackendTheCertificateIsRefused) {
    // The stranger is forged but never placed, so the backend that signed the rights is unknown
    // although their holder is stored. The error therefore concerns the backend and not the
    // holder.
    const auto stranger = forge::forgeX509(forge::forRole(Role::BACKEND_CA));
    auto options = forge::forEnhancedRights(&stranger, diag);
    const auto errors = place(record(forge::forgeAttribute(options)));
    EXPECT_THAT(keys(errors), ElementsAre("backendNotFoundIssuedDiagCertForEnhRights"));
    EXPECT_EQ(logger.withCode("000107X").size(), 1u);
}

TEST_F(EnhancedRightsTest, RenewedEnhancedRightsReplaceTheOldOnes) {
    const auto old = rights({0x70});
    ASSERT_THAT(keys(place(record(old))), IsEmpty());
    const auto renewed = rights({0x71});
    EXPECT_THAT(keys(place(record(renewed))), IsEmpty());
    EXPECT_FALSE(idOfSignature(record(old)));
    EXPECT_EQ(parentOf(*idOfSignature(record(renewed))), diagId);
    // Counts root, backend, the diagnostic certificate and the renewed rights. A fifth row would
    // mean that the old rights had been left behind.
    EXPECT_EQ(certificateRows(), 4);
}

// ---------------------------------------------------------------- policy and event

TEST_F(UnderBackendTest, PolicyAnswersFollowTheUsersSetting) {
    // Goes through the values the setting can take. "TRUE" counts as on, so case does not matter,
    // and any other text such as "yes" counts as off.
    inTransaction([&](const UserPtr&) {
        EXPECT_TRUE(policy->shouldDoExtendedValidation());
        EXPECT_FALSE(policy->isImportWithoutSignatureCheck());
        EXPECT_TRUE(policy->checkCSRExists());
        return 0;
    });
    setValidateCerts("TRUE");
    inTransaction([&](const UserPtr&) {
        EXPECT_TRUE(policy->shouldDoExtendedValidation());
        return 0;
    });
    setValidateCerts("yes");
    inTransaction([&](const UserPtr&) {
        EXPECT_FALSE(policy->shouldDoExtendedValidation());
        EXPECT_TRUE(policy->isImportWithoutSignatureCheck());
        EXPECT_FALSE(policy->checkCSRExists());
        return 0;
    });
    inTransaction([&](const UserPtr& user) {
        // With no setting at all, both validation answers are false, so the two are not simply
        // opposites. The question about the CSR has no default and throws.
        user->getConfigurations().clear();
        EXPECT_FALSE(policy->shouldDoExtendedValidation());
        EXPECT_FALSE(policy->isImportWithoutSignatureCheck());
        EXPECT_ANY_THROW(policy->checkCSRExists());
        return 0;
    });
}

// Runs on the plain chain fixture because these answers do not need a stored root or backend.
TEST_F(ChainFixture, FixedPolicyAnswers) {
    auto& policy = *this->policy;
    EXPECT_THAT(
        policy.availableCertificateTypesForCSRCreation(),
        ElementsAre(CertificateType::ECU_CERTIFICATE, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
                    CertificateType::TIME_CERTIFICATE, CertificateType::ENHANCED_RIGHTS_CERTIFICATE,
                    CertificateType::VARIANT_CODE_USER_CERTIFICATE));
    // Walks through every certificate type, so a newly added one is checked as well. The five
    // types listed must not be replaced during an import; any other type is expected to be
    // replaceable.
    for (auto type : entity::certificateTypeValues()) {
        const bool fixed =
            type == CertificateType::ROOT_CA_CERTIFICATE || type == CertificateType::BACKEND_CA_CERTIFICATE ||
            type == CertificateType::ROOT_CA_LINK_CERTIFICATE ||
            type == CertificateType::BACKEND_CA_LINK_CERTIFICATE || type == CertificateType::ECU_CERTIFICATE;
        EXPECT_EQ(policy.shouldReplaceDuringImport(type), !fixed) << entity::name(type);
    }
    EXPECT_FALSE(policy.shouldReplaceECUCertificate());
    MervaneCertificate device;
    device.store.storedType = CertificateType::VARIANT_CODING_DEVICE_CERTIFICATE;
    device.x509.storedSubjectKeyIdentifier = std::string("0A-0B");
    EXPECT_TRUE(policy.isCertificateImportNotAllowed(device));
    policy.logCertificateImportNotAllowed(device);
    ASSERT_EQ(logger.withCode("000148X").size(), 1u);
    EXPECT_EQ(logger.withCode("000148X")[0].className, "MervaneCertificatesConfiguration");
    // The same record with nothing but its type changed is allowed again, which shows that the
    // type decides here and not the key identifier.
    device.store.storedType = CertificateType::ECU_CERTIFICATE;
    EXPECT_FALSE(policy.isCertificateImportNotAllowed(device));
    EXPECT_TRUE(
        policy.certificateImportNotAllowedInvalidFields(CertificateType::ECU_CERTIFICATE, "V", "E").empty());
    EXPECT_EQ(policy.getMatchingRolledBackCertificate(device), nullptr);

    UnderBackendChainOfTrust chain(ChainServices{logger, *certificates, *identicals, messages, session,
                                                 policy, *deleter, *search, userCrypto, clock});
    auto first = policy.getAddBackendHandler(chain, *search);
    auto second = policy.getAddBackendHandler(chain, *search);
    // Each call must build a new handler, so two callers do not share one object.
    EXPECT_NE(first.get(), second.get());

    // The tick count is passed on as seconds, so this relies on the returned time point counting
    // in seconds. The fields are compared in local time: tm_year counts from 1900 and tm_mon from
    // 0, so 11 is December and the expected moment is midnight at the start of 31 December 9999.
    const auto validTo = static_cast<std::time_t>(policy.getCSRValidTo().time_since_epoch().count());
    std::tm local{};
    localtime_r(&validTo, &local);
    EXPECT_EQ(local.tm_year + 1900, 9999);
    EXPECT_EQ(local.tm_mon, 11);
    EXPECT_EQ(local.tm_mday, 31);
    EXPECT_EQ(local.tm_hour, 0);
}

// Runs the same update three times and changes one condition each time. A backend keeps its mark
// when a received row matches both its subject key and its authority key; one matching identifier
// is not enough.
TEST_F(UnderBackendTest, BackendsTheUpdateNoLongerReceivesLoseTheirPkiMark) {
    sqlRun("UPDATE R_CERTIFICATE SET F_PKI_KNOWN = 1");
    const auto backendRecord = record(backend);
    std::vector<entity::ImportResult> rows{entity::ImportResult(
        std::nullopt, backendRecord->getSubjectKeyIdentifier(), std::string("other"), std::nullopt, true)};
    // While no update is running the call must change nothing, even though the row does not match
    // the backend.
    updateStatus = UpdateStatus::NOT_RUNNING;
    inTransaction([&](const UserPtr&) {
        pkiKnown->updatePkiKnownForAllUnknownBackends(rows);
        return 0;
    });
    EXPECT_EQ(column("SELECT F_PKI_KNOWN FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(backendId)}), "1");

    updateStatus = UpdateStatus::PAUSED;
    inTransaction([&](const UserPtr&) {
        pkiKnown->updatePkiKnownForAllUnknownBackends(rows);  // authority key differs: not kept
        return 0;
    });
    EXPECT_EQ(column("SELECT F_PKI_KNOWN FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(backendId)}), "0");

    // The previous step cleared the mark, so it is set again. Without this the last expectation
    // could not tell a kept mark from one that was already gone.
    sqlRun("UPDATE R_CERTIFICATE SET F_PKI_KNOWN = 1");
    rows[0].authorityKeyIdentifier = backendRecord->getAuthorityKeyIdentifier();
    inTransaction([&](const UserPtr&) {
        pkiKnown->updatePkiKnownForAllUnknownBackends(rows);
        return 0;
    });
    EXPECT_EQ(column("SELECT F_PKI_KNOWN FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(backendId)}), "1");
}

// The holder's constructor writes the given number into the certificate record itself, but just
// for a backend. The root keeps the value it had before.
TEST(CertificatePrivateKeyHolderTest, TheZkNumberGoesOnlyOntoABackendCertificate) {
    auto backendRecord = std::make_shared<MervaneCertificate>();
    backendRecord->store.storedType = CertificateType::BACKEND_CA_CERTIFICATE;
    CertificatePrivateKeyHolder backendHolder(std::string("b.p12"), backendRecord, nullptr,
                                              std::string("ZK-1"));
    EXPECT_EQ(backendRecord->getZkNo(), "ZK-1");
    EXPECT_EQ(backendHolder.getLevel(), entity::getLevel(CertificateType::BACKEND_CA_CERTIFICATE));

    auto rootRecord = std::make_shared<MervaneCertificate>();
    rootRecord->store.storedType = CertificateType::ROOT_CA_CERTIFICATE;
    rootRecord->extensions.storedZkNo = std::string("KEPT");
    CertificatePrivateKeyHolder rootHolder(std::string("r.p12"), rootRecord, nullptr, std::string("ZK-2"));
    EXPECT_EQ(rootRecord->getZkNo(), "KEPT");
    EXPECT_FALSE(rootHolder.hasPrivateKey());
    EXPECT_FALSE(rootHolder.getPossibleReplaceableCertificates());
    // Adding an empty value creates the list without putting an entry in it. Callers can thus tell
    // "never recorded", where the optional is empty, from "recorded, but nothing to replace".
    rootHolder.addPossibleReplaceableCertificate({});
    ASSERT_TRUE(rootHolder.getPossibleReplaceableCertificates());
    EXPECT_TRUE(rootHolder.getPossibleReplaceableCertificates()->empty());
}

TEST(DeleteCertsFromKnownBackendsTest, BackendsAreTheRowsWithAnAuthorityKey) {
    auto source = std::make_shared<int>(1);
    using entity::ImportResult;
    DeleteCertsFromKnownBackends empty(source, {});
    EXPECT_TRUE(empty.getBackends().empty());
    // Row "b" has no authority key and drops out. Row "c" has an empty one and stays, because
    // presence counts and not content. Of the three rows, "a" and "c" are therefore backends.
    DeleteCertsFromKnownBackends event(
        source, {ImportResult(std::string("a"), std::string("S1"), std::string("A1"), std::nullopt, true),
                 ImportResult(std::string("b"), std::string("S2"), std::nullopt, std::nullopt, true),
                 ImportResult(std::string("c"), std::string("S3"), std::string(""), std::nullopt, false)});
    auto backends = event.getBackends();
    ASSERT_EQ(backends.size(), 2u);
    EXPECT_EQ(backends[0].fileName, "a");
    EXPECT_EQ(backends[1].fileName, "c");
    // Clearing the local list leaves the event as it was: it still reports two backends out of
    // three rows.
    backends.clear();
    EXPECT_EQ(event.getBackends().size(), 2u);
    EXPECT_EQ(event.getRows().size(), 3u);
    EXPECT_THROW(DeleteCertsFromKnownBackends(nullptr, {}), std::invalid_argument);
}

TEST(DeleteCertsFromKnownBackendsTest, PublishedToEveryConsumerOfItsAddress) {
    common::control::EventBus bus;
    std::mutex mutex;
    std::vector<std::string> seen;
    auto record = [&](const char* who) {
        // The name is captured by value because the parameter of the outer lambda is gone by the
        // time an event arrives. The mutex and the list are captured by reference and outlive the
        // call.
        return [&, who](const DeleteCertsFromKnownBackends& event) {
            std::lock_guard lock(mutex);
            for (const auto& row : event.getBackends())
                seen.push_back(std::string(who) + ":" + row.fileName.value_or(""));
        };
    };
    auto first =
        bus.consumer<DeleteCertsFromKnownBackends>(DeleteCertsFromKnownBackends::ADDRESS, record("one"));
    auto second =
        bus.consumer<DeleteCertsFromKnownBackends>(DeleteCertsFromKnownBackends::ADDRESS, record("two"));
    // Listens for the same event type at another address. If delivery went by type alone, an
    // "idle:b1" entry would turn up in the result.
    auto elsewhere = bus.consumer<DeleteCertsFromKnownBackends>("idleEvent", record("idle"));
    using entity::ImportResult;
    EXPECT_TRUE(bus.publish(
        DeleteCertsFromKnownBackends::ADDRESS,
        DeleteCertsFromKnownBackends(
            std::make_shared<int>(1),
            {ImportResult(std::string("b1"), std::string("S"), std::string("A"), std::nullopt, true)})));
    // Waits for the pending deliveries before the list is read. The sort afterwards makes the
    // comparison independent of which consumer was served first.
    bus.drain();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"one:b1", "two:b1"}));
}

}  // namespace
}  // namespace mervane::certificates::control::chain::testing
