#include "certificates/control/validation/validation_rules.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "testing/certificate_forge.hpp"
#include "validation_test_support.hpp"

namespace mervane::certificates::control::validation {
namespace {

using namespace test;
namespace forge = mervane::testing::forge;
namespace R = rules;

TEST(ValidationRulesTest, SubjectLimitsCountTheWholeTextAndWidenForEtmEcu) {
    struct Case {
        std::optional<std::string> subject;
        CertificateType type;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"CN=" + repeat('a', 27), CertificateType::ECU_CERTIFICATE, true},
        {"CN=" + repeat('a', 28), CertificateType::ECU_CERTIFICATE, false},
        {"CN=" + repeat('a', 61), CertificateType::ETM_ECU_CERTIFICATE, true},
        {"CN=" + repeat('a', 62), CertificateType::ETM_ECU_CERTIFICATE, false},
        {std::string(""), CertificateType::ECU_CERTIFICATE, true},
        {std::string("CN="), CertificateType::ECU_CERTIFICATE, true},
        // A record without subject text is not refused.
        {std::nullopt, CertificateType::ETM_ECU_CERTIFICATE, true},
    };
    for (const auto& c : cases) {
        auto cert = record(c.type);
        cert->x509.subject = c.subject;
        EXPECT_EQ(R::validSubject().test(*cert), c.passes) << c.subject.value_or("<absent>");
    }
}

TEST(ValidationRulesTest, IssuerCountsUtf8BytesWithoutCn) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"CN=" + repeat('b', 15), true},
        {"CN=" + repeat('b', 16), false},
        {std::string("CN=\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4") + "a", true},  // 15 bytes
        {std::string("CN=\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"),
         false},  // 16 bytes
        {std::string(""), false},
        {std::nullopt, false},
    };
    for (const auto& [issuer, passes] : cases) {
        auto cert = record(CertificateType::ECU_CERTIFICATE);
        cert->x509.issuer = issuer;
        EXPECT_EQ(R::validIssuer().test(*cert), passes) << issuer.value_or("<absent>");
    }
}

TEST(ValidationRulesTest, KeyUsageNeedsExactlyOneFlag) {
    EXPECT_TRUE(R::validKeyUsage(std::vector<bool>{false, true, false}));
    EXPECT_FALSE(R::validKeyUsage(std::vector<bool>{true, true}));
    EXPECT_FALSE(R::validKeyUsage(std::vector<bool>{false, false}));
    EXPECT_FALSE(R::validKeyUsage(std::nullopt));
    auto cert = record(CertificateType::ROOT_CA_CERTIFICATE);
    cert->x509.keyUsage = std::vector<bool>{true, false, true};
    EXPECT_FALSE(R::validKeyUsage().test(*cert));
}

TEST(ValidationRulesTest, ListRulesSplitAtCommaBlankAndTrimOnlyEcuLikeEntries) {
    EXPECT_TRUE(R::validatedUniqueEcuId("A, B", false));
    EXPECT_TRUE(R::validatedUniqueEcuId(repeat('u', 15), false));
    EXPECT_FALSE(R::validatedUniqueEcuId("A, " + repeat('u', 16), false));
    EXPECT_TRUE(R::validatedUniqueEcuId(repeat('u', 30), true));
    EXPECT_FALSE(R::validatedUniqueEcuId(repeat('u', 31), true));

    EXPECT_TRUE(R::validTargetVIN(repeat('V', 17)));
    EXPECT_FALSE(R::validTargetVIN(" " + repeat('V', 17)));  // VINs are not trimmed
    EXPECT_TRUE(R::validTargetVIN(repeat('V', 17) + ", " + repeat('W', 17)));
    EXPECT_FALSE(R::validTargetVIN(repeat('V', 17) + "," + repeat('W', 17)));

    EXPECT_TRUE(R::validatedEcus("  " + repeat('e', 30) + "  "));  // ECU entries are trimmed
    EXPECT_FALSE(R::validatedEcus(repeat('e', 31)));

    EXPECT_TRUE(R::validedServices(repeat('s', 8)));
    EXPECT_FALSE(R::validedServices(repeat('s', 9)));
    EXPECT_TRUE(R::validedServices(", "));  // separators only: no entries

    auto ecu = record(CertificateType::ECU_CERTIFICATE);
    ecu->extensions.uniqueECUID = std::string("");
    EXPECT_FALSE(R::validUniqueEcuId().test(*ecu));
    ecu->extensions.uniqueECUID = repeat('u', 20);
    EXPECT_FALSE(R::validUniqueEcuId().test(*ecu));
    ecu->extensions.specialECU = std::string("1");  // a VSM ECU certificate allows 30 bytes
    EXPECT_TRUE(R::validUniqueEcuId().test(*ecu));

    auto enh = record(CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    enh->extensions.services = std::string("");
    EXPECT_FALSE(R::validServices().test(*enh));
    enh->extensions.services = std::string(", ");
    EXPECT_TRUE(R::validServices().test(*enh));
}

TEST(ValidationRulesTest, RawValueRulesMeasureTheEncodedExtensions) {
    auto root = forge::forgeX509(forge::forRole(forge::Role::ROOT_CA));
    struct Case {
        const char* name;
        std::function<void(forge::CertificateOptions&)> change;
        const ValidationRule& rule;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"special ECU absent", [](auto& o) { o.privateExtensions.specialEcu.reset(); }, R::validSpecialECU(),
         true},
        {"special ECU 0", [](auto& o) { o.privateExtensions.specialEcu = forge::Bytes{0}; },
         R::validSpecialECU(), true},
        {"special ECU 1", [](auto& o) { o.privateExtensions.specialEcu = forge::Bytes{1}; },
         R::validSpecialECU(), true},
        {"special ECU 2", [](auto& o) { o.privateExtensions.specialEcu = forge::Bytes{2}; },
         R::validSpecialECU(), false},
        {"special ECU two bytes",
         [](auto& o) {
             o.privateExtensions.specialEcu = forge::Bytes{0, 1};
         },
         R::validSpecialECU(), false},
        {"AKI 19 bytes", [](auto& o) { o.authorityKeyIdentifier = forge::Bytes(19, 7); },
         R::validAuthorityKeyIdentifier(), false},
        {"AKI absent", [](auto& o) { o.authorityKeyIdentifier = forge::Bytes{}; },
         R::validAuthorityKeyIdentifier(), false},
        {"SKI not of the key", [](auto& o) { o.subjectKeyIdentifier = forge::Bytes(20, 9); },
         R::validSubjectKeyIdentifier(), false},
        {"SKI of the key", [](auto&) {}, R::validSubjectKeyIdentifier(), true},
        {"prod qualifier two bytes",
         [](auto& o) {
             o.privateExtensions.prodQualifierRaw = forge::Bytes{1, 1};
         },
         R::validProdQualifier(), false},
        {"prod qualifier absent", [](auto& o) { o.privateExtensions.prodQualifier.reset(); },
         R::validProdQualifier(), false},
        {"PKI role two bytes",
         [](auto& o) {
             o.privateExtensions.pkiRoleRaw = forge::Bytes{4, 4};
         },
         R::validPKIRole(), false},
        {"public key", [](auto&) {}, R::validPublicKey(), true},
        {"signature 64 bytes", [](auto&) {}, R::validSignature(), true},
    };
    for (const auto& c : cases) {
        auto options = forge::forRole(forge::Role::ECU, &root);
        c.change(options);
        auto cert = forge::toRecord(forge::forgeX509(options));
        EXPECT_EQ(c.rule.test(*cert), c.passes) << c.name;
    }
    // A root passes the authority-key rule whatever its identifier.
    auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
    rootOptions.authorityKeyIdentifier = forge::Bytes(19, 1);
    EXPECT_TRUE(R::validAuthorityKeyIdentifier().test(*forge::toRecord(forge::forgeX509(rootOptions))));
}

TEST(ValidationRulesTest, TimeAndUserRoleRulesReadTheirExtensions) {
    auto root = forge::forgeX509(forge::forRole(forge::Role::ROOT_CA));
    auto time = forge::toRecord(forge::forgeX509(forge::forRole(forge::Role::TIME, &root)));
    EXPECT_TRUE(R::validNonce().test(*time));
    EXPECT_TRUE(R::validUserRole().test(*time));

    auto options = forge::forRole(forge::Role::TIME, &root);
    options.privateExtensions.nonce = forge::Bytes(31, 1);
    options.privateExtensions.userRole.reset();
    auto bad = forge::toRecord(forge::forgeX509(options));
    EXPECT_FALSE(R::validNonce().test(*bad));
    EXPECT_FALSE(R::validUserRole().test(*bad));
}

TEST(ValidationRulesTest, EnhancedRightsSkipsKeyRulesAndChecksTargetKeyOnlyWhenGiven) {
    auto enh = record(CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    EXPECT_TRUE(R::validPublicKey().test(*enh));
    EXPECT_TRUE(R::validSubjectKeyIdentifier().test(*enh));
    EXPECT_TRUE(R::validTargetSubjectKeyIdentifier().test(*enh));
    enh->extensions.targetSubjectKeyIdentifier = std::string("01-02");
    EXPECT_FALSE(R::validTargetSubjectKeyIdentifier().test(*enh));
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += (i ? "-" : "") + std::string("AB");
    enh->extensions.targetSubjectKeyIdentifier = twenty;
    EXPECT_TRUE(R::validTargetSubjectKeyIdentifier().test(*enh));

    auto ecu = record(CertificateType::ECU_CERTIFICATE);
    ecu->extensions.targetSubjectKeyIdentifier = std::string("01");
    EXPECT_TRUE(R::validTargetSubjectKeyIdentifier().test(*ecu));
}

TEST(ValidationRulesTest, ExpiryRuleRefusesNotYetValidAndExpiredCertificates) {
    auto root = forge::forgeX509(forge::forRole(forge::Role::ROOT_CA));
    auto options = forge::forRole(forge::Role::DIAGNOSTIC, &root);
    EXPECT_TRUE(R::isNotExpired(*forge::toRecord(forge::forgeX509(options)), environment));
    options.notBefore = forge::daysFromNow(1);
    options.notAfter = forge::daysFromNow(30);
    EXPECT_FALSE(R::isNotExpired(*forge::toRecord(forge::forgeX509(options)), environment));
    options.notBefore = forge::daysFromNow(-30);
    options.notAfter = forge::daysFromNow(-2);
    EXPECT_FALSE(R::isNotExpired(*forge::toRecord(forge::forgeX509(options)), environment));
}

TEST(ValidationRuleCheckerTest, FailingRuleGivesSpacedTextWithoutArguments) {
    auto cert = record(CertificateType::TIME_CERTIFICATE);
    cert->x509.storedSubjectKeyIdentifier = std::string("AA-BB");
    EXPECT_FALSE(rules::check(R::validVersion(), *record(CertificateType::TIME_CERTIFICATE), "x", "k")
                     ->messageArgs.has_value());
    cert->x509.version = std::string("3");
    EXPECT_FALSE(rules::check(R::validVersion(), *cert, "Invalid version.", "invalidVersion"));
    const auto error = rules::check(R::validNonce(), *cert, "Invalid nonce.", "invalidNonce");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorMessage, " Invalid nonce.\n");
    EXPECT_EQ(error->messageId, "invalidNonce");
    EXPECT_EQ(error->subjectKeyIdentifier, "AA-BB");
}

TEST(ValidationErrorTest, EqualValuesAreEqualAndHashAlike) {
    ValidationError a("SKI", " text\n", "key", std::vector<std::string>{"1", "2"});
    ValidationError b("SKI", " text\n", "key", std::vector<std::string>{"1", "2"});
    ValidationError c("SKI", " text\n", "key", std::vector<std::string>{"2", "1"});
    ValidationError d("SKI", " text\n", "key");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    std::unordered_set<ValidationError> set{a, b, c, d};
    EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace mervane::certificates::control::validation
