/*
 * Runs schema migrations against a new encrypted database and checks the schema, the history table
 * and the data they leave. The runner takes its scripts from the program or from a map given by a
 * test, sorts them by version, and runs on a connection what the history does not list yet, up to
 * a target version if one is given. The number 39 appears as script count, last version and
 * history count, so a new embedded script changes all three. The last test goes through
 * openMigrated, which opens the file and migrates it in one call.
 */
#include "db/migration.hpp"

#include <gtest/gtest.h>

#include <set>

#include "testing/db_fixtures.hpp"
#include "testing/manual_clock.hpp"

namespace mervane::db {
namespace {

class MigrationTest : public ::testing::Test {
protected:
    // Declared before the connection, which needs its path to open and must be closed before the
    // directory is removed; members are destroyed in reverse order.
    testing::TemporaryDirectory dir;
    // The history's time of each script.
    testing::ManualClock clock;
    Connection c = Connection::open(dir.path() / "mig.mv.db", testing::randomDatabaseKey());

    std::set<std::string> tables() {
        std::set<std::string> names;
        auto st = c.prepare("SELECT upper(name) FROM sqlite_master WHERE type = 'table'");
        while (st.step()) names.insert(st.getText(0));
        return names;
    }
    std::vector<std::string> columns(const std::string& table) {
        std::vector<std::string> names;
        auto st = c.prepare("PRAGMA table_info(" + table + ")");
        while (st.step()) names.push_back(st.getText(1));
        return names;
    }
    // Gives the first column of the first row as text, so counts compare as "39". Both no row and
    // a NULL value give nullopt, which is why the tests use it for a missing index as well as for
    // an empty column.
    std::optional<std::string> text(const std::string& sql) {
        auto st = c.prepare(sql);
        if (!st.step()) return std::nullopt;
        return st.getOptionalText(0);
    }
};

TEST_F(MigrationTest, EmbeddedScriptsRunFromOneToThirtyNineInNumericOrder) {
    MigrationRunner runner;
    ASSERT_EQ(runner.scripts().size(), 39u);
    for (std::size_t i = 0; i < runner.scripts().size(); ++i) {
        EXPECT_EQ(runner.scripts()[i].version, static_cast<int>(i + 1));
    }
    EXPECT_EQ(runner.scripts().front().fileName, "V1__DB_INIT.sql");
    // Tells numeric order from name order: sorted as text, V10__ would come before V1__, because
    // the digit 0 sorts before the underscore.
    EXPECT_EQ(runner.scripts()[9].fileName, "V10__ADD_RENEWAL.sql");
}

TEST_F(MigrationTest, FreshDatabaseGetsTheFullSchemaAndASecondStartRunsNothing) {
    MigrationRunner runner;
    auto ran = runner.migrate(c, clock);
    ASSERT_EQ(ran.size(), 39u);
    EXPECT_EQ(MigrationRunner::currentVersion(c), 39);
    EXPECT_EQ(text("SELECT count(*) FROM MERVANE_SCHEMA_HISTORY WHERE INSTALLED_ON = " +
                   std::to_string(clock.epochMillis())),
              "39")
        << "each script recorded at the clock's time";
    EXPECT_EQ(text("SELECT count(*) FROM MERVANE_SCHEMA_HISTORY WHERE EXECUTION_TIME = 0"), "39")
        << "its running time measured on the same clock, which stood still";
    EXPECT_EQ(tables(),
              (std::set<std::string>{"R_CONFIGURATION", "R_KEY_STORE", "R_CERTIFICATE", "R_USER",
                                     "R_USER_CERTIFICATES", "R_USER_CONFIGURATIONS", "R_ECUTM_RRP",
                                     "R_PRE_SUPPLY_CONFIGURATION", "PERMISSION", "ENHANCED_PERMISSION",
                                     "MANIFEST_DATA", "MERVANE_SCHEMA_HISTORY", "R_CERTIFICATE_CHANGE"}));
    // Every writer of a certificate row leaves its change in the log.
    EXPECT_EQ(
        text("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'R_CERTIFICATE'"),
        "3");
    EXPECT_TRUE(runner.migrate(c, clock).empty());
    EXPECT_EQ(MigrationRunner::appliedVersions(c).size(), 39u);
    // The per-certificate lookups of the import search by key; the single-key indexes gave way
    // to composite ones that serve the same queries.
    for (const char* index :
         {"R_CERTIFICATE_USER_PUBLIC_KEY_INDEX", "R_CERTIFICATE_AKI_SERIAL_INDEX",
          "R_CERTIFICATE_SKI_AKI_INDEX", "R_CERTIFICATE_USER_KIND_INDEX", "R_KEY_STORE_CERTIFICATE_INDEX",
          "R_CERTIFICATE_USER_CREATION_INDEX", "R_CERTIFICATE_TABLE_ECU_ORDER_INDEX",
          "R_CERTIFICATE_TABLE_OTHERS_ORDER_INDEX"}) {
        EXPECT_EQ(text(std::string("SELECT name FROM sqlite_master WHERE type = 'index' AND name = '") +
                       index + "'"),
                  std::optional<std::string>(index));
    }
    EXPECT_EQ(text("SELECT name FROM sqlite_master WHERE name = 'AKI_INDEX'"), std::nullopt);
    EXPECT_EQ(text("SELECT name FROM sqlite_master WHERE name = 'R_CERTIFICATE_USER_INDEX'"), std::nullopt);

    auto cert = columns("R_CERTIFICATE");
    auto has = [&](const std::string& name) {
        return std::find(cert.begin(), cert.end(), name) != cert.end();
    };
    for (const char* name : {"F_OPTIMISTIC_LOCKING_VERSION", "F_TESTING_TYPE", "F_STATUS", "F_RENEWAL",
                             "F_PKI_KNOWN", "F_ECU_PACKAGE_TS", "F_ZK_NO", "F_LINK_CERT_TS", "F_PKI_STATE",
                             "F_ENROLLMENT_ID", "TARGET_PUBLIC_KEY"}) {
        EXPECT_TRUE(has(name)) << name;
    }
    for (const char* name : {"VALIDITY_STRENGTH_COLOR", "F_ASNR", "F_UPDATE_LABEL"})
        EXPECT_FALSE(has(name)) << name;
    auto user = columns("R_USER");
    EXPECT_EQ(std::count(user.begin(), user.end(), "F_USER_FIRST_NAME"), 0);
    EXPECT_EQ(columns("ENHANCED_PERMISSION").back(), "TARGET_ECU_PUB_KEY_DEFINED_BY_CSR");

    // Indexes survive the rebuilds (the two single-key ones until version 30 replaces them), and
    // foreign keys are enforced again afterwards.
    EXPECT_EQ(text("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'R_CERTIFICATE' "
                   "AND name IN ('PARENT_ID_INDEX','SERIAL_NO_INDEX','CERTIFICATE_TYPE_INDEX')"),
              "3");
    EXPECT_THROW(c.execute("INSERT INTO R_CERTIFICATE (F_ID, F_USER_ID) VALUES ('c', 'no such user')"),
                 ConstraintViolationException);
    // Column defaults of the last version.
    c.execute("INSERT INTO R_CERTIFICATE (F_ID) VALUES ('d')");
    // These queries need no WHERE: the insert with the unknown user failed and left no row, so 'd'
    // is the only one.
    EXPECT_EQ(text("SELECT F_TESTING_TYPE FROM R_CERTIFICATE"), "G");
    EXPECT_EQ(text("SELECT F_PKI_STATE FROM R_CERTIFICATE"), "");
    EXPECT_EQ(text("SELECT F_RENEWAL FROM R_CERTIFICATE"), std::nullopt);
    EXPECT_EQ(text("SELECT F_OPTIMISTIC_LOCKING_VERSION FROM R_CERTIFICATE"), "1");
}

TEST_F(MigrationTest, DataChangesApplyToRowsWrittenAtEarlierVersions) {
    MigrationRunner runner;
    // Stops after version 4, so the rows below are written into the schema of that time. Each
    // later call goes on from the history, here with 5 and 6.
    runner.migrate(c, clock, 4);
    c.execute(
        "INSERT INTO R_CONFIGURATION (F_ID, F_CONFIG_KEY, F_CONFIG_VALUE) VALUES "
        "('1', 'CERT_TABLE_VISIBLE_COLUMNS', 'a,b'), ('2', 'CERT_TABLE_COLUMN_ORDER', 'b,a'), "
        "('3', 'DELETE_CERTS_SCHEDULE', '0 0 * * * ?'), ('4', 'OTHER', 'kept')");
    runner.migrate(c, clock, 6);
    EXPECT_EQ(text("SELECT F_CONFIG_VALUE FROM R_CONFIGURATION WHERE F_ID = '1'"), "default");
    EXPECT_EQ(text("SELECT F_CONFIG_VALUE FROM R_CONFIGURATION WHERE F_ID = '2'"), "default");
    // Puts another value in, so that the reset to 'default' by a script between 7 and 10 can be
    // told from the one already seen.
    c.execute("UPDATE R_CONFIGURATION SET F_CONFIG_VALUE = 'changed' WHERE F_ID IN ('1', '2')");
    // One row per state the later script treats differently: ISSUED becomes "1", SIGNING_REQUEST
    // becomes "0", and VIRTUAL gets no status.
    c.execute(
        "INSERT INTO R_CERTIFICATE (F_ID, F_STATE, F_SUBJECT) VALUES ('i', 'ISSUED', 'CN=issued'), "
        "('s', 'SIGNING_REQUEST', 'CN=request'), ('v', 'VIRTUAL', 'CN=virtual')");
    runner.migrate(c, clock, 10);
    EXPECT_EQ(text("SELECT F_STATUS FROM R_CERTIFICATE WHERE F_ID = 'i'"), "1");
    EXPECT_EQ(text("SELECT F_STATUS FROM R_CERTIFICATE WHERE F_ID = 's'"), "0");
    EXPECT_EQ(text("SELECT F_STATUS FROM R_CERTIFICATE WHERE F_ID = 'v'"), std::nullopt);
    EXPECT_EQ(text("SELECT F_CONFIG_VALUE FROM R_CONFIGURATION WHERE F_ID = '1'"), "default");
    // Rows of V10 got the renewal default "0"; one has a real renewal time.
    EXPECT_EQ(text("SELECT F_RENEWAL FROM R_CERTIFICATE WHERE F_ID = 'i'"), "0");
    // Sets this row apart from the default: the last run must turn "0" into NULL in 'i' but keep
    // the real time in 's'.
    c.execute("UPDATE R_CERTIFICATE SET F_RENEWAL = '1700000000000' WHERE F_ID = 's'");
    runner.migrate(c, clock);
    EXPECT_EQ(text("SELECT F_CONFIG_VALUE FROM R_CONFIGURATION WHERE F_ID = '3'"), "0 0 0/4 ? * * *");
    EXPECT_EQ(text("SELECT F_CONFIG_VALUE FROM R_CONFIGURATION WHERE F_ID = '4'"), "kept");
    EXPECT_EQ(text("SELECT count(*) FROM R_CERTIFICATE WHERE F_RENEWAL = '0'"), "0");
    EXPECT_EQ(text("SELECT F_RENEWAL FROM R_CERTIFICATE WHERE F_ID = 'i'"), std::nullopt);
    EXPECT_EQ(text("SELECT F_RENEWAL FROM R_CERTIFICATE WHERE F_ID = 's'"), "1700000000000");
    // The rebuilds kept every row and its values.
    EXPECT_EQ(text("SELECT F_SUBJECT FROM R_CERTIFICATE WHERE F_ID = 'v'"), "CN=virtual");
    EXPECT_EQ(text("SELECT count(*) FROM R_CERTIFICATE"), "3");
}

TEST_F(MigrationTest, FailingScriptStopsTheRunAndIsNotRecorded) {
    // The first statement of version 2 is valid and the second fails. That shows whether a script
    // is undone as a whole: A exists from version 1 but stays empty, and version 3 never runs, so
    // C is missing.
    std::map<std::string_view, std::string_view> scripts{
        {"V1__ONE.sql", "CREATE TABLE A (X INTEGER);"},
        {"V2__TWO.sql", "INSERT INTO A VALUES (1); INSERT INTO NO_SUCH_TABLE VALUES (1);"},
        {"V3__THREE.sql", "CREATE TABLE C (X INTEGER);"},
    };
    MigrationRunner runner(scripts);
    try {
        runner.migrate(c, clock);
        FAIL() << "expected a failure";
    } catch (const MigrationException& e) {
        EXPECT_EQ(e.version(), 2);
    }
    EXPECT_EQ(MigrationRunner::appliedVersions(c), std::vector<int>{1});
    EXPECT_EQ(text("SELECT count(*) FROM A"), "0");  // the failed script's first insert is undone
    EXPECT_EQ(tables().count("C"), 0u);
    // The runner has to end its transaction on failure too, or the caller's connection would be
    // left inside it.
    EXPECT_FALSE(c.inTransaction());
}

TEST_F(MigrationTest, ColumnDirectiveSkipsAStatementWhenTheColumnExists) {
    std::map<std::string_view, std::string_view> scripts{
        {"V1__BASE.sql", "CREATE TABLE T (X INTEGER, Y TEXT);"},
        {"V2__ADD.sql",
         "-- @if-column-absent T Y\nALTER TABLE T ADD COLUMN Y TEXT;\n"
         "-- @if-column-absent T Z\nALTER TABLE T ADD COLUMN Z TEXT;\n"},
    };
    // A directive covers the one statement after it. Y exists since version 1, so the first ALTER,
    // which would fail on the duplicate column, is skipped; Z is missing and gets added.
    MigrationRunner(scripts).migrate(c, clock);
    EXPECT_EQ(columns("T"), (std::vector<std::string>{"X", "Y", "Z"}));
}

TEST_F(MigrationTest, RejectsBadScriptNamesAndDuplicateVersions) {
    std::map<std::string_view, std::string_view> badName{{"V1_DB.sql", ""}};
    // The single underscore after the version makes the name invalid. The braces matter: with
    // round brackets the statement would declare a variable called badName, built by the default
    // constructor, and test nothing.
    EXPECT_THROW(MigrationRunner{badName}, MigrationException);
    // V1 and V01 are different map keys but both mean version 1, so the map cannot catch the clash
    // and the runner has to.
    std::map<std::string_view, std::string_view> twice{{"V1__A.sql", ""}, {"V01__B.sql", ""}};
    EXPECT_THROW(MigrationRunner{twice}, MigrationException);
}

}  // namespace
}  // namespace mervane::db

namespace mervane::db {
namespace {

TEST(OpenMigratedTest, SecondOpenOfTheSameFileRunsNoScriptAndKeepsRows) {
    testing::TemporaryDirectory dir;
    const testing::ManualClock clock;
    auto file = databaseFile(dir.path(), "mervaneE");
    EXPECT_EQ(file.filename(), "mervaneE.mv.db");
    std::string key = testing::randomDatabaseKey();
    {
        auto database = openMigrated(file, key, clock);
        auto c = database->acquire();
        c->execute("INSERT INTO R_CONFIGURATION (F_ID, F_CONFIG_KEY) VALUES ('1', 'K')");
        EXPECT_EQ(MigrationRunner::currentVersion(*c), 39);
        database->close();
    }
    auto again = openMigrated(file, key, clock);
    auto c = again->acquire();
    auto st =
        c->prepare("SELECT count(*), (SELECT count(*) FROM MERVANE_SCHEMA_HISTORY) FROM R_CONFIGURATION");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.getInt(0), 1);
    EXPECT_EQ(st.getInt(1), 39);
    EXPECT_THROW(openMigrated(file, key + "-wrong", clock), WrongKeyException);
}

}  // namespace
}  // namespace mervane::db
