// Permissions against certificates: comma lists, role codes, matching, the renewal window, and
// the ranking of dynamic diagnostic permissions by the current user's USER_ROLE.

#include "certificates/control/search/certificate_util.hpp"

#include "certificates/control/validation/duration_parser.hpp"
#include "common/control/kavro_exception.hpp"
#include "search_fixture.hpp"

namespace mervane::certificates::control::search::testing {
namespace {

namespace cu = certificate_util;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Texts = cu::Texts;

// The backend's permission record as the conversions read it.
struct Permission {
    // The utility functions accept this local type, so they depend on the member names and not on
    // a class. Renaming a member here breaks the conversions.
    std::optional<std::string> pkiRole;
    std::optional<std::string> userRole;
    std::optional<Texts> targetECU;
    std::optional<Texts> targetVIN;
    // Used only to recognise an entry after sorting or removal; it plays no part in matching.
    std::string name;

    Permission(std::optional<std::string> pki, std::optional<std::string> user, std::optional<Texts> ecus,
               std::optional<Texts> vins, std::string label = "")
        : pkiRole(std::move(pki)),
          userRole(std::move(user)),
          targetECU(std::move(ecus)),
          targetVIN(std::move(vins)),
          name(std::move(label)) {}
};
// The braces in the tests fill this by position: services, then ECUs, then VINs.
struct EnhancedRightsPermission {
    std::optional<Texts> serviceIds;
    std::optional<Texts> targetECU;
    std::optional<Texts> targetVIN;
};

// Blanks are dropped only next to a comma, so " a, b " keeps its outer ones. Empty items at the
// start or in the middle count, while those at the end are all dropped: "a,, ," splits into "a"
// and three empty items and shrinks to "a", and a lone comma leaves nothing.
TEST(CertificateUtilTest, CommaListsSplitWithTheBlanksAroundEachComma) {
    const struct {
        std::optional<std::string> text;
        Texts items;
    } cases[] = {
        {std::nullopt, {}},
        {std::string(""), {}},
        {std::string("a"), {"a"}},
        {std::string("a,b"), {"a", "b"}},
        {std::string("a , \tb"), {"a", "b"}},
        {std::string(" a, b "), {" a", "b "}},
        {std::string("a,,b"), {"a", "", "b"}},
        {std::string("a , , b"), {"a", "", "b"}},
        {std::string(",a"), {"", "a"}},
        {std::string("a,, ,"), {"a"}},
        {std::string(","), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(cu::asList(c.text), c.items) << c.text.value_or("absent");
}

TEST(CertificateUtilTest, SortedComparisons) {
    // Both sides are split and sorted before they are compared, so order and blanks do not matter,
    // but the number of equal items does.
    EXPECT_TRUE(cu::compareCommaSeparatedLists(std::string("B, A"), std::string("A,B")));
    EXPECT_FALSE(cu::compareCommaSeparatedLists(std::string("A, A"), std::string("A")));
    EXPECT_TRUE(cu::compareCommaSeparatedLists(std::nullopt, std::string("")));
    EXPECT_TRUE(cu::isEqualsCommaSeparatedListAndList(std::string("E2, E1"), Texts{"E1", "E2"}));
    EXPECT_TRUE(cu::isEqualsCommaSeparatedListAndList(std::string(""), std::nullopt));
    EXPECT_TRUE(cu::isEqualsCommaSeparatedListAndList(std::nullopt, Texts{}));
    EXPECT_FALSE(cu::isEqualsCommaSeparatedListAndList(std::string("E1"), Texts{"E1", "E1"}))
        << "duplicates count";
    EXPECT_FALSE(cu::isEqualsCommaSeparatedListAndList(std::string("e1"), Texts{"E1"}));
    // Each side is sorted first and only then compared without regard to case: 2e, 31 against 2E,
    // 31.
    EXPECT_TRUE(cu::isEqualsIgnoreCaseCommaSeparatedListAndList(std::string("2e, 31"), Texts{"31", "2E"}));
    // Sorted apart by the case-sensitive order, so the printed forms differ.
    EXPECT_FALSE(cu::isEqualsIgnoreCaseCommaSeparatedListAndList(std::string("b, A"), Texts{"a", "B"}));
    // Upper-case letters sort before lower-case ones, which gives C, a, b. The same order turns
    // the two lists above into A, b and B, a, which differ even when case is ignored.
    EXPECT_EQ(cu::getSortedCommaSeparatedList(Texts{"b", "C", "a"}), "C, a, b");
    EXPECT_EQ(cu::getSortedCommaSeparatedList(std::nullopt), "");
}

TEST(CertificateUtilTest, RoleCodes) {
    // Codes may be decimal, hexadecimal after 0x, 0X or #, or octal after a leading zero, with an
    // optional sign. A code that can be read but names no role, such as 9 or 127, gives an empty
    // text rather than an error, and so does a blank or absent one.
    const struct {
        std::optional<std::string> code;
        const char* text;
    } userRoles[] = {
        {std::string("0x06"), "After-Sales BASIC"},
        {std::string("0X01"), "Supplier"},
        {std::string("#8"), "eVMT Test Tool"},
        {std::string("03"), "Production"},
        {std::string("+2"), "Development ENHANCED"},
        {std::string("0"), ""},
        {std::string("9"), ""},
        {std::string("-1"), ""},
        {std::string("127"), ""},
        {std::string("  "), ""},
        {std::nullopt, ""},
    };
    for (const auto& c : userRoles)
        EXPECT_EQ(cu::getUserRoleFromPermission(c.code), c.text) << c.code.value_or("absent");
    // These cannot be read as a code: 128 and 0x100 are above the upper limit of 127, 8 is not an
    // octal digit, and a second sign is not accepted. The exception is caught by hand because its
    // message must quote the code as it was given.
    for (const char* bad : {"abc", "128", "0x100", "08", "--1"}) {
        try {
            cu::getUserRoleFromPermission(std::string(bad));
            ADD_FAILURE() << bad;
        } catch (const common::control::KAVROCertificateException& e) {
            EXPECT_EQ(e.getMessage(), std::string("Invalid user role code: ") + bad);
        }
    }
    EXPECT_EQ(cu::getPKIRoleFromPermission(std::string("0x05")), "ENHANCED_RIGHTS_CERTIFICATE");
    EXPECT_EQ(cu::getPKIRoleTextFromPermission(std::string("0x05")), "Enhanced Rights Certificate");
    // The same number rules hold for the kinds of certificate: 12 is decimal, and 0xB is 11.
    EXPECT_EQ(cu::getPKIRoleFromPermission(std::string("12")), "ETM_ECU_CERTIFICATE");
    EXPECT_EQ(cu::getPKIRoleFromPermission(std::string("0xB")), "BACKEND_CA_LINK_CERTIFICATE");
    // Kinds are stricter than user roles. A readable code without a kind, such as 6 or 13, throws,
    // and so does an empty one.
    for (const char* bad : {"0x06", "6", "13", "x", ""})
        EXPECT_THROW(cu::getPKIRoleFromPermission(std::string(bad)),
                     common::control::KAVROCertificateException)
            << bad;
    EXPECT_THROW(cu::getPKIRoleTextFromPermission(std::nullopt), common::control::KAVROCertificateException);
    EXPECT_EQ(cu::getUserRoleMap().size(), 8u);
    // The map is keyed by the two-digit form with a lower-case x, so a lookup with "4" would not
    // find this entry.
    EXPECT_EQ(cu::getUserRoleMap().at("0x04"), "After-Sales ENHANCED");
}

TEST(CertificateUtilTest, ServiceIdentifiersLoseEveryLowerCaseHexPrefix) {
    // The prefix is removed as often as it occurs, so 0x0x22 becomes 22, while 0X2E is left alone.
    // The items keep the order given; sorting is up to the comparison.
    EXPECT_EQ(cu::getServicesFromEnhRightsPermission(Texts{"0x31", "0X2E", "0x0x22"}), "31, 0X2E, 22");
    EXPECT_THAT(cu::getServicesListFromEnhRightsPermission(Texts{"0x31"}), ElementsAre("31"));
    EXPECT_EQ(cu::getServicesFromEnhRightsPermission(std::nullopt), "");
}

// Sets just the facts that the matching reads. A certificate holds its ECUs, VINs and services as
// comma-separated text, whereas a permission holds lists, so the two sides must be converted
// before they can be compared.
entity::MervaneCertificatePtr certificate(std::optional<CertificateType> type, std::string userRole,
                                          std::string ecus, std::string vins, std::string services = "") {
    auto c = std::make_shared<MervaneCertificate>();
    c->store.storedType = type;
    c->extensions.userRole = std::move(userRole);
    c->extensions.targetECU = std::move(ecus);
    c->extensions.targetVIN = std::move(vins);
    c->extensions.services = std::move(services);
    return c;
}

TEST(CertificateUtilTest, CertificateAgainstPermission) {
    const auto diag = certificate(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "After-Sales BASIC",
                                  "E2, E1", "");
    const struct {
        const char* name;
        Permission permission;
        bool matches;
    } cases[] = {
        {"same facts, ECUs in another order, no VIN list",
         {std::string("0x03"), std::string("0x06"), Texts{"E1", "E2"}, std::nullopt},
         true},
        {"an empty VIN list", {std::string("0x03"), std::string("0x06"), Texts{"E1", "E2"}, Texts{}}, true},
        {"another user role",
         {std::string("0x03"), std::string("0x05"), Texts{"E1", "E2"}, std::nullopt},
         false},
        {"another kind", {std::string("0x08"), std::string("0x06"), Texts{"E1", "E2"}, std::nullopt}, false},
        {"one ECU missing", {std::string("0x03"), std::string("0x06"), Texts{"E1"}, std::nullopt}, false},
        {"a VIN too", {std::string("0x03"), std::string("0x06"), Texts{"E1", "E2"}, Texts{"V"}}, false},
    };
    // Each case goes through the direct comparison and through the match keys. A change to one of
    // them must be made in the other as well, or a lookup by key would find other certificates
    // than a one-by-one comparison.
    for (const auto& c : cases) {
        EXPECT_EQ(cu::isCertificateMatchingPermission(*diag, c.permission), c.matches) << c.name;
        // The key an index of certificates by permission uses says the same.
        EXPECT_EQ(cu::permissionMatchKey(*diag) == cu::permissionMatchKey(cu::permissionFields(c.permission)),
                  c.matches)
            << c.name;
    }
    // Both codes are converted first: a bad one fails even when another field differs.
    const Permission badCode{std::string("0x06"), std::string("0x05"), Texts{"X"}, std::nullopt};
    EXPECT_THROW(cu::isCertificateMatchingPermission(*diag, badCode),
                 common::control::KAVROCertificateException);
    EXPECT_THROW(cu::permissionMatchKey(cu::permissionFields(badCode)),
                 common::control::KAVROCertificateException);
    const auto pointer = std::make_shared<Permission>(cases[0].permission);
    EXPECT_TRUE(cu::isCertificateMatchingPermission(*diag, pointer)) << "a pointer to the record";
    const auto noRole = certificate(CertificateType::ECU_CERTIFICATE, "", "", "");
    // Code 4 is the ECU kind. An absent role code becomes an empty text and so equals the
    // certificate's empty role, and absent lists equal its empty ECU and VIN texts.
    EXPECT_TRUE(
        cu::isCertificateMatchingPermission(*noRole, Permission{std::string("4"), std::nullopt, {}, {}}));
}

TEST(CertificateUtilTest, CertificateAgainstEnhancedRightsPermission) {
    const auto rights = certificate(CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "", "", "V1", "2e, 31");
    // The prefixes are removed and the list is sorted to 2E, 31, which equals the certificate's
    // 2e, 31 when case is ignored.
    EXPECT_TRUE(cu::isCertificateMatchingEnhancedRightsPermission(
        *rights, EnhancedRightsPermission{Texts{"0x31", "0x2E"}, std::nullopt, Texts{"V1"}}));
    EXPECT_FALSE(cu::isCertificateMatchingEnhancedRightsPermission(
        *rights, EnhancedRightsPermission{Texts{"0X31", "0x2E"}, std::nullopt, Texts{"V1"}}))
        << "an upper-case X stays";
    // An absent VIN list does not stand for any VIN. It counts as empty and so differs from V1.
    EXPECT_FALSE(cu::isCertificateMatchingEnhancedRightsPermission(
        *rights, EnhancedRightsPermission{Texts{"0x31", "0x2E"}, std::nullopt, std::nullopt}));
    const auto diag =
        certificate(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "", "", "V1", "2e, 31");
    // All the lists agree here, and the kind of certificate alone prevents the match.
    EXPECT_FALSE(cu::isCertificateMatchingEnhancedRightsPermission(
        *diag, EnhancedRightsPermission{Texts{"0x31", "0x2E"}, std::nullopt, Texts{"V1"}}));
}

TEST(CertificateUtilTest, RenewalWindowIsInclusive) {
    using namespace std::chrono;
    // The current time is passed in, so the cases do not depend on the clock. From 10 March, 30
    // days lead to 9 April; where the local clock changes in between, that is not exactly 720
    // hours. The limit is therefore computed with the same conversions instead of by adding days
    // to the instant.
    const auto now = floor<milliseconds>(sys_days(year(2024) / 3 / 10) + hours(9));
    // What local time makes of now plus 30 days, read back as an instant.
    const auto limit = validation::fromLocalDateTime(
        validation::DurationParser::parse("P30D").plusTo(validation::toLocalDateTime(now)));
    const struct {
        const char* name;
        entity::DateTime validTo;
        bool due;
    } cases[] = {
        {"ending in 10 days", now + days(10), true},
        {"ending in 40 days", now + days(40), false},
        {"ending exactly at the limit", limit, true},
        {"ending a millisecond after it", limit + milliseconds(1), false},
    };
    for (const auto& c : cases) {
        auto cert = certificate(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "", "", "");
        cert->x509.validTo = c.validTo;
        // A certificate is due when its end is not later than now plus the period, so the limit
        // itself counts and one millisecond more does not.
        EXPECT_EQ(cu::isCertificateValidityExceedingMinimumRenewal(*cert, "P30D", now), c.due) << c.name;
    }
    auto cert = certificate(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "", "", "");
    cert->x509.validTo = now;
    // The period must be an ISO 8601 duration such as P30D. Other text raises the parser's
    // exception and is not taken as "not due".
    EXPECT_THROW(cu::isCertificateValidityExceedingMinimumRenewal(*cert, "30 days", now),
                 validation::DurationParseException);
    // The certificate ends at this very moment, which lies within even a window of one second.
    EXPECT_TRUE(cu::isCertificateValidityExceedingMinimumRenewal(*cert, "PT1S", now));
}

TEST(CertificateUtilTest, LocalDateTimesRoundTrip) {
    using namespace std::chrono;
    // The later two instants sit on edges. In zones ahead of UTC the second falls in the year
    // 10000 local time, and in zones behind UTC the epoch falls in 1969.
    for (const sys_seconds instant : {sys_days(year(2024) / 1 / 31) + hours(10) + seconds(0),
                                      sys_days(year(9999) / 12 / 31) + hours(23) + seconds(0),
                                      sys_days(year(1970) / 1 / 1) + seconds(0)}) {
        // The added 123 milliseconds would expose a conversion that cuts the time down to whole
        // seconds.
        const auto ms = floor<milliseconds>(instant) + milliseconds(123);
        EXPECT_EQ(validation::fromLocalDateTime(validation::toLocalDateTime(ms)), ms);
    }
}

class PermissionRankingTest : public SearchFixture {};

TEST_F(PermissionRankingTest, DiagnosticPermissionsOfLesserRolesAreRemoved) {
    // Only entries of kind 0x03 compete with each other. With Supplier listed first, the
    // production entry goes and both supplier entries stay, since they share the top role. The
    // entries of kind 0x05 and 0x08 stay whatever their role.
    const std::vector<Permission> permissions = {
        {std::string("0x03"), std::string("0x03"), {}, {}, "production"},
        {std::string("0x05"), std::string("0x03"), {}, {}, "enhanced rights"},
        {std::string("0x03"), std::string("0x01"), {}, {}, "supplier"},
        {std::string("0x03"), std::string("0x01"), {}, {}, "second supplier"},
        {std::string("0x08"), std::string("0x05"), {}, {}, "time"},
    };
    auto names = [](const std::vector<Permission>& list) {
        std::vector<std::string> out;
        for (const auto& p : list) out.push_back(p.name);
        return out;
    };
    // The order of the configured roles decides which one is the top. In the upper-case case, 0X03
    // is not found in the ranking and gets -1, ahead of Supplier; the 0x03 entry names the same
    // role and stays, while the supplier goes. In the last case the kind 0x3 is not the text 0x03,
    // so that entry is not ranked at all.
    const struct {
        const char* name;
        std::string userRoles;
        std::vector<Permission> permissions;
        std::vector<std::string> kept;
    } cases[] = {
        {"Supplier before Production",
         kDefaultRoles,
         permissions,
         {"enhanced rights", "supplier", "second supplier", "time"}},
        {"Production before Supplier",
         "Production,Supplier",
         permissions,
         {"production", "enhanced rights", "time"}},
        {"an upper-case X ranks -1 and becomes the top",
         kDefaultRoles,
         {{std::string("0x03"), std::string("0x01"), {}, {}, "supplier"},
          {std::string("0x03"), std::string("0X03"), {}, {}, "upper X"},
          {std::string("0x03"), std::string("0x03"), {}, {}, "production"}},
         {"upper X", "production"}},
        {"only other kinds: nothing removed",
         kDefaultRoles,
         {{std::string("0x05"), std::string("0x03"), {}, {}, "a"},
          {std::string("0x08"), std::string("0x01"), {}, {}, "b"}},
         {"a", "b"}},
        {"the kind is matched exactly",
         kDefaultRoles,
         {{std::string("0x3"), std::string("0x03"), {}, {}, "short code"},
          {std::string("0x03"), std::string("0x01"), {}, {}, "supplier"}},
         {"short code", "supplier"}},
    };
    for (const auto& c : cases) {
        // The role list must be set before the transaction runs the ranking, whose outcome depends
        // on its order.
        userRoles = c.userRoles;
        inTransaction([&](const UserPtr&) {
            // The removal edits the list in place, so it works on a copy of the constant case.
            auto list = c.permissions;
            ranking->removeLessPowerfulDynamicDiagnosticPermissions(list);
            EXPECT_EQ(names(list), c.kept) << c.name;
        });
    }
}

TEST_F(PermissionRankingTest, SortIsStableWithUnlistedCodesFirst) {
    // Codes are ranked by their text: "1" is read as Supplier elsewhere but is unlisted here, just
    // like the absent code. Both come first in their original order, followed by the supplier and
    // then the two basic entries, which tie and keep their order.
    const std::vector<std::shared_ptr<Permission>> permissions = {
        std::make_shared<Permission>(Permission{std::nullopt, std::string("0x06"), {}, {}, "basic"}),
        std::make_shared<Permission>(Permission{std::nullopt, std::string("1"), {}, {}, "bare number"}),
        std::make_shared<Permission>(Permission{std::nullopt, std::string("0x01"), {}, {}, "supplier"}),
        std::make_shared<Permission>(Permission{std::nullopt, std::nullopt, {}, {}, "absent"}),
        std::make_shared<Permission>(Permission{std::nullopt, std::string("0x06"), {}, {}, "basic 2"}),
    };
    inTransaction([&](const UserPtr&) {
        std::vector<std::string> names;
        for (const auto& p : ranking->sortPermissionsBasedOnUserRole(permissions)) names.push_back(p->name);
        EXPECT_THAT(names, ElementsAre("bare number", "absent", "supplier", "basic", "basic 2"));
    });
    userRoles = "";
    inTransaction([&](const UserPtr&) {
        // When no code is listed, all entries tie, and a stable sort leaves the first one in
        // front.
        EXPECT_EQ(ranking->sortPermissionsBasedOnUserRole(permissions).front()->name, "basic")
            << "all unlisted";
    });
}

}  // namespace
}  // namespace mervane::certificates::control::search::testing
