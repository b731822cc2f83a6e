/*
 * Runs the log clean-up job by hand against a temporary log directory and a log store, with a
 * clock the tests set. One half of the job deletes dated archives from the directory, the other
 * reads its limits from configuration rows and removes old records from the store, opening it
 * first if necessary. The tests judge a run by what is left and by the messages it logged. The
 * rest checks how the jobs are scheduled and how the log's number parser refuses bad input.
 */
#include "logs/log_maintenance.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/control/kavro_exception.hpp"
#include "logs/log_text.hpp"
#include "testing/logstore_fixtures.hpp"
#include "testing/manual_clock.hpp"

namespace mervane::logs {
namespace {

using testing::LogStoreProcess;
using testing::LogStoreWorld;

// The job holds on to the world, the process and the clock, so it is declared after them and
// destroyed before them.
struct Maintenance : ::testing::Test {
    LogStoreWorld world;
    LogStoreProcess process{world};
    std::filesystem::path logs = world.directory.path() / "logs";
    bool launched = true;
    // The job's clock: noon of 2026-03-31, local time.
    testing::ManualClock clock{testing::localTime(2026, 3, 31, 12)};
    std::unique_ptr<LogsCronJob> job;

    void SetUp() override {
        std::filesystem::create_directories(logs / "sub");
        LogMaintenanceSettings settings;
        settings.logDirectory = logs;
        // Reads the member at each call, so a test can change the flag after the job was built.
        settings.launched = [this] { return launched; };
        settings.backend = &world.backend;
        job =
            std::make_unique<LogsCronJob>(settings, *process.repository, world.rows, *process.starter, clock);
        world.rows.addConfiguration("MAX_AGE_LOGENTRY", "24");
        world.rows.addConfiguration("MAX_SIZE_LOGENTRY", "50000");
    }

    // The file's own modification time is the present, so whatever the clean-up deletes it must
    // judge by the date in the name.
    void touch(const std::filesystem::path& file) { std::ofstream(file) << "x"; }
};

TEST_F(Maintenance, ArchivesPastRetentionAreDeletedOthersStay) {
    // Thirty days before 2026-03-31 is 2026-03-01, and an archive of that very day still stays.
    // The others have a different ending, no date, a different prefix or a date that does not
    // exist.
    const std::vector<std::string> kept = {"mervane.log-2026-03-01.zip", "mervane.log-2026-03-01.zip.bak",
                                           "mervane.log", "other.log-2020-03-01.zip",
                                           "mervane.log-2026-13-45.zip"};
    // The day before the limit, and an archive with a counter after its date, which is recognised
    // as well.
    const std::vector<std::string> deleted = {"mervane.log-2026-02-28.zip", "mervane.log-2025-01-01.3.zip"};
    for (const auto& name : kept) touch(logs / name);
    for (const auto& name : deleted) touch(logs / name);
    // Subfolders are searched too.
    touch(logs / "sub" / "mervane.log-2026-02-01.zip");
    job->cleanOldLogs();
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(logs / name)) << name;
    for (const auto& name : deleted) EXPECT_FALSE(std::filesystem::exists(logs / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(logs / "sub" / "mervane.log-2026-02-01.zip"));
    EXPECT_TRUE(world.logged("Log cleanup started. Retaining logs for 30 days."));
    EXPECT_TRUE(world.logged("Skipping file (invalid date format): mervane.log-2026-13-45.zip"));
    EXPECT_TRUE(world.logged("Deleted old file: "));
}

// Unlike month 13 with day 45, which is skipped as invalid, day 30 of a 28-day month is accepted
// and moved back.
TEST_F(Maintenance, DayPastTheMonthEndCountsAsItsLastDay) {
    touch(logs / "mervane.log-2026-02-30.zip");  // read as 2026-02-28, before the limit
    job->cleanOldLogs();
    EXPECT_FALSE(std::filesystem::exists(logs / "mervane.log-2026-02-30.zip"));
}

TEST_F(Maintenance, MissingLogDirectoryEndsQuietly) {
    std::filesystem::remove_all(logs);
    EXPECT_NO_THROW(job->cleanOldLogs());
}

TEST_F(Maintenance, StoreJobWaitsForTheLaunchFlagThenReopensAndTruncates) {
    launched = false;
    job->databaseLogsCleanUp();
    EXPECT_TRUE(world.logged("Logs Cleanup - Application startup not finished -> will delay logs cleanup."));
    // The run ended before it touched the store, so the repository was not opened either.
    EXPECT_FALSE(process.repository->isOpened());

    launched = true;
    // Starting and then closing leaves a store that holds one opening notice; the job's reopening
    // adds the second one.
    process.starter->start();
    process.repository->close();
    // With an age of 0 the limit is the job's own time, so every record stamped before it is
    // removed.
    world.rows.updateConfiguration("MAX_AGE_LOGENTRY", "0");
    // The store stamps its opening notices on the system's clock (the one of the reopening too);
    // the job's time is a minute after them.
    clock.setWallTime(std::chrono::system_clock::now() + std::chrono::minutes(1));
    job->databaseLogsCleanUp();
    EXPECT_TRUE(world.logged("Logs Cleanup - Logs DB is not opened -> will try to reopen."));
    EXPECT_TRUE(world.logged("Logs Cleanup - Logs DB open succeeded."));
    ASSERT_TRUE(process.repository->isOpened());
    // Both opening notices were old enough at once.
    EXPECT_TRUE(process.queries->getLogs().empty());
    EXPECT_TRUE(world.logged("Clean up of: 2 which are older then: "));
}

TEST_F(Maintenance, BadRowsFailTheRunWithTheirTexts) {
    process.starter->start();
    world.rows.updateConfiguration("MAX_AGE_LOGENTRY", "24h");
    try {
        job->databaseLogsCleanUp();
        // Without this a run that throws nothing would pass the test unnoticed.
        FAIL();
    } catch (const common::control::KAVROException& e) {
        // A search from position 0 backwards can only match at the start, so this compares the
        // prefix and leaves the rest of the text open.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "A NumberFormatException occured during the database cleanup job ", 0),
                  0u);
    }
    // A missing row takes another path than an unreadable one: the generic text, followed by the
    // cause.
    world.rows.erase("MAX_AGE_LOGENTRY");
    try {
        job->databaseLogsCleanUp();
        FAIL();
    } catch (const common::control::KAVROException& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "A generic occured exception during the database cleanup job Could not get MAX_AGE_LOGENTRY");
    }
    // Only the opening notice was stored, and neither failed run removed it.
    EXPECT_EQ(process.queries->getLogs().size(), 1u);
}

TEST_F(Maintenance, FailedReopeningIsOneWarningAndRemovesNothing) {
    // The store was not started, so the job has to open it, and this setting makes that fail. An
    // exception leaving the job would fail the test.
    world.settings["logs.integrity.check"] = "x";
    job->databaseLogsCleanUp();
    EXPECT_TRUE(world.logged(
        "Logs Cleanup - Failed to open the logs store: Invalid integrity check period property "));
}

TEST(LogJobs, ScheduledWithTheirIntervals) {
    LogStoreWorld world;
    LogStoreProcess process(world);
    LogMaintenanceSettings settings;
    settings.cleanupInterval = "24h";
    LogsCronJob job(settings, *process.repository, world.rows, *process.starter, world.clock);
    // The scheduler gets a clock that this test does not move, so the jobs are registered without
    // waiting for real time.
    testing::ManualClock timers;
    common::control::IntervalScheduler scheduler(5, {}, timers);
    scheduleLogJobs(scheduler, job, *process.repository);
    LogMaintenanceSettings bad;
    // Intervals such as "24h" are accepted; a cron expression is refused when the jobs are
    // scheduled, not when the job is built.
    bad.cleanupInterval = "0 0 * * *";
    LogsCronJob badJob(bad, *process.repository, world.rows, *process.starter, world.clock);
    EXPECT_THROW(scheduleLogJobs(scheduler, badJob, *process.repository), std::invalid_argument);
    // With these defaults the clean-up first comes due a minute before the integrity check.
    EXPECT_EQ(LogJobSchedule{}.integrityFirstDelay, std::chrono::minutes(2));
    EXPECT_EQ(LogJobSchedule{}.cleanUpFirstDelay, std::chrono::seconds(60));
    EXPECT_EQ(LogJobSchedule{}.cleanUpPeriod, std::chrono::seconds(100));
}

}  // namespace
}  // namespace mervane::logs

namespace mervane::logs {
namespace {

// What a number is, is common::control::decimal's (its own test); the log's texts add the failure
// its callers answer with and the bounds they ask for.
TEST(LogTextNumbers, AnythingButAWholeDecimalInRangeFailsWithItsText) {
    // A leading plus sign is allowed, and the smallest 32-bit value is still in range.
    EXPECT_EQ(parseDecimal("+7"), 7);
    EXPECT_EQ(parseDecimal32("-2147483648"), std::numeric_limits<std::int32_t>::min());
    // The last two once wrapped around to 0 and 5.
    for (const char* bad :
         {"", "24h", "9223372036854775808", "92233720368547758080", "92233720368547758085"}) {
        // 9223372036854775808 is one above the largest signed 64-bit value. 92233720368547758080
        // is five times 2^64, so its low 64 bits are 0, and those of the last input are 5: a check
        // made only after the multiplication would miss both.
        try {
            parseDecimal(bad);
            // Records the failure and goes on, so one bad input does not hide the result of the
            // others.
            ADD_FAILURE() << bad << " was read";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), "For input string: \"" + std::string(bad) + "\"");
        }
    }
    // One above the largest 32-bit value; the next line does the same with bounds given by the
    // caller.
    EXPECT_THROW(parseDecimal32("2147483648"), std::invalid_argument);
    EXPECT_THROW(parseDecimal("11", 0, 10), std::invalid_argument);
}

}  // namespace
}  // namespace mervane::logs
