/*
 * Runs the database and coupling store backups against a real encrypted database in a temporary
 * directory and judges them by their audit records and by the archive they leave. Settings are
 * read through a callback, so a test can change them between two runs of the same recovery object.
 * The later tests cover the marks that scheduled backups work from, the parsing of the interval
 * and the timer that runs the job. The timers go by a manual clock, so each test decides when a
 * run is due.
 */
#include "system/backup_recovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "common/control/kavro_exception.hpp"
#include "db/database.hpp"
#include "system/backup_archive.hpp"
#include "system/backup_timer.hpp"
#include "system/coupling_store.hpp"
#include "system/system_exceptions.hpp"
#include "testing/coupling_fixtures.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/manual_clock.hpp"

namespace mervane::system {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr const char* kDatabaseKey = "database-file-key";

class BackupTest : public ::testing::Test {
protected:
    // Builds the database that the tests back up: one row and schema version 29, the values
    // archivedCount() goes by. The password setting holds two words, and the first is the key that
    // opens the file.
    BackupTest()
        : settings({{"program.data.path", dir.path().string() + "/data/"},
                    {"datasource.name", "mervaneE"},
                    {"datasource.password", std::string(kDatabaseKey) + " user-password"}}) {
        fs::create_directories(dir.path() / "data");
        // Local to the constructor, so the connection is closed before a test begins.
        auto c = db::Connection::open(file(".mv.db"), kDatabaseKey);
        c.execute("CREATE TABLE R_CERTIFICATE (F_ID TEXT)");
        c.execute("INSERT INTO R_CERTIFICATE (F_ID) VALUES ('one')");
        c.execute("PRAGMA user_version = 29");
    }

    // Looks the key up anew on each call, so a later settings.set() reaches a recovery object that
    // already exists. The callback points to the fixture and must not outlive it.
    SettingReader reader() {
        return [this](std::string_view key) { return settings.read(key); };
    }
    // Endings are appended to the data source's name: ".mv.db" gives the database, "_backup.zip"
    // its archive and "Coupling.db" the coupling store.
    fs::path file(const std::string& ending) const { return dir.path() / "data" / ("mervaneE" + ending); }
    // The messages recorded under one code; empty if there are none, so tests check the size
    // before they index.
    std::vector<std::string> audit(const std::string& code) const {
        std::vector<std::string> texts;
        for (const auto& r : logger.withCode(code)) texts.push_back(r.message);
        return texts;
    }
    // The database inside the archive, opened with the file key.
    std::int64_t archivedCount() {
        // Lies beside data, so the scans of the data directory do not see it. A test that counts
        // twice removes it in between, so that the second count rests on a fresh extraction.
        const auto restored = dir.path() / "restored";
        extractArchiveEntry(file("_backup.zip"), "mervaneE.mv.db", restored);
        auto c = db::Connection::open(restored / "mervaneE.mv.db", kDatabaseKey);
        auto version = c.prepare("PRAGMA user_version");
        version.step();
        EXPECT_EQ(version.getInt64(0), 29) << "the schema version travels with the copy";
        auto st = c.prepare("SELECT COUNT(*) FROM R_CERTIFICATE");
        st.step();
        return st.getInt64(0);
    }

    // The order of the members matters: settings is built from dir's path, and coupling takes the
    // logger, so each must be declared after what it needs.
    testing::TemporaryDirectory dir;
    testing::FixedSettings settings;
    testing::RecordingLogger logger;
    // The backups' records and archive entries; the timers go by manual clocks.
    common::control::SystemClock systemClock;
    SystemCouplingRepository coupling{logger};
};

TEST_F(BackupTest, BackupWritesTheArchiveAndSaysWhetherItReplacedOne) {
    AbstractSystemRecovery recovery(reader(), logger, systemClock);
    EXPECT_FALSE(recovery.backupExists());
    recovery.doBackup();
    auto records = audit("000431");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_THAT(records[0], StartsWith("Backup started: "));
    EXPECT_EQ(records[1], "Recovery file created");
    EXPECT_THAT(records[2], StartsWith("Backup ended: "));
    EXPECT_EQ(archivedCount(), 1);

    {
        // The block closes this connection before the next backup starts.
        auto c = db::Connection::open(file(".mv.db"), kDatabaseKey);
        c.execute("INSERT INTO R_CERTIFICATE (F_ID) VALUES ('two')");
    }
    // Without this, index 1 below would still be the first run's record.
    logger.clear();
    recovery.doBackup();
    EXPECT_EQ(audit("000431")[1], "Recovery file created and has been overwritten");
    fs::remove_all(dir.path() / "restored");
    EXPECT_EQ(archivedCount(), 2);
    // Nothing but the database (with its journal files) and the archive stays behind.
    for (const auto& entry : fs::directory_iterator(dir.path() / "data")) {
        EXPECT_THAT(entry.path().filename().string(), StartsWith("mervaneE")) << entry.path();
    }
}

TEST_F(BackupTest, BackupThroughThePoolOfTheOpenDatabase) {
    auto pool = db::Database::open(file(".mv.db"), kDatabaseKey);
    AbstractSystemRecovery recovery(reader(), logger, systemClock, [pool] { return pool; });
    recovery.doBackup();
    EXPECT_EQ(audit("000431").size(), 3u);
    EXPECT_EQ(archivedCount(), 1);
    // The lent connection came back usable and without the attached copy.
    auto lease = pool->acquire();
    // Lists one row per attached database, with its name in the second column.
    auto st = lease->prepare("PRAGMA database_list");
    while (st.step()) EXPECT_NE(st.getText(1), "mervane_backup");
}

// The start's backup holds the database as it was when the backup began, and writes its copy
// later beside the server: what is written meanwhile is not in the archive, and the lent
// connection comes back to the pool.
TEST_F(BackupTest, ABegunBackupCopiesTheDatabaseAsItWasWhenItBegan) {
    auto pool = db::Database::open(file(".mv.db"), kDatabaseKey);
    AbstractSystemRecovery recovery(reader(), logger, systemClock, [pool] { return pool; });
    // Splits the backup in two: this call fixes the state to be copied, and the returned callable
    // writes the archive. Until it runs, no archive exists.
    auto rest = recovery.beginBackup();
    EXPECT_FALSE(fs::exists(file("_backup.zip")));
    {
        // The lease ends with the block, so the row is written and the connection returned before
        // the copy is finished.
        auto lease = pool->acquire();
        lease->execute("INSERT INTO R_CERTIFICATE (F_ID) VALUES ('written meanwhile')");
    }
    rest();
    // Destroys the callable and whatever it still holds before the next backup begins.
    rest = nullptr;
    EXPECT_EQ(audit("000431").size(), 3u);
    EXPECT_EQ(archivedCount(), 1);
    // The next backup (the slot was given back) sees the row.
    recovery.doBackup();
    fs::remove_all(dir.path() / "restored");
    EXPECT_EQ(archivedCount(), 2);

    // A begun backup dropped unrun leaves no copy behind and frees the slot.
    { const auto dropped = recovery.beginBackup(); }
    // Runs after a begun backup was destroyed without being called. The scan below then finds no
    // file whose name does not begin with the data source's.
    recovery.doBackup();
    for (const auto& entry : fs::directory_iterator(dir.path() / "data"))
        EXPECT_THAT(entry.path().filename().string(), StartsWith("mervaneE")) << entry.path();
}

TEST_F(BackupTest, FailuresAreRecordsNotErrors) {
    AbstractSystemRecovery recovery(reader(), logger, systemClock);
    // A missing directory has a code of its own, 000432X, and a fixed text. Other failures, such
    // as the wrong key below, come under 000433X.
    settings.set("program.data.path", dir.path().string() + "/nowhere/");
    EXPECT_NO_THROW(recovery.doBackup());
    EXPECT_THAT(audit("000432X"), ElementsAre("Backup failed: The path is invalid"));

    // The path is put right first, so the key alone makes the second run fail.
    settings.set("program.data.path", dir.path().string() + "/data/");
    settings.set("datasource.password", "wrong-key user");
    EXPECT_NO_THROW(recovery.doBackup());
    ASSERT_EQ(audit("000433X").size(), 1u);
    EXPECT_THAT(audit("000433X")[0], StartsWith("Backup failed: "));
    EXPECT_FALSE(fs::exists(file("_backup.zip")));
}

TEST_F(BackupTest, MarksCollapseAndTheJobRunsOnlyWhenMarked) {
    MervaneSystemRecovery recovery(reader(), logger, systemClock, coupling);
    recovery.scheduleBackup();
    recovery.scheduleBackup();
    // Two requests leave one record, since the second finds the mark already set.
    EXPECT_EQ(audit("000439"), std::vector<std::string>{"Backup was marked for execution"});

    recovery.doScheduledBackup();
    EXPECT_FALSE(recovery.isBackupMarked());
    EXPECT_EQ(audit("000431").size(), 3u);

    logger.clear();
    // The first run cleared the mark, so this one must do nothing, not even write a record.
    recovery.doScheduledBackup();
    EXPECT_TRUE(logger.records().empty());
}

TEST_F(BackupTest, CouplingBackupAfterRegenerationAndAFailedOneStaysMarked) {
    coupling.open(file("Coupling.db").string(), "aB3$dE6&gH9(jK2)mN5*pQ8+sT1-vW4.");
    coupling.add({"p", "k"}, SystemCouplingMetadata{100000, 128, "host", "pw", "salt"});
    MervaneSystemRecovery recovery(reader(), logger, systemClock, coupling);
    recovery.scheduleCouplingBackup();
    recovery.scheduleCouplingBackup();
    EXPECT_EQ(audit("000690"), std::vector<std::string>{"Coupling Backup was marked for execution."});

    recovery.doScheduledBackup();
    EXPECT_EQ(audit("000696"),
              std::vector<std::string>{"A backup of the coupling DB was successfully created."});
    EXPECT_TRUE(fs::exists(file("Coupling_backup.zip")));
    EXPECT_TRUE(audit("000431").empty()) << "the database was not marked";

    // An archive path that cannot be written.
    fs::remove(file("Coupling_backup.zip"));
    // Puts a directory with content where the archive belongs. A file cannot be renamed over it,
    // and a plain remove fails because it is not empty.
    fs::create_directories(file("Coupling_backup.zip") / "blocker");
    recovery.scheduleCouplingBackup();
    recovery.doScheduledBackup();
    EXPECT_EQ(audit("000697"),
              std::vector<std::string>{
                  "A backup of the coupling could not be created - the file could not be created."});
    EXPECT_TRUE(recovery.isCouplingBackupMarked());
    fs::remove_all(file("Coupling_backup.zip"));
    // Nothing was marked again: the run works from the mark that the failed one kept. The logger
    // was not cleared, so the count of two is the first success and this one.
    recovery.doScheduledBackup();
    EXPECT_EQ(audit("000696").size(), 2u);
}

TEST(BackupIntervalTest, Parsing) {
    using std::chrono::milliseconds;
    // A number without a unit counts as milliseconds, and blanks around the text are ignored.
    // Zero, negative values, a missing number and spelled-out units give no interval. The same
    // goes for a number too large for 64 bits, which must not wrap round to a valid one.
    const struct {
        const char* text;
        std::optional<milliseconds> expected;
    } cases[] = {
        {"3h", milliseconds(10'800'000)},
        {"90m", milliseconds(5'400'000)},
        {"30s", milliseconds(30'000)},
        {"500ms", milliseconds(500)},
        {"1d", milliseconds(86'400'000)},
        {"250", milliseconds(250)},
        {" 2h ", milliseconds(7'200'000)},
        {"", std::nullopt},
        {"h", std::nullopt},
        {"0h", std::nullopt},
        {"-1h", std::nullopt},
        {"3 hours", std::nullopt},
        {"99999999999999999999d", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseInterval(c.text), c.expected) << c.text;
}

TEST_F(BackupTest, ScheduledJobRunsTheMarkedBackupAndRefusesABadInterval) {
    MervaneSystemRecovery recovery(reader(), logger, systemClock, coupling);
    settings.set("system_data_backup_time", "3 hours");
    // A bad interval is reported when the job is scheduled, not at its first run.
    EXPECT_THROW(scheduleBackupJob(recovery, reader(), logger, systemClock),
                 system::ConfigurationCheckException);

    settings.set("system_data_backup_time", "10ms");
    recovery.scheduleBackup();
    testing::ManualClock clock;
    auto timer = scheduleBackupJob(recovery, reader(), logger, clock);
    // Waits until the timer is waiting on the clock; time advanced before that could pass it by.
    // The run is then due at 10 ms: nothing has happened after 9, and one more sets it off.
    clock.awaitTimers(1);
    clock.advance(std::chrono::milliseconds(9));
    EXPECT_TRUE(audit("000431").empty());
    clock.advance(std::chrono::milliseconds(1));  // the run is done when the timer waits again
    // Ends the timer before the records are read, so no run can write to them meanwhile.
    timer.reset();
    EXPECT_EQ(audit("000431").size(), 3u);
    EXPECT_FALSE(recovery.isBackupMarked());
}

TEST(BackupTimerTest, RunsRepeatedlyKeepsGoingAfterAFailureAndStops) {
    testing::ManualClock clock;
    // Counted on the timer's thread and read on the test's, hence atomic.
    std::atomic<int> runs{0};
    std::atomic<int> failures{0};
    {
        BackupTimer timer(
            std::chrono::milliseconds(5),
            [&] {
                // The count goes up before the throw, so the failed run is included in the numbers
                // below.
                if (++runs == 1) throw std::runtime_error("first run fails");
            },
            [&](std::exception_ptr) { ++failures; }, clock);
        clock.awaitTimers(1);
        // Each advance returns once the timer waits again, its run (on its own thread) done.
        struct Step {
            int advanceMs;
            int runs;
        };
        // With a period of 5 ms the clock stands at 4, 5, 10 and 15 ms after the steps, which
        // makes 0, 1, 2 and 3 runs. The second run shows that the first one's exception did not
        // end the timer.
        for (const Step step : {Step{4, 0}, Step{1, 1}, Step{5, 2}, Step{5, 3}}) {
            clock.advance(std::chrono::milliseconds(step.advanceMs));
            EXPECT_EQ(runs, step.runs) << "after " << step.advanceMs << " ms more";
        }
        EXPECT_EQ(failures, 1);
    }
    // The timer was destroyed at the end of the block. Six more periods pass here, and the count
    // must stay at 3.
    clock.advance(std::chrono::milliseconds(30));
    EXPECT_EQ(runs, 3) << "no run after the stop";
}

}  // namespace
}  // namespace mervane::system
