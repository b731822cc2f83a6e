// The selection rules: role priority by USER_ROLE and VALIDATE_CERTS, target preference, the
// newest-validity and signature tie-breaks, the automatic finders, the ownership check and the
// manual selection, on forged stores (and on plain records where only the rule is under test).

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/kavro_exception.hpp"
#include "search_fixture.hpp"

namespace mervane::certificates::control::search::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint8_t kSupplier = 1, kProduction = 3, kStandard = 5;
// VINs of 17 characters, as extended validation wants them.
const std::string kVin = "WDB12345678901234", kOtherVin = "WDB12345678900000";

// Signed with another key than the backend's: fails the chain check.
Issue badlySigned(Issue spec) {
    spec.adjust = [](forge::CertificateOptions& o) { o.signingSecretOverride = forge::newKey().secret; };
    return spec;
}

class SelectionTest : public SearchFixture {
protected:
    void SetUp() override {
        SearchFixture::SetUp();
        forgeRootAndBackend();
    }

    static Issue diag(const std::string& subject, std::optional<std::uint8_t> role, int validToDays = 365,
                      std::optional<std::vector<std::string>> vins = std::nullopt,
                      std::optional<std::vector<std::string>> ecus = std::nullopt) {
        Issue spec = named(subject);
        spec.userRole = role;
        spec.validToDays = validToDays;
        spec.targetVins = std::move(vins);
        spec.targetEcus = std::move(ecus);
        return spec;
    }
};

// A certificate record that only the in-memory rules read.
CertificatePtr record(const std::string& subject, const std::string& vin, const std::string& ecu,
                      int validToDays = 10, const std::string& signature = "AA", int validFromDays = 0) {
    auto c = std::make_shared<MervaneCertificate>();
    c->x509.subject = subject;
    c->extensions.targetVIN = vin;
    c->extensions.targetECU = ecu;
    c->x509.validTo = entity::DateTime{} + std::chrono::days(validToDays);
    c->x509.validFrom = entity::DateTime{} + std::chrono::days(validFromDays);
    c->x509.signature = signature;
    return c;
}

struct RoleCase {
    const char* name;
    const char* validateCerts;
    std::string userRoles;
    std::vector<Issue> store;
    const char* chosen;
    // Empty: selection by role priority.
    const char* requestedRole = "";
};

TEST_F(SelectionTest, RolePriorityDecidesBeforeValidity) {
    const RoleCase cases[] = {
        {"the listed order wins over a later end of validity",
         "false",
         kDefaultRoles,
         {diag("CN=Production", kProduction, 700), diag("CN=Supplier", kSupplier, 30)},
         "CN=Supplier"},
        {"the same with extended validation on",
         "true",
         kDefaultRoles,
         {diag("CN=Production", kProduction, 700), diag("CN=Supplier", kSupplier, 30)},
         "CN=Supplier"},
        {"the user's own order",
         "false",
         "Production,Supplier",
         {diag("CN=Supplier", kSupplier, 700), diag("CN=Production", kProduction, 30)},
         "CN=Production"},
        {"an unlisted role ranks before every listed one",
         "false",
         "Production,Supplier",
         {diag("CN=Supplier", kSupplier), diag("CN=Standard", kStandard, 30)},
         "CN=Standard"},
        {"a blank after a comma leaves the later entries unlisted",
         "false",
         "Production, Supplier",
         {diag("CN=Production", kProduction, 700), diag("CN=Supplier", kSupplier, 30)},
         "CN=Supplier"},
        {"without extended validation a certificate without role is a group of its own, first",
         "false",
         kDefaultRoles,
         {diag("CN=Supplier", kSupplier, 700), diag("CN=No Role", std::nullopt, 30)},
         "CN=No Role"},
        {"with extended validation a certificate without role is never chosen",
         "TRUE",
         kDefaultRoles,
         {diag("CN=No Role", std::nullopt, 700), diag("CN=Standard", kStandard, 30)},
         "CN=Standard"},
        {"with extended validation a certificate without key pair is never chosen",
         "true",
         kDefaultRoles,
         {withoutKeyPair(diag("CN=Supplier", kSupplier)), diag("CN=Standard", kStandard)},
         "CN=Standard"},
        {"the walk stops at the first role group with a target match",
         "false",
         kDefaultRoles,
         {diag("CN=Supplier for VIN", kSupplier, 30, std::vector<std::string>{kVin}),
          diag("CN=Production wildcard", kProduction, 700)},
         "CN=Supplier for VIN"},
        {"a group without target match is passed over",
         "false",
         kDefaultRoles,
         {diag("CN=Supplier other VIN", kSupplier, 700, std::vector<std::string>{kOtherVin}),
          diag("CN=Production wildcard", kProduction, 30)},
         "CN=Production wildcard"},
        {"the newest failing the chain check gives way to the next newest",
         "true",
         kDefaultRoles,
         {badlySigned(diag("CN=Broken newest", kStandard, 700)), diag("CN=Valid older", kStandard, 30),
          diag("CN=Valid oldest", kStandard, 10)},
         "CN=Valid older"},
        {"a target tier whose certificates all fail gives way to the next tier",
         "true",
         kDefaultRoles,
         {withoutKeyPair(diag("CN=Wildcard without key", kStandard, 700)),
          diag("CN=Listing the VIN", kStandard, 30, std::vector<std::string>{kOtherVin, kVin})},
         "CN=Listing the VIN"},
        {"off, a certificate that would fail is chosen all the same",
         "false",
         kDefaultRoles,
         {badlySigned(diag("CN=Broken newest", kStandard, 700)), diag("CN=Valid older", kStandard, 30)},
         "CN=Broken newest"},
        {"a requested role: its newest failing the chain check gives way to its next newest",
         "true",
         kDefaultRoles,
         {badlySigned(diag("CN=Broken newest", kStandard, 700)), diag("CN=Valid older", kStandard, 30),
          diag("CN=Supplier newer", kSupplier, 400)},
         "CN=Valid older",
         "After-Sales STANDARD"},
        {"a requested role whose certificates all fail: none, though another role has a valid one",
         "true",
         kDefaultRoles,
         {withoutKeyPair(diag("CN=Standard without key", kStandard)), diag("CN=Supplier", kSupplier)},
         "none",
         "After-Sales STANDARD"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto backendOfCase = addBackend("CN=Backend " + std::to_string(++n));
        for (const auto& spec : c.store) issueUnder(backendOfCase, spec);
        validateCerts = c.validateCerts;
        userRoles = c.userRoles;
        inTransaction([&](const UserPtr& user) {
            const auto chosen = selection->findValidDiagnosticCertificate(
                user, backendOfCase.ski, kVin, std::nullopt, std::string(c.requestedRole));
            EXPECT_EQ(subjectOf(chosen), c.chosen) << c.name;
        });
    }
}

TEST_F(SelectionTest, RoleGroupsKeepTheirOrderAndDropEmptyRolesUnderExtendedValidation) {
    const CertificateList certificates = {
        [] {
            auto c = record("A", "", "");
            c->extensions.userRole = std::string("Production");
            return c;
        }(),
        [] {
            auto c = record("B", "", "");
            c->extensions.userRole = std::string("");
            return c;
        }(),
        [] {
            auto c = record("C", "", "");
            c->extensions.userRole = std::string("Supplier");
            return c;
        }(),
        [] {
            auto c = record("D", "", "");
            c->extensions.userRole = std::string("Production");
            return c;
        }(),
    };
    auto roles = [&](const std::vector<RoleGroup>& groups) {
        std::vector<std::string> out;
        for (const auto& g : groups) {
            std::string members;
            for (const auto& c : g.certificates) members += *c->x509.subject;
            out.push_back(g.role + ":" + members);
        }
        return out;
    };
    const configuration::Configuration row("USER_ROLE", std::string("Supplier,Production"));
    inTransaction([&](const UserPtr&) {
        EXPECT_THAT(roles(selection->getCertificatesGroupsBasedOnRolesPriority(certificates, row)),
                    ElementsAre(":B", "Supplier:C", "Production:AD"));
    });
    validateCerts = "True";
    inTransaction([&](const UserPtr&) {
        EXPECT_THAT(roles(selection->getCertificatesGroupsBasedOnRolesPriority(certificates, row)),
                    ElementsAre("Supplier:C", "Production:AD"));
    });
}

struct TargetCase {
    const char* name;
    OptionalText vin, ecu;
    std::vector<std::string> chosen;
};

TEST_F(SelectionTest, TargetPreferenceFromWildcardsToBothTargets) {
    const CertificateList store = {
        record("vin list", "VIN0, VIN1", ""),
        record("ecu only", "", "ECU1"),
        record("both", "VIN1", "ECU1"),
        record("joined", "VIN0,VIN2", ""),
        record("other ecu and vin", "VIN1", "ECU9"),
    };
    const CertificateList withWildcard = [&] {
        auto list = store;
        list.push_back(record("wildcard", "", ""));
        return list;
    }();
    const TargetCase cases[] = {
        {"nothing requested: only wildcards", std::nullopt, std::nullopt, {}},
        {"a VIN: a certificate listing it among others", std::string("VIN1"), std::nullopt, {"vin list"}},
        {"a VIN: never one with a target ECU", std::string("VIN9"), std::nullopt, {}},
        {"a VIN in another letter case", std::string("vin1"), std::nullopt, {}},
        {"VINs joined without blank contain neither", std::string("VIN2"), std::nullopt, {}},
        {"the joined text as a whole", std::string("VIN0,VIN2"), std::nullopt, {"joined"}},
        {"an ECU: the one naming only it", std::nullopt, std::string("ECU1"), {"ecu only"}},
        {"both: the one naming only the VIN beats the one naming only the ECU",
         std::string("VIN1"),
         std::string("ECU1"),
         {"vin list"}},
        {"both: the ECU-only one when no VIN-only one serves",
         std::string("VIN5"),
         std::string("ECU1"),
         {"ecu only"}},
        {"both: a VIN-only certificate even beside one naming both",
         std::string("VIN1"),
         std::string("ECU9"),
         {"vin list"}},
        {"an empty request value counts as none", std::string(""), std::string(""), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(subjects(getFilteredByTargetVINTargetECU(store, c.ecu, c.vin)), c.chosen) << c.name;
        EXPECT_EQ(subjects(getFilteredByTargetVINTargetECU(withWildcard, c.ecu, c.vin)),
                  std::vector<std::string>{"wildcard"})
            << c.name << ", with a wildcard certificate";
    }
    const CertificateList onlyBoth = {record("other", "VIN1", "ECU2"), record("both", "VIN1", "ECU1")};
    EXPECT_THAT(subjects(getFilteredByTargetVINTargetECU(onlyBoth, std::string("ECU1"), std::string("VIN1"))),
                ElementsAre("both"));
}

TEST_F(SelectionTest, NewestValidityThenSmallestSignature) {
    const struct {
        const char* name;
        CertificateList candidates;
        const char* chosen;
    } cases[] = {
        {"the later end of validity",
         {record("early", "", "", 10, "00"), record("late", "", "", 20, "FF")},
         "late"},
        {"the same end: the smaller signature text",
         {record("B sig", "", "", 10, "B1"), record("A sig", "", "", 10, "A9")},
         "A sig"},
        {"signatures compare as text, case-sensitive",
         {record("lower", "", "", 10, "a0"), record("upper", "", "", 10, "B0")},
         "upper"},
        {"an older certificate with a later end beats a newer one",
         {record("older", "", "", 30, "FF", -100), record("newer", "", "", 20, "00", 0)},
         "older"},
        {"none", {}, "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(subjectOf(getCertificateByValidityAndSignatureAscending(c.candidates)), c.chosen) << c.name;
    const CertificateList byStart = {record("older start", "", "", 30, "00", -10),
                                     record("newer start", "", "", 20, "FF", 5)};
    EXPECT_EQ(subjectOf(getCertificateByNewestValidFromAndSignatureAscending(byStart)), "newer start");
    EXPECT_THAT(subjects(getCertificatesBasedOnValidityPeriod(
                    {record("a", "", "", 5), record("b", "", "", 9), record("c", "", "", 9)})),
                ElementsAre("b", "c"));
}

TEST_F(SelectionTest, DiagnosticSelectionOfForgedCertificatesBreaksTiesBySignature) {
    // Same end of validity to the second: the smaller stored signature text wins, whether the
    // candidates are filtered for extended validation or not.
    const struct {
        const char* name;
        const char* validateCerts;
        const char* backend;
    } settings[] = {{"extended validation off", "false", "CN=Backend Off"},
                    {"extended validation on", "true", "CN=Backend On"}};
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.name);
        validateCerts = setting.validateCerts;
        const auto backendOfRow = addBackend(setting.backend);
        const auto ends = forge::daysFromNow(200);
        std::vector<std::string> ids;
        for (const char* subject : {"CN=Twin A", "CN=Twin B"}) {
            Issue spec = diag(subject, kStandard);
            spec.adjust = [&](forge::CertificateOptions& o) { o.notAfter = ends; };
            ids.push_back(issueUnder(backendOfRow, spec));
        }
        inTransaction([&](const UserPtr& user) {
            const CertificatePtr first = *repository->findCertificate(ids[0]);
            const CertificatePtr second = *repository->findCertificate(ids[1]);
            const auto& smaller = *first->x509.signature < *second->x509.signature ? first : second;
            const auto chosen = selection->findValidDiagnosticCertificate(
                user, backendOfRow.ski, std::nullopt, std::nullopt, std::string());
            ASSERT_TRUE(chosen);
            EXPECT_EQ(chosen->getEntityId(), smaller->getEntityId());
            EXPECT_EQ(selection->findValidDiagnosticCertificate(user, backendOfRow.ski, std::nullopt,
                                                                std::nullopt, std::string("Supplier")),
                      nullptr)
                << "a requested role selects by that role alone";
            EXPECT_EQ(selection->findValidDiagnosticCertificate(user, hex(root.key.keyIdentifier),
                                                                std::nullopt, std::nullopt, std::string()),
                      nullptr)
                << "another backend";
        });
    }
}

TEST_F(SelectionTest, CentralAuthenticationExcludesRolesAndTargetEcus) {
    issue(diag("CN=Supplier", kSupplier, 700));
    issue(diag("CN=Standard with ECU", kStandard, 700, std::nullopt, std::vector<std::string>{"ECU1"}));
    const std::vector<std::string> excluded = {"Supplier", "Development ENHANCED"};
    inTransaction([&](const UserPtr& user) {
        EXPECT_EQ(selection->findDiagCertForCentralAuthentication(excluded, user, backendSki(), std::nullopt),
                  nullptr)
            << "the only candidates are excluded or name an ECU";
    });
    issue(diag("CN=Standard", kStandard, 30));
    inTransaction([&](const UserPtr& user) {
        EXPECT_EQ(subjectOf(selection->findDiagCertForCentralAuthentication(excluded, user, backendSki(),
                                                                            std::nullopt)),
                  "CN=Standard");
    });
}

TEST_F(SelectionTest, TimeCertificateNeedsTheSameNonce) {
    const forge::Bytes nonce(32, 0x4E), other(32, 0x4F);
    Issue matching = diag("CN=Time", kStandard, 100);
    matching.role = Role::TIME;
    matching.nonce = nonce;
    Issue newer = diag("CN=Newer other nonce", kStandard, 300);
    newer.role = Role::TIME;
    newer.nonce = other;
    issue(matching);
    issue(newer);
    inTransaction([&](const UserPtr& user) {
        EXPECT_EQ(
            subjectOf(selection->findTimeCertificate(user, backendSki(), nonce, std::nullopt, std::nullopt)),
            "CN=Time");
        EXPECT_EQ(selection->findTimeCertificate(user, backendSki(), forge::Bytes(31, 0x4E), std::nullopt,
                                                 std::nullopt),
                  nullptr);
    });
}

TEST_F(SelectionTest, OwnershipCheckByIssuerKeyAndSerial) {
    const forge::Bytes serial = {0x1A, 0x2B};
    Issue diagnostic = named("CN=Diag", serial);
    Issue time = named("CN=Time", serial);
    time.role = Role::TIME;
    issue(diagnostic);
    issue(time);
    inTransaction([&](const UserPtr& user) {
        EXPECT_EQ(
            subjectOf(selection->findValidDiagOrTimeCertificate(user, backendSki(), std::string("00-1A-2B"))),
            "CN=Diag")
            << "the diagnostic certificate is taken before a time certificate";
        EXPECT_EQ(selection->findValidDiagOrTimeCertificate(user, backendSki(), std::string("1A-2C")),
                  nullptr);
    });

    const auto twoTimes = addBackend("CN=Two Times");
    issueUnder(twoTimes, time);
    issueUnder(twoTimes, time);
    inTransaction([&](const UserPtr& user) {
        try {
            selection->findValidDiagOrTimeCertificate(user, twoTimes.ski, std::string("1A-2B"));
            ADD_FAILURE() << "two time certificates";
        } catch (const certificates::entity::CertificateMoreResultsFoundException& e) {
            EXPECT_EQ(e.getMessageKey(), "moreDiagCertFoundForCombo");
            EXPECT_EQ(e.getMessage(),
                      "More Diagnostic Authentication certificates were found for this combination of "
                      "'backendCertSubjKeyId' and 'diagCertSerialNumber'.");
        }
        const auto records = logger.withCode("000143X");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, common::control::Level::WARNING);
        EXPECT_EQ(records[0].className, "CertificateMoreResultsFoundException");
    });
}

TEST_F(SelectionTest, ManualSelectionWantsExactlyOneMarkedCertificate) {
    const auto first = issue(named("CN=First"));
    const auto second = issue(named("CN=Second"));
    auto mark = [&](const std::string& id, bool on) {
        inTransaction(
            [&](const UserPtr&) { (*repository->findCertificate(id))->workstation.activeForTesting = on; });
    };
    const auto type = CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE;
    inTransaction([&](const UserPtr& user) {
        try {
            selection->findCertificateActiveForTesting(user, type);
            ADD_FAILURE() << "none marked";
        } catch (const certificates::entity::CertificateNotFoundException& e) {
            EXPECT_EQ(e.getMessage(), "Manual selection: No Certificates provided.");
        }
        const auto records = logger.withCode("000444");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].className, "SearchEngine");
        EXPECT_EQ(records[0].level, common::control::Level::INFO);
    });
    mark(first, true);
    mark(second, true);
    inTransaction([&](const UserPtr& user) {
        try {
            selection->findCertificateActiveForTesting(user, type);
            ADD_FAILURE() << "two marked";
        } catch (const common::control::KAVROCertificateException& e) {
            EXPECT_EQ(e.getMessage(),
                      "Error: Found more certificates of type Diagnostic Authentication Certificate "
                      "marked as \"active for testing\". ");
            EXPECT_EQ(e.getMessageKey(), "foundMoreCertificatesActiveForTesting");
        }
        EXPECT_EQ(search->findCertificateActiveForTestingWithoutValidation(user, type).size(), 2u);
    });
    mark(first, false);
    inTransaction([&](const UserPtr& user) {
        EXPECT_EQ(subjectOf(selection->findCertificateActiveForTesting(user, type)), "CN=Second");
        EXPECT_THROW(selection->findCertificateActiveForTesting(stranger(), type),
                     certificates::entity::CertificateNotFoundException);
    });
}

TEST_F(SelectionTest, ManualSecOcIsSelection) {
    const auto holder = issue(named("CN=Holder"));
    auto attribute = [&](bool secOcIs) {
        auto options =
            forge::forEnhancedRights(&backend, forge::forgeX509(forge::forRole(Role::DIAGNOSTIC, &backend)));
        if (secOcIs) options.privateExtensions.targetSubjectKeyIdentifier = forge::Bytes(20, 0x0C);
        return store(forge::forgeAttribute(options), holder);
    };
    auto markAll = [&](const std::vector<std::string>& ids) {
        inTransaction([&](const UserPtr&) {
            for (const auto& id : ids)
                (*repository->findCertificate(id))->workstation.activeForTesting = true;
        });
    };
    const auto enhanced = attribute(false);
    markAll({enhanced});
    inTransaction([&](const UserPtr& user) {
        EXPECT_EQ(enhancedRights->findEnhancedDiagnosticCertificatesActiveForTest(user).size(), 1u);
        EXPECT_THROW(enhancedRights->findSecOCISCertificateActiveForTesting(user),
                     certificates::entity::CertificateNotFoundException);
        EXPECT_EQ(logger.withCode("000479X").size(), 1u);
    });
    const auto secOcIs = attribute(true);
    markAll({secOcIs});
    inTransaction([&](const UserPtr& user) {
        EXPECT_EQ(enhancedRights->findSecOCISCertificateActiveForTesting(user)->getEntityId(), secOcIs);
        EXPECT_EQ(enhancedRights->findEnhancedDiagnosticCertificatesActiveForTest(user).size(), 1u)
            << "SecOC-IS certificates are not among the enhanced-rights ones";
    });
    markAll({attribute(true)});
    inTransaction([&](const UserPtr& user) {
        try {
            enhancedRights->findSecOCISCertificateActiveForTesting(user);
            ADD_FAILURE() << "two marked";
        } catch (const common::control::KAVROCertificateException& e) {
            EXPECT_EQ(e.getMessage(),
                      "Error: Found more SecOCIS certificates marked \"active for testing\".");
        }
        EXPECT_EQ(logger.withCode("000478X").size(), 1u);
    });
}

TEST_F(SelectionTest, OtherAutomaticFinders) {
    Issue user = named("CN=VC User");
    user.role = Role::VARIANT_CODING_USER;
    const std::string vin = "WDB12345678901234";  // extended validation wants 17 characters
    user.targetVins = std::vector<std::string>{vin};
    issue(user);
    const auto diagId = issue(named("CN=Diag"));
    validateCerts = "true";
    inTransaction([&](const UserPtr& owner) {
        EXPECT_THAT(subjects(selection->findSecureVariantCodingUserCertificates(owner, backendSki(), vin,
                                                                                std::nullopt)),
                    ElementsAre("CN=VC User"));
        const auto diagRecord = *repository->findCertificate(diagId);
        EXPECT_EQ(selection->findValidCertificate(owner, diagRecord->getSubjectKeyIdentifier(),
                                                  CertificateType::NO_TYPE),
                  diagRecord);
        EXPECT_THAT(
            subjects(selection->findValidDiagnosticCertificates(owner, backendSki(), std::string("11"))),
            ElementsAre("CN=Diag"));
        EXPECT_THAT(subjects(filters->findValidCertificatesUnderParentByTypeAndPublicKey(
                        owner, backendSki(), CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
                        diagRecord->x509.subjectPublicKey)),
                    ElementsAre("CN=Diag"));
        EXPECT_THAT(filters->findValidCertificatesUnderParentByTypeAndPublicKey(
                        owner, backendSki(), CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
                        std::string("00-11")),
                    IsEmpty());
    });
}

}  // namespace
}  // namespace mervane::certificates::control::search::testing
