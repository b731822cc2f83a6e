// The validity filters of extended validation on forged stores: the list itself while the
// setting is off, the chain and key-pair filters and the parent check of the first certificate
// while it is on.

#include "certificates/entity/certificate_exceptions.hpp"
#include "search_fixture.hpp"

namespace mervane::certificates::control::search::testing {
namespace {

using ::testing::ElementsAre;

class ValidityFiltersTest : public SearchFixture {
protected:
    void SetUp() override {
        SearchFixture::SetUp();
        forgeRootAndBackend();
    }
};

TEST_F(ValidityFiltersTest, ExtendedValidationOffHandsBackTheGivenList) {
    const auto broken = forge::forgeX509([&] {
        auto o = forge::forRole(Role::DIAGNOSTIC, &backend);
        o.subject = "CN=Broken";
        o.signingSecretOverride = forge::newKey().secret;
        return o;
    }());
    const auto orphan = forge::forgeX509(forge::forRole(Role::DIAGNOSTIC, &backend));
    store(broken, backendId, false);
    store(orphan, std::nullopt, false);
    inTransaction([&](const UserPtr& user) {
        auto list =
            search->findCertificatesByType(user, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
        const auto* data = list.data();
        EXPECT_NO_THROW(filters->validateParent(list, true));
        auto kept = filters->getOnesWithValidPublicKeyAndPrivateKey(
            filters->getValidRegularCertificates(std::move(list)));
        EXPECT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept.data(), data) << "the very list, not a copy";
    });
}

TEST_F(ValidityFiltersTest, ExtendedValidationChecksTheFirstParentOnly) {
    validateCerts = "TRUE";
    const auto good = issue(named("CN=Good"));
    const auto broken = forge::forgeX509([&] {
        auto o = forge::forRole(Role::DIAGNOSTIC, &backend);
        o.subject = "CN=Broken";
        o.signingSecretOverride = forge::newKey().secret;
        return o;
    }());
    store(broken, backendId, true);
    inTransaction([&](const UserPtr& user) {
        auto list =
            search->findCertificatesByType(user, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
        EXPECT_NO_THROW(filters->validateParent(list, false)) << "the backend passes the chain check";
        // The list's first certificate decides, whatever the others hold.
        EXPECT_NO_THROW(filters->validateParent(std::vector<CertificatePtr>{list.front(), nullptr}, false));
        EXPECT_THAT(subjects(filters->getValidRegularCertificates(list)), ElementsAre("CN=Good"));
        EXPECT_NO_THROW(filters->validateParent(
            search->findCertificatesByType(user, CertificateType::ROOT_CA_CERTIFICATE), true))
            << "a root is not checked";
    });

    // A backend whose signature does not verify under the root, and a certificate it issued.
    const auto rogue = forge::forgeX509([&] {
        auto o = forge::forRole(Role::BACKEND_CA, &root);
        o.subject = "CN=Rogue Backend";
        o.signingSecretOverride = forge::newKey().secret;
        return o;
    }());
    const auto underRogue = forgeIssued(named("CN=Under Rogue"), rogue);
    store(underRogue, store(rogue, rootId, false), true);

    struct Case {
        const char* name;
        std::function<std::vector<CertificatePtr>(const UserPtr&)> list;
        bool parentKey;
        const char* code;
    };
    const Case cases[] = {
        {"a first certificate without stored parent",
         [&](const UserPtr& user) {
             const auto orphan = forge::forgeX509(forge::forRole(Role::DIAGNOSTIC, &backend));
             auto record = forge::toRecord(orphan, user);
             return std::vector<CertificatePtr>{record};
         },
         false, "000480X"},
        {"a parent that fails the chain check",
         [&](const UserPtr& user) {
             return std::vector<CertificatePtr>{
                 search->findCertificate(user, hex(underRogue.key.keyIdentifier))};
         },
         false, "000480X"},
        {"a parent without key pair when its key is needed",
         [&](const UserPtr&) { return std::vector<CertificatePtr>{*repository->findCertificate(good)}; },
         true, "000481X"},
    };
    for (const auto& c : cases) {
        logger.clear();
        inTransaction([&](const UserPtr& user) {
            try {
                filters->validateParent(c.list(user), c.parentKey);
                ADD_FAILURE() << c.name;
            } catch (const certificates::entity::CertificateNotFoundException& e) {
                EXPECT_EQ(e.getMessageKey(), "parentDoesNotPassExtendedValidation") << c.name;
                EXPECT_EQ(
                    e.getMessage(),
                    "Results were found but at least one parent certificate in chain of trust does not pass "
                    "the extended validation.");
            }
            const auto records = logger.withCode(c.code);
            ASSERT_EQ(records.size(), 1u) << c.name;
            EXPECT_EQ(records[0].level, common::control::Level::INFO);
            EXPECT_EQ(records[0].className, "CertificateNotFoundException");
            repository->clearContext();
        });
    }
}

}  // namespace
}  // namespace mervane::certificates::control::search::testing
