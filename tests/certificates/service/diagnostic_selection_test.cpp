// Diagnostic certificate selection and central authentication over a forged store, without the
// PKI backend: role bytes, the two selection modes and the mark, validation before the store,
// the active check, the role query, the priority lists, the version-2/3 answers that need no
// download, and central authentication with and without the production flag.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "common/control/base64.hpp"
#include "service_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace base64 = common::control::base64;
using common::control::Bytes;
namespace hex = common::control::hex;
using entity::CertificateNotFoundException;
using entity::MervaneCertificate;
using OptText = std::optional<std::string>;

constexpr const char* kVin = "WVWZZZ1JZXW000001";
constexpr const char* kOtherVin = "WVWZZZ1JZXW000009";

class DiagnosticSelectionTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // The forged certificates keep no key pairs; the chain checks are the search engine's.
        setSetting("VALIDATE_CERTS", "false");
        tree = storeTree(defaultUser, "Select");
        transactions->run([&] {
            (*certificates->repository.findCertificate(tree.backendId))->extensions.storedZkNo = "0004445556";
            // The tree's own diagnostic certificate would take part in every selection.
            certificates->repository.deleteById(tree.diagId);
            return 0;
        });
    }

    struct Diag {
        std::uint8_t role = 5;
        std::uint8_t serial = 0x40;
        int validDays = 365;
        std::optional<std::vector<std::string>> ecus{};
        std::optional<std::vector<std::string>> vins{};
        OptText enrollmentId{};
    };
    std::string storeDiag(const Diag& d) {
        auto options = forge::forRole(forge::Role::DIAGNOSTIC, &tree.backend);
        options.subject = "CN=Diag " + std::to_string(d.serial);
        options.serial = {d.serial};
        options.notAfter = forge::daysFromNow(d.validDays);
        options.privateExtensions.userRole = d.role;
        options.privateExtensions.targetEcus = d.ecus;
        options.privateExtensions.targetVins = d.vins;
        const auto forged = forge::forgeX509(options);
        der[d.serial] = forged.der;
        return transactions->run([&] {
            auto record = forge::toRecord(forged);
            record->setUser(defaultUser);
            record->store.enrollmentId = d.enrollmentId;
            record->setParent(*certificates->repository.findCertificate(tree.backendId));
            certificates->repository.create(record);
            return record->getEntityId().value();
        });
    }
    void setSetting(const std::string& key, const std::string& value) {
        transactions->run([&] {
            for (auto& row : session->getCurrentUser()->getConfigurations())
                if (row->getConfigKey() == key) row->setConfigValue(value);
            return 0;
        });
    }
    // The setting is gone: reading it would fail with "Could not find configuration.".
    void dropSetting(const std::string& key) {
        transactions->run([&] {
            for (auto& row : session->getCurrentUser()->getConfigurations())
                if (row->getConfigKey() == key) row->setConfigKey(key + "_GONE");
            return 0;
        });
    }
    void mark(const std::string& id, bool marked = true) {
        transactions->run([&] {
            (*certificates->repository.findCertificate<MervaneCertificate>(id))
                ->workstation.activeForTesting = marked;
            return 0;
        });
    }
    bool marked(const std::string& id) {
        return transactions->run([&] {
            return (*certificates->repository.findCertificate<MervaneCertificate>(id))
                ->workstation.activeForTesting;
        });
    }
    void storeDynamicPermission(const std::string& userRole) {
        repository::PermissionRepository permissions(*transactions);
        auto p = std::make_shared<entity::PermissionEntity>();
        p->enrollmentId = std::string("enrollment-") + userRole;
        p->pkiRole = std::string("0x03");
        p->userRole = userRole;
        p->targetVINDefinedByCsr = true;
        p->targetECUDefinedByCsr = true;
        p->valid = true;
        transactions->run([&] { return permissions.create(p); });
    }
    OptText aki() { return hex::bytesToHex(tree.backend.key.keyIdentifier); }
    std::string serialOf(std::uint8_t serial) { return base64::encode(Bytes{serial}); }

    Tree tree;
    std::map<std::uint8_t, Bytes> der;
};

TEST_F(DiagnosticSelectionTest, RoleBytesOneToEightNameARoleEveryOtherByteNone) {
    storeDiag({.role = 3, .serial = 0x31});
    struct Case {
        std::int8_t byte;
        const char* role;
        bool found;
    };
    const std::vector<Case> cases = {
        {1, "Supplier", false},
        {2, "Development ENHANCED", false},
        {3, "Production", true},
        {4, "After-Sales ENHANCED", false},
        {5, "After-Sales STANDARD", false},
        {6, "After-Sales BASIC", false},
        {7, "Internal Diagnostic Test Tool", false},
        {8, "eVMT Test Tool", false},
        {0, "", true},
        {9, "", true},
        {-1, "", true},
        {127, "", true},
        {-128, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        logger.clear();
        try {
            const auto result =
                service->diagnosticSelection.getDiagCert(aki(), std::nullopt, std::nullopt, c.byte);
            EXPECT_TRUE(c.found);
            EXPECT_EQ(result.getCertificateData(), base64::encode(der[0x31]));
            EXPECT_EQ(result.getSerialNumber(), serialOf(0x31));
            const auto found = logger.withCode("000047");
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].className, "CertificatesService");
            EXPECT_NE(found[0].message.find("," + std::string(c.role) + ",default user]"), std::string::npos)
                << found[0].message;
        } catch (const CertificateNotFoundException& e) {
            EXPECT_FALSE(c.found);
            EXPECT_EQ(e.getMessage(),
                      "No Certificate was found matching the filter criteria. Params: "
                      "[BackendCert-Subject-KeyIdentifier: " +
                          *aki() + "], [TargetECU: null], [TargetVIN: null], [UserRole: " + c.role + "]");
            ASSERT_EQ(logger.withCode("000046").size(), 1u);
            EXPECT_EQ(logger.withCode("000046")[0].level, common::control::Level::WARNING);
        }
    }
}

TEST_F(DiagnosticSelectionTest, AutomaticSelectionClearsTheMarkManualSelectionIgnoresTheRequest) {
    const auto older = storeDiag({.serial = 0x41, .validDays = 100});
    const auto newer = storeDiag({.serial = 0x42, .validDays = 200});
    // Automatic: the latest validity wins, and what it answers is no longer marked once committed.
    mark(newer);
    EXPECT_EQ(service->diagnosticSelection.getDiagCert(aki()).getSerialNumber(), serialOf(0x42));
    EXPECT_FALSE(marked(newer));

    // Manual: the marked one, whatever backend, targets and role the request names.
    setSetting("CERT_SELECTION", "manual");
    mark(older);
    const OptText otherBackend = hex::bytesToHex(Bytes(20, 0x0C));
    EXPECT_EQ(
        service->diagnosticSelection.getDiagCert(otherBackend, std::string(kOtherVin), std::string("0x77"), 1)
            .getSerialNumber(),
        serialOf(0x41));
    EXPECT_TRUE(marked(older));

    // Only the exact "automatic" selects automatically.
    setSetting("CERT_SELECTION", "Automatic");
    EXPECT_EQ(service->diagnosticSelection.getDiagCert(aki()).getSerialNumber(), serialOf(0x41));

    mark(older, false);
    try {
        service->diagnosticSelection.getDiagCert(aki());
        ADD_FAILURE() << "nothing marked was answered";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "Manual selection: No Certificates provided.");
    }
    mark(older);
    mark(newer);
    EXPECT_THROW(service->diagnosticSelection.getDiagCert(aki()), common::control::KAVROCertificateException);
}

TEST_F(DiagnosticSelectionTest, BadInputIsRefusedBeforeAnySettingOrStoreIsRead) {
    storeDiag({});
    // Reading the selection mode would fail now; every case must fail on its input first.
    dropSetting("CERT_SELECTION");
    const OptText shortKey = hex::bytesToHex(Bytes(19, 0x01));
    const OptText shortVin = std::string("WVWZZZ1JZXW00001");
    const OptText longEcu = std::string(31, 'E');
    const OptText longSerial = hex::bytesToHex(Bytes(17, 0x01));
    struct Case {
        const char* why;
        const char* code;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"short key, version 1", "000193X", [&] { service->diagnosticSelection.getDiagCert(shortKey); }},
        {"short VIN, version 1", "000192X",
         [&] { service->diagnosticSelection.getDiagCert(aki(), shortVin); }},
        {"long ECU, version 1", "000180X",
         [&] { service->diagnosticSelection.getDiagCert(aki(), std::nullopt, longEcu); }},
        {"short key, version 3", "000193X",
         [&] { service->diagnosticSelection.getDiagExtendedCert(shortKey, std::nullopt, std::nullopt, 0); }},
        {"long ECU, version 3", "000180X",
         [&] { service->diagnosticSelection.getDiagExtendedCert(aki(), std::nullopt, longEcu, 3); }},
        {"long serial, active check", "000190X",
         [&] {
             service->diagnosticSelection.checkActiveDiagCert(aki(), longSerial, std::nullopt, std::nullopt,
                                                              0);
         }},
        {"short VIN, active check", "000192X",
         [&] {
             service->diagnosticSelection.checkActiveDiagCert(aki(), std::string("01"), std::nullopt,
                                                              shortVin, 0);
         }},
        {"short issuer key, role query", "000191X",
         [&] { service->diagnosticSelection.checkDiagnosticPresence(shortKey, std::string("01")); }},
        {"long serial, role query", "000190X",
         [&] { service->diagnosticSelection.checkDiagnosticPresence(aki(), longSerial); }},
        {"the key before the production flag", "000193X",
         [&] {
             service->diagnosticSelection.getDiagCertForCentralAuthentication(shortKey, std::string("yes"),
                                                                              std::nullopt);
         }},
        {"the VIN before the production flag", "000192X",
         [&] {
             service->diagnosticSelection.getDiagCertForCentralAuthentication(aki(), std::string("yes"),
                                                                              shortVin);
         }},
        {"a production flag that is no number", "000707X",
         [&] {
             service->diagnosticSelection.getDiagCertForCentralAuthentication(aki(), std::string("yes"),
                                                                              std::nullopt);
         }},
        {"a production flag beyond 32 bits", "000707X",
         [&] {
             service->diagnosticSelection.getDiagCertForCentralAuthentication(
                 aki(), std::string("2147483648"), std::nullopt);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logger.clear();
        EXPECT_THROW(c.call(), common::control::InvalidInputException);
        EXPECT_EQ(logger.withCode(c.code).size(), 1u);
        EXPECT_TRUE(logger.withCode("000045X").empty()) << "a setting was read";
    }
    try {
        service->diagnosticSelection.getDiagCertForCentralAuthentication(aki(), std::string("yes"),
                                                                         std::nullopt);
    } catch (const common::control::InvalidInputException& e) {
        EXPECT_EQ(e.getMessage(),
                  "Invalid ProductionSetToInactive: yes. Must be empty, null or an int value.");
    }
    EXPECT_TRUE(updateTasks.downloads.empty());
}

TEST_F(DiagnosticSelectionTest, ActiveCheckComparesSerialsWithoutLeadingZeroGroupsAndKeepsTheMark) {
    const auto id = storeDiag({.serial = 0x1A});
    mark(id);
    struct Case {
        const char* serial;
        bool active;
    };
    const std::vector<Case> cases = {
        {"1A", true}, {"00-1A", true}, {"00-00-1A", true}, {"1B", false}, {"1A-00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        logger.clear();
        EXPECT_EQ(service->diagnosticSelection.checkActiveDiagCert(aki(), std::string(c.serial), std::nullopt,
                                                                   std::nullopt, 0),
                  c.active);
        EXPECT_EQ(logger.withCode(c.active ? "000061" : "000061X").size(), 1u);
    }
    EXPECT_TRUE(marked(id));
    // A role the certificate does not have finds nothing.
    EXPECT_FALSE(service->diagnosticSelection.checkActiveDiagCert(aki(), std::string("1A"), std::nullopt,
                                                                  std::nullopt, 2));

    setSetting("CERT_SELECTION", "manual");
    logger.clear();
    EXPECT_FALSE(service->diagnosticSelection.checkActiveDiagCert(aki(), std::string("1A"), std::nullopt,
                                                                  std::nullopt, 0));
    const auto records = logger.withCode("000061X");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "activeDiagManualSelection");
    EXPECT_TRUE(marked(id));
}

TEST_F(DiagnosticSelectionTest, RoleQueryAnswersTheOneCertificateOfIssuerKeyAndSerial) {
    storeDiag({.role = 4, .serial = 0x51});
    const auto result = service->diagnosticSelection.checkDiagnosticPresence(aki(), std::string("51"));
    EXPECT_EQ(result.userRole, "After-Sales ENHANCED");
    EXPECT_EQ(result.userRoleNumber, "4");
    EXPECT_EQ(logger.withCode("000047").size(), 1u);

    try {
        service->diagnosticSelection.checkDiagnosticPresence(aki(), std::string("52"));
        ADD_FAILURE() << "an unknown serial was answered";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "Certificate not found.");
    }
    EXPECT_EQ(logger.withCode("000484X").size(), 1u);

    // Another certificate with the same issuer key and serial makes the answer ambiguous (409).
    const auto twin = storeDiag({.role = 6, .serial = 0x51});
    EXPECT_THROW(service->diagnosticSelection.checkDiagnosticPresence(aki(), std::string("51")),
                 entity::CertificateMoreResultsFoundException);
    EXPECT_EQ(logger.withCode("000485X").size(), 1u);

    // Manual selection answers the marked one, whatever key and serial are asked for.
    setSetting("CERT_SELECTION", "manual");
    mark(twin);
    EXPECT_EQ(service->diagnosticSelection
                  .checkDiagnosticPresence(hex::bytesToHex(Bytes(20, 0x0D)), std::string("77"))
                  .userRole,
              "After-Sales BASIC");
}

TEST_F(DiagnosticSelectionTest, PriorityListsNameTheMorePowerfulRolesInListOrder) {
    struct Case {
        const char* userRoles;
        const char* role;
        std::vector<std::string> excluded;
        std::vector<std::string> codes;
    };
    const std::string all =
        "Supplier,Development ENHANCED,Production,After-Sales ENHANCED,After-Sales STANDARD,After-Sales "
        "BASIC,Internal Diagnostic Test Tool,eVMT Test Tool";
    const std::vector<Case> cases = {
        {all.c_str(), "Supplier", {}, {}},
        {all.c_str(), "Production", {}, {"1", "2"}},
        {all.c_str(), "eVMT Test Tool", {}, {"1", "2", "3", "4", "5", "6", "7"}},
        {all.c_str(), "Production", {"Supplier"}, {"2"}},
        {all.c_str(), "After-Sales ENHANCED", {"Supplier", "Development ENHANCED", "Production"}, {}},
        {"After-Sales BASIC,Production,Supplier", "Supplier", {}, {"6", "3"}},
        // An unlisted role has no known rank; a listed one is compared exactly.
        {all.c_str(), "Nobody", {}, {}},
        {all.c_str(), "production", {}, {}},
        // No blank is trimmed: " Production" is not "Production".
        {"Supplier, Production", "Production", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.userRoles) + " / " + c.role);
        setSetting("USER_ROLE", c.userRoles);
        EXPECT_EQ(service->diagnosticSelection.getHigherPriorityExcludeUserRoles(c.role, c.excluded),
                  c.codes);
        if (c.excluded.empty()) {
            EXPECT_EQ(service->diagnosticSelection.getHigherPriorityUserRoles(c.role), c.codes);
        }
    }
    setSetting("USER_ROLE", "Supplier,Nobody,Production");
    EXPECT_THROW(service->diagnosticSelection.getHigherPriorityUserRoles("Production"),
                 common::control::InvalidInputException);
}

TEST_F(DiagnosticSelectionTest, ManualTestingIsAskedOfTheExactSetting) {
    struct Case {
        const char* value;
        bool manual;
    };
    for (const auto& c :
         std::vector<Case>{{"automatic", false}, {"manual", true}, {"Automatic", true}, {"", true}}) {
        SCOPED_TRACE(c.value);
        setSetting("CERT_SELECTION", c.value);
        EXPECT_EQ(service->diagnosticSelection.isActiveUserManualTesting(), c.manual);
    }
    dropSetting("CERT_SELECTION");
    EXPECT_FALSE(service->diagnosticSelection.isActiveUserManualTesting());
}

TEST_F(DiagnosticSelectionTest, DiagnosticCertificateBySerialOfTheGivenUser) {
    const auto id = storeDiag({.serial = 0x61});
    // A step of the package lookups: it runs in the caller's transaction.
    const auto bySerial = [&](const std::string& serial) {
        return transactions->run([&] {
            return service->etmRootReplacementPackages.getDiagnosticCertificateBySerialNo(defaultUser,
                                                                                          serial);
        });
    };
    EXPECT_EQ(bySerial("61")->getEntityId(), id);
    try {
        bySerial("62");
        ADD_FAILURE() << "an unknown serial was answered";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "No Diagnostic certificate with given serial number found: 62.");
    }
    EXPECT_EQ(logger.withCode("000021X").size(), 1u);
}

TEST_F(DiagnosticSelectionTest, ExtendedSearchAnswersWithoutDownloadWhereNoneIsDue) {
    const auto manualChoice = storeDiag({.role = 2, .serial = 0x71, .enrollmentId = std::string("e-71")});
    storeDiag({.role = 6, .serial = 0x72});
    const auto fromPermission =
        storeDiag({.role = 5, .serial = 0x73, .validDays = 100, .enrollmentId = std::string("e-73")});

    // Manual: the marked certificate as it is, with its role, code and the backend's ZK number.
    setSetting("CERT_SELECTION", "manual");
    mark(manualChoice);
    auto result = service->diagnosticSelection.getDiagExtendedCert(aki(), std::string(kVin), std::nullopt, 0);
    EXPECT_EQ(result.getSerialNumber(), serialOf(0x71));
    EXPECT_EQ(result.getUserRole(), "Development ENHANCED");
    EXPECT_EQ(result.getUserRoleNumber(), "2");
    EXPECT_EQ(result.getBackendZkNo(), "0004445556");
    EXPECT_TRUE(marked(manualChoice));

    setSetting("CERT_SELECTION", "automatic");
    // Without enrollment id: as it is (no higher-priority request although a role is missing).
    setSetting("USER_ROLE", "After-Sales BASIC,After-Sales STANDARD,Development ENHANCED");
    result = service->diagnosticSelection.getDiagExtendedCert(aki(), std::string(kVin), std::nullopt, 0);
    EXPECT_EQ(result.getSerialNumber(), serialOf(0x72));
    EXPECT_EQ(result.getUserRoleNumber(), "6");
    // With enrollment id and a requested role: the renewal check only, which finds no permission.
    result = service->diagnosticSelection.getDiagExtendedCert(aki(), std::string(kVin), std::nullopt, 5);
    EXPECT_EQ(result.getSerialNumber(), serialOf(0x73));
    EXPECT_TRUE(updateTasks.downloads.empty());
    const auto found = logger.withCode("000047");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().className, "AbstractMervaneCertificatesService");

    // Nothing selected: without VIN the permissions are not even read.
    logger.clear();
    const OptText otherBackend = hex::bytesToHex(Bytes(20, 0x0E));
    try {
        service->diagnosticSelection.getDiagExtendedCert(otherBackend, std::string(""), std::nullopt, 0);
        ADD_FAILURE() << "nothing was answered with something";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "Certificate not found.");
    }
    EXPECT_EQ(logger.withCode("000738X").size(), 1u);
    EXPECT_TRUE(logger.withCode("000739X").empty());
    // With VIN and no dynamic permission: both records.
    logger.clear();
    EXPECT_THROW(
        service->diagnosticSelection.getDiagExtendedCert(otherBackend, std::string(kVin), std::nullopt, 0),
        CertificateNotFoundException);
    EXPECT_EQ(logger.withCode("000738X").size(), 1u);
    ASSERT_EQ(logger.withCode("000739X").size(), 1u);
    EXPECT_EQ(logger.withCode("000739X")[0].message, "No dynamic permission found for the given parameters.");
}

TEST_F(DiagnosticSelectionTest, CentralAuthenticationLeavesOutTheExcludedRolesAndEcuBoundCertificates) {
    storeDiag({.role = 1, .serial = 0x81, .validDays = 900});
    storeDiag({.role = 2, .serial = 0x82, .validDays = 900});
    storeDiag({.role = 3, .serial = 0x83, .validDays = 300});
    storeDiag({.role = 3, .serial = 0x84, .validDays = 900, .ecus = std::vector<std::string>{"0x1A"}});
    storeDiag({.role = 4, .serial = 0x85, .validDays = 300});
    struct Case {
        OptText flag;
        std::uint8_t serial;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 0x83},
        {std::string(""), 0x83},
        {std::string("0"), 0x83},
        {std::string("-0"), 0x83},
        {std::string("1"), 0x85},
        {std::string("-1"), 0x85},
        {std::string("+7"), 0x85},
        {std::string("2147483647"), 0x85},
        // The production flag of one request leaves the next one's roles as configured.
        {std::nullopt, 0x83},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag.value_or("(none)"));
        logger.clear();
        const auto result =
            service->diagnosticSelection.getDiagCertForCentralAuthentication(aki(), c.flag, std::nullopt);
        EXPECT_EQ(result.getSerialNumber(), serialOf(c.serial));
        EXPECT_EQ(result.getBackendZkNo(), "0004445556");
        const auto found = logger.withCode("000047");
        ASSERT_EQ(found.size(), 1u);
        // No target ECU and no requested role.
        EXPECT_NE(found[0].message.find(",,null,,default user]"), std::string::npos) << found[0].message;
    }
    EXPECT_EQ(service->settings.excludedRolesForCentralAuth,
              (std::vector<std::string>{"Supplier", "Development ENHANCED"}));

    // A USER_ROLE entry that is no role fails the request, although a certificate would be found;
    // an excluded entry is never read as a role.
    setSetting("USER_ROLE", "Supplier,Nobody,Production,After-Sales ENHANCED");
    EXPECT_THROW(
        service->diagnosticSelection.getDiagCertForCentralAuthentication(aki(), std::nullopt, std::nullopt),
        common::control::InvalidInputException);
}

TEST_F(DiagnosticSelectionTest, CentralAuthenticationNeverChangesTheMark) {
    const auto supplierWithEcu =
        storeDiag({.role = 1, .serial = 0x91, .ecus = std::vector<std::string>{"0x1A"}});
    const auto production = storeDiag({.role = 3, .serial = 0x92, .enrollmentId = std::string("e-92")});
    // Manual: the marked one, whatever its role and target ECU, also with the production flag.
    setSetting("CERT_SELECTION", "manual");
    mark(supplierWithEcu);
    EXPECT_EQ(service->diagnosticSelection
                  .getDiagCertForCentralAuthentication(aki(), std::string("1"), std::nullopt)
                  .getSerialNumber(),
              serialOf(0x91));
    EXPECT_TRUE(marked(supplierWithEcu));
    // Automatic: a marked certificate found is answered as it is and keeps its mark (no download,
    // no renewal although it stems from a permission).
    setSetting("CERT_SELECTION", "automatic");
    mark(production);
    EXPECT_EQ(service->diagnosticSelection
                  .getDiagCertForCentralAuthentication(aki(), std::nullopt, std::string(kVin))
                  .getSerialNumber(),
              serialOf(0x92));
    EXPECT_TRUE(marked(production));
    EXPECT_TRUE(updateTasks.downloads.empty());
}

TEST_F(DiagnosticSelectionTest, CentralAuthenticationWithOnlyExcludedRolesFindsNoPermission) {
    storeDynamicPermission("0x01");
    setSetting("USER_ROLE", "Supplier,Development ENHANCED");
    // Nothing stored and no VIN: the permissions are tried all the same, with no role to try.
    try {
        service->diagnosticSelection.getDiagCertForCentralAuthentication(aki(), std::nullopt, std::nullopt);
        ADD_FAILURE() << "nothing was answered with something";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "Certificate not found.");
    }
    // Recorded where no permission fits (a warning), not where none exists.
    const auto records = logger.withCode("000739X");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, common::control::Level::WARNING);
    EXPECT_TRUE(updateTasks.downloads.empty());
}

}  // namespace
}  // namespace mervane::certificates::service::testing
