// The enhanced-rights lookups on a forged store: the holder test, targets and services, the
// target public key, the lookup by services, and the dynamic enhanced-rights filter.

#include <algorithm>

#include "certificates/entity/certificate_exceptions.hpp"
#include "search_fixture.hpp"

namespace mervane::certificates::control::search::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EnhancedRightsTest : public SearchFixture {
protected:
    void SetUp() override {
        SearchFixture::SetUp();
        forgeRootAndBackend();
        holder = forgeIssued(named("CN=Holder", {0x42}), backend);
        holderId = store(holder, backendId, true);
    }

    struct Rights {
        std::uint8_t serial;
        std::vector<std::string> services = {"31", "2E"};
        std::optional<std::vector<std::string>> ecus;
        std::optional<std::vector<std::string>> vins;
        std::optional<forge::Bytes> targetPublicKey;
        bool secOcIs = false;
    };
    // An enhanced-rights certificate signed by `signer` for `holderCertificate`, stored below
    // the holder's record.
    void grant(const Rights& r, const forge::ForgedCertificate& signer,
               const forge::ForgedCertificate& holderCert, const std::string& holderRecord) {
        auto options = forge::forEnhancedRights(&signer, holderCert);
        options.serial = {r.serial};
        options.holderIssuer = "CN=Test Backend";
        auto& p = options.privateExtensions;
        p.services = r.services;
        p.targetEcus = r.ecus;
        p.targetVins = r.vins;
        p.targetPublicKey = r.targetPublicKey;
        if (r.secOcIs) p.targetSubjectKeyIdentifier = forge::Bytes(20, 0x0C);
        store(forge::forgeAttribute(options), holderRecord);
    }
    void grant(std::uint8_t serial, std::vector<std::string> services = {"31", "2E"},
               std::optional<std::vector<std::string>> ecus = std::nullopt,
               std::optional<std::vector<std::string>> vins = std::nullopt,
               std::optional<forge::Bytes> targetPublicKey = std::nullopt, bool secOcIs = false) {
        grant(Rights{serial, std::move(services), std::move(ecus), std::move(vins),
                     std::move(targetPublicKey), secOcIs},
              backend, holder, holderId);
    }

    template <class List>
    static std::vector<std::string> serials(const List& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c->x509.serialNo.value_or("?"));
        return out;
    }

    forge::ForgedCertificate holder;
    std::string holderId;
};

TEST_F(EnhancedRightsTest, HolderTestKeepsOnlyRightsOfTheNamedDiagnosticCertificate) {
    grant(0x01);
    grant(0x02, {"31"}, std::nullopt, std::nullopt, std::nullopt, true);  // SecOC-IS
    // The same holder serial under another backend, the rights signed by ours.
    const auto other = addBackend("CN=Other Backend");
    const auto strangerHolder = forgeIssued(named("CN=Other Holder", {0x42}), other.certificate);
    grant(Rights{0x03, {"31", "2E"}, std::nullopt, std::nullopt, std::nullopt, false}, backend,
          strangerHolder, store(strangerHolder, other.id, true));
    inTransaction([&](const UserPtr& user) {
        EXPECT_THAT(serials(enhancedRights->findEnhancedRightsCertificates(user, backendSki(),
                                                                           std::string("00-00-42"))),
                    ElementsAre("01"))
            << "leading 00 groups of the holder serial, no SecOC-IS, no other holder";
        EXPECT_THAT(enhancedRights->findEnhancedRightsCertificates(user, backendSki(), std::string("43")),
                    IsEmpty());
        EXPECT_THAT(enhancedRights->findEnhancedRightsCertificates(user, other.ski, std::string("42")),
                    IsEmpty());
    });
}

TEST_F(EnhancedRightsTest, TargetsAndServicesCollectEveryMatch) {
    grant(0x01);
    grant(0x02, {"31", "2E"}, std::vector<std::string>{"E1", "E2"});
    grant(0x03, {"31", "2E"}, std::vector<std::string>{"E3"});
    grant(0x04, {"2e", "31", "22"});
    grant(0x05, {"31"});
    grant(0x06, {"31", "2E"}, std::nullopt, std::vector<std::string>{"VIN1"});
    const struct {
        const char* name;
        OptionalText ecu, vin, services;
        std::vector<std::string> found;
    } cases[] = {
        {"no target: only certificates without one",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {"01", "04", "05"}},
        {"an ECU: those without ECU and those listing it",
         std::string("E1"),
         std::nullopt,
         std::nullopt,
         {"01", "02", "04", "05"}},
        {"a VIN", std::nullopt, std::string("VIN1"), std::nullopt, {"01", "04", "05", "06"}},
        {"two services in another order and case",
         std::nullopt,
         std::nullopt,
         std::string("2E, 31"),
         {"01", "04"}},
        {"blank services: no service filter",
         std::nullopt,
         std::nullopt,
         std::string("  "),
         {"01", "04", "05"}},
        {"services split at comma and blank only", std::nullopt, std::nullopt, std::string("2E,31"), {}},
    };
    inTransaction([&](const UserPtr& user) {
        for (const auto& c : cases) {
            EXPECT_EQ(serials(enhancedRights->findValidEnhancedDiagnosticCertificates(
                          user, backendSki(), std::string("42"), c.vin, c.ecu, c.services)),
                      c.found)
                << c.name;
        }
    });
}

TEST_F(EnhancedRightsTest, TargetPublicKeyOfTheNewerForm) {
    grant(0x01);
    grant(0x02, {"31", "2E"}, std::nullopt, std::nullopt, forge::Bytes{0xAB, 0x12});
    const struct {
        OptionalText key;
        std::vector<std::string> found;
    } cases[] = {
        {std::nullopt, {"01"}},
        {std::string(" "), {"01"}},
        {std::string("ab12"), {"01", "02"}},
        {std::string("AB12"), {"01", "02"}},
        {std::string("AB13"), {"01"}},
    };
    inTransaction([&](const UserPtr& user) {
        for (const auto& c : cases) {
            EXPECT_EQ(
                serials(enhancedRights->findValidEnhancedDiagnosticCertificatesNew(
                    user, backendSki(), std::string("42"), std::nullopt, std::nullopt, std::nullopt, c.key)),
                c.found)
                << c.key.value_or("absent");
        }
    });
}

TEST_F(EnhancedRightsTest, ExtendedValidationChecksTheHolderAndItsKey) {
    grant(0x01);
    validateCerts = "true";
    inTransaction([&](const UserPtr& user) {
        EXPECT_THAT(serials(enhancedRights->findValidEnhancedDiagnosticCertificates(
                        user, backendSki(), std::string("42"), std::nullopt, std::nullopt, std::nullopt)),
                    ElementsAre("01"));
    });
    // The holder's key pair gone: the holder fails its key check.
    transactions->run([&] {
        db::EntityManager::of(*transactions->current())
            .execute("DELETE FROM R_KEY_STORE WHERE R_CERTIFICATE = ?1", {db::Value(holderId)});
    });
    inTransaction([&](const UserPtr& user) {
        EXPECT_THROW(enhancedRights->findValidEnhancedDiagnosticCertificates(
                         user, backendSki(), std::string("42"), std::nullopt, std::nullopt, std::nullopt),
                     certificates::entity::CertificateNotFoundException);
        EXPECT_EQ(logger.withCode("000481X").size(), 1u);
    });
}

TEST_F(EnhancedRightsTest, LookupByServicesLogsEveryMatch) {
    grant(0x01, {"31", "2E"});
    grant(0x02, {"31"});
    grant(0x03, {"2e", "31", "22"});
    inTransaction([&](const UserPtr& user) {
        EXPECT_THAT(
            serials(enhancedRights->findEnhancedRightsCertificatesWithServices(user, backendSki(), "31,2E")),
            ElementsAre("01", "03"));
        const auto records = logger.withCode("000535");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].level, common::control::Level::INFO);
        EXPECT_EQ(records[0].className, "SearchEngine");
        EXPECT_EQ(records[0].message,
                  "An Enhanced Rights Certificate was found. Serial Number: 01, Serial Number "
                  "Holder: 42, SKI Holder: " +
                      hex(holder.key.keyIdentifier));
        EXPECT_THAT(enhancedRights->findEnhancedRightsCertificatesWithServices(user, backendSki(), "31,,2E"),
                    IsEmpty())
            << "an inner empty item is requested too";
    });
}

TEST(ServiceListsTest, SplitRules) {
    EXPECT_THAT(serviceStringToList("31, 2E,,22,"), ElementsAre("31", "2e", "", "22"))
        << "inner empty items stay, a trailing one is dropped";
    EXPECT_THAT(serviceStringToList(" A , b "), ElementsAre("a", "b"));
    EXPECT_THAT(serviceStringToList(",31"), ElementsAre("", "31"));
    EXPECT_THAT(serviceStringToList(""), ElementsAre(""));
    EXPECT_TRUE(serviceContainsValue(std::string("31, , 2E"), {"2e", "31"}));
    EXPECT_FALSE(serviceContainsValue(std::string("31"), {}));
    EXPECT_FALSE(serviceContainsValue(std::nullopt, {"31"}));
    EXPECT_FALSE(serviceContainsValue(std::string("31,2E"), {"31"})) << "split at comma and blank";
}

TEST_F(EnhancedRightsTest, DynamicEnhancedRightsPermissionsFilter) {
    auto permission = [](bool keyByCsr, entity::OptTextList ecus, entity::OptTextList vins,
                         std::optional<std::string> key) {
        return std::make_shared<entity::EnhanceRightsPermissionEntity>(
            std::nullopt, ecus, vins, std::nullopt, std::nullopt, std::nullopt, key, false, false, keyByCsr);
    };
    const std::vector<entity::EnhanceRightsPermissionPtr> all = {
        permission(true, std::nullopt, std::nullopt, std::nullopt),                     // 0 any
        permission(false, std::nullopt, std::nullopt, std::nullopt),                    // 1 key not by CSR
        permission(true, entity::TextList{" ecu1 "}, entity::TextList{"vin1"}, "K1"),   // 2
        permission(true, entity::TextList{"ECU2"}, entity::TextList{}, std::string()),  // 3
    };
    auto kept = [&](OptionalText vin, OptionalText ecu, OptionalText key) {
        std::vector<int> out;
        for (const auto& p : filterDynamicEnhancePermissions(all, vin, ecu, key))
            out.push_back(static_cast<int>(std::find(all.begin(), all.end(), p) - all.begin()));
        return out;
    };
    EXPECT_THAT(kept(std::nullopt, std::nullopt, std::nullopt), ElementsAre(0, 2, 3));
    EXPECT_THAT(kept(std::string("VIN1"), std::nullopt, std::nullopt), ElementsAre(0, 2, 3))
        << "another letter case, and an empty VIN list";
    EXPECT_THAT(kept(std::string("VIN2"), std::string("ecu1"), std::nullopt), ElementsAre(0));
    EXPECT_THAT(kept(std::nullopt, std::string("ECU2"), std::string("K1")), ElementsAre(0, 3));
    EXPECT_THAT(kept(std::nullopt, std::nullopt, std::string("k1")), ElementsAre(0, 3))
        << "keys compare exactly";
}

}  // namespace
}  // namespace mervane::certificates::control::search::testing
