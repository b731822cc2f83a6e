// The choice of a dynamic permission for a request's targets (the five match rules, the two
// orderings, the role list), the permission rows of the certificate table, the targets a new
// CSR gets from the permission's flags and the exact backend lookup, over a forged store with
// the on-demand port faked. The downloads themselves run against the PKI backend double in
// on_demand_certificates_wired_test.cpp.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "common/control/kavro_exception.hpp"
#include "service_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

using entity::CertificateType;
using OptText = std::optional<std::string>;
using OptList = entity::OptTextList;
using Texts = std::vector<std::string>;

// The two VINs differ in the last digit only, so a comparison that looked at just a part of the
// text would mix them up.
const OptText kVin = std::string("WVWZZZ1JZXW000001");
const OptText kOtherVin = std::string("WVWZZZ1JZXW000002");
const OptText kEcu = std::string("1234");
// Absent and empty are kept apart on purpose. As a requested target both name nothing, while for a
// permission's list the rules do tell an absent list from an empty one.
const OptText kNone = std::nullopt;
const OptText kEmpty = std::string();

// The defaults describe a permission that is dynamic on both sides, has user role 6 and leads to a
// diagnostic certificate. A test then passes only what it is about. An absent list and an empty
// list are different inputs here.
PermissionPtr permission(const std::string& enrollmentId, OptList vins, OptList ecus,
                         OptText userRole = std::string("0x06"), bool vinByCsr = true, bool ecuByCsr = true,
                         OptText pkiRole = std::string("0x03")) {
    auto p = std::make_shared<entity::PermissionEntity>();
    p->enrollmentId = enrollmentId;
    p->targetVIN = std::move(vins);
    p->targetECU = std::move(ecus);
    p->userRole = std::move(userRole);
    p->pkiRole = std::move(pkiRole);
    p->targetVINDefinedByCsr = vinByCsr;
    p->targetECUDefinedByCsr = ecuByCsr;
    // An ISO 8601 period of thirty days; no test here compares it.
    p->renewal = std::string("P30D");
    return p;
}

std::string enrollmentOf(const PermissionPtr& chosen) {
    // Turns "nothing chosen" and "chosen but without an id" into different texts, so a failed
    // comparison shows which one happened and a null permission is not dereferenced.
    return chosen ? chosen->enrollmentId.value_or("?") : std::string("none");
}

class OnDemandCertificatesTest : public ServiceFixture {
protected:
    void SetUp() override {
        // The base set-up has to run first, because loginAs works on what it creates.
        ServiceFixture::SetUp();
        user = loginAs("DYNUSER");
    }
    void setSetting(const std::string& key, const std::string& value) {
        transactions->run([&] {
            // Only rows that exist are changed. A key the user has no row for is passed over
            // without an error, so a misspelt key would leave the built-in value in force.
            for (auto& row : session->getCurrentUser()->getConfigurations())
                if (row->getConfigKey() == key) row->setConfigValue(value);
            return 0;
        });
    }
    // Role 0 stands for "no role asked". Mind the order VIN, ECU: findDynamicPermissionByPriority
    // takes the ECU first, and since both have the same type a mix-up compiles.
    PermissionPtr choose(const std::vector<PermissionPtr>& permissions, const OptText& vin,
                         const OptText& ecu, std::int8_t role) {
        return transactions->run([&] {
            return service->onDemand.filterDynamicDiagnosticPermissions(permissions, vin, ecu, role);
        });
    }

    // Kept for derived fixtures, which store certificates in this user's name.
    users::UserPtr user;
};

// ---- the five match rules, one permission at a time

struct RuleCase {
    const char* why;
    // The lists belong to the permission; the two single texts below are what the request names.
    OptList vins, ecus;
    OptText vin, ecu;
    bool matches;
};

TEST_F(OnDemandCertificatesTest, MatchRulesDecideWhetherAPermissionFitsTheRequestedTargets) {
    // Two cases traced: with an empty VIN list, no VIN and ECU 1234, rule 1 fails because the list
    // is present, and rule 5 fails because no VIN is named. With ECU list 1234, a VIN and ECU
    // 1234, rule 3 fits because the list holds exactly that text.
    const std::vector<RuleCase> cases{
        {"rule 1: no VIN list, ECU named, VIN not", std::nullopt, OptList{Texts{"9999"}}, kNone, kEcu, true},
        {"rule 1 wants the VIN list absent: an empty list is not", OptList{Texts{}}, std::nullopt, kEmpty,
         kEcu, false},
        {"rule 2: no ECU list, VIN named, ECU not", OptList{Texts{"X"}}, std::nullopt, kVin, kNone, true},
        {"rule 3: VIN named and the ECU list holds the ECU", std::nullopt, OptList{Texts{"1234"}}, kVin, kEcu,
         true},
        {"rule 3 compares exactly: 12345 is not 1234", std::nullopt, OptList{Texts{"1234"}}, kVin,
         std::string("12345"), false},
        {"rule 3 is case-sensitive", std::nullopt, OptList{Texts{"0x1a"}}, kVin, std::string("0x1A"), false},
        {"rule 4 (as rules 1-3) ignores the other list", OptList{Texts{*kVin}}, OptList{Texts{"77"}}, kVin,
         kEcu, true},
        {"rule 5: both named, no lists", std::nullopt, std::nullopt, kVin, kEcu, true},
        {"rule 5: empty lists fix nothing", OptList{Texts{}}, OptList{Texts{}}, kVin, kEcu, true},
        {"rule 5 mended: a VIN list without the VIN is another vehicle", OptList{Texts{*kOtherVin}},
         std::nullopt, kVin, kEcu, false},
        {"rule 5 mended: an ECU list without the ECU is another ECU", std::nullopt, OptList{Texts{"5678"}},
         kVin, kEcu, false},
        {"nothing named matches no rule", std::nullopt, std::nullopt, kNone, kNone, false},
        {"empty texts name nothing", std::nullopt, std::nullopt, kEmpty, kEmpty, false},
    };
    for (const auto& c : cases) {
        // The permission keeps the default role 0x06, so asking for role 6 or for no role must
        // give the same outcome. With a single permission no ordering can interfere.
        const auto p = permission("E", c.vins, c.ecus);
        EXPECT_EQ(choose({p}, c.vin, c.ecu, 6) != nullptr, c.matches) << c.why << " (role 6)";
        EXPECT_EQ(choose({p}, c.vin, c.ecu, 0) != nullptr, c.matches) << c.why << " (role 0)";
        // The variant coding lookup takes no role but has to follow the same rules. Its arguments
        // are ECU, then VIN.
        const auto byPriority = transactions->run(
            [&] { return service->onDemand.findDynamicPermissionByPriority({p}, c.ecu, c.vin); });
        EXPECT_EQ(byPriority != nullptr, c.matches) << c.why << " (variant coding)";
    }
}

TEST_F(OnDemandCertificatesTest, AGivenRoleMustBeThePermissionsRoleCodeExactly) {
    // The number asked for is turned into a code of "0x" and two upper-case hex digits, then
    // compared as text: 6 becomes 0x06 and 127 becomes 0x7F. A stored 0x6 or 0x7f therefore does
    // not fit, although it has the same value.
    struct Case {
        const char* why;
        OptText permissionRole;
        std::int8_t role;
        bool matches;
    } cases[] = {
        {"same role", std::string("0x06"), 6, true},
        {"another role is never chosen", std::string("0x05"), 6, false},
        {"the code is compared as text: 0x6 is not 0x06", std::string("0x6"), 6, false},
        {"upper-case hex digits", std::string("0x7F"), 127, true},
        {"lower-case hex digits are another text", std::string("0x7f"), 127, false},
        {"a permission without role fits no role", std::nullopt, 6, false},
        {"role 0 asks for no role", std::string("0x05"), 0, true},
    };
    // Without lists and with both targets named, rule 5 fits in every case, so the role alone
    // decides the outcome.
    for (const auto& c : cases)
        EXPECT_EQ(choose({permission("E", std::nullopt, std::nullopt, c.permissionRole)}, kVin, kEcu,
                         c.role) != nullptr,
                  c.matches)
            << c.why;
}

// ---- the two orderings

TEST_F(OnDemandCertificatesTest, WithARoleTheRuleDecidesBeforeThePosition) {
    // The first fits only by rule 5 (no lists), the second by rule 3 (its ECU list).
    const auto byRule5 = permission("first", std::nullopt, std::nullopt);
    // It has the same role as the other one, so only rule and position can make a difference.
    const auto byRule3 = permission("second", std::nullopt, OptList{Texts{*kEcu}});
    // Each rule goes through all permissions before the next rule is tried. Rule 3 passes over the
    // first, which has no ECU list, and takes the second; rule 5 is not reached.
    EXPECT_EQ(enrollmentOf(choose({byRule5, byRule3}, kVin, kEcu, 6)), "second");
    // The variant coding lookup has no role parameter and still lets the rule decide before the
    // position, unlike a search with role 0.
    const auto variantCoding = transactions->run([&] {
        return service->onDemand.findDynamicPermissionByPriority({byRule5, byRule3}, kEcu, kVin);
    });
    EXPECT_EQ(enrollmentOf(variantCoding), "second");
}

TEST_F(OnDemandCertificatesTest, WithoutRoleThePositionDecidesBeforeTheRule) {
    const auto byRule5 = permission("first", std::nullopt, std::nullopt);
    const auto byRule3 = permission("second", std::nullopt, OptList{Texts{*kEcu}});
    // Here all rules are tried on one permission before the next one is looked at. The first fits
    // by rule 5, so the better rule of the second does not count. Both have the same role, so
    // sorting by role leaves their order alone.
    EXPECT_EQ(enrollmentOf(choose({byRule5, byRule3}, kVin, kEcu, 0)), "first");
}

TEST_F(OnDemandCertificatesTest, WithoutRoleTheUsersRolePriorityOrdersThePermissions) {
    // Production (0x03) stands before After-Sales BASIC (0x06) in the built-in USER_ROLE, so
    // the later permission wins, even though it fits by a weaker rule.
    const auto basic = permission("basic", std::nullopt, OptList{Texts{*kEcu}}, std::string("0x06"));
    // Without lists it fits by rule 5 only, while the basic one fits by rule 3. Its win can
    // therefore come only from the role order.
    const auto production = permission("production", std::nullopt, std::nullopt, std::string("0x03"));
    EXPECT_EQ(enrollmentOf(choose({basic, production}, kVin, kEcu, 0)), "production");
    // The setting lists role names separated by commas, while permissions carry codes. Turning the
    // two names round turns the result round with the same permissions.
    setSetting("USER_ROLE", "After-Sales BASIC,Production");
    EXPECT_EQ(enrollmentOf(choose({basic, production}, kVin, kEcu, 0)), "basic");
}

TEST_F(OnDemandCertificatesTest, RolePriorityOrderIsStableAndPutsUnlistedRolesFirst) {
    // Set explicitly, so the expected order does not depend on the built-in role list.
    setSetting("USER_ROLE", "Production,After-Sales BASIC");
    // Two permissions for each listed role, placed apart, show whether sorting keeps the order of
    // equals. Codes 0x05 and 0x09 belong to no role in the setting.
    const std::vector<PermissionPtr> permissions{
        permission("basic-1", std::nullopt, std::nullopt, std::string("0x06")),
        permission("production-1", std::nullopt, std::nullopt, std::string("0x03")),
        permission("unlisted-role", std::nullopt, std::nullopt, std::string("0x05")),
        permission("basic-2", std::nullopt, std::nullopt, std::string("0x06")),
        permission("no-text", std::nullopt, std::nullopt, std::string("0x09")),
        permission("production-2", std::nullopt, std::nullopt, std::string("0x03")),
    };
    // Runs in a transaction because the order comes from the current user's settings.
    const auto sorted =
        transactions->run([&] { return service->onDemand.sortPermissionsBasedOnUserRole(permissions); });
    Texts order;
    for (const auto& p : sorted) order.push_back(enrollmentOf(p));
    // From input positions 1 to 6 the result is 3, 5, 2, 6, 1, 4: first the two unlisted ones,
    // then Production, then After-Sales BASIC, each group in input order.
    EXPECT_EQ(order,
              (Texts{"unlisted-role", "no-text", "production-1", "production-2", "basic-1", "basic-2"}));
}

TEST_F(OnDemandCertificatesTest, RoleListIsTriedInOrderUntilARoleYieldsAPermission) {
    // Fits by the stronger rule 3, so when role 6 still wins below, the role list must outrank the
    // match rule.
    const auto role5 = permission("role-5", std::nullopt, OptList{Texts{*kEcu}}, std::string("0x05"));
    const auto role6 = permission("role-6", std::nullopt, std::nullopt, std::string("0x06"));
    const auto role6ForOtherVehicle =
        permission("role-6-other", OptList{Texts{*kOtherVin}}, std::nullopt, std::string("0x06"));
    // The roles are decimal texts such as "6", not the codes stored in the permissions.
    const auto pick = [&](const std::vector<PermissionPtr>& permissions, Texts roles) {
        return enrollmentOf(transactions->run(
            [&] { return service->onDemand.matchingDiagPermissions(permissions, kVin, kEcu, roles); }));
    };
    // Both fit (role 5 by rule 3, role 6 by rule 5): the first role of the list wins.
    EXPECT_EQ(pick({role5, role6}, {"6", "5"}), "role-6");
    // The same permissions with the role list turned round: only the order of the roles has
    // changed the choice.
    EXPECT_EQ(pick({role5, role6}, {"5", "6"}), "role-5");
    // The only role-6 permission is fixed to another vehicle: role 5 comes next.
    EXPECT_EQ(pick({role5, role6ForOtherVehicle}, {"6", "5"}), "role-5");
    // With no further role to try, the misfit of the VIN list is final and the result is null.
    EXPECT_EQ(pick({role5, role6ForOtherVehicle}, {"6"}), "none");
    // An empty role list does not mean "any role": nothing is searched and nothing is found.
    EXPECT_EQ(pick({role5, role6}, {}), "none");
}

TEST_F(OnDemandCertificatesTest, RoleTextsThatAreNoSignedByteEndTheSearch) {
    // This permission fits role 6, so the errors below come from the role text and not from a
    // missing match.
    const auto p = permission("E", std::nullopt, std::nullopt);
    // The limits of a signed byte are -128 and 127, so 128 and -129 are each one step outside. The
    // hex code form and a trailing blank are refused too: the whole text has to be a decimal
    // number.
    for (const char* bad : {"x", "", "128", "-129", "0x06", "6 "}) {
        EXPECT_THROW(transactions->run(
                         [&] { return service->onDemand.matchingDiagPermissions({p}, kVin, kEcu, {bad}); }),
                     common::control::KAVROCertificateException)
            << bad;
    }
    // A leading plus sign is accepted: "+6" is read as 6 and matches 0x06.
    EXPECT_EQ(enrollmentOf(transactions->run(
                  [&] { return service->onDemand.matchingDiagPermissions({p}, kVin, kEcu, {"+6"}); })),
              "E");
}

TEST_F(OnDemandCertificatesTest, NoFittingPermissionIsCertificateNotFoundWithBothRecords) {
    try {
        // The permission carries role 0x06 and only role 5 is asked for, so the search ends empty
        // although the targets would fit.
        service->onDemand.createCSRandDownloadcertificate({permission("E", std::nullopt, std::nullopt)}, kVin,
                                                          kEcu, {"5"}, "AA-BB");
        FAIL() << "no permission of role 5";
    } catch (const entity::CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "Certificate not found.");
    }
    // The error has to come before any work is handed to the update tasks: neither a CSR nor a
    // download may have been requested.
    EXPECT_TRUE(updateTasks.dynamicCsrs.empty());
    EXPECT_TRUE(updateTasks.downloads.empty());
    std::vector<std::pair<std::string, std::string>> records;
    // Other audit records are filtered out, but the order of these two is kept and is part of the
    // comparison.
    for (const auto& r : logger.audit())
        if (r.logId == "000738X" || r.logId == "000739X") records.emplace_back(r.logId, r.message);
    EXPECT_EQ(records, (std::vector<std::pair<std::string, std::string>>{
                           {"000738X", "Certificate not found."},
                           {"000739X", "No dynamic permission found for the given parameters."}}));
}

// ---- the rows of the certificate table

class DynamicPermissionRowsTest : public OnDemandCertificatesTest {
protected:
    // The listing method receives only a page of certificates, so the permissions it adds must
    // come from the store. Tests that go through it have to store them first.
    void storePermission(const PermissionPtr& p) {
        repository::PermissionRepository permissions(*transactions);
        transactions->run([&] { return permissions.create(p); });
    }
    // A row that exists only in memory. Subject, key identifier and serial number are derived from
    // the name (B1 gives CN=B1, B1-SKI and B1-SN), so a value in a generated row can be traced to
    // its backend.
    static MervaneCertificatePtr backendRow(const std::string& name) {
        auto row = std::make_shared<entity::MervaneCertificate>();
        row->store.storedType = CertificateType::BACKEND_CA_CERTIFICATE;
        row->x509.subject = "CN=" + name;
        row->x509.storedSubjectKeyIdentifier = name + "-SKI";
        row->x509.serialNo = name + "-SN";
        // Deliberately not the backend's own id: a generated row must hang below the backend and
        // not take over this parent.
        row->display.parentId = std::string("root");
        return row;
    }
    // Stands for a page entry that is no backend and so must not produce permission rows.
    static MervaneCertificatePtr diagnosticRow() {
        auto row = std::make_shared<entity::MervaneCertificate>();
        row->store.storedType = CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE;
        return row;
    }
};

TEST_F(DynamicPermissionRowsTest, EachDynamicPermissionGetsOneRowPerBackendGroupedByPermission) {
    storePermission(permission("first", std::nullopt, std::nullopt));
    // One flag is enough to be dynamic: the VIN is fixed by the list and only the ECU comes from
    // the CSR.
    storePermission(
        permission("second", OptList{Texts{"A", "B"}}, std::nullopt, std::string("0x06"), false, true));
    // Not dynamic: no row.
    storePermission(permission("fixed", std::nullopt, std::nullopt, std::string("0x06"), false, false));
    // The diagnostic row sits between the backends, so they have to be picked by type and not by
    // position.
    std::vector<MervaneCertificatePtr> page{backendRow("B1"), diagnosticRow(), backendRow("B2"),
                                            backendRow("B3")};
    service->listing.addDynamicPermissionsAsCertificates(page);
    // Two dynamic permissions times three backends give six rows, added to the four already on the
    // page.
    ASSERT_EQ(page.size(), 4u + 6u);
    std::vector<std::pair<std::string, std::string>> added;
    // Starts behind the original four, since new rows are appended. VIN text and issuer together
    // identify the permission and the backend of a row.
    for (std::size_t i = 4; i < page.size(); ++i)
        added.emplace_back(page[i]->extensions.targetVIN.value_or("?"), page[i]->x509.issuer.value_or("?"));
    // The permission is the outer loop: all three backends for the first one, then all three for
    // the second, with the backends in page order.
    EXPECT_EQ(added, (std::vector<std::pair<std::string, std::string>>{{"DYNAMIC", "CN=B1"},
                                                                       {"DYNAMIC", "CN=B2"},
                                                                       {"DYNAMIC", "CN=B3"},
                                                                       {"A,B", "CN=B1"},
                                                                       {"A,B", "CN=B2"},
                                                                       {"A,B", "CN=B3"}}));
}

TEST_F(DynamicPermissionRowsTest, APageWithoutBackendOrAUserWithoutDynamicPermissionIsUnchanged) {
    std::vector<MervaneCertificatePtr> page{backendRow("B1")};
    // A backend is on the page but no permission is stored yet, so there is nothing to combine.
    // The second half below turns this round.
    service->listing.addDynamicPermissionsAsCertificates(page);
    EXPECT_EQ(page.size(), 1u);
    storePermission(permission("first", std::nullopt, std::nullopt));
    std::vector<MervaneCertificatePtr> noBackend{diagnosticRow()};
    service->listing.addDynamicPermissionsAsCertificates(noBackend);
    EXPECT_EQ(noBackend.size(), 1u);
}

TEST_F(DynamicPermissionRowsTest, RowShowsTheBackendThePermissionsTargetsAndRole) {
    const auto backend = backendRow("B1");
    // The backend row is not stored, so its id is set by hand; the generated row must name it as
    // its parent.
    backend->setEntityId(std::string("backend-id"));
    // A list wins over the flag: if present, its entries are joined with commas, so A and B become
    // "A,B". Without a list the flag gives DYNAMIC, and without either the text is empty. In case
    // d the ECU list is present but empty, so the result is "" even though the flag is set.
    struct Case {
        const char* why;
        PermissionPtr permission;
        const char* vin;
        const char* ecu;
        const char* role;
    } cases[] = {
        {"both by CSR, no lists", permission("a", std::nullopt, std::nullopt), "DYNAMIC", "DYNAMIC",
         "After-Sales BASIC"},
        {"VIN by CSR with a list shows the list", permission("b", OptList{Texts{"A", "B"}}, std::nullopt),
         "A,B", "DYNAMIC", "After-Sales BASIC"},
        {"neither flag nor list is empty",
         permission("c", std::nullopt, std::nullopt, std::string("0x03"), false, false), "", "",
         "Production"},
        {"a blank role code gives no role", permission("d", std::nullopt, OptList{Texts{}}, std::string(" ")),
         "DYNAMIC", "", ""},
        {"a role number without text gives no role",
         permission("e", std::nullopt, std::nullopt, std::string("0x09")), "DYNAMIC", "DYNAMIC", ""},
    };
    for (const auto& c : cases) {
        // Called directly with a permission that was not stored; the row is built from the two
        // arguments and the current user.
        const auto row = service->listing.createCertificateFromDynamicPermission(*c.permission, *backend);
        ASSERT_TRUE(row) << c.why;
        EXPECT_EQ(row->extensions.targetVIN, OptText(c.vin)) << c.why;
        EXPECT_EQ(row->extensions.targetECU, OptText(c.ecu)) << c.why;
        EXPECT_EQ(row->extensions.userRole, OptText(c.role)) << c.why;
        EXPECT_EQ(row->getType(), CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE) << c.why;
        EXPECT_EQ(row->workstation.storedStatus, OptText("5")) << c.why;
        // The subject is the logged-in user's name, since the permission itself carries none.
        EXPECT_EQ(row->x509.subject, OptText("CN=DYNUSER")) << c.why;
        EXPECT_EQ(row->getAuthorityKeyIdentifier(), OptText("B1-SKI")) << c.why;
        // Expected to be present and empty, which is not the same as absent.
        EXPECT_EQ(row->getSubjectKeyIdentifier(), OptText("")) << c.why;
        EXPECT_EQ(row->x509.issuer, OptText("CN=B1")) << c.why;
        // The serial number of the issuing backend, not one of the row itself.
        EXPECT_EQ(row->store.issuerSerialNumber, OptText("B1-SN")) << c.why;
        EXPECT_EQ(row->display.parentId, OptText("backend-id")) << c.why;
        EXPECT_FALSE(row->getEntityId()) << c.why << ": never stored";
    }
}

TEST_F(DynamicPermissionRowsTest, PkiRoleDecidesTheKindOrTheRowIsLeftOut) {
    const auto backend = backendRow("B1");
    // PKI role 0x09 leads to a variant coding certificate, while the default 0x03 of the other
    // tests leads to a diagnostic one.
    const auto variantCoding =
        permission("v", std::nullopt, std::nullopt, std::string("0x06"), true, true, std::string("0x09"));
    EXPECT_EQ(service->listing.createCertificateFromDynamicPermission(*variantCoding, *backend)->getType(),
              CertificateType::VARIANT_CODE_USER_CERTIFICATE);
    // Role 6 names no certificate kind.
    const auto noKind =
        permission("n", std::nullopt, std::nullopt, std::string("0x06"), true, true, std::string("0x06"));
    // A role that is a number but names no kind gives null, not an exception, so the caller can
    // leave the row out.
    EXPECT_FALSE(service->listing.createCertificateFromDynamicPermission(*noKind, *backend));
    // A role that is no number at all is an error, in contrast to the number without a kind above.
    const auto noNumber =
        permission("x", std::nullopt, std::nullopt, std::string("0x06"), true, true, std::string("diag"));
    EXPECT_THROW(service->listing.createCertificateFromDynamicPermission(*noNumber, *backend),
                 common::control::KAVROCertificateException);
    // The user role is just as strict about text that is no number. A blank one, or a number
    // without a name, only leaves the role text empty, as the row cases show.
    const auto badUserRole = permission("y", std::nullopt, std::nullopt, std::string("six"));
    EXPECT_THROW(service->listing.createCertificateFromDynamicPermission(*badUserRole, *backend),
                 common::control::KAVROCertificateException);
}

// ---- the new CSR's targets and its backend

class NewDynamicCsrTest : public OnDemandCertificatesTest {
protected:
    void SetUp() override {
        // The base set-up logs the user in, and the certificate tree below is stored for that
        // user.
        OnDemandCertificatesTest::SetUp();
        tree = storeTree(user, "Dyn");
        // The same spelling as in the store: pairs of digits with separators. Tests change this
        // text to get identifiers that must not be found.
        ski = common::control::hex::bytesToHex(tree.backend.key.keyIdentifier);
        updateTasks.dynamicRequest = std::make_shared<integration::PKICertificateRequest>();
    }
    Tree tree;
    std::string ski;
};

TEST_F(NewDynamicCsrTest, DefinedByCsrFlagsChooseTheTargetsOfTheNewCsr) {
    struct Case {
        const char* why;
        bool vinByCsr, ecuByCsr;
        // ECUs come before VINs here, the same order as in findBackendAndCreateCSR but the reverse
        // of createPkiCertificateRequest. The types are equal, so a swap would compile.
        Texts ecus, vins;
    } cases[] = {
        {"both by CSR: the requested ones", true, true, {*kEcu}, {*kVin}},
        {"ECU by CSR: the requested ECU and the permission's VINs", false, true, {*kEcu}, {"V1", "V2"}},
        {"VIN by CSR: the permission's ECUs and the requested VIN", true, false, {"E1"}, {*kVin}},
        {"neither: no targets at all", false, false, {}, {}},
    };
    for (const auto& c : cases) {
        // Without clearing, the size check would fail from the second case on, and index 0 would
        // show the first case's CSR.
        updateTasks.dynamicCsrs.clear();
        // Both lists are filled in every case, so the flags alone decide between the requested
        // target and the permission's list. With neither flag set, even the filled lists are not
        // used.
        const auto p = permission("E", OptList{Texts{"V1", "V2"}}, OptList{Texts{"E1"}}, std::string("0x06"),
                                  c.vinByCsr, c.ecuByCsr);
        transactions->run([&] { return service->onDemand.createPkiCertificateRequest(p, ski, kVin, kEcu); });
        ASSERT_EQ(updateTasks.dynamicCsrs.size(), 1u) << c.why;
        const auto& made = updateTasks.dynamicCsrs[0];
        EXPECT_EQ(made.targetECUs, c.ecus) << c.why;
        EXPECT_EQ(made.targetVINs, c.vins) << c.why;
        // The caller passes only a key identifier; the CSR must carry the backend certificate
        // found by it.
        EXPECT_EQ(made.backend->getEntityId(), OptText(tree.backendId)) << c.why;
        // Compares the shared pointers, so it has to be the same permission object and not an
        // equal copy.
        EXPECT_EQ(made.permission, p) << c.why;
    }
    // A flag without list on the other side gives an empty list, not an absent one.
    updateTasks.dynamicCsrs.clear();
    // The VIN side is not defined by the CSR and has no list to take its place.
    const auto bare = permission("E", std::nullopt, std::nullopt, std::string("0x06"), false, true);
    transactions->run([&] { return service->onDemand.createPkiCertificateRequest(bare, ski, kVin, kEcu); });
    // at() throws if no CSR was made, so a missing one fails the test instead of reading out of
    // range.
    EXPECT_EQ(updateTasks.dynamicCsrs.at(0).targetVINs, Texts{});
}

TEST_F(NewDynamicCsrTest, BackendIsFoundOnlyByItsExactStoredKeyIdentifier) {
    const auto p = permission("E", std::nullopt, std::nullopt);
    std::string lower = ski;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // One variant for each loose comparison that must not happen: ignoring the case, matching only
    // the end (the first pair cut off), an empty text, and matching only the beginning (an extra
    // pair added).
    for (const std::string& asked : {lower, ski.substr(3), std::string(), ski + "-00"}) {
        try {
            transactions->run([&] { return service->onDemand.findBackendAndCreateCSR(asked, {}, {}, p); });
            FAIL() << asked;
        } catch (const entity::SecureVariantCodingException& e) {
            // The message repeats the identifier exactly as asked, not in a normalised form.
            EXPECT_EQ(e.getMessage(), "Backend not found for the given backendSKI: " + asked);
        }
    }
    // Every failed lookup has to end before the port is asked for a CSR.
    EXPECT_TRUE(updateTasks.dynamicCsrs.empty());
    // Another user's backend with the same key is not this user's.
    const auto other = userNamed("OTHERUSER");
    // This tree is stored for the other user while DYNUSER's session goes on, so its identifier
    // exists in the store but belongs to someone else.
    const auto otherTree = storeTree(other, "Other");
    const auto otherSki = common::control::hex::bytesToHex(otherTree.backend.key.keyIdentifier);
    EXPECT_THROW(
        transactions->run([&] { return service->onDemand.findBackendAndCreateCSR(otherSki, {}, {}, p); }),
        entity::SecureVariantCodingException);
    // The counter-check: the exact identifier works with the same permission, so the errors above
    // came from the lookup and not from the other arguments.
    transactions->run([&] { return service->onDemand.findBackendAndCreateCSR(ski, {"E1"}, {"V1"}, p); });
    EXPECT_EQ(updateTasks.dynamicCsrs.size(), 1u);
}

}  // namespace
}  // namespace mervane::certificates::service::testing
