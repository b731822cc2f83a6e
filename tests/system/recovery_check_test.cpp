/*
 * Runs the start-up check against real files in a temporary data directory and judges it by the
 * log texts, the files it leaves and the way it ends. Two stores are covered, each with its own
 * archive: the main database, keyed by a setting or else by the runtime secret, and the coupling
 * store, keyed by the runtime secret. A test puts files, settings and secret in place, then calls
 * check() and checkForRecovery(). The check either returns, throws, or ends the process, which the
 * tests see as a ProcessEnded exception with its status. Throughout, damage has to be told apart
 * from a wrong key or a locked file, because only damage may lead to a replacement.
 */
#include "system/recovery_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/control/kavro_exception.hpp"
#include "db/key_value_store.hpp"
#include "recovery_fixture.hpp"
#include "system/backup_archive.hpp"
#include "system/backup_recovery.hpp"
#include "system/system_exceptions.hpp"
#include "testing/coupling_fixtures.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::system {
namespace {

namespace fs = std::filesystem;
using common::control::KAVROException;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using namespace recovery;

TEST_F(RecoveryTest, FirstStartOnAnEmptyDirectoryCreatesNothing) {
    auto recovery = check();
    EXPECT_TRUE(recovery.canAccessFiles());
    recovery.checkForRecovery();
    // ElementsAre fixes the whole log, order included, so an additional message on a first start
    // fails the test too.
    EXPECT_THAT(texts(), ::testing::ElementsAre(
                             "000704 Recovery Check Started", "000427 Checking Database state",
                             "000429 No DB or logs found.",
                             "000691 No coupling DB was found, it will be created later in the process."));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "data"), {}), 0);
    for (const auto& r : logger.records()) EXPECT_TRUE(r.fileOnly) << "nothing reaches the audit store";
}

// The test query only has to run; a count of zero rows is no sign of damage.
TEST_F(RecoveryTest, HealthyDatabasePassesAndAnEmptyCertificateTableIsFine) {
    createDatabase(0);
    check().checkForRecovery();
    EXPECT_THAT(texts(), Contains("000427 Database state is valid."));
    EXPECT_TRUE(fs::exists(file(".mv.db")));
}

TEST_F(RecoveryTest, GarbageDatabaseIsPutAsideAndRestoredFromTheArchive) {
    createDatabase(3);
    backUp();
    // Overwritten after the backup, so the archive still holds the three rows that are counted
    // after the restore.
    write(file(".mv.db"), std::string(10000, 'g'));

    check().checkForRecovery();
    EXPECT_THAT(texts(), Contains(StartsWith("DB validation failed: ")));
    EXPECT_THAT(texts(), Contains("000434 Database recovered from recovery-file"));
    EXPECT_EQ(certificateCount(), 3);
    EXPECT_EQ(brokenFilesAside(), 1);
    // Its name carries the local time of the check's clock.
    const std::time_t at = std::chrono::system_clock::to_time_t(clock.wallNow());
    std::tm local{};
    localtime_r(&at, &local);
    // The stamp takes 20 characters and the closing null, for example "_2024-05-01_13-45-09", so
    // 32 are enough.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "_%Y-%m-%d_%H-%M-%S", &local);
    EXPECT_TRUE(fs::exists(file(".mv.db" + std::string(stamp) + ".broken"))) << stamp;
}

TEST_F(RecoveryTest, BrokenDatabaseWithoutArchiveIsKeptAsideAndTheStartGoesOn) {
    write(file(".mv.db"), std::string(10000, 'g'));
    // The journal has to leave together with its database: SQLite looks for it by file name, so a
    // new database at this path would otherwise meet the journal of the old one.
    write(file(".mv.db-wal"), "stale journal");
    check().checkForRecovery();
    EXPECT_THAT(texts(), Contains("000436 Restoring failed: no backup zip available"));
    EXPECT_FALSE(fs::exists(file(".mv.db")));
    EXPECT_FALSE(fs::exists(file(".mv.db-wal")));
    EXPECT_EQ(brokenFilesAside(), 1);
}

// Each case gets one step further through the validation: no tables at all, then tables without
// the schema, then a schema whose certificate table is missing, so that only the test query fails.
// The archive is made once, from a database with two rows, and has to serve all the rounds.
TEST_F(RecoveryTest, DatabasesThatFailTheShapeChecksAreReplaced) {
    const struct {
        bool schema;
        bool certificates;
        const char* reason;
    } cases[] = {
        {false, false, "Invalid DB file detected, no tables can be found."},
        {false, true, "Invalid DB file detected, no valid schemas can be found."},
        {true, false, "Error running test query: "},
    };
    createDatabase(2);
    backUp();
    for (const auto& c : cases) {
        // From the second round on, this is the database restored by the round before; it has to
        // go so that the next one is built from nothing.
        fs::remove(file(".mv.db"));
        createDatabase(0, c.schema, c.certificates);
        logger.clear();
        check().checkForRecovery();
        EXPECT_THAT(texts(), Contains(StartsWith(std::string("DB validation failed: ") + c.reason)))
            << c.reason;
        EXPECT_EQ(certificateCount(), 2) << c.reason;
    }
}

// Without a key nothing can be said about the state of the file, so this counts as a configuration
// error and not as damage. The database must neither be put aside nor replaced, and its row can
// still be read afterwards.
TEST_F(RecoveryTest, MissingDatabaseKeySettingStopsWithoutTouchingTheFile) {
    createDatabase(1);
    settings.set("datasource.password", "");
    secret.reset();  // and no runtime secret to key the file instead
    EXPECT_THROW(check().checkForRecovery(), system::ConfigurationCheckException);
    EXPECT_EQ(certificateCount(), 1);
    EXPECT_EQ(brokenFilesAside(), 0);
}

// Without a deployment password the runtime secret is the key, read from the holder and never
// put into the settings.
TEST_F(RecoveryTest, RuntimeSecretKeysTheDatabaseWithoutAPasswordSetting) {
    createDatabase(1);
    settings.set("datasource.password", "");
    secret = kDatabaseKey;
    check().checkForRecovery();
    EXPECT_EQ(certificateCount(), 1);
    EXPECT_EQ(brokenFilesAside(), 0);
    EXPECT_EQ(settings.read("datasource.password"), "");
}

// A schema name that differs from the setting only in upper and lower case counts as missing. No
// archive exists here, so the check reports the failure and returns without throwing.
TEST_F(RecoveryTest, SchemaNameIsCaseSensitive) {
    settings.set("datasource.default.schema", "Mervane");
    createDatabase(1);
    check().checkForRecovery();
    EXPECT_THAT(texts(),
                Contains("DB validation failed: Invalid DB file detected, no valid schemas can be found."));
}

TEST_F(RecoveryTest, MissingDatabaseWithLogsIsRestored) {
    createDatabase(4);
    backUp();
    fs::remove(file(".mv.db"));
    // The log store is the evidence that this is no first start: with neither file there, the
    // check would create and restore nothing.
    write(file("Logs.db"), "log store");
    check().checkForRecovery();
    EXPECT_THAT(texts(), Contains("000428 No DB found, but logs exist \u2014 triggering restore."));
    EXPECT_THAT(texts(), Contains("000434 Database recovered from recovery-file"));
    EXPECT_EQ(certificateCount(), 4);

    // The log store is still there, so a restore is triggered again, now without an archive. That
    // is logged and the check returns; only an archive that exists but cannot be used stops the
    // start.
    fs::remove(file(".mv.db"));
    fs::remove(file("_backup.zip"));
    logger.clear();
    check().checkForRecovery();
    EXPECT_THAT(texts(), Contains("000436 Restoring failed: no backup zip available"));
}

TEST_F(RecoveryTest, UnusableArchiveStopsTheStart) {
    // A sound zip with the expected entry name, whose content is seven bytes that are no database.
    // The archive can be unpacked, but what comes out cannot be used.
    writeSingleEntryArchive(file("_backup.zip"), "mervaneE.mv.db", clock.wallNow(),
                            [](const auto& sink) { sink("garbage", 7); });
    write(file(".mv.db"), std::string(5000, 'x'));
    try {
        check().checkForRecovery();
        FAIL();
    } catch (const KAVROException& e) {
        EXPECT_EQ(e.getMessage(), "Database corrupted and backup restore also failed.");
    }
    EXPECT_THAT(texts(),
                Contains(StartsWith("000435X Database broken and can not be recovered from recovery-file ")));

    // The same archive reached by the other way, a missing database beside logs, which ends in a
    // different message. fs::remove accepts a missing file, so it does not matter what the first
    // check left at this path.
    fs::remove(file(".mv.db"));
    write(file("Logs.db"), "log store");
    try {
        check().checkForRecovery();
        FAIL();
    } catch (const KAVROException& e) {
        EXPECT_EQ(
            e.getMessage(),
            "Database broken and can not be recovered from recovery-file, please recheck recovery-file and "
            "restart the application.");
    }
}

// A changed key makes a sound database and a sound archive look broken alike. Since the archive
// does not open either, nothing may be moved: once the right key is set again, both files have to
// be found where they were, byte for byte.
TEST_F(RecoveryTest, DatabaseAndArchiveThatTheKeyNoLongerOpensStayWhereTheyAre) {
    createDatabase(3);
    backUp();
    const std::string database = read(file(".mv.db"));
    const std::string archive = read(file("_backup.zip"));
    settings.set("datasource.password", "another-key user-password");
    try {
        check().checkForRecovery();
        FAIL();
    } catch (const KAVROException& e) {
        EXPECT_EQ(e.getMessage(), "Database corrupted and backup restore also failed.");
    }
    EXPECT_THAT(texts(),
                Contains(StartsWith("000435X Database broken and can not be recovered from recovery-file ")));
    EXPECT_EQ(read(file(".mv.db")), database);
    EXPECT_EQ(read(file("_backup.zip")), archive);
    EXPECT_EQ(brokenFilesAside(), 0);
    for (const auto& entry : fs::directory_iterator(dir.path() / "data")) {
        // rfind with position 0 matches only at the start of the name, so this finds work files of
        // the restore that were left behind.
        EXPECT_EQ(entry.path().filename().string().rfind(".restore", 0), std::string::npos) << entry.path();
    }
}

// A lock held elsewhere says nothing about the content, so the check has to throw and leave the
// file in place instead of treating it as damaged.
TEST_F(RecoveryTest, DatabaseHeldByAnotherConnectionIsNeverReplaced) {
    {
        // The scope closes the connection that creates the tables before the holder opens its own.
        db::ConnectionOptions options;
        options.writeAheadLog = false;
        auto setup = db::Connection::open(file(".mv.db"), kDatabaseKey, options);
        setup.execute("CREATE TABLE MERVANE_SCHEMA_HISTORY (VERSION INTEGER)");
        setup.execute("CREATE TABLE R_CERTIFICATE (F_ID TEXT)");
    }
    db::ConnectionOptions options;
    // Without write-ahead logging, an exclusive transaction keeps other connections from reading
    // as well. With it, BEGIN EXCLUSIVE alone would still let them read.
    options.writeAheadLog = false;
    auto holder = db::Connection::open(file(".mv.db"), kDatabaseKey, options);
    holder.execute("PRAGMA locking_mode=EXCLUSIVE");
    holder.execute("BEGIN EXCLUSIVE");
    holder.execute("INSERT INTO R_CERTIFICATE (F_ID) VALUES ('held')");
    const std::string before = read(file(".mv.db"));

    EXPECT_THROW(check().checkForRecovery(), KAVROException);
    EXPECT_EQ(read(file(".mv.db")), before);
    EXPECT_EQ(brokenFilesAside(), 0);
}

TEST_F(RecoveryTest, DataPathThatIsNoDirectory) {
    settings.set("program.data.path", (dir.path() / "missing").string() + "/");
    // The data path is put in front of the file names as plain text. Without a closing slash,
    // "missing" and "mervaneELogs.db" give "missingmervaneELogs.db", so the logs are found and
    // trigger a restore, although the path itself is no directory.
    write(dir.path() / "missingmervaneELogs.db", "x");
    settings.set("program.data.path", (dir.path() / "missing").string());
    check().checkForRecovery();
    EXPECT_THAT(texts(), Contains("000437 Restored failed: The path is invalid"));
}

TEST_F(RecoveryTest, HealthyCouplingStoreIsCopiedIntoItsArchive) {
    createCouplingStore(kSecret);
    check().checkForRecovery();
    EXPECT_THAT(texts(), Contains("000699 Coupling DB back up is created."));
    const auto restored = dir.path() / "restored";
    // Unpacked into a directory of its own, so that the copy can be compared with the store byte
    // for byte.
    extractArchiveEntry(file("Coupling_backup.zip"), "mervaneECoupling.db", restored);
    EXPECT_EQ(read(restored / "mervaneECoupling.db"), read(file("Coupling.db")));
    for (const auto& entry : fs::directory_iterator(dir.path() / "data")) {
        // A name with a leading dot would be a work file of the backup; none may stay in the data
        // directory.
        EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
    }
}

TEST_F(RecoveryTest, CouplingStoreOfAnotherKeyEndsTheProcessAndStaysUntouched) {
    createCouplingStore(kOtherSecret);
    // The archive is written under the other key as well, so it cannot help. If it could be read
    // with the present secret, the store would count as damaged and be restored from it.
    writeSingleEntryArchive(file("Coupling_backup.zip"), "mervaneECoupling.db", clock.wallNow(),
                            file("Coupling.db"));
    const std::string before = read(file("Coupling.db"));
    const std::string archive = read(file("Coupling_backup.zip"));
    try {
        check().checkForRecovery();
        FAIL();
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(ended.status, 1);
    }
    EXPECT_EQ(out.str(), "Coupling Key got lost, reset database and setup coupling again.\n");
    EXPECT_THAT(texts(), Contains(StartsWith("000701 Coupling encryption key is lost: ")));
    EXPECT_EQ(read(file("Coupling.db")), before);
    EXPECT_EQ(read(file("Coupling_backup.zip")), archive);
}

// Every one of these opens with the engine as the check used to open it; the start then copied
// it over the only good archive and the keys were gone.
TEST_F(RecoveryTest, DamagedCouplingStoreComesBackFromItsArchiveWithTheSameKeys) {
    const testing::CouplingPublicKeys keys = createCouplingStore(kSecret);
    check().checkForRecovery();  // writes the archive
    const std::string sound = read(file("Coupling.db"));
    // Kept to compare after each round: a damaged store must never be backed up over the archive
    // it is to be restored from.
    const std::string archive = read(file("Coupling_backup.zip"));
    // The last case keeps the size and changes only the final 100 bytes, so neither the length nor
    // the start of the file gives the damage away.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"garbage", std::string(8192, 'z')},
        {"emptied", std::string()},
        {"cut in half", sound.substr(0, sound.size() / 2)},
        {"a damaged page", sound.substr(0, sound.size() - 100) + std::string(100, '\x7f')},
    };
    for (const auto& c : cases) {
        write(file("Coupling.db"), c.bytes);
        logger.clear();
        check().checkForRecovery();
        EXPECT_THAT(texts(), Contains(StartsWith("000701 Could not open the coupling DB: "))) << c.what;
        // With a good archive at hand the broken store is deleted; it is put aside only when the
        // archive fails its check too.
        EXPECT_THAT(texts(), Contains("000702 Broken coupling DB was deleted.")) << c.what;
        EXPECT_THAT(texts(), Contains("000698 Coupling DB was restored.")) << c.what;
        EXPECT_EQ(read(file("Coupling_backup.zip")), archive) << c.what << ": the archive was replaced";
        EXPECT_EQ(couplingKeys(), keys) << c.what;
    }
}

TEST_F(RecoveryTest, DamagedArchiveIsNeverOverwrittenAndADamagedStoreIsKeptAside) {
    createCouplingStore(kSecret);
    check().checkForRecovery();
    const std::string sound = read(file("Coupling.db"));
    // The zip itself is sound, but the store in it is cut in half, so the damage shows only when
    // the unpacked content is checked.
    write(file("Coupling_backup.zip"),
          testing::storedZip({{"mervaneECoupling.db", sound.substr(0, sound.size() / 2)}}));
    const std::string archive = read(file("Coupling_backup.zip"));
    write(file("Coupling.db"), std::string());

    check().checkForRecovery();
    EXPECT_THAT(texts(), Contains(StartsWith("The coupling DB back up does not pass its check either")));
    EXPECT_THAT(texts(), Contains(StartsWith("000702 Broken coupling DB was put aside: ")));
    EXPECT_THAT(texts(),
                Contains("000695 Could not restore the coupling DB. A new coupling DB should be created "
                         "during startup."));
    EXPECT_FALSE(fs::exists(file("Coupling.db")));
    // The archive has to leave its place as well, because the next healthy start writes a new one
    // there and would destroy what may still be of use.
    EXPECT_FALSE(fs::exists(file("Coupling_backup.zip")));
    const auto aside = brokenCouplingFilesAside();
    ASSERT_EQ(aside.size(), 2u);
    for (const auto& name : aside) {
        const std::string bytes = read(dir.path() / "data" / name);
        // One of the two files is the damaged archive, unchanged, and the other the emptied store;
        // the order in which they are listed does not matter.
        EXPECT_TRUE(bytes == archive || bytes.empty()) << name;
    }

    // The next start makes a new store; its backup does not replace what was put aside.
    createCouplingStore(kSecret);
    logger.clear();
    check().checkForRecovery();
    EXPECT_THAT(texts(), Contains("000699 Coupling DB back up is created."));
    EXPECT_EQ(brokenCouplingFilesAside().size(), 2u);
}

TEST_F(RecoveryTest, FirstPageThatTheSecretCannotReadComesBackWhenTheArchiveReads) {
    const testing::CouplingPublicKeys keys = createCouplingStore(kSecret);
    check().checkForRecovery();
    std::string bytes = read(file("Coupling.db"));
    // One flipped bit in the first page makes the store look as if it had been written under
    // another key. What decides is the archive: it opens with the present secret, so the key is
    // right and the store is damaged.
    bytes[100] ^= 0x01;
    write(file("Coupling.db"), bytes);
    check().checkForRecovery();
    EXPECT_THAT(texts(), Contains("000698 Coupling DB was restored."));
    EXPECT_EQ(couplingKeys(), keys);
}

TEST_F(RecoveryTest, CouplingStoreHeldByAnotherProcessIsLeftAsItIs) {
    createCouplingStore(kSecret);
    check().checkForRecovery();
    const std::string archive = read(file("Coupling_backup.zip"));
    // Opened with the right secret, so the lock is all that stands in the way. The holder lives to
    // the end of the test and so covers the check.
    auto holder = db::KeyValueStore::open(file("Coupling.db"), kSecret);
    try {
        check().checkForRecovery();
        FAIL();
    } catch (const KAVROException& e) {
        EXPECT_EQ(e.getMessage(), "Files can't be accessed. It might be another process is using them");
    }
    // Nothing on the console: a store in use must not be reported as a lost coupling key, which
    // would tell the user to reset the database.
    EXPECT_EQ(out.str(), "");
    EXPECT_THAT(texts(), Contains(StartsWith("Unable to access coupling DB file: ")));
    EXPECT_EQ(read(file("Coupling_backup.zip")), archive);
    EXPECT_TRUE(brokenCouplingFilesAside().empty());
}

// A secret file made at this start beside data files written under the one before: nothing of
// them can be opened, and the new file goes again so that the next start says the same.
TEST_F(RecoveryTest, SecretMadeAtThisStartBesideExistingDataLosesTheKeyAndIsWithdrawn) {
    const fs::path secretFile = file(".new.cache");
    for (const std::string dataFile : {".mv.db", "Coupling.db"}) {
        // Each round starts from an empty directory, so that either data file alone has to be
        // enough to end the process.
        for (const auto& entry : fs::directory_iterator(dir.path() / "data")) fs::remove_all(entry.path());
        if (dataFile == ".mv.db") createDatabase(1);
        if (dataFile == "Coupling.db") createCouplingStore(kOtherSecret);
        write(secretFile, "made at this start");
        out.str("");
        logger.clear();
        auto recovery = check();
        // Has to be called before the check, which learns from it that the secret is new and which
        // file to remove again.
        recovery.secretMadeAtThisStart(secretFile);
        try {
            recovery.checkForRecovery();
            FAIL() << dataFile;
        } catch (const ProcessEnded& ended) {
            EXPECT_EQ(ended.status, 1);
        }
        EXPECT_EQ(out.str(), "Coupling Key got lost, reset database and setup coupling again.\n") << dataFile;
        EXPECT_THAT(texts(), Contains(StartsWith("000701 Coupling encryption key is lost: "))) << dataFile;
        EXPECT_FALSE(fs::exists(secretFile)) << dataFile;
        EXPECT_TRUE(fs::exists(file(dataFile))) << dataFile;
        EXPECT_EQ(brokenFilesAside(), 0) << dataFile;
    }
    // On a first start there is nothing to lose.
    for (const auto& entry : fs::directory_iterator(dir.path() / "data")) fs::remove_all(entry.path());
    write(secretFile, "made at this start");
    auto recovery = check();
    recovery.secretMadeAtThisStart(secretFile);
    recovery.checkForRecovery();
    // With no data files beside it the new secret is kept, since the stores still to be created
    // depend on it.
    EXPECT_TRUE(fs::exists(secretFile));
}

TEST_F(RecoveryTest, CouplingArchiveThatClimbsOutIsRefused) {
    // Unpacked into the data directory, the first entry would land one level above it, as
    // "escaped.db" beside "data". It makes the whole archive unusable: the sound second entry is
    // not unpacked either, and restoreCoupling answers false without throwing.
    write(file("Coupling_backup.zip"),
          testing::storedZip({{"../escaped.db", "x"}, {"mervaneECoupling.db", "store"}}));
    auto recovery = check();
    EXPECT_FALSE(recovery.restoreCoupling(DataFiles::fromSettings(reader())));
    EXPECT_THAT(texts(), Contains(HasSubstr("Entry is outside of the target dir: ../escaped.db")));
    EXPECT_FALSE(fs::exists(dir.path() / "escaped.db"));
    EXPECT_FALSE(fs::exists(file("Coupling.db")));
}

// Without a secret the coupling store cannot be judged at all. The process ends with status 1,
// like for a lost key, but with its own message.
TEST_F(RecoveryTest, MissingRuntimeSecretEndsTheProcess) {
    createCouplingStore(kSecret);
    secret.reset();
    try {
        check().checkForRecovery();
        FAIL();
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(ended.status, 1);
    }
    EXPECT_EQ(out.str(), "Encryption Key is null, initialize first..\n");
    EXPECT_THAT(texts(), Contains("000703 No encryption key found."));
}

TEST_F(RecoveryTest, UnreadableDatabaseFileCannotBeAccessed) {
    // Permission bits do not keep root from reading, so the file would stay accessible and the
    // expectation fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    createDatabase(1);
    fs::permissions(file(".mv.db"), fs::perms::none);
    // canAccessFiles reports the unreadable file by its result and a log text, not by an
    // exception.
    EXPECT_FALSE(check().canAccessFiles());
    EXPECT_THAT(texts(), Contains(StartsWith("Unable to access DB file: ")));
    fs::permissions(file(".mv.db"), fs::perms::owner_all);
}

}  // namespace
}  // namespace mervane::system
