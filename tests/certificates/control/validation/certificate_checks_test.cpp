#include "certificates/control/validation/certificate_checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/eddsa_key.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "testing/certificate_forge.hpp"
#include "validation_test_support.hpp"

namespace mervane::certificates::control::validation {
namespace {

using namespace test;
namespace forge = mervane::testing::forge;
namespace V = certificate;
using mervane::testing::RecordingLogger;

// Keeps an empty string for a passed rule instead of skipping it, so the size of the list is the
// number of rules that ran, not the number of errors.
std::vector<std::string> keysOf(const ValidationResult& result) {
    std::vector<std::string> keys;
    for (const auto& e : result) keys.push_back(e ? e->messageId : "");
    return keys;
}

// Root, backend CA and a certificate of the given role under the backend, with parents set.
struct Chain {
    forge::ForgedCertificate root, backend;
    MervaneCertificatePtr rootRecord, backendRecord;

    // The root must be forged before the backend, because the backend takes the root as its
    // issuer. The records are linked by hand afterwards, since signing with a key does not give a
    // record its parent.
    Chain() {
        root = forge::forgeX509(forge::forRole(forge::Role::ROOT_CA));
        backend = forge::forgeX509(forge::forRole(forge::Role::BACKEND_CA, &root));
        rootRecord = forge::toRecord(root);
        backendRecord = forge::toRecord(backend);
        backendRecord->setParent(rootRecord);
    }
    // Sets only the record's parent. The signer was already fixed when c was forged, so a caller
    // can combine any parent with any signer.
    MervaneCertificatePtr under(const MervaneCertificatePtr& parent,
                                const forge::ForgedCertificate& c) const {
        auto r = forge::toRecord(c);
        r->setParent(parent);
        return r;
    }
};

// Shows that the two validations treat an unknown kind differently: the extended one returns at
// once with a single entry, while the basic one still runs its whole list.
TEST(CertificatesValidatorTest, UnknownKindStopsTheExtendedValidationButNotTheBasicOne) {
    auto cert = record(CertificateType::NO_TYPE);
    const auto extended = V::extendedValidation(*cert, messages(), environment);
    ASSERT_EQ(extended.size(), 1u);
    ASSERT_TRUE(extended[0]);
    EXPECT_EQ(extended[0]->messageId, "invalidCertificateType");
    EXPECT_EQ(extended[0]->errorMessage, " Invalid certificate type: NO_TYPE.\n");

    // The expiry flag decides the length of the list: 17 entries without it and 18 with it.
    EXPECT_EQ(V::basicValidation(*cert, false, messages(), environment).size(), 17u);
    // Without a role extension the forged certificate has no kind.
    auto options = forge::forRole(forge::Role::DIAGNOSTIC);
    options.privateExtensions.pkiRole.reset();
    auto untyped = forge::toRecord(forge::forgeX509(options));
    EXPECT_EQ(untyped->getType(), CertificateType::NO_TYPE);
    const auto withExpiry = V::basicValidation(*untyped, true, messages(), environment);
    ASSERT_EQ(withExpiry.size(), 18u);
    EXPECT_TRUE(withExpiry[0]);
    // Slots 1 to 17 must be empty, so the error in slot 0 is the only one. A missing kind does not
    // make the remaining basic rules fail.
    for (std::size_t i = 1; i < 18; ++i) EXPECT_FALSE(withExpiry[i]) << i;
    // Absent values pass every limit.
    EXPECT_FALSE(hasErrors(V::checkCertificateDBFieldsLength(*cert, messages())));
}

TEST(CertificatesValidatorTest, DatabaseLengthChecksHitEachColumnLimit) {
    // One column under test. The setter writes n characters into a single field, limit is the
    // longest length accepted, and index is the slot that must carry the error in the result list.
    struct Case {
        const char* name;
        CertificateType type;
        std::function<void(Certificate&, std::size_t)> set;
        std::size_t limit;
        std::size_t index;
        const char* key;
    };
    // The limit may depend on the kind as well as on the column: a subject may have 50 characters
    // in an ECU certificate but 64 in an ETM one, and both cases report in slot 10.
    const std::vector<Case> cases = {
        {"subject", CertificateType::ECU_CERTIFICATE,
         [](Certificate& c, std::size_t n) { c.x509.subject = repeat('s', n); }, 50, 10, "invalidSubject"},
        {"ETM subject", CertificateType::ETM_ECU_CERTIFICATE,
         [](Certificate& c, std::size_t n) { c.x509.subject = repeat('s', n); }, 64, 10, "invalidSubject"},
        {"issuer", CertificateType::ECU_CERTIFICATE,
         [](Certificate& c, std::size_t n) { c.x509.issuer = repeat('i', n); }, 50, 4, "invalidIssuer"},
        {"version", CertificateType::ECU_CERTIFICATE,
         [](Certificate& c, std::size_t n) { c.x509.version = repeat('1', n); }, 20, 15, "invalidVersion"},
        {"special ECU", CertificateType::ECU_CERTIFICATE,
         [](Certificate& c, std::size_t n) { c.extensions.specialECU = repeat('1', n); }, 30, 9,
         "invalidSpecialEcu"},
        {"algorithm", CertificateType::ECU_CERTIFICATE,
         [](Certificate& c, std::size_t n) { c.x509.algorithmIdentifier = repeat('1', n); }, 255, 0,
         "invalidAlgIdentifier"},
        {"public key", CertificateType::ECU_CERTIFICATE,
         [](Certificate& c, std::size_t n) { c.x509.subjectPublicKey = repeat('A', n); }, 150, 12,
         "invalidPublicKey"},
        {"nonce", CertificateType::TIME_CERTIFICATE,
         [](Certificate& c, std::size_t n) { c.extensions.nonce = repeat('A', n); }, 150, 6, "invalidNonce"},
    };
    // Tests both sides of the boundary with fresh records. For the ECU subject, 50 characters must
    // pass and 51 must put invalidSubject into slot 10.
    for (const auto& c : cases) {
        auto atLimit = record(c.type);
        c.set(*atLimit, c.limit);
        EXPECT_FALSE(hasErrors(V::checkCertificateDBFieldsLength(*atLimit, messages()))) << c.name;
        auto over = record(c.type);
        c.set(*over, c.limit + 1);
        const auto result = V::checkCertificateDBFieldsLength(*over, messages());
        ASSERT_EQ(result.size(), 16u);
        ASSERT_TRUE(result[c.index]) << c.name;
        EXPECT_EQ(result[c.index]->messageId, c.key);
        // Exactly one error shows that the overlong value was not also reported against a
        // neighbouring column.
        EXPECT_EQ(errorsOf(result).size(), 1u) << c.name;
    }
}

TEST(CertificatesValidatorTest, ForgedChainPassesTheExtendedValidationOfEachKind) {
    Chain chain;
    // These kinds are all signed by the backend and placed under it, so the signer and the parent
    // agree. The same record then goes through the rule list and through the chain check.
    for (auto role :
         {forge::Role::DIAGNOSTIC, forge::Role::TIME, forge::Role::ECU, forge::Role::VARIANT_CODING_USER,
          forge::Role::VARIANT_CODING_DEVICE, forge::Role::ETM_ECU, forge::Role::BACKEND_CA_LINK}) {
        auto cert = chain.under(chain.backendRecord, forge::forgeX509(forge::forRole(role, &chain.backend)));
        const auto result = V::extendedValidation(*cert, messages(), environment);
        EXPECT_FALSE(hasErrors(result))
            << int(role) << " " << (errorsOf(result).empty() ? "" : errorsOf(result)[0].messageId);
        RecordingLogger logger;
        EXPECT_TRUE(V::isValidInChain(*cert, messages(), logger, environment)) << int(role);
        // A certificate that passes must leave the log empty. A record written on success would be
        // noise in the audit trail.
        EXPECT_TRUE(logger.audit().empty());
    }
    // The two CA records come from the fixture rather than from the loop, so they are checked
    // here. The root has no parent, which the extended validation accepts.
    EXPECT_FALSE(hasErrors(V::extendedValidation(*chain.rootRecord, messages(), environment)));
    EXPECT_FALSE(hasErrors(V::extendedValidation(*chain.backendRecord, messages(), environment)));
}

TEST(CertificatesValidatorTest, ExtendedValidationOrderAndKindLists) {
    Chain chain;
    auto diag = chain.under(chain.backendRecord,
                            forge::forgeX509(forge::forRole(forge::Role::DIAGNOSTIC, &chain.backend)));
    // The addends are the lengths of consecutive groups of rules and come to 16. The size counts
    // passed rules too, so adding or dropping a rule for this kind changes it even when no error
    // appears.
    EXPECT_EQ(keysOf(V::extendedValidation(*diag, messages(), environment)).size(),
              1u + 5 + 3 + 1 + 1 + 1 + 4);

    // Root: subject, key usage, basic constraints; variant-coding device: subject only.
    EXPECT_EQ(V::getSpecificValidation(*chain.rootRecord, messages()).size(), 3u);
    auto device =
        forge::toRecord(forge::forgeX509(forge::forRole(forge::Role::VARIANT_CODING_DEVICE, &chain.backend)));
    EXPECT_EQ(V::getSpecificValidation(*device, messages()).size(), 1u);

    // Two errors at once, in list order: no production qualifier, two key-usage flags.
    auto options = forge::forRole(forge::Role::BACKEND_CA, &chain.root);
    options.keyUsage = std::vector<bool>{true, true};
    options.privateExtensions.prodQualifier.reset();
    auto twoErrors = forge::toRecord(forge::forgeX509(options));
    // The forged certificate breaks two rules in different parts of the list. Dropping the empty
    // slots keeps the order, so the qualifier error must come out before the key usage error.
    const auto errors = errorsOf(V::extendedValidation(*twoErrors, messages(), environment));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].messageId, "invalidProdQualifier");
    EXPECT_EQ(errors[1].messageId, "invalidKeyUsage");
    EXPECT_EQ(errors[1].errorMessage, " Invalid key usage.\n");
}

// Uses one record for two checks that disagree on purpose: the error list leaves out some rules
// for this kind, and the structure check does not.
TEST(CertificatesValidatorTest, EtmEcuSkipsFourRulesInTheListButNotInTheStructureCheck) {
    Chain chain;
    auto options = forge::forRole(forge::Role::ETM_ECU, &chain.backend);
    // For a backend CA a missing production qualifier gives invalidProdQualifier. For this kind
    // the list below must not mention it.
    options.privateExtensions.prodQualifier.reset();
    // With its prefix the subject has 73 characters, more than the 64 that the database check
    // allows for this kind.
    options.subject = "CN=" + repeat('e', 70);
    auto etm = forge::toRecord(forge::forgeX509(options));
    const auto errors = errorsOf(V::extendedValidation(*etm, messages(), environment));
    std::vector<std::string> keys;
    for (const auto& e : errors) keys.push_back(e.messageId);
    // Two equal subject errors from the kind list; the database limit is a separate check.
    EXPECT_EQ(keys, (std::vector<std::string>{"invalidSubject", "invalidSubject"}));
    // The same rule result appears twice in the list. Code that shows these errors to a user has
    // to expect duplicates.
    EXPECT_EQ(errors[0], errors[1]);
    // The structure check returns a plain no for the same record, whose missing qualifier the list
    // passed over.
    EXPECT_FALSE(V::certificateStructureValid(*etm, environment));
}

TEST(CertificatesValidatorTest, ExpiredCertificatePassesBasicValidationWithoutExpiryFlagOnly) {
    Chain chain;
    auto options = forge::forRole(forge::Role::DIAGNOSTIC, &chain.backend);
    // The validity period lies wholly in the past: it began 20 days ago and ended yesterday. The
    // dates are therefore in the right order, and expiry is the only thing wrong.
    options.notBefore = forge::daysFromNow(-20);
    options.notAfter = forge::daysFromNow(-1);
    auto expired = forge::toRecord(forge::forgeX509(options));
    EXPECT_FALSE(hasErrors(V::basicValidation(*expired, false, messages(), environment)));
    const auto basic = V::basicValidation(*expired, true, messages(), environment);
    // With the flag set, the expiry rule is the last slot of the basic list. The assertion comes
    // first because the next lines dereference the entry.
    ASSERT_TRUE(basic.back());
    EXPECT_EQ(basic.back()->messageId, "certificateExpiredInvalidDates");
    EXPECT_NE(basic.back()->errorMessage.find(*expired->getSubjectKeyIdentifier()), std::string::npos);
    // The extended validation takes no expiry flag and reports the expired certificate on its own,
    // with no second error beside it.
    const auto extended = errorsOf(V::extendedValidation(*expired, messages(), environment));
    ASSERT_EQ(extended.size(), 1u);
    EXPECT_EQ(extended[0].messageId, "certificateExpiredInvalidDates");
}

TEST(CertificatesValidatorTest, EnhancedRightsListHasNoSubjectCheck) {
    Chain chain;
    auto diag = forge::forgeX509(forge::forRole(forge::Role::DIAGNOSTIC, &chain.backend));
    // The backend is the issuer that signs, and the diagnostic certificate is the holder that the
    // rights are granted to. Passing them in the other order would forge a different certificate.
    auto enh = forge::toRecord(forge::forgeAttribute(forge::forEnhancedRights(&chain.backend, diag)));
    const auto all = V::extendedValidation(*enh, messages(), environment);
    EXPECT_FALSE(hasErrors(all)) << (hasErrors(all) ? errorsOf(all)[0].messageId : "");
    // The subject is changed in the record after a clean result, so any new subject error could
    // come only from this line. The signed bytes stay as they were.
    enh->x509.subject = "CN=" + repeat('x', 40);
    const auto specific = V::getSpecificValidation(*enh, messages());
    // The size is fixed at four so that the loop below cannot pass merely because the list came
    // back empty.
    EXPECT_EQ(specific.size(), 4u);
    for (const auto& e : specific) {
        if (e) {
            EXPECT_NE(e->messageId, "invalidSubject");
        }
    }
}

TEST(CertificatesValidatorTest, SecOcIsCertificateAlsoChecksItsTargetKeyIdentifier) {
    Chain chain;
    auto diag = forge::forgeX509(forge::forRole(forge::Role::DIAGNOSTIC, &chain.backend));
    auto options = forge::forEnhancedRights(&chain.backend, diag);
    // A target subject key identifier is the one change from plain enhanced rights options. It
    // makes the record count as SecOC-IS and lengthens its rule list from four to five.
    options.privateExtensions.targetSubjectKeyIdentifier = forge::Bytes(20, 0x11);
    auto secOcIs = forge::toRecord(forge::forgeAttribute(options));
    ASSERT_TRUE(secOcIs->isSecOCISCert());
    const auto good = V::getSpecificValidation(*secOcIs, messages());
    EXPECT_EQ(good.size(), 5u);
    EXPECT_FALSE(good[4]);

    // One byte short of the 20 that a key identifier has. The list still has five entries, so the
    // rule is chosen because the identifier is present, and its length is judged by the rule
    // itself.
    options.privateExtensions.targetSubjectKeyIdentifier = forge::Bytes(19, 0x11);
    const auto bad = V::getSpecificValidation(*forge::toRecord(forge::forgeAttribute(options)), messages());
    ASSERT_EQ(bad.size(), 5u);
    ASSERT_TRUE(bad[4]);
    EXPECT_EQ(bad[4]->messageId, "invalidTargetSubjectKeyIdentifier");
}

// Covers which key the chain check uses: a root needs none, an ordinary certificate is checked
// against its parent, and an enhanced rights certificate against the parent of its parent.
TEST(CertificatesValidatorTest, ChainChecksVerifyAgainstParentOrGrandparent) {
    Chain chain;
    RecordingLogger logger;
    // A root answers yes without checking its own signature.
    auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
    // Signs the root with a key that does not match its own public key, so a check of the
    // self-signature would have to fail.
    rootOptions.signingSecretOverride = forge::newKey().secret;
    EXPECT_TRUE(
        V::isValidInChain(*forge::toRecord(forge::forgeX509(rootOptions)), messages(), logger, environment));

    auto diagForged = forge::forgeX509(forge::forRole(forge::Role::DIAGNOSTIC, &chain.backend));
    auto orphan = forge::toRecord(diagForged);
    // The same forged certificate passes once it has a parent. Without one the answer is no, not
    // an exception.
    EXPECT_FALSE(V::isValidInChain(*orphan, messages(), logger, environment));

    auto diag = chain.under(chain.backendRecord, diagForged);
    auto enh = forge::toRecord(forge::forgeAttribute(forge::forEnhancedRights(&chain.backend, diagForged)));
    // The parent is the diagnostic certificate, yet the signature comes from the backend.
    // Verification has to climb two levels, which works because diag itself was linked to the
    // backend record above.
    enh->setParent(diag);
    EXPECT_TRUE(V::enhancedRightsSigVerification(*enh, logger));
    EXPECT_TRUE(V::isValidInChain(*enh, messages(), logger, environment));

    // Signed by the diagnostic certificate instead of the backend CA above it.
    auto wrong = forge::toRecord(forge::forgeAttribute(forge::forEnhancedRights(&diagForged, diagForged)));
    wrong->setParent(diag);
    EXPECT_FALSE(V::enhancedRightsSigVerification(*wrong, logger));
    EXPECT_TRUE(logger.withCode("000015").empty());  // attribute mismatches leave no record

    auto link = forge::toRecord(forge::forgeX509(forge::forRole(forge::Role::BACKEND_CA_LINK, &chain.root)));
    // The issuer is passed as an argument here, so the link record needs no parent. The root
    // signed it, which is why the backend is refused as issuer on the next line.
    EXPECT_TRUE(V::isValidLinkCertInChain(*chain.rootRecord, *link, messages(), logger, environment));
    EXPECT_FALSE(V::isValidLinkCertInChain(*chain.backendRecord, *link, messages(), logger, environment));
}

TEST(CertificatesValidatorTest, WrongKeySignatureFailsWithTheWarningRecord) {
    Chain chain;
    auto options = forge::forRole(forge::Role::DIAGNOSTIC, &chain.backend);
    // Two bytes with leading zero digits pin down the text form of the serial number: upper-case
    // hex, two digits per byte, joined by a hyphen, which gives 0A-0B in the message below.
    options.serial = {0x0A, 0x0B};
    // The certificate still names the backend as its issuer and sits under it. Only the key that
    // made the signature is foreign, so the failure can come only from the signature check.
    options.signingSecretOverride = forge::newKey().secret;
    auto cert = chain.under(chain.backendRecord, forge::forgeX509(options));
    RecordingLogger logger;
    EXPECT_FALSE(V::regularCertificate(*cert, logger));
    const auto records = logger.withCode("000015");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, common::control::Level::WARNING);
    EXPECT_EQ(records[0].className, "CertificatesValidator");
    // The text is compared whole, brackets and commas included: authority key identifier, serial
    // number, then the readable name of the kind.
    EXPECT_EQ(records[0].message, "signatureVerificationFailed[" + *cert->getAuthorityKeyIdentifier() +
                                      ",0A-0B,Diagnostic Authentication Certificate]");
}

TEST(CertificatesValidatorTest, PureEd25519SignaturesVerifyOverTheExactTbsBytes) {
    Chain chain;
    RecordingLogger logger;
    auto options = forge::forRole(forge::Role::ECU, &chain.backend);
    options.signing = forge::Signing::PureEd25519;
    auto good = chain.under(chain.backendRecord, forge::forgeX509(options));
    EXPECT_TRUE(V::regularCertificate(*good, logger));
    // The options are reused, so the signing mode stays pure Ed25519 and the key alone changes
    // between the good and the bad certificate.
    options.signingSecretOverride = forge::newKey().secret;
    auto bad = chain.under(chain.backendRecord, forge::forgeX509(options));
    EXPECT_FALSE(V::regularCertificate(*bad, logger));
    // One record for two checks shows that the verified certificate wrote none.
    EXPECT_EQ(logger.withCode("000015").size(), 1u);

    // One flipped byte of the signed part breaks an otherwise good signature.
    auto der = forge::forgeX509(forge::forRole(forge::Role::ECU, &chain.backend)).der;
    auto where = std::search(der.begin(), der.end(), std::begin("UECU-0001"), std::begin("UECU-0001") + 9);
    // This must be an assertion that leaves the test, because the next line writes through the
    // iterator and the end of the vector cannot be written to.
    ASSERT_NE(where, der.end());
    *where = 'X';
    // Replacing one letter by another keeps all DER lengths right, so the bytes still parse and
    // the refusal comes from the signature rather than from the decoder.
    entity::CertificateData tampered(der, true);
    EXPECT_FALSE(V::verifySignature(*chain.backendRecord->getRawData(), tampered, logger));
}

TEST(CertificatesValidatorTest, KeptIssuerKeysGiveTheOutcomesAndRecordsOfTheCheckWithout) {
    Chain chain;
    RecordingLogger logger;
    // The caller owns the kept keys and passes them into each call, so how long they are reused
    // depends on the lifetime of this object.
    V::IssuerKeys keys;
    const entity::CertificateData issuer(chain.backend.der, true);
    const entity::CertificateData good(forge::forgeX509(forge::forRole(forge::Role::ECU, &chain.backend)).der,
                                       true);
    auto options = forge::forRole(forge::Role::ECU, &chain.backend);
    options.signingSecretOverride = forge::newKey().secret;
    const entity::CertificateData wrong(forge::forgeX509(options).der, true);
    // The second round reads the kept key.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(V::verifySignature(issuer, good, logger, keys));
        EXPECT_FALSE(V::verifySignature(issuer, wrong, logger, keys));
    }
    // The wrong certificate fails once in each of the two rounds. A key taken from the store must
    // not suppress the warning record for a failure.
    EXPECT_EQ(logger.withCode("000015").size(), 2u);

    // An issuer whose key is no curve point (y = 1, the neutral point) is not kept: each of its
    // certificates fails and is recorded, as without the kept keys.
    auto brokenOptions = forge::forRole(forge::Role::BACKEND_CA, &chain.root);
    auto brokenKey = forge::newKey();
    brokenKey.publicKey.assign(32, 0);
    // The encoding stores y with its lowest byte first, so a 1 followed by 31 zero bytes is y = 1.
    // The secret is left alone, so this issuer can still sign the child below.
    brokenKey.publicKey[0] = 1;
    brokenOptions.subjectKey = brokenKey;
    const auto broken = forge::forgeX509(brokenOptions);
    const entity::CertificateData brokenIssuer(broken.der, true);
    const entity::CertificateData child(forge::forgeX509(forge::forRole(forge::Role::ECU, &broken)).der,
                                        true);
    // A separate logger starts its count at zero, so the two records expected below belong to the
    // broken issuer alone. The store of keys is deliberately the same one as before.
    RecordingLogger brokenLogger;
    EXPECT_FALSE(V::verifySignature(brokenIssuer, child, brokenLogger, keys));
    EXPECT_FALSE(V::verifySignature(brokenIssuer, child, brokenLogger, keys));
    EXPECT_EQ(brokenLogger.withCode("000015").size(), 2u);
    // And the good issuer's key still answers.
    EXPECT_TRUE(V::verifySignature(issuer, good, logger, keys));
}

TEST(CertificatesValidatorTest, AttributeVerifierUsesEd25519phAndRaisesKeyErrors) {
    Chain chain;
    auto diag = forge::forgeX509(forge::forRole(forge::Role::DIAGNOSTIC, &chain.backend));
    auto options = forge::forEnhancedRights(&chain.backend, diag);
    // The verifier receives a ready key object instead of an issuer certificate, so the class of
    // that object matters as well as its bytes.
    const auto key = std::make_shared<mervane::crypto::EdDSAPublicKey>(chain.backend.key.publicKey);
    EXPECT_TRUE(V::verifySignatureAttributeHolder(key, *forge::forgeAttribute(options).holder()));
    // A pure Ed25519 signature is no Ed25519ph signature: a plain mismatch.
    options.signing = forge::Signing::PureEd25519;
    EXPECT_FALSE(V::verifySignatureAttributeHolder(key, *forge::forgeAttribute(options).holder()));
    // A key of another kind is the caller's error to handle.
    const auto toolkitKey = std::make_shared<mervane::crypto::Ed25519PublicKey>(chain.backend.key.publicKey);
    EXPECT_THROW(V::verifySignatureAttributeHolder(toolkitKey, *forge::forgeAttribute(options).holder()),
                 mervane::crypto::GeneralSecurityException);
}

// ---- VALIDATE_CERTS

struct FakeSetting {
    std::optional<std::string> key, value;
    const std::optional<std::string>& getConfigKey() const { return key; }
    const std::optional<std::string>& getConfigValue() const { return value; }
};
struct FakeUser {
    std::vector<std::shared_ptr<FakeSetting>> settings;
    const std::vector<std::shared_ptr<FakeSetting>>& getConfigurations() const { return settings; }
};

// The states are no setting, a setting of true in any letter case, and a setting with anything
// else. Only the last selects the basic validation, so an absent setting and an absent value lead
// to opposite results.
TEST(CertificatesValidatorTest, ValidateCertsHasThreeStates) {
    FakeUser none;
    EXPECT_FALSE(V::getValidCertsConfiguration(none));
    EXPECT_FALSE(V::isBasicValidation(none));
    const std::vector<std::pair<std::optional<std::string>, bool>> values = {
        {"true", false}, {"TRUE", false}, {"false", true}, {"", true}, {std::nullopt, true}};
    for (const auto& [value, basic] : values) {
        FakeUser user;
        // The lower-case key comes first as a decoy. If the lookup ignored the case of the key, it
        // would return this entry, and the rows with true would wrongly come out as basic.
        user.settings = {std::make_shared<FakeSetting>(FakeSetting{"validate_certs", "false"}),
                         std::make_shared<FakeSetting>(FakeSetting{"VALIDATE_CERTS", value})};
        // The lookup yields an optional that holds a pointer, hence the double dereference below.
        // It must find the setting even when its value is absent.
        ASSERT_TRUE(V::getValidCertsConfiguration(user));
        EXPECT_EQ((*V::getValidCertsConfiguration(user))->value, value);
        EXPECT_EQ(V::isBasicValidation(user), basic) << value.value_or("<absent>");
    }
}

// ---- key-pair match

struct FakeKeyPair {
    std::string privateKey;
    const std::string& getPrivateKey() const { return privateKey; }
};
// Hands out its pair by value for any certificate. An empty pair means that the session has no
// private key, which is the state in which the test starts.
struct FakeSession {
    std::optional<FakeKeyPair> pair;
    std::string containerKey = "0123456789abcdef0123456789abcdef";
    std::optional<FakeKeyPair> getCorrelatedKeyPair(const Certificate&) const { return pair; }
    std::optional<std::string> getContainerKey() const { return containerKey; }
};

// The shape of the users feature's session: pointers in, optional pointers out, non-const.
struct PointerSession {
    // Can be empty in two ways: no value in the optional, or a value that is a null pointer. Both
    // have to count as a missing key.
    std::optional<std::shared_ptr<FakeKeyPair>> pair;
    std::string containerKey = "0123456789abcdef0123456789abcdef";
    std::optional<std::shared_ptr<FakeKeyPair>> getCorrelatedKeyPair(const MervaneCertificatePtr&) {
        return pair;
    }
    std::optional<std::string> getContainerKey() { return containerKey; }
};

// Builds what a stored key pair contains: the raw secret is wrapped as PKCS#8 and then encrypted
// under the container key. The check can reverse this only with the same container key, so callers
// pass that of their own session. The secret must have at least 32 bytes, since that many are
// copied.
std::string sealed(const std::string& containerKey, const forge::Bytes& secret) {
    mervane::crypto::Ed25519Bytes s{};
    std::copy_n(secret.begin(), 32, s.begin());
    auto pkcs8 = mervane::crypto::EdDSAPrivateKey(s).getEncoded();
    return mervane::crypto::UserCryptoEngine().encodePrivateKeyUsingContainerKey(containerKey, pkcs8);
}

TEST(CertificatesValidatorTest, KeyPairMatchRecordsMissingAndMismatchingKeys) {
    Chain chain;
    auto diagForged = forge::forgeX509(forge::forRole(forge::Role::DIAGNOSTIC, &chain.backend));
    auto diag = forge::toRecord(diagForged);
    auto ecu = forge::toRecord(forge::forgeX509(forge::forRole(forge::Role::ECU, &chain.backend)));

    FakeSession session;
    RecordingLogger logger;
    // The session has no key pair at this point. The ECU certificate passes silently all the same,
    // while the diagnostic one below fails, so the need for a private key depends on the kind.
    EXPECT_TRUE(V::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(session, *ecu, logger));
    EXPECT_TRUE(logger.audit().empty());
    EXPECT_FALSE(V::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(session, *diag, logger));
    auto missing = logger.withCode("000382");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].message,
              "Private key was not found for certificate with AKI: " + *diag->getAuthorityKeyIdentifier() +
                  " SKI: " + *diag->getSubjectKeyIdentifier() +
                  " Serial No: 01 type: DIAGNOSTIC_AUTHENTICATION_CERTIFICATE");

    session.pair = FakeKeyPair{sealed(session.containerKey, diagForged.key.secret)};
    EXPECT_TRUE(V::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(session, *diag, logger));
    // The pair decrypts properly but belongs to another key, so the derived public key differs
    // from the certificate's. This is the mismatch case, recorded under a different code from a
    // missing key.
    session.pair = FakeKeyPair{sealed(session.containerKey, forge::newKey().secret)};
    EXPECT_FALSE(V::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(session, *diag, logger));
    PointerSession pointers;
    EXPECT_FALSE(V::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(pointers, diag, logger));
    pointers.pair = std::shared_ptr<FakeKeyPair>();
    EXPECT_FALSE(V::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(pointers, diag, logger));
    // One record comes from the first session without a pair, one from the empty optional and one
    // from the null pointer.
    EXPECT_EQ(logger.withCode("000382").size(), 3u);
    pointers.pair =
        std::make_shared<FakeKeyPair>(FakeKeyPair{sealed(pointers.containerKey, diagForged.key.secret)});
    EXPECT_TRUE(V::checkPublicKeyMatchesTheOneGeneratedFromPrivateKey(pointers, diag, logger));

    auto mismatch = logger.withCode("000381");
    ASSERT_EQ(mismatch.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the message is left open, and there is no blank after the first colon here,
    // unlike in the message for a missing key.
    EXPECT_EQ(mismatch[0].message.rfind(
                  "Public key generated from private key does not match the one in certificate "
                  "with AKI:" +
                      *diag->getAuthorityKeyIdentifier() + " SKI: ",
                  0),
              0u);
}

}  // namespace
}  // namespace mervane::certificates::control::validation
