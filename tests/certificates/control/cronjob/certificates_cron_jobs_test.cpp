/*
 * Drives the scheduling of the job that deletes expired certificates on a manual clock, checking
 * which cron text takes effect, what is logged and when the job runs. The tests put a schedule
 * into the default user's configuration row or into an override file, build the jobs object
 * through cronJobs(), schedule, and then move time with advance(). The job callback merely counts,
 * so runs stands for the firings. cronJobs() must be called before jobs is used, because the
 * pointer is empty until then.
 */
#include "certificates/control/cronjob/certificates_cron_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "common/control/cron.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/scheduler.hpp"
#include "configuration/general_properties_manager.hpp"
#include "testing/manual_clock.hpp"
#include "users/users_fixture.hpp"

namespace mervane::certificates::control::cronjob {
namespace {

using common::control::Level;
using namespace std::chrono_literals;

// The job scheduler on a manual clock that starts at 10:00 UTC (local time is UTC here), the
// default user of a real store, and the override file in the test's directory.
class CronJobsTest : public users::testing::UsersFixture {
protected:
    static void SetUpTestSuite() {
        // The zone applies to the whole process and is set before the first test of the suite;
        // tzset() makes the C library take it up. Without it the expected hours would depend on
        // the machine's zone.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void SetUp() override {
        UsersFixture::SetUp();
        start();
        scheduler = std::make_unique<common::control::IntervalScheduler>(2, nullptr, clock);
        scheduler->start();
    }
    void TearDown() override {
        // The jobs object is wired to the scheduler and the properties manager, so it goes before
        // both of them.
        jobs.reset();
        scheduler.reset();
        general.reset();
        UsersFixture::TearDown();
    }

    // An override is the full text of the properties file, not just the value. With nullopt a file
    // from an earlier call stays as it is. The returned reference holds until the next cronJobs()
    // call or TearDown().
    CertificatesCronJobs& cronJobs(std::optional<std::string> overrideFile = std::nullopt) {
        const auto file = dir.path() / "mervane-general.properties";
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the manager below is given the path.
        if (overrideFile) std::ofstream(file) << *overrideFile;
        general = std::make_unique<configuration::KavroGeneralPropertiesManager>(logger, file);
        jobs = std::make_unique<CertificatesCronJobs>(CronJobsWiring{
            *scheduler, logger, *session, *general, messages, *transactions, [this] { ++runs; }});
        return *jobs;
    }
    // A value overwrites the existing row and nullopt deletes it. No row is ever added, so after a
    // deletion a later call with a value changes nothing.
    void setDefaultSchedule(std::optional<std::string> value) {
        transactions->run([&] {
            auto user = *session->getDefaultUser();
            auto& rows = user->getConfigurations();
            for (auto it = rows.begin(); it != rows.end(); ++it) {
                if ((*it)->getConfigKey() != "DELETE_CERTS_SCHEDULE") continue;
                if (value)
                    (*it)->setConfigValue(value);
                else
                    rows.erase(it);
                // After erase() the iterator is no longer valid, so the loop has to end before the
                // next ++it.
                break;
            }
            repository->update(user);
        });
    }
    std::vector<std::string> records(Level level) {
        std::vector<std::string> texts;
        for (const auto& r : logger.withCode("000157"))
            if (r.level == level && r.className == "CertificatesCronJobs") texts.push_back(r.message);
        return texts;
    }
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        // Waiting after the clock has moved lets the caller read runs once the jobs that became
        // due are done.
        scheduler->awaitIdle();
    }

    mervane::testing::ManualClock clock;
    std::unique_ptr<common::control::IntervalScheduler> scheduler;
    std::unique_ptr<configuration::KavroGeneralPropertiesManager> general;
    std::unique_ptr<CertificatesCronJobs> jobs;
    // Incremented by the job callback and read by the test body, hence atomic.
    std::atomic<int> runs{0};
};

TEST_F(CronJobsTest, TheDefaultUsersScheduleFiresTheJobAndIsLoggedUpperCased) {
    setDefaultSchedule("0 0 0/4 ? * sun-sat *");
    cronJobs().scheduleDeleteExpiredCertificatesForAllUsers();
    EXPECT_EQ(records(Level::INFO),
              std::vector<std::string>{"Current automatic delete Cron Job set to: 0 0 0/4 ? * SUN-SAT *"});
    EXPECT_TRUE(records(Level::SEVERE).empty());
    EXPECT_EQ(jobs->scheduledExpression("deleteCerts", "group1"), "0 0 0/4 ? * SUN-SAT *");

    // Hours 0/4 means 0, 4, 8, 12, 16 and 20, so from 10:00 the first firing is due at 12:00.
    advance(1h + 59min);
    EXPECT_EQ(runs, 0) << "10:00 to 11:59";
    advance(1min);
    EXPECT_EQ(runs, 1) << "12:00";
    advance(4h);
    EXPECT_EQ(runs, 2) << "16:00";
}

TEST_F(CronJobsTest, TheScheduleText) {
    struct Case {
        const char* why;
        std::optional<std::string> overrideFile;
        std::optional<std::string> defaultRow;  // absent: no row
        std::string expected;
    };
    // The case without a row has to stay last, since setDefaultSchedule() could not bring the row
    // back for a case after it.
    const std::vector<Case> cases{
        {"the built-in row of the default user", std::nullopt, "0 0 0/4 ? * * *", "0 0 0/4 ? * * *"},
        {"a value in the override file wins", "DELETE_CERTS_SCHEDULE=0 30 1 ? * * *\n", "0 0 0/4 ? * * *",
         "0 30 1 ? * * *"},
        {"an empty override value counts as none", "DELETE_CERTS_SCHEDULE=\n", "0 0 2 ? * * *",
         "0 0 2 ? * * *"},
        {"the override needs no row", "DELETE_CERTS_SCHEDULE=0 0 3 ? * * *\n", std::nullopt, "0 0 3 ? * * *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        setDefaultSchedule(c.defaultRow);
        // A case without an override writes an empty file rather than none, so it can't pick up
        // the text that an earlier case left at the same path.
        auto& cron = cronJobs(c.overrideFile.value_or(""));
        transactions->run(
            [&] { EXPECT_EQ(cron.getDeleteExpiredCertsSchedule(*session->getDefaultUser()), c.expected); });
    }
}

TEST_F(CronJobsTest, WithoutRowOrOverrideTheSchedulingFails) {
    setDefaultSchedule(std::nullopt);
    // Caught by hand because the exact message is checked as well as the type.
    try {
        cronJobs().scheduleDeleteExpiredCertificatesForAllUsers();
        FAIL() << "no schedule";
    } catch (const common::control::KAVROCertificateException& error) {
        EXPECT_STREQ(error.what(), "000001X, Could not find configuration for deleting certificates.");
    }
    EXPECT_FALSE(jobs->scheduledExpression("deleteCerts", "group1"));
}

// Scheduling again replaces job and trigger; a schedule that never fires is refused and leaves
// the job held before; an invalid text reaches the caller.
TEST_F(CronJobsTest, ReplacingRefusingAndInvalidSchedules) {
    struct Step {
        const char* why;
        std::string schedule;
        // A refused schedule returns normally and is reported as SEVERE, while an invalid one
        // throws CronFormatException.
        bool refused = false;
        bool invalid = false;
        std::optional<std::string> held;  // what is in force afterwards
    };
    const std::vector<Step> steps{
        {"the first schedule", "0 0 12 ? * * *", false, false, "0 0 12 ? * * *"},
        {"a second one replaces it", "0 0 11 ? * * *", false, false, "0 0 11 ? * * *"},
        {"a schedule that would never fire (its year has passed)", "0 0 0 1 1 ? 2001", true, false,
         "0 0 11 ? * * *"},
        {"no cron expression at all", "every day", false, true, "0 0 11 ? * * *"},
    };
    auto& cron = cronJobs();
    std::size_t infos = 0, severes = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.why);
        setDefaultSchedule(step.schedule);
        if (step.invalid) {
            EXPECT_THROW(cron.scheduleDeleteExpiredCertificatesForAllUsers(),
                         common::control::CronFormatException);
        } else {
            EXPECT_NO_THROW(cron.scheduleDeleteExpiredCertificatesForAllUsers());
            // The INFO record is expected for a refused schedule too, so the four steps end with
            // three INFO records and one SEVERE.
            ++infos;
            EXPECT_EQ(records(Level::INFO).back(),
                      "Current automatic delete Cron Job set to: " + step.schedule);
        }
        if (step.refused) {
            ++severes;
            EXPECT_EQ(records(Level::SEVERE).back(), "Could not schedule cron trigger: " + step.schedule);
        }
        EXPECT_EQ(records(Level::INFO).size(), infos);
        EXPECT_EQ(records(Level::SEVERE).size(), severes);
        EXPECT_EQ(cron.scheduledExpression("deleteCerts", "group1"), step.held);
    }
    // Only the schedule in force fires: one run at 11:00, none at 12:00.
    advance(1h);
    EXPECT_EQ(runs, 1);
    advance(1h);
    // Had the first trigger survived its replacement, the 12:00 firing would make this 2.
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace mervane::certificates::control::cronjob
