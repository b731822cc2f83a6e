// The VALIDATE_CERTS switch and the check it turns on, over a forged store in a temporary
// encrypted database: which kinds get which checks, that the key-pair check runs also after a
// failed chain check, the records and their order, and the setting written by the switch.

#include "certificates/control/tools/extended_validation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "certificates/control/search/search_fixture.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::control::tools {
namespace {

namespace forge = mervane::testing::forge;
using forge::Role;
using search::testing::Issue;
using users::UserPtr;

// Adds the extended validation to the search fixture's store, session and recording logger. Tests
// issue or store a certificate, set the fixture's validateCerts value and compare the outcome and
// the audit codes.
class ExtendedValidationTest : public search::testing::SearchFixture {
protected:
    void SetUp() override {
        SearchFixture::SetUp();
        // The base SetUp has to run first, since the forging and the services below use its
        // stores. The root and backend made here are the issuers for the certificates in the
        // tests.
        forgeRootAndBackend();
        validation = std::make_unique<ExtendedValidation>(ExtendedValidation::Services{
            *search, *filters, session,
            [this](const entity::CertificatePtr& c) -> std::optional<users::UserKeyPairPtr> {
                // Hands over the first key pair row of the certificate, or no value when there is
                // none. The check reports a missing pair and a wrong pair with different codes.
                auto pairs = users->findUserKeyPairByCertificate(c);
                if (pairs.empty()) return std::nullopt;
                return pairs.front();
            },
            logger, messages});
    }

    // Runs the check on the stored certificate: "passed" or the refusal's text; the audit codes
    // it wrote go to `codes`.
    std::string check(const std::string& id, std::vector<std::string>* codes = nullptr) {
        // Clears the log first, so records written while the certificate was being issued do not
        // count as codes of the check.
        logger.clear();
        std::string outcome = inTransaction([&](const UserPtr&) {
            const auto certificate = *repository->findCertificate(id);
            try {
                validation->checkAndExecuteExtendedValidation(certificate);
                return std::string("passed");
            } catch (const entity::CertificateNotFoundException& e) {
                // Failed checks surface as this one error with the same key, whatever the cause;
                // the audit codes tell the causes apart. An error of another type is not caught
                // here and fails the test.
                EXPECT_EQ(e.getMessageKey(), "noCertificateFoundWithGivenAKIAndSN");
                return e.getMessage();
            }
        });
        if (codes) {
            // Codes are appended and not replaced, so one vector can collect the records of
            // several checks.
            for (const auto& r : logger.audit()) codes->push_back(r.logId);
        }
        return outcome;
    }

    // Reads the value from the tables by joining the setting to the user named owner. It returns
    // no value when the user has no such row.
    std::optional<std::string> storedSetting() {
        auto c = database->acquire();
        auto st = c->prepare(
            "SELECT c.F_CONFIG_VALUE FROM R_CONFIGURATION c JOIN R_USER_CONFIGURATIONS uc ON "
            "uc.CONFIGURATION_F_ID = c.F_ID JOIN R_USER u ON uc.USER_F_ID = u.F_ID "
            "WHERE u.F_USER_NAME = 'owner' AND c.F_CONFIG_KEY = 'VALIDATE_CERTS'");
        if (!st.step()) return std::nullopt;
        return st.getOptionalText(0);
    }

    std::unique_ptr<ExtendedValidation> validation;
    // The text of each refusal, compared with the outcome that check returns.
    const std::string refused =
        "No certificate was found with given authority key identifier and serial number.";
};

TEST_F(ExtendedValidationTest, OffEveryCertificatePassesUnchecked) {
    Issue expired = search::testing::named("CN=Expired");
    // The validity ran from 30 days ago to yesterday, so this certificate fails once the check is
    // on.
    expired.validFromDays = -30;
    expired.validToDays = -1;
    const std::string expiredId = issue(expired);
    const std::string orphanId =
        store(forge::forgeX509(forge::forRole(Role::DIAGNOSTIC, &backend)), std::nullopt, false);
    // Words such as "yes" and "1" do not switch the check on; a value other than "true" leaves it
    // off.
    for (const std::string value : {"false", "yes", "1", ""}) {
        SCOPED_TRACE(value);
        validateCerts = value;
        std::vector<std::string> codes;
        EXPECT_EQ(check(expiredId, &codes), "passed");
        EXPECT_EQ(check(orphanId, &codes), "passed");
        // Neither certificate may leave an audit record: with the switch off, not even a warning
        // is written.
        EXPECT_TRUE(codes.empty());
    }
}

// Each kind with the checks it gets; "TRUE" in any case switches the check on.
TEST_F(ExtendedValidationTest, OnTheChecksOfEachKindAndTheirRecords) {
    struct Case {
        const char* why;
        std::function<std::string()> build;  // returns the stored id
        bool passes;
        std::vector<std::string> codes;  // audit codes, in order
    };
    // A root that is forged but never stored. It signs a link certificate whose issuer the store
    // cannot find.
    const forge::ForgedCertificate strangerRoot = forge::forgeX509(forge::forRole(Role::ROOT_CA));
    const std::vector<Case> cases{
        {"a diagnostic certificate with its key pair",
         [&] { return issue(search::testing::named("CN=Good")); },
         true,
         {}},
        {"an expired diagnostic certificate in the store",
         [&] {
             Issue spec = search::testing::named("CN=Expired");
             spec.validFromDays = -30;
             spec.validToDays = -1;
             return issue(spec);
         },
         false,
         {"000059X"}},
        {"a diagnostic certificate without its key pair",
         [&] { return issue(search::testing::withoutKeyPair(search::testing::named("CN=No Key"))); },
         false,
         {"000382", "000059X"}},
        {"a diagnostic certificate whose key pair belongs to another key",
         [&] {
             Issue spec = search::testing::withoutKeyPair(search::testing::named("CN=Other Key"));
             const std::string id = issue(spec);
             // The pair is valid in itself but belongs to a fresh key. That gives 000381, whereas
             // a missing pair gives 000382.
             addKeyPair(id, forge::newKey());
             return id;
         },
         false,
         {"000381", "000059X"}},
        {"a broken signature and no key pair: the key-pair check still runs",
         [&] {
             Issue spec = search::testing::withoutKeyPair(search::testing::named("CN=Broken"));
             // Signs with the secret of an unrelated key, so the certificate is well formed and
             // only its signature is wrong. The codes 000015 and 000382 both appear before the
             // closing refusal.
             spec.adjust = [](forge::CertificateOptions& o) {
                 o.signingSecretOverride = forge::newKey().secret;
             };
             return issue(spec);
         },
         false,
         {"000015", "000382", "000059X"}},
        {"an ECU certificate without key pair passes its chain",
         [&] {
             Issue spec = search::testing::withoutKeyPair(search::testing::named("CN=Ecu"));
             // The role is changed to ECU and the user role removed. A missing key pair is no
             // failure for this kind.
             spec.role = Role::ECU;
             spec.userRole.reset();
             return issue(spec);
         },
         true,
         {}},
        {"a backend CA certificate: chain only, no key pair asked", [&] { return backendId; }, true, {}},
        {"a root CA certificate: chain only", [&] { return rootId; }, true, {}},
        {"a backend without its parent fails the chain",
         [&] {
             auto options = forge::forRole(Role::BACKEND_CA, &root);
             options.subject = "CN=Orphan Backend";
             // The certificate is signed by the stored root, but its row has no parent, and the
             // chain is judged by the stored link.
             return store(forge::forgeX509(options), std::nullopt, false);
         },
         false,
         {"000059X"}},
        {"a root link certificate under the stored root",
         [&] {
             auto options = forge::forRole(Role::ROOT_CA_LINK, &root);
             options.subject = "CN=Root Link";
             return store(forge::forgeX509(options), rootId, false);
         },
         true,
         {}},
        {"a root link certificate whose root is not in the store: no signature check, no key pair",
         [&] {
             auto options = forge::forRole(Role::ROOT_CA_LINK, &strangerRoot);
             options.subject = "CN=Foreign Root Link";
             return store(forge::forgeX509(options), std::nullopt, false);
         },
         false,
         {"000059X"}},
        {"an enhanced-rights certificate under its holder: chain only",
         [&] {
             const auto holder = forge::forgeX509(forge::forRole(Role::DIAGNOSTIC, &backend));
             // The holder is stored first, because the attribute certificate is then stored under
             // its row id.
             const std::string holderId = store(holder, backendId, true);
             return store(forge::forgeAttribute(forge::forEnhancedRights(&backend, holder)), holderId);
         },
         true,
         {}},
    };
    validateCerts = "TRUE";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string id = c.build();
        std::vector<std::string> codes;
        // The codes are compared as a full list afterwards, so an additional record or a changed
        // order fails the case as well.
        EXPECT_EQ(check(id, &codes), c.passes ? "passed" : refused);
        EXPECT_EQ(codes, c.codes);
    }
    // The refusal's record names the error type.
    validateCerts = "true";
    Issue spec = search::testing::withoutKeyPair(search::testing::named("CN=No Key Again"));
    // The outcome is ignored here; only the record left in the log matters.
    check(issue(spec));
    const auto records = logger.withCode("000059X");
    ASSERT_EQ(records.size(), 1u);
    // The record carries the name of the exception as its class, not the name of the validating
    // class.
    EXPECT_EQ(records.front().className, "CertificateNotFoundException");
    EXPECT_EQ(records.front().level, common::control::Level::WARNING);
}

TEST_F(ExtendedValidationTest, SwitchWritesTheSettingAndTwoRecordsEveryTime) {
    // One call of the switch with its answer, the stored text and the two messages in the order
    // they are written.
    struct Step {
        bool enable;
        std::string answer, stored, first, second;
    };
    // The second step repeats the first. Switching on what is already on still writes both
    // records, so the call does not stop early at an unchanged value.
    const std::vector<Step> steps{
        {true, "ON", "true", "Certificate validation set to ON",
         "Extended Validation on Import and Export was enabled"},
        {true, "ON", "true", "Certificate validation set to ON",
         "Extended Validation on Import and Export was enabled"},
        {false, "OFF", "false", "Certificate validation set to OFF",
         "Extended Validation on Import and Export was disabled"},
    };
    for (const auto& step : steps) {
        logger.clear();
        // The commit writes the value; the fixture's own value of the row is not re-applied.
        const std::string answer = transactions->run([&] {
            session.user = *users->findUserById(ownerId);
            return validation->enableExtendedValidation(step.enable);
        });
        EXPECT_EQ(answer, step.answer);
        // Read after the transaction has ended, so it shows the committed value and not a pending
        // change.
        EXPECT_EQ(storedSetting(), step.stored);
        const auto records = logger.withCode("000618");
        // Stops the test when the count differs, because the lines below index both records.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].message, step.first);
        EXPECT_EQ(records[1].message, step.second);
        EXPECT_EQ(records[0].className, "MervaneCertificatesService");
        EXPECT_EQ(records[0].level, common::control::Level::INFO);
    }
}

TEST_F(ExtendedValidationTest, AUserWithoutTheSettingRowIsRefusedAndNothingChanges) {
    auto c = database->acquire();
    // The link rows have to go first: they are found through the setting rows, and with those
    // already deleted the subquery would select nothing.
    c->prepare(
         "DELETE FROM R_USER_CONFIGURATIONS WHERE CONFIGURATION_F_ID IN "
         "(SELECT F_ID FROM R_CONFIGURATION WHERE F_CONFIG_KEY = 'VALIDATE_CERTS')")
        .execute();
    c->prepare("DELETE FROM R_CONFIGURATION WHERE F_CONFIG_KEY = 'VALIDATE_CERTS'").execute();
    const std::string id = issue(search::testing::named("CN=Any"));
    logger.clear();
    EXPECT_THROW(transactions->run([&] {
        session.user = *users->findUserById(ownerId);
        return validation->enableExtendedValidation(true);
    }),
                 common::control::MervaneConfigurationException);
    // The success records must not appear when the setting could not be written; one record with
    // 000045X takes their place.
    EXPECT_TRUE(logger.withCode("000618").empty());
    EXPECT_EQ(logger.withCode("000045X").size(), 1u);
    EXPECT_THROW(transactions->run([&] {
        session.user = *users->findUserById(ownerId);
        // A missing setting is an error for the check as well and is not treated as switched off.
        validation->checkAndExecuteExtendedValidation(*repository->findCertificate(id));
        return 0;
    }),
                 common::control::MervaneConfigurationException);
    // Neither call creates the missing row.
    EXPECT_FALSE(storedSetting());
}

}  // namespace
}  // namespace mervane::certificates::control::tools
