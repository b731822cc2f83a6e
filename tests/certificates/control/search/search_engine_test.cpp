// The lookups of the search engine on forged stores: owners, states and kinds, the serial and
// ECU-id forms, literal matching of hostile identifiers, the CSR filters, key pairs and link
// issuers.

#include <mutex>
#include <set>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/kavro_exception.hpp"
#include "search_fixture.hpp"

namespace mervane::certificates::control::search::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class SearchEngineTest : public SearchFixture {
protected:
    void SetUp() override {
        SearchFixture::SetUp();
        forgeRootAndBackend();
    }
    void issueEcu(const std::string& subject, std::optional<forge::Bytes> specialEcu,
                  std::vector<std::string> ecuIds = {"UECU-0001"}) {
        Issue spec;
        spec.role = Role::ECU;
        spec.subject = subject;
        spec.userRole.reset();
        spec.adjust = [=](forge::CertificateOptions& o) {
            o.privateExtensions.specialEcu = specialEcu;
            o.privateExtensions.uniqueEcuIds = ecuIds;
        };
        issue(spec);
    }
};

TEST_F(SearchEngineTest, FindCertificateOfAnyTypeAnswersTheOldestMatch) {
    const auto shared = forge::newKey();
    for (auto [role, subject] :
         {std::pair{Role::ECU, "CN=First ECU"}, std::pair{Role::DIAGNOSTIC, "CN=Later Diag"}}) {
        Issue spec;
        spec.role = role;
        spec.subject = subject;
        spec.adjust = [&](forge::CertificateOptions& o) { o.subjectKey = shared; };
        issue(spec);
    }
    const auto ski = hex(shared.keyIdentifier);
    inTransaction([&](const UserPtr& user) {
        EXPECT_EQ(subjectOf(search->findCertificate(user, ski)), "CN=First ECU");
        EXPECT_EQ(subjectOf(search->findCertificate(user, ski,
                                                    CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE)),
                  "CN=Later Diag");
        EXPECT_EQ(subjectOf(search->findCertificate<MervaneCertificate>(user, ski,
                                                                        CertificateType::ECU_CERTIFICATE)),
                  "CN=First ECU");
        EXPECT_THAT(
            subjects(search->findCertificatesBySkiAndType(user, ski, CertificateType::ECU_CERTIFICATE)),
            ElementsAre("CN=First ECU"));
        EXPECT_EQ(search->findCertificate(stranger(), ski), nullptr) << "another user's store";
    });
}

TEST_F(SearchEngineTest, FindCertificateByIdSeesOnlyTheUsersIssuedCertificates) {
    const auto diag = issue({});
    const auto csr =
        storeCsr("CN=Request", CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, backendId);
    inTransaction([&](const UserPtr& user) {
        EXPECT_EQ(subjectOf(search->findCertificateById(user, diag)), "CN=Diagnostic");
        EXPECT_EQ(search->findCertificateById(user, csr), nullptr) << "a CSR";
        EXPECT_EQ(search->findCertificateById(stranger(), diag), nullptr) << "another user";
        EXPECT_EQ(search->findCertificateById(user, std::string("%")), nullptr) << "a wildcard id";
        EXPECT_EQ(subjectOf(search->findETMVSMSimuCertByUUID(user, diag)), "CN=Diagnostic");
        EXPECT_EQ(search->findETMVSMSimuCertByUUID(stranger(), diag), nullptr);
    });
}

TEST_F(SearchEngineTest, SerialNumbersAreSearchedWithoutLeadingZeroGroups) {
    Issue spec;
    spec.subject = "CN=Serial 1A2B";
    spec.serial = {0x1A, 0x2B};
    issue(spec);
    spec.subject = "CN=Serial 00";
    spec.serial = {0x00};
    issue(spec);
    const struct {
        const char* serial;
        std::vector<std::string> found;
        const char* why;
    } cases[] = {
        {"1A-2B", {"CN=Serial 1A2B"}, "the stored form"},
        {"00-00-1A-2B", {"CN=Serial 1A2B"}, "leading zero groups dropped"},
        {"00", {"CN=Serial 00"}, "the serial 00 itself is searched unchanged"},
        {"1A-%", {}, "a wildcard is a literal"},
        {"1A-2_", {}, "so is an underscore"},
        {"1a-2b", {}, "letter case counts"},
    };
    inTransaction([&](const UserPtr& user) {
        for (const auto& c : cases) {
            EXPECT_EQ(subjects(search->findCertByAuthKeyIdentAndSerialNo(user, backendSki(),
                                                                         std::string(c.serial))),
                      c.found)
                << c.serial << ": " << c.why;
        }
        EXPECT_THAT(search->findCertByAuthKeyIdentAndSerialNo(user, std::string("%"), std::string("1A-2B")),
                    IsEmpty());
        EXPECT_THAT(subjects(search->findDiagnosticCertificates(user, backendSki(), std::string("00-1A-2B"))),
                    ElementsAre("CN=Serial 1A2B"));
    });
}

TEST_F(SearchEngineTest, EcuIdentifierIsContainedAnywhereButTakenLiterally) {
    issueEcu("CN=ECU ABC", std::nullopt, {"XABCY"});
    issueEcu("CN=ECU Percent", std::nullopt, {"A%C"});
    issueEcu("CN=ECU Backslash", std::nullopt, {"A\\C"});
    const struct {
        const char* id;
        std::vector<std::string> found;
    } cases[] = {
        {"ABC", {"CN=ECU ABC"}},
        {"XABCY", {"CN=ECU ABC"}},
        {"%", {"CN=ECU Percent"}},
        {"A_C", {}},
        {"A%C", {"CN=ECU Percent"}},
        {"A\\C", {"CN=ECU Backslash"}},
        {"abc", {}},
        {"", {"CN=ECU ABC", "CN=ECU Percent", "CN=ECU Backslash"}},
    };
    inTransaction([&](const UserPtr& user) {
        for (const auto& c : cases)
            EXPECT_EQ(
                subjects(search->findECUCertificatesByAKIAndECUId(user, backendSki(), std::string(c.id))),
                c.found)
                << c.id;
    });
}

TEST_F(SearchEngineTest, VsmAndNonVsmEcuCertificatesUnderTheParent) {
    issueEcu("CN=VSM", forge::Bytes{0x01});
    issueEcu("CN=Non VSM", std::nullopt);
    issueEcu("CN=Zero", forge::Bytes{0x00});
    inTransaction([&](const UserPtr& user) {
        EXPECT_THAT(subjects(search->findVsmOrNonVsmCertificatesUnderParent(user, backendSki(), true)),
                    ElementsAre("CN=VSM"));
        EXPECT_THAT(subjects(search->findVsmOrNonVsmCertificatesUnderParent(user, backendSki(), false)),
                    ElementsAre("CN=Non VSM"));
    });
}

TEST_F(SearchEngineTest, ListsOfTheStoreByUserTypeAndParent) {
    issue({});
    storeCsr("CN=Request", CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, backendId);
    inTransaction([&](const UserPtr& user) {
        EXPECT_THAT(subjects(search->findCertificatesByUser(user, false)),
                    ElementsAre("CN=Test Root", "CN=Test Backend", "CN=Diagnostic"));
        EXPECT_THAT(subjects(search->findCertificatesByUser<MervaneCertificate>(user, true)),
                    ElementsAre("CN=Test Root", "CN=Test Backend", "CN=Diagnostic", "CN=Request"));
        EXPECT_THAT(subjects(search->findCertificatesByUser(user, true, db::PageRequest{1, 2})),
                    ElementsAre("CN=Diagnostic", "CN=Request"));
        EXPECT_THAT(subjects(search->findAllBackends(user)), ElementsAre("CN=Test Backend"));
        const auto backendRecord =
            search->findCertificateBySkiAndType(user, backendSki(), CertificateType::BACKEND_CA_CERTIFICATE);
        EXPECT_THAT(subjects(search->findCertificatesUnderParent(user, backendRecord)),
                    ElementsAre("CN=Diagnostic"));
        EXPECT_THAT(subjects(search->findCSRsUnderBackend(user, backendRecord)), ElementsAre("CN=Request"));
        EXPECT_THAT(subjects(search->findCertificatesUnderParentByType(
                        user, backendSki(), CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE)),
                    ElementsAre("CN=Diagnostic"));
        EXPECT_THAT(subjects(search->findDiagnosticCertificates(user, backendRecord)),
                    ElementsAre("CN=Diagnostic"));
        db::AttributeMap extra;
        extra.equal("type", db::Value(std::string("DIAGNOSTIC_AUTHENTICATION_CERTIFICATE")));
        const auto tuples = search->findTuples(user, extra, {"subject", "serialNo"});
        ASSERT_EQ(tuples.size(), 1u);
        EXPECT_EQ(std::get<std::string>(tuples[0][0]), "CN=Diagnostic");
        EXPECT_EQ(std::get<std::string>(tuples[0][1]), "11");
    });
}

TEST_F(SearchEngineTest, PkiKnownLookupsNeedTheMark) {
    inTransaction([&](const UserPtr& user) {
        EXPECT_EQ(search->findPKIKnownBackendBySki(user, backendSki()), nullptr);
        repository->updatePkiKnown(backendId, true);
        repository->clearContext();
        EXPECT_EQ(subjectOf(search->findPKIKnownBackendBySki(user, backendSki())), "CN=Test Backend");
        EXPECT_EQ(
            subjectOf(search->findPKIKnownCertificateBySkiAkiAndType(
                user, backendSki(), hex(root.key.keyIdentifier), CertificateType::BACKEND_CA_CERTIFICATE)),
            "CN=Test Backend");
    });
}

// Hostile identifiers are literals: none of them widens a match to the stored certificates.
TEST_F(SearchEngineTest, HostileIdentifiersNeverWidenAMatch) {
    issue({});
    inTransaction([&](const UserPtr& user) {
        for (const std::string hostile : {"%", "_%", "%-%", "\\%", "' OR '1'='1", ""}) {
            EXPECT_EQ(search->findCertificate(user, hostile), nullptr) << hostile;
            EXPECT_THAT(search->findCertByAuthKeyIdentAndSerialNo(user, hostile, hostile), IsEmpty())
                << hostile;
            EXPECT_THAT(search->findCertificatesUnderParentByType(
                            user, hostile, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE),
                        IsEmpty())
                << hostile;
            EXPECT_EQ(search->findCsrByPublicKey(user, hostile), nullptr) << hostile;
            EXPECT_THAT(enhancedRights->findEnhancedRightsCertificatesWithServices(user, hostile, "31"),
                        IsEmpty())
                << hostile;
        }
        EXPECT_EQ(search->findCertificate(user, std::nullopt), nullptr) << "absent matches nothing";
    });
}

TEST_F(SearchEngineTest, SecOcIsCsrsByHolderSerialAndTargets) {
    const auto diag = issue(named("CN=Holder", {0x00, 0x42}));
    const auto targetSki = std::string("AA-BB");
    auto secOcIs = [&](const std::string& subject, const std::string& vin, const std::string& ecu) {
        storeCsr(subject, CertificateType::ENHANCED_RIGHTS_CERTIFICATE, diag,
                 [&](entity::MervaneCertificate& c) {
                     c.x509.storedAuthorityKeyIdentifier = backendSki();
                     c.extensions.targetSubjectKeyIdentifier = targetSki;
                     c.extensions.targetVIN = vin;
                     c.extensions.targetECU = ecu;
                 });
    };
    secOcIs("CN=No Targets", "", "");
    secOcIs("CN=Two VINs", "V0, V1", "");
    secOcIs("CN=Joined VINs", "V0,V1", "");
    secOcIs("CN=VIN and ECU", "V1", "E1");
    const struct {
        OptionalText vin, ecu;
        std::vector<std::string> found;
        const char* why;
    } cases[] = {
        {std::nullopt, std::nullopt, {"CN=No Targets"}, "nothing requested: only CSRs without targets"},
        {std::string("V1"), std::nullopt, {"CN=Two VINs"}, "V1 is one item of V0, V1; not of V0,V1"},
        {std::string("V1"), std::string("E1"), {"CN=VIN and ECU"}, "both targets"},
        {std::string("v1"), std::nullopt, {}, "case-sensitive"},
    };
    inTransaction([&](const UserPtr& user) {
        for (const auto& c : cases) {
            EXPECT_EQ(subjects(search->findSecOCISCSRs(user, std::string("00-00-42"), c.vin, c.ecu, targetSki,
                                                       backendSki())),
                      c.found)
                << c.why;
        }
        EXPECT_THAT(search->findSecOCISCSRs(user, std::string("43"), std::nullopt, std::nullopt, targetSki,
                                            backendSki()),
                    IsEmpty());
        EXPECT_THAT(subjects(search->findCSRsUnderDiag(user, backendSki())),
                    ElementsAre("CN=No Targets", "CN=Two VINs", "CN=Joined VINs", "CN=VIN and ECU"));
    });
}

TEST_F(SearchEngineTest, TimeCsrsMatchBackendNonceAndTargetsExactly) {
    auto timeCsr = [&](const std::string& subject, const std::string& nonce, const std::string& vin,
                       const std::string& ecu) {
        storeCsr(subject, CertificateType::TIME_CERTIFICATE, backendId, [&](entity::MervaneCertificate& c) {
            c.extensions.nonce = nonce;
            c.extensions.targetVIN = vin;
            c.extensions.targetECU = ecu;
        });
    };
    timeCsr("CN=Wildcard ECU", "4E-4E", "VIN1", "");
    timeCsr("CN=With ECU", "4E-4E", "VIN1", "ECU1");
    timeCsr("CN=Other nonce", "4F-4F", "VIN1", "");
    inTransaction([&](const UserPtr& user) {
        const OptionalText nonce("4E-4E"), vin("VIN1");
        EXPECT_THAT(subjects(search->findTimeCSRs(user, backendSki(), nonce, vin, std::nullopt)),
                    ElementsAre("CN=Wildcard ECU"));
        EXPECT_THAT(subjects(search->findTimeCSRs(user, backendSki(), nonce, vin, std::string("ECU1"))),
                    ElementsAre("CN=With ECU"));
        EXPECT_THAT(search->findTimeCSRs(user, backendSki(), nonce, std::nullopt, std::nullopt), IsEmpty())
            << "an absent VIN matches nothing";
        EXPECT_THAT(search->findTimeCSRs(user, hex(root.key.keyIdentifier), nonce, vin, std::nullopt),
                    IsEmpty());
    });
}

TEST_F(SearchEngineTest, TwoKeyPairsCountAsNone) {
    const auto single = issue(named("CN=Single"));
    const auto doubled = issue(withoutKeyPair(named("CN=Doubled")));
    const auto key = forge::newKey();
    addKeyPair(doubled, key);
    addKeyPair(doubled, key);
    inTransaction([&](const UserPtr& user) {
        const auto one = *repository->findCertificate(single);
        const auto two = *repository->findCertificate(doubled);
        EXPECT_NE(search->getUserKeyPairForCertificate(user, one), nullptr);
        EXPECT_TRUE(search->hasPrivateKey(one));
        try {
            search->getUserKeyPairForCertificate(user, two);
            ADD_FAILURE() << "two key pairs";
        } catch (const certificates::entity::CertificateSigningException& e) {
            EXPECT_EQ(e.getMessage(), "No key pair found for certificate with [ID: " + doubled + "].");
            EXPECT_EQ(e.getMessageKey(), "noKeyPairFoundForCert");
        }
        EXPECT_FALSE(search->hasPrivateKey(two));
        EXPECT_THROW(search->getUserKeyPairForCertificate(stranger(), one),
                     certificates::entity::CertificateSigningException)
            << "the key pair of another user's certificate";
        EXPECT_TRUE(logger.audit().empty()) << "nothing is logged";
    });
}

TEST_F(SearchEngineTest, IssuerOfALinkCertificateByItsKind) {
    const auto newRoot = forge::forgeX509([&] {
        auto o = forge::forRole(Role::ROOT_CA_LINK, &root);
        o.subject = "CN=Root Link";
        return o;
    }());
    const auto newBackend = forge::forgeX509([&] {
        auto o = forge::forRole(Role::BACKEND_CA_LINK, &backend);
        o.subject = "CN=Backend Link";
        return o;
    }());
    store(newRoot, rootId, false);
    store(newBackend, backendId, false);
    inTransaction([&](const UserPtr& user) {
        const auto rootLink = search->findCertificate(user, hex(newRoot.key.keyIdentifier));
        const auto backendLink = search->findCertificate(user, hex(newBackend.key.keyIdentifier));
        EXPECT_EQ(subjectOf(search->getIssuerOfLinkCertificate(user, *rootLink)), "CN=Test Root");
        EXPECT_EQ(subjectOf(search->getIssuerOfLinkCertificate(user, *backendLink)), "CN=Test Backend");
    });
}

// The lookups by key search an index, also over a store of many certificates.
class SearchQueryPlanTest : public SearchFixture {
protected:
    void SetUp() override {
        databaseOptions.connection.statementObserver = [this](std::string_view sql) {
            std::lock_guard lock(mutex);
            if (recording) statements.insert(std::string(sql));
        };
        SearchFixture::SetUp();
        forgeRootAndBackend();
    }
    std::vector<std::string> planOf(const std::string& sql) {
        auto lease = database->acquire();
        auto explain = lease->prepare("EXPLAIN QUERY PLAN " + sql);
        std::vector<std::string> details;
        while (explain.step()) details.push_back(explain.getText(3));
        return details;
    }
    std::mutex mutex;
    bool recording = false;
    std::set<std::string> statements;
};

TEST_F(SearchQueryPlanTest, LookupsByKeyReadNoWholeTable) {
    const auto diag = issue(named("CN=Diag", {0x1A}));
    {
        std::lock_guard lock(mutex);
        recording = true;
    }
    inTransaction([&](const UserPtr& user) {
        const auto record = *repository->findCertificate(diag);
        search->findCertificate(user, record->getSubjectKeyIdentifier());
        search->findCertByAuthKeyIdentAndSerialNo(user, backendSki(), std::string("1A"));
        search->findCsrByPublicKey(user, record->x509.subjectPublicKey);
        search->getUserKeyPairForCertificate(user, record);
        selection->findValidDiagOrTimeCertificate(user, backendSki(), std::string("1A"));
    });
    {
        std::lock_guard lock(mutex);
        recording = false;
    }
    int examined = 0;
    for (const auto& sql : statements) {
        if (sql.rfind("SELECT", 0) != 0) continue;
        if (sql.find("R_CERTIFICATE") == std::string::npos && sql.find("R_KEY_STORE") == std::string::npos)
            continue;
        ++examined;
        for (const auto& detail : planOf(sql)) {
            EXPECT_EQ(detail.find("SCAN TABLE R_CERTIFICATE"), std::string::npos)
                << sql << "\n  plan: " << detail;
            EXPECT_EQ(detail.find("SCAN TABLE R_KEY_STORE"), std::string::npos)
                << sql << "\n  plan: " << detail;
        }
    }
    EXPECT_GE(examined, 4);
}

}  // namespace
}  // namespace mervane::certificates::control::search::testing
