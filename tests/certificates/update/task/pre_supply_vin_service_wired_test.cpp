// The pre-supply VIN service against the PKI backend double over a temporary encrypted store:
// a table of additions (duplicates, invalid VINs, letter case, the limit, replacing), the
// download for new VINs under a dynamic permission with its progress, and the deletions.

#include <gtest/gtest.h>

#include "certificates/update/task/pre_supply_vin_service.hpp"
#include "certificates/update/task/task_fixture.hpp"
#include "common/control/kavro_exception.hpp"
#include "configuration/configuration_exceptions.hpp"

namespace mervane::certificates::update::task::test {
namespace {

namespace paths = doubles::paths;
using configuration::MultiplePreSupplyTargetVINRequest;
using configuration::PreSupplyConfigurationDTO;
using entity::PreSupplyConfigurationStatus;

// Pads the number with zeros to six digits behind an 11-character prefix, which gives the 17
// characters of a valid VIN: 7 becomes WVWZZZ1JZXW000007. The number must not be longer than six
// digits, or the unsigned subtraction wraps round to a huge length.
std::string vin(int n) {
    const std::string digits = std::to_string(n);
    return "WVWZZZ1JZXW" + std::string(6 - digits.size(), '0') + digits;
}

// Runs the service with its two real helper tasks and keeps each progress push as a pair of done
// and total, so that tests can check the pushes and their order.
class PreSupplyServiceTest : public PkiTaskFixture {
protected:
    void SetUp() override {
        PkiTaskFixture::SetUp();
        // The task wiring looks settings up in this map when they are asked for, so setting the
        // limit after the base SetUp() still takes effect.
        settings["pre.supply.configuration.limit"] = "50";
        csrs = std::make_unique<DifferentialUpdateCreateCSRsUnderBackendTask>(*taskWiring);
        statuses = std::make_unique<MervaneUpdatePreSupplyConfigurationsTask>(*taskWiring);
        service = std::make_unique<MervanePreSupplyVinService>(
            *taskWiring, *csrs, *statuses,
            [this](std::int32_t done, std::int32_t total) { progress.emplace_back(done, total); });
    }
    // The service goes first because it was built from the two tasks. All three were built on the
    // task wiring, which the base TearDown() destroys, so they have to be gone before it runs.
    void TearDown() override {
        service.reset();
        statuses.reset();
        csrs.reset();
        PkiTaskFixture::TearDown();
    }

    // The VINs are optional so that a test can also send an absent entry.
    std::vector<PreSupplyConfigurationDTO> add(std::vector<std::optional<std::string>> vins,
                                               bool replace = false) {
        MultiplePreSupplyTargetVINRequest request;
        request.targetVINs = std::move(vins);
        request.replaceVINs = replace;
        return service->addPreSupplyVinsAndDownloadCertificates(request);
    }
    // Writes rows through the repository and so past the service's checks, which lets a test store
    // more rows than the limit. The numbers start at 900 to stay clear of the small ones used for
    // new VINs: a count of 51 gives 900 to 950. A user must be logged in, as the rows belong to
    // the current one.
    void storeRows(int count) {
        transactions->run([&] {
            for (int i = 0; i < count; ++i)
                preSupplyRepository->create({"", *users->session.getCurrentUser()->getEntityId(),
                                             vin(900 + i), PreSupplyConfigurationStatus::PENDING});
        });
    }
    // "VIN STATUS" per entry, "+" marking one that carries an identifier.
    static std::vector<std::string> shown(const std::vector<PreSupplyConfigurationDTO>& entries) {
        // An absent VIN is shown as "null". An entry without an identifier ends after its status,
        // so a refused VIN can be told from a newly stored one.
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back(e.targetVIN.value_or("null") + " " + e.targetVINStatus.value_or("") +
                          (e.id ? " +" : ""));
        return out;
    }

    std::unique_ptr<DifferentialUpdateCreateCSRsUnderBackendTask> csrs;
    std::unique_ptr<MervaneUpdatePreSupplyConfigurationsTask> statuses;
    std::unique_ptr<MervanePreSupplyVinService> service;
    std::vector<std::pair<std::int32_t, std::int32_t>> progress;
};

TEST_F(PreSupplyServiceTest, Additions) {
    loginAs("TESTUSER");
    struct Case {
        const char* why;
        int stored;  // rows stored before
        std::vector<std::optional<std::string>> vins;
        bool replace;
        // The expected answer in order. It stays empty for the replacing case, which the loop
        // checks by count.
        std::vector<std::string> entries;
    };
    const std::string failed = " FAILED +";  // stored; no dynamic permission, so the refresh fails it
    // Refused entries come before stored ones. With 48 rows and a limit of 50 there are two
    // places, so VINs 1 and 2 are stored, while 5, 4 and 3 lead the answer in that order. The
    // invalid VINs have 16 characters, 18 characters or a dash. A VIN that was stored before is
    // answered with its refreshed status but without an identifier, unlike the new one beside it.
    const Case cases[] = {
        {"duplicates ignoring case give one entry, stored in upper case",
         0,
         {"wvwzzz1jzxw000001", "WVWZZZ1JZXW000001", "wvwzzz1jzxw000001"},
         false,
         {"WVWZZZ1JZXW000001" + failed}},
        {"invalid VINs as given, an absent entry too; ? and _ are accepted",
         0,
         {"WVWZZZ1JZXW00001", "WVWZZZ1JZXW0000001", "WVWZZZ1JZ-W000001", std::nullopt, "WVWZZZ1JZ?W_00001"},
         false,
         {"WVWZZZ1JZXW00001 FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_IS_INVALID",
          "WVWZZZ1JZXW0000001 FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_IS_INVALID",
          "WVWZZZ1JZ-W000001 FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_IS_INVALID",
          "null FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_IS_INVALID", "WVWZZZ1JZ?W_00001" + failed}},
        {"48 stored and five new: two stored, the last three refused, last first",
         48,
         {vin(1), vin(2), vin(3), vin(4), vin(5)},
         false,
         {vin(5) + " FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_LIMIT_REACHED",
          vin(4) + " FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_LIMIT_REACHED",
          vin(3) + " FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_LIMIT_REACHED", vin(1) + failed, vin(2) + failed}},
        {"more stored than the limit: every new one refused",
         51,
         {vin(1)},
         false,
         {vin(1) + " FAILED_TO_ADD_AS_PRE_SUPPLY_VIN_LIMIT_REACHED"}},
        {"an already stored VIN (other case) shows the stored row's refreshed status",
         1,
         {"wvwzzz1jzxw000900", vin(7)},
         false,
         {vin(900) + " FAILED", vin(7) + failed}},
        {"replacing: the old rows go first, all 50 new ones fit",
         50,
         [] {
             std::vector<std::optional<std::string>> v;
             // None of these 50 VINs is among the stored ones, 900 to 949, so they fit under the
             // limit only if the old rows are deleted before the places are counted.
             for (int i = 1; i <= 50; ++i) v.push_back(vin(i));
             return v;
         }(),
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The cases share one user and one database, so the rows of the previous case are removed
        // first; otherwise they would use up places under the limit.
        transactions->run(
            [&] { preSupplyRepository->deleteConfigurationsByUser(users->session.getCurrentUser()); });
        storeRows(c.stored);
        const auto entries = add(c.vins, c.replace);
        if (c.replace) {
            ASSERT_EQ(entries.size(), 50u);
            for (const auto& e : entries) EXPECT_EQ(e.targetVINStatus, std::optional<std::string>("FAILED"));
            // 50 rows and not 100 shows that the old ones were really replaced.
            EXPECT_EQ(service->getPreSupplyConfigurations().preSupplyConfigurations.size(), 50u);
            continue;
        }
        EXPECT_EQ(shown(entries), c.entries);
    }
    const auto listed = service->getPreSupplyConfigurations();
    // The limit is set as text and comes back as a number.
    EXPECT_EQ(listed.preSupplyConfigurationsLimit, 50);
}

TEST_F(PreSupplyServiceTest, NewVinsGetTheirCertificatesUnderTheDynamicPermissionWithProgress) {
    auto seed = doubles::seed::permission(doubles::role::DIAGNOSTIC, backend.pki().backend(), "0x06");
    // The permission leaves the target VIN to the signing request, so one permission can serve
    // several VINs. The stored row below says the same with its own flag.
    seed.specifiedByCSR = std::vector<std::string>{"targetVIN"};
    backend.addPermission("TESTUSER", seed);
    loginAs("TESTUSER");
    // Needs the logged-in user, because the CA certificates go into that user's store. The signing
    // requests are made under the backend CA imported here.
    importChain();
    // No update runs in this test, so the permission is stored by hand. Its enrolment id, valid
    // CAs and renewal are copied from the seed so that the local row and the double describe the
    // same permission.
    transactions->run([&] {
        auto p = std::make_shared<entity::PermissionEntity>();
        p->enrollmentId = seed.enrollmentId;
        p->validCAs = seed.validCAs;
        p->pkiRole = std::string("0x03");
        p->userRole = std::string("0x06");
        p->renewal = seed.renewal;
        p->targetVINDefinedByCsr = true;
        permissionRepository->create(p);
    });

    const auto entries = add({vin(1), vin(2)});
    EXPECT_EQ(backend.http().requestsTo(paths::certificates).size(), 2u) << "one request per VIN";
    // A push follows each finished VIN, with no opening push of 0 of 2.
    const std::vector<std::pair<std::int32_t, std::int32_t>> pushed{{1, 2}, {2, 2}};
    EXPECT_EQ(progress, pushed);
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries)
        EXPECT_EQ(e.targetVINStatus, std::optional<std::string>("SUCCESS")) << *e.targetVIN;

    // Covered already: no request, a single push (0, 0).
    progress.clear();
    // Replacing drops the rows for both VINs but leaves the certificate for the first in place.
    // The request count runs on from before, so 2 means that nothing new was sent.
    add({vin(1)}, true);
    EXPECT_EQ(backend.http().requestsTo(paths::certificates).size(), 2u);
    EXPECT_EQ(progress, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}}));
}

TEST_F(PreSupplyServiceTest, Deletions) {
    loginAs("TESTUSER");
    storeRows(2);
    const auto rows = service->getPreSupplyConfigurations().preSupplyConfigurations;
    ASSERT_EQ(rows.size(), 2u);

    // Three ids give two answers: the absent one is skipped, and the unknown one gets its own
    // failed entry without stopping the deletion after it.
    const auto answer = service->deleteMultiplePreSupplyConfiguration(
        std::vector<std::optional<std::string>>{std::string("no-such-id"), std::nullopt, rows[0].id}, false);
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_FALSE(answer[0].success);
    EXPECT_EQ(answer[0].errorMessage,
              std::optional<std::string>("Pre supply configuration not found for given id : no-such-id"));
    EXPECT_TRUE(answer[1].success);
    EXPECT_EQ(answer[1].id, rows[0].id);
    // The newest entry with this code is compared in full, including the blank at the end of the
    // text.
    EXPECT_EQ(logger.withCode("000731").back().message,
              "Pre supply configuration deleted successfully for VIN " + *rows[0].targetVIN +
                  " (ID: " + *rows[0].id + "). ");

    // An empty list without the delete-all flag is an error; it is taken neither as nothing to do
    // nor as a wish to delete everything.
    EXPECT_THROW(
        service->deleteMultiplePreSupplyConfiguration(std::vector<std::optional<std::string>>{}, false),
        common::control::MervaneConfigurationException);
    // With the flag set no ids are needed. The answer is empty although one row was still stored,
    // so the next line checks that it is gone.
    EXPECT_TRUE(service->deleteMultiplePreSupplyConfiguration(std::nullopt, true).empty());
    EXPECT_TRUE(service->getPreSupplyConfigurations().preSupplyConfigurations.empty());
}

TEST_F(PreSupplyServiceTest, TheDefaultUserIsRefused) {
    // No test user is logged in here, so adding, listing and deleting all run as the default user
    // and each must refuse.
    const std::vector<std::function<void()>> calls{
        [&] { add({vin(1)}); }, [&] { service->getPreSupplyConfigurations(); },
        [&] { service->deleteMultiplePreSupplyConfiguration(std::nullopt, true); }};
    for (const auto& call : calls) {
        try {
            call();
            // Reached only if the call did not throw. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const common::control::KAVROCertificateException& e) {
            EXPECT_STREQ(e.what(), "No user logged in.");
        }
    }
    // Each of the three refusals leaves one log entry with this code.
    EXPECT_EQ(logger.withCode("000277X").size(), 3u);
}

}  // namespace
}  // namespace mervane::certificates::update::task::test
