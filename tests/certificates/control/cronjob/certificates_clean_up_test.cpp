/*
 * Runs the certificate clean-up against a real store and compares which subjects, key pairs and
 * packages are left and what was logged. Certificates are written with validity times relative to
 * one moment taken in SetUp, from the same clock that the clean-up reads. There are two ways in:
 * cleanUpCertificates for a single user, and executeCronJobTask for the whole job, which also
 * removes old VSM certificates. The update status and the import flag are fixture fields that the
 * clean-up reads on each run, while the maximum age is fixed when the object is built.
 */
#include "certificates/control/cronjob/certificates_clean_up.hpp"

#include <gtest/gtest.h>

#include <set>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/entity/certificate.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "testing/certificate_forge.hpp"
#include "users/users_components.hpp"
#include "users/users_fixture.hpp"

namespace mervane::certificates::control::cronjob {
namespace {

using common::control::Level;
using entity::CertificateType;
using namespace std::chrono_literals;

constexpr std::int64_t kMinute = 60'000;
// In milliseconds like kMinute, so both can be added directly to the fixture's now value.
constexpr std::int64_t kDay = 24 * 60 * kMinute;

// The clean-up over the wired store of a real encrypted database: the users' components, the
// certificate components with their deletion engine, and a clock allowance of five minutes.
// Every check reads the committed rows on a connection of its own.
class CleanUpTest : public users::testing::UsersFixture {
protected:
    // The order follows the dependencies. The certificate components take the session, repository
    // and crypto of the users' components, and the clean-up takes parts of both. The default user
    // is started before anything can be stored for it.
    void SetUp() override {
        UsersFixture::SetUp();
        users::UsersOptions options;
        options.hostName = [this] { return hostName; };
        usersComponents = std::make_unique<users::UsersComponents>(*transactions, *configurator, logger,
                                                                   messages, clock, options);
        usersComponents->session.setApplicationStarted(true);
        users::startDefaultUser(usersComponents->session, usersComponents->factory,
                                usersComponents->repository, usersComponents->settings);
        certificates = std::make_unique<importing::CertificatesComponents>(importing::CertificatesWiring{
            *transactions, messages, logger, usersComponents->session, usersComponents->repository,
            usersComponents->crypto, *configurator});
        rebuild();
        // Taken once per test, so that all validity times of a test share one base. It comes from
        // the clock that is also handed to the clean-up, which keeps margins of a single minute
        // meaningful.
        now = db::toMillis(storeClock.wallMillis());
    }
    // Takes things down in the reverse order of SetUp, because the clean-up works on parts of the
    // certificate components, and these in turn on the users' components.
    void TearDown() override {
        cleanUp.reset();
        certificates.reset();
        usersComponents.reset();
        UsersFixture::TearDown();
    }
    // Replaces the clean-up with a new one. Changing updateStatus or importing needs no rebuild,
    // since both are read through callbacks at run time, but a new maxAge takes effect just
    // through this call.
    void rebuild() {
        cleanUp = std::make_unique<MervaneCertificatesCleanUp>(
            CleanUpWiring{certificates->deleteEngine, certificates->lookups, usersComponents->repository,
                          usersComponents->session, logger, messages, certificates->packages, *transactions,
                          storeClock, [] { return std::chrono::minutes(5); }},
            MervaneCleanUpPeers{[this] { return updateStatus; }, [this] { return importing; }, maxAge});
    }

    users::UserPtr defaultUser() { return *usersComponents->session.getDefaultUser(); }
    // The setting is added before the user is created, so that it is stored along with the user.
    // The clean-up decides by this row whether the user takes part.
    users::UserPtr userNamed(const std::string& name, const std::string& deleteExpired) {
        auto user = std::make_shared<users::MervaneUser>();
        user->setUserName(name);
        user->getConfigurations().push_back(
            std::make_shared<configuration::Configuration>("DELETE_EXPIRED_CERTS", deleteExpired));
        return usersComponents->repository.create(user);
    }

    // A stored certificate valid from `from` to `to` (milliseconds from now).
    entity::MervaneCertificatePtr stored(const users::UserPtr& owner, CertificateType type,
                                         const std::string& subject, std::int64_t from, std::int64_t to,
                                         const entity::CertificatePtr& parent = nullptr) {
        // Stores one issued certificate and returns it with its id set. The offsets are added to
        // now, so a negative "to" gives a certificate that has already ended.
        auto c = std::make_shared<entity::MervaneCertificate>();
        c->setUser(owner);
        c->store.storedType = type;
        c->store.storedState = entity::CertificateState::ISSUED;
        c->x509.subject = subject;
        // The counter keeps serial numbers distinct within a test: the first certificate gets
        // 0A-1, the next 0A-2. The log message test relies on finding the right one.
        c->x509.serialNo = "0A-" + std::to_string(++serial);
        // Key identifiers come from the subject, so a test can predict them: "ecu-ended" under
        // "backend" gets SK-ecu-ended and the authority key SK-backend. Without a parent the
        // certificate names itself as its authority, as a root does.
        c->x509.storedSubjectKeyIdentifier = "SK-" + subject;
        c->x509.storedAuthorityKeyIdentifier =
            parent ? parent->getSubjectKeyIdentifier() : std::optional<std::string>("SK-" + subject);
        c->workstation.storedStatus = "1";
        c->x509.validFrom = db::fromMillis(now + from);
        c->x509.validTo = db::fromMillis(now + to);
        transactions->run([&] {
            if (parent) {
                c->setParent(parent);
            }
            certificates->repository.create(c);
            // A certificate without a parent is also added to its owner's own list; one with a
            // parent is reached through that parent. The owner is loaded again by id so that the
            // change is made on an object belonging to this transaction.
            if (!parent) {
                auto managed = *usersComponents->repository.findUserById(*owner->getEntityId());
                managed->getCertificates().push_back(c);
            }
        });
        return c;
    }
    void keyPairFor(const users::UserPtr& owner, const entity::CertificatePtr& certificate) {
        // Both ends of the link are loaded inside the transaction, because the objects passed in
        // may come from an earlier one.
        transactions->run([&] {
            auto managed = *usersComponents->repository.findUserById(*owner->getEntityId());
            auto loaded = *certificates->repository.findCertificate(*certificate->getEntityId());
            managed->getKeyPairs().push_back(
                std::make_shared<users::UserKeyPair>("01", "sealed", managed, loaded));
        });
    }

    // Reads the table directly, so objects still held in memory cannot hide a missing or leftover
    // row. As the result is a set, two rows with the same subject would show up as one.
    std::set<std::string> subjects(const users::UserPtr& owner) {
        std::set<std::string> out;
        auto lease = database->acquire();
        auto st = lease->prepare("SELECT F_SUBJECT FROM R_CERTIFICATE WHERE F_USER_ID = ?1");
        st.bind(1, *owner->getEntityId());
        while (st.step()) out.insert(st.getText(0));
        return out;
    }
    std::vector<std::string> texts(const std::string& code) {
        std::vector<std::string> out;
        for (const auto& r : logger.withCode(code)) out.push_back(r.message);
        return out;
    }
    std::int64_t rows(const std::string& sql, const std::string& parameter = "") {
        return count(sql, parameter);
    }

    std::unique_ptr<users::UsersComponents> usersComponents;
    std::unique_ptr<importing::CertificatesComponents> certificates;
    std::unique_ptr<MervaneCertificatesCleanUp> cleanUp;
    chain::UpdateStatus updateStatus = chain::UpdateStatus::NOT_RUNNING;
    bool importing = false;
    // An ISO 8601 period of 90 days. The VSM test replaces it with a text that cannot be read as a
    // period.
    std::string maxAge = "P90D";
    std::int64_t now = 0;
    int serial = 0;
};

// What is not valid now goes, with what lies under it and the key pairs it held; a certificate
// valid from a moment inside the clock allowance stays, one beyond it goes.
TEST_F(CleanUpTest, TheUsersCleanUpRemovesWhatIsNoLongerValid) {
    auto user = defaultUser();
    auto root = stored(user, CertificateType::ROOT_CA_CERTIFICATE, "root", -kDay, 300 * kDay);
    auto backend = stored(user, CertificateType::BACKEND_CA_CERTIFICATE, "backend", -kDay, 300 * kDay, root);
    // Gives the backend a package timestamp to start with. Without it, the last check of this test
    // would pass even if the clean-up never cleared the field.
    transactions->run([&] {
        auto loaded = *certificates->repository.findCertificate(*backend->getEntityId());
        loaded->extensions.storedEcuPackageTs = "TS-1";
    });
    struct Case {
        const char* subject;
        CertificateType type;
        std::int64_t from, to;
        bool stays;
    };
    // The allowance of five minutes applies to the start of validity: a start 4 minutes ahead
    // still counts as valid, one 6 minutes ahead does not. The end gets no such margin, as a
    // certificate that ended one minute ago goes although that is less than five minutes.
    const std::vector<Case> cases{
        {"ecu-ended", CertificateType::ECU_CERTIFICATE, -10 * kDay, -kMinute, false},
        {"ecu-valid", CertificateType::ECU_CERTIFICATE, -kDay, kDay, true},
        {"ecu-inside-allowance", CertificateType::ECU_CERTIFICATE, 4 * kMinute, kDay, true},
        {"ecu-beyond-allowance", CertificateType::ECU_CERTIFICATE, 6 * kMinute, kDay, false},
        {"manifest-ended", CertificateType::SEC_OC_MANIFEST_CERTIFICATE, -10 * kDay, -kMinute, false},
        {"diag-inside-allowance", CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, 4 * kMinute, kDay,
         true},
        {"diag-beyond-allowance", CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, 6 * kMinute, kDay,
         false},
        {"diag-ended", CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, -10 * kDay, -kMinute, false},
    };
    std::map<std::string, entity::CertificatePtr> made;
    std::set<std::string> expected{"root", "backend"};
    for (const auto& c : cases) {
        made[c.subject] = stored(user, c.type, c.subject, c.from, c.to, backend);
        if (c.stays) expected.insert(c.subject);
    }
    // Under the ended diagnostic certificate: a valid enhanced-rights one, which goes with it.
    stored(user, CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "ehr-under-ended", -kDay, kDay,
           made["diag-ended"]);
    // Three key pairs are attached, two to certificates that go and one to a certificate that
    // stays. The count of 1 afterwards shows that pairs leave together with their certificates.
    keyPairFor(user, made["diag-ended"]);
    keyPairFor(user, made["ecu-ended"]);
    keyPairFor(user, made["ecu-valid"]);

    cleanUp->cleanUpCertificates(user);

    EXPECT_EQ(subjects(user), expected);
    EXPECT_EQ(rows("SELECT count(*) FROM R_KEY_STORE WHERE R_CERTIFICATE IS NOT NULL"), 1)
        << "the valid ECU's";
    EXPECT_EQ(texts("000004"), std::vector<std::string>{"Deleting expired certificates for: default user."});
    const auto removed = texts("000122");
    // The five are ecu-ended, ecu-beyond-allowance, manifest-ended, diag-beyond-allowance and
    // diag-ended. The enhanced-rights certificate below diag-ended is deleted as well but gets no
    // message of its own.
    EXPECT_EQ(removed.size(), 5u)
        << "two ECUs and the manifest one by one, the two diagnostic ones through the engine";
    EXPECT_EQ(
        removed.front(),
        "Expired certificate of type: ECU Certificate with ID: " + *made["ecu-ended"]->getEntityId() +
            ", serial number: " + *made["ecu-ended"]->x509.serialNo +
            ", subject key identifier: SK-ecu-ended and authority key identifier: SK-backend removed from "
            "user-specific certificate store when running cron job.");
    // A non-VSM ECU certificate gone: its backend forgets the ECU package timestamp.
    EXPECT_FALSE(
        column("SELECT F_ECU_PACKAGE_TS FROM R_CERTIFICATE WHERE F_ID = ?1", *backend->getEntityId()));
}

TEST_F(CleanUpTest, PackagesWhoseCertificateExpiredGoAndAbsentFieldsAreWrittenNull) {
    namespace forge = mervane::testing::forge;
    auto user = defaultUser();
    // These forged certificates are never stored. They serve to produce the encoded
    // enhanced-rights text inside a package, while the rows stored below are separate and have
    // their own validity.
    auto root = forge::forgeX509(forge::forRole(forge::Role::ROOT_CA));
    auto diag = forge::forgeX509(forge::forRole(forge::Role::DIAGNOSTIC, &root));
    // Takes the validity window in days from now and returns the certificate as base64 text of its
    // DER bytes, the form in which a package carries it.
    auto ehr = [&](int fromDays, int toDays) {
        auto options = forge::forEnhancedRights(&root, diag);
        options.notBefore = forge::daysFromNow(fromDays);
        options.notAfter = forge::daysFromNow(toDays);
        return common::control::base64::encode(forge::forgeAttribute(options).der);
    };
    auto rootRow = stored(user, CertificateType::ROOT_CA_CERTIFICATE, "root", -kDay, 300 * kDay);
    auto holder =
        stored(user, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "holder", -kDay, kDay, rootRow);
    auto package = [&](const std::string& catalogueId, std::string ehrCert) {
        auto p = std::make_shared<entity::ETMRootReplacementPackage>();
        p->catalogueId = catalogueId;
        p->name = "package";
        p->sourceETMRootSki = "AA-BB";
        p->targetETMRootSki = "CC-DD";
        p->rootReplacementPublicKey = "01-02";
        p->asnrOfETMTargetRoot = "0123456789";
        p->active = true;
        p->visible = true;
        p->ehrCert = std::move(ehrCert);
        // Both packages hang under the same diagnostic certificate, which is valid today. What
        // tells them apart is the validity of the enhanced-rights certificate they carry, so the
        // expired package cannot go merely because its parent went.
        p->setDiagParent(holder);
        p->setUser(user);
        transactions->run([&] { certificates->packages.create(p); });
        return p;
    };
    // This window ended yesterday, while that of the other package runs for ten more days.
    auto expired = package("expired", ehr(-10, -1));
    package("valid", ehr(-1, 10));

    cleanUp->cleanUpCertificates(user);

    EXPECT_EQ(rows("SELECT count(*) FROM R_ECUTM_RRP WHERE F_CATALOGUE_ID = 'valid'"), 1);
    EXPECT_EQ(rows("SELECT count(*) FROM R_ECUTM_RRP WHERE F_CATALOGUE_ID = 'expired'"), 0);
    // Removing a package must leave its parent and the root alone.
    EXPECT_EQ(subjects(user), (std::set<std::string>{"root", "holder"}));
    EXPECT_EQ(
        texts("000122"),
        std::vector<std::string>{"Expired certificate of type: certType.EtmRootReplacementPackage with ID: " +
                                 *expired->getEntityId() +
                                 ", serial number: null, subject key identifier: null and authority key "
                                 "identifier: null removed from user-specific certificate store when running "
                                 "cron job."});
}

// Sets the baseline for a run with nothing to delete: the job still logs its start, the user it
// handles and the VSM step, but no removal.
TEST_F(CleanUpTest, NothingExpiredLogsTheStartAndTheUserOnly) {
    auto user = defaultUser();
    stored(user, CertificateType::ROOT_CA_CERTIFICATE, "root", -kDay, kDay);
    cleanUp->executeCronJobTask();
    EXPECT_EQ(texts("000001").size(), 1u);
    EXPECT_EQ(texts("000004").size(), 1u) << "the default user's DELETE_EXPIRED_CERTS is \"true\"";
    EXPECT_TRUE(texts("000122").empty());
    EXPECT_EQ(texts("000161").size(), 2u) << "the VSM clean-up of the current user, start and end";
    EXPECT_EQ(subjects(user), std::set<std::string>{"root"});
}

TEST_F(CleanUpTest, TheJobDoesNothingWhileAnUpdateOrAnImportIsUnderWay) {
    auto user = defaultUser();
    auto root = stored(user, CertificateType::ROOT_CA_CERTIFICATE, "root", -kDay, kDay);
    stored(user, CertificateType::ECU_CERTIFICATE, "ecu-ended", -10 * kDay, -kMinute, root);
    struct Case {
        const char* why;
        chain::UpdateStatus status;
        bool importRunning;
    };
    // Each row sets one reason to hold back and leaves the other at rest, so each has to be enough
    // alone. A paused update blocks just as a running one does.
    for (const Case& c : std::vector<Case>{{"update running", chain::UpdateStatus::RUNNING, false},
                                           {"update paused", chain::UpdateStatus::PAUSED, false},
                                           {"import under way", chain::UpdateStatus::NOT_RUNNING, true}}) {
        SCOPED_TRACE(c.why);
        logger.clear();
        updateStatus = c.status;
        importing = c.importRunning;
        cleanUp->executeCronJobTask();
        // An empty log means that the job stopped before its start message, not merely before the
        // deletion. The count of 2 confirms that the expired certificate is still stored.
        EXPECT_TRUE(logger.records().empty());
        EXPECT_EQ(subjects(user).size(), 2u);
    }
    // The control run: the same store with both reasons lifted. The expired certificate now goes,
    // so the earlier runs kept it because of the status and not because it was unsuitable for
    // deletion.
    updateStatus = chain::UpdateStatus::NOT_RUNNING;
    importing = false;
    cleanUp->executeCronJobTask();
    EXPECT_EQ(subjects(user), std::set<std::string>{"root"});
}

// The job selects the users whose setting is exactly "true"; the single-user entry ignores case.
TEST_F(CleanUpTest, TheJobSelectsExactlyTrueTheSingleUserEntryIgnoresCase) {
    auto exact = userNamed("exact", "true");
    auto upper = userNamed("upper", "TRUE");
    auto off = userNamed("off", "false");
    // The three users get identical stores, a valid root with an ended certificate below it. Any
    // difference in the outcome therefore comes from the setting.
    for (const auto& user : {exact, upper, off}) {
        auto root = stored(user, CertificateType::ROOT_CA_CERTIFICATE, "root", -kDay, kDay);
        stored(user, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "ended", -10 * kDay, -kMinute,
               root);
    }
    cleanUp->executeCronJobTask();
    EXPECT_EQ(subjects(exact), std::set<std::string>{"root"});
    EXPECT_EQ(subjects(upper).size(), 2u);
    EXPECT_EQ(subjects(off).size(), 2u);
    // The default user appears here too because its setting is "true", although it owns no
    // certificates in this test. The messages are compared as a set, so the order in which the job
    // takes the users does not matter.
    const auto cleaned = texts("000004");
    EXPECT_EQ(std::set<std::string>(cleaned.begin(), cleaned.end()),
              (std::set<std::string>{"Deleting expired certificates for: default user.",
                                     "Deleting expired certificates for: exact."}));

    // The user the job passed over because of its upper-case "TRUE" is cleaned up when named
    // directly. The one with "false" is skipped here as well, with a message that appears just
    // once, so the job did not log it for the users it left out.
    cleanUp->cleanUpCertificates(upper);
    EXPECT_EQ(subjects(upper), std::set<std::string>{"root"});
    cleanUp->cleanUpCertificates(off);
    EXPECT_EQ(subjects(off).size(), 2u);
    EXPECT_EQ(texts("000650"),
              std::vector<std::string>{
                  "VSM Certificate deletion skipped as \"Delete expired certificates\" is disabled"});
}

TEST_F(CleanUpTest, AUserWithoutTheSettingRowFailsAndKeepsItsStore) {
    auto user = std::make_shared<users::MervaneUser>();
    user->setUserName(std::string("nosetting"));
    usersComponents->repository.create(user);
    // The root is already expired, so it would be deleted if the clean-up went ahead. That it is
    // still there at the end shows that the missing setting stops the work before any deletion.
    auto root = stored(user, CertificateType::ROOT_CA_CERTIFICATE, "root", -10 * kDay, -kMinute);
    try {
        cleanUp->cleanUpCertificates(user);
        FAIL() << "no DELETE_EXPIRED_CERTS row";
    } catch (const common::control::MervaneConfigurationException& error) {
        EXPECT_STREQ(error.what(), "DELETE_EXPIRED_CERTS configuration does not exist.");
    }
    EXPECT_EQ(subjects(user), std::set<std::string>{"root"});
}

// Old VSM ECU certificates of the current user: created before the cut-off and held by no key
// pair; an unreadable maximum age is warned about once and 90 days are used.
TEST_F(CleanUpTest, OldVsmCertificatesGoUnlessAKeyPairHoldsThem) {
    // A plain number is not a period in the "P90D" form, so reading it fails and the default
    // applies. The rebuild is needed for the new text to reach the clean-up.
    maxAge = "90";
    rebuild();
    auto user = defaultUser();
    auto root = stored(user, CertificateType::ROOT_CA_CERTIFICATE, "root", -300 * kDay, 300 * kDay);
    // Stores a certificate that is valid for another 300 days, so the clean-up of expired ones
    // leaves it alone and age is what can remove it. The mark in specialECU is what makes it a VSM
    // certificate here.
    auto vsm = [&](const std::string& subject, std::int64_t createdDaysAgo) {
        auto c = stored(user, CertificateType::ECU_CERTIFICATE, subject, -kDay, 300 * kDay, root);
        transactions->run([&] {
            auto loaded = *certificates->repository.findCertificate(*c->getEntityId());
            loaded->extensions.specialECU = "1";
        });
        auto lease = database->acquire();
        // The creation time is moved back with a direct update once the certificate has been
        // stored, in milliseconds like the rest. For 91 days this gives now minus 91 times kDay,
        // one day before the cut-off.
        auto st = lease->prepare("UPDATE R_CERTIFICATE SET F_CREATE_TIMESTAMP = ?1 WHERE F_ID = ?2");
        st.bind(1, db::Value(now - createdDaysAgo * kDay));
        st.bind(2, db::Value(*c->getEntityId()));
        st.execute();
        return c;
    };
    // The ages sit one day on either side of the 90-day limit. At 91 days the certificate goes
    // unless a key pair refers to it; at 89 days it stays without one.
    vsm("vsm-old", 91);
    keyPairFor(user, vsm("vsm-old-with-key", 91));
    vsm("vsm-young", 89);

    // The job runs twice on purpose: the maximum age is unreadable both times, and the warning may
    // still be logged just once.
    cleanUp->executeCronJobTask();
    cleanUp->executeCronJobTask();
    EXPECT_EQ(subjects(user), (std::set<std::string>{"root", "vsm-old-with-key", "vsm-young"}));
    const auto warnings = texts("000557X");
    ASSERT_EQ(warnings.size(), 1u) << "once per process";
    EXPECT_EQ(warnings.front(),
              "The certificate max age param could not be parsed. Please check the configuration. Stack "
              "trace can be "
              "checked in the log file. The param is set as: 90");
    // Measures how far back the cut-off lies, in whole hours. The expected value is 90 times 24,
    // or 2160, which confirms that the fallback is 90 days and not some reading of the text "90".
    const auto cutOff = std::chrono::duration_cast<std::chrono::hours>(std::chrono::system_clock::now() -
                                                                       cleanUp->deleteVSMCleanUpDate());
    EXPECT_NEAR(static_cast<double>(cutOff.count()), 90 * 24, 1.0)
        << "a daylight-saving change may move an hour";
}

}  // namespace
}  // namespace mervane::certificates::control::cronjob
