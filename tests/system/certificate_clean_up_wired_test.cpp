// The seams of the expired-certificate clean-up and of the certificate list over the wired
// server: the start-up (a restart cleans the default user's store in the background, a first
// start has nothing to clean), the password login, the settings (switching DELETE_EXPIRED_CERTS
// on, a new DELETE_CERTS_SCHEDULE) and the log export archive, which holds the list.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "certificates/control/cronjob/certificates_cron_jobs.hpp"
#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/entity/certificate.hpp"
#include "common/control/base64.hpp"
#include "testing/zip_entries.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using certificates::entity::CertificateType;
using nlohmann::json;
using namespace std::chrono_literals;

// The LL on the last factor makes the product 64-bit. One day is 86,400,000, in the milliseconds
// that the fixture's clock counts.
constexpr std::int64_t kDay = 24 * 3600 * 1000LL;
const std::string kPassword = "Secret#Pass1";

// Fixture for the clean-up tests. storeExpired plants a certificate directly through the
// repository, the tests then trigger one seam (restart, login or settings), and stored or
// goneWithin tells whether the certificate was taken.
class CleanUpSeams : public wired::WiredComposition {
protected:
    // Started as the entry point starts it: the audit-log store is open for the records.
    void setProperties() override { launched = true; }
    // A restart on the same data directory. The audit-log store of the first run is dropped:
    // within one test process it keeps only its opening record, and the next start would take
    // it for a recreated one.
    void restart() {
        // The order matters: the file is removed while no server runs on it, and before the start
        // that would otherwise find it.
        stop();
        const std::string name =
            configuration::MervaneConfigurator::fromProcess()->readProperty("datasource.name");
        // Only the file with the "Logs.db" suffix goes. The rest of the data directory stays, so a
        // certificate stored before the restart is still there for the start-up to clean. A file
        // that does not exist is no error here.
        std::filesystem::remove(directory.path() / "data" / (name + "Logs.db"));
        start();
    }
    // A root with one certificate under it whose validity ended yesterday.
    std::string storeExpired(const users::UserPtr& owner, const std::string& subject) {
        auto& certificates = components->certificates();
        const std::int64_t now = clock.epochMillis();
        // Must be called inside a transaction, as below. With the one reading of the clock, each
        // certificate is valid from ten days ago until the given time; a null parent leaves it
        // without an issuer.
        auto make = [&](CertificateType type, const std::string& name, std::int64_t to,
                        const certificates::entity::CertificatePtr& parent) {
            auto c = std::make_shared<certificates::entity::MervaneCertificate>();
            c->setUser(owner);
            c->store.storedType = type;
            c->store.storedState = certificates::entity::CertificateState::ISSUED;
            c->x509.subject = name;
            c->x509.storedSubjectKeyIdentifier = "SK-" + name;
            c->workstation.storedStatus = "1";
            c->x509.validFrom = db::fromMillis(now - 10 * kDay);
            c->x509.validTo = db::fromMillis(to);
            if (parent) c->setParent(parent);
            certificates.repository.create(c);
            return c;
        };
        std::string id;
        // Root and child are stored in one transaction, the root first because the child refers to
        // it. The root stays valid for 300 more days, so of the two only the child, which ended a
        // day ago, is expired.
        components->transactions().run([&] {
            auto root =
                make(CertificateType::ROOT_CA_CERTIFICATE, subject + " root", now + 300 * kDay, nullptr);
            // The owner came from outside this transaction, so the user is loaded again here
            // before its certificate list is changed. The owner must already be stored, since the
            // result is dereferenced unchecked.
            auto managed = *components->users().repository.findUserById(*owner->getEntityId());
            managed->getCertificates().push_back(root);
            id = *make(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, subject, now - kDay, root)
                      ->getEntityId();
        });
        return id;
    }
    // Each call runs its own transaction, so repeated calls can see a deletion that another thread
    // has made in between.
    bool stored(const std::string& id) {
        return components->transactions().run(
            [&] { return components->certificates().repository.findCertificate(id).has_value(); });
    }
    // The start-up clean-up runs in the background: wait for it a bounded time.
    bool goneWithin(const std::string& id, std::chrono::milliseconds limit) {
        // The steady clock keeps the limit independent of changes to the system time. The store is
        // asked before the deadline is checked, so even a limit of zero gets one look.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (stored(id)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    users::UserPtr defaultUser() { return *components->users().session.getDefaultUser(); }
    // A missing row marks the test as failed but does not stop it; the caller goes on with an
    // empty id.
    std::string idOf(const std::string& path, const std::string& configKey) {
        for (const auto& row : call("GET", path).parsed()) {
            if (row["configKey"] == configKey) return row["id"];
        }
        ADD_FAILURE() << "no row " << configKey;
        return {};
    }
    // An empty result compares unequal to any expression, so a job that is not scheduled fails the
    // comparison.
    std::optional<std::string> schedule() {
        return components->cronJobs().scheduledExpression("deleteCerts", "group1");
    }
};

TEST_F(CleanUpSeams, TheStartUpSchedulesTheJobAndARestartCleansTheDefaultUser) {
    // Seconds come first in this expression: second 0, minute 0, every fourth hour from 0, hence
    // 00:00, 04:00 and so on to 20:00.
    EXPECT_EQ(schedule(), "0 0 0/4 ? * * *") << "the built-in schedule, from the first start on";
    // Stored after the first start is over, so that the next start is the one that finds it.
    const std::string expired = storeExpired(defaultUser(), "CN=expired");
    restart();
    EXPECT_TRUE(goneWithin(expired, 10s));
    EXPECT_EQ(schedule(), "0 0 0/4 ? * * *");
}

TEST_F(CleanUpSeams, APasswordLoginCleansTheUserWhoLoggedIn) {
    ASSERT_EQ(call("POST", "/users/register",
                   json{{"userName", "erika"},
                        {"organisation", "SUPPLIER"},
                        {"userPassword", common::control::base64::encode(std::string_view(kPassword))}}
                       .dump())
                  .status,
              201);
    // The lookup is dereferenced unchecked; the assertion on status 201 above is what makes sure
    // that the user exists.
    auto erika = *components->users().repository.findUserByName("erika");
    const std::string expired = storeExpired(erika, "CN=erika's");
    // Without this check, a certificate that was never stored would make the last expectation pass
    // for nothing.
    ASSERT_TRUE(stored(expired));
    ASSERT_EQ(call("POST", "/users/login",
                   json{{"userName", "erika"},
                        {"userPassword", common::control::base64::encode(std::string_view(kPassword))}}
                       .dump())
                  .status,
              200);
    // Asked once and without waiting, unlike after a restart: the deletion has to be done by the
    // time the login answers.
    EXPECT_FALSE(stored(expired)) << "cleaned inside the login";
}

TEST_F(CleanUpSeams, TheSettingsSwitchTheCleanUpOnAndReplaceTheSchedule) {
    const std::string deleteExpired = idOf("/configurations", "DELETE_EXPIRED_CERTS");
    const std::string scheduleRow = idOf("/configurations/general", "DELETE_CERTS_SCHEDULE");
    // The row is chosen by the id in the body; both settings are sent to the same path.
    auto put = [&](const std::string& id, const std::string& value) {
        return call("PUT", "/configurations/any", json{{"id", id}, {"configValue", value}}.dump());
    };
    // Switched off first, so that the later "true" is a real change, and the certificate is stored
    // while the clean-up is off.
    ASSERT_EQ(put(deleteExpired, "false").status, 200);
    const std::string expired = storeExpired(defaultUser(), "CN=expired");
    ASSERT_EQ(put(deleteExpired, "true").status, 200);
    EXPECT_FALSE(stored(expired)) << "switching it on cleans the current user at once";

    // Daily at 02:30:00.
    ASSERT_EQ(put(scheduleRow, "0 30 2 ? * * *").status, 200);
    EXPECT_EQ(schedule(), "0 30 2 ? * * *");
    const auto refused = put(scheduleRow, "every night");
    EXPECT_EQ(refused.status, 400) << "the scheduler's error names the text";
    EXPECT_THAT(refused.body, ::testing::HasSubstr("every night"));
    // A refused text must leave both sides as they were: the job keeps its last valid schedule,
    // and the stored setting, read below, keeps the same value.
    EXPECT_EQ(schedule(), "0 30 2 ? * * *");
    for (const auto& row : call("GET", "/configurations/general").parsed())
        if (row["configKey"] == "DELETE_CERTS_SCHEDULE") {
            EXPECT_EQ(row["configValue"], "0 30 2 ? * * *") << "rolled back";
        }
}

TEST_F(CleanUpSeams, TheLogExportArchiveHoldsTheCurrentUsersCertificateList) {
    // Valid certificates, so that no clean-up takes them meanwhile.
    auto& certificates = components->certificates();
    std::string id;
    components->transactions().run([&] {
        auto c = std::make_shared<certificates::entity::MervaneCertificate>();
        c->setUser(defaultUser());
        c->store.storedType = CertificateType::ROOT_CA_CERTIFICATE;
        c->store.storedState = certificates::entity::CertificateState::ISSUED;
        // The quotes in the subject are there to exercise the escaping of the list, checked at the
        // end.
        c->x509.subject = "CN=Listed \"root\"";
        c->x509.validFrom = db::fromMillis(clock.epochMillis() - kDay);
        c->x509.validTo = db::fromMillis(clock.epochMillis() + kDay);
        id = *certificates.repository.create(c)->getEntityId();
    });
    const auto reply = call("GET", "/logs/archive");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto entries = mervane::testing::readZipEntries(reply.body);
    ASSERT_FALSE(entries.empty());
    // The list is expected as the last entry of the archive; the assertion before it keeps back()
    // from being called on an empty vector.
    const auto& list = entries.back();
    EXPECT_THAT(list.name, ::testing::StartsWith("certificates_"));
    EXPECT_THAT(list.name, ::testing::EndsWith(".csv"));
    // The first line names the tab as separator for spreadsheet programs, and the column headings
    // follow on the second.
    EXPECT_THAT(list.content, ::testing::StartsWith("\"sep=\t\"\nAuthority Key Identifier\t"));
    EXPECT_THAT(list.content, ::testing::HasSubstr("\tRoot CA Certificate\t" + id + "\t"));
    // Each quote inside the value is doubled, so "root" appears as ""root"", while the field
    // itself stands between tabs without enclosing quotes.
    EXPECT_THAT(list.content, ::testing::HasSubstr("\tCN=Listed \"\"root\"\"\t"));
}

}  // namespace
}  // namespace mervane::system
