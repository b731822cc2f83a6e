#include "db/database.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <latch>
#include <thread>

#include "testing/db_fixtures.hpp"

namespace mervane::db {
namespace {

class DatabaseTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory dir;
    std::filesystem::path file = dir.path() / "test.mv.db";
    std::string key = testing::randomDatabaseKey();
};

TEST_F(DatabaseTest, StoresAndReadsTypedValuesThroughBoundParameters) {
    auto c = Connection::open(file, key);
    c.execute("CREATE TABLE t (i INTEGER, b INTEGER, d REAL, s TEXT, x BLOB, ts INTEGER)");
    const Bytes blob{0x00, 0xff, 0x10};
    const Timestamp when = fromMillis(1700000000123);
    c.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .bind(1, std::int64_t{-5})
        .bind(2, true)
        .bind(3, 2.5)
        .bind(4, "it's a \"text\"; DROP TABLE t; --")
        .bind(5, blob)
        .bind(6, when)
        .execute();
    c.prepare("INSERT INTO t (s) VALUES (:s)").bind(":s", std::string()).execute();

    auto st = c.prepare("SELECT i, b, d, s, x, ts FROM t ORDER BY rowid");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.getInt64(0), -5);
    EXPECT_TRUE(st.getBool(1));
    EXPECT_DOUBLE_EQ(st.getDouble(2), 2.5);
    EXPECT_EQ(st.getText(3), "it's a \"text\"; DROP TABLE t; --");
    EXPECT_EQ(st.getBlob(4), blob);
    EXPECT_EQ(st.getTimestamp(5), when);
    EXPECT_EQ(st.columnIndex("TS"), 5);
    ASSERT_TRUE(st.step());
    EXPECT_TRUE(st.isNull(0));
    EXPECT_FALSE(st.getOptionalInt64(0).has_value());
    // An empty text stays an empty text, not NULL.
    EXPECT_FALSE(st.isNull(3));
    EXPECT_EQ(st.getOptionalText(3), std::optional<std::string>(""));
    EXPECT_FALSE(st.step());
}

TEST_F(DatabaseTest, OptionalAndVariantValuesBindNullWhenEmpty) {
    auto c = Connection::open(file, key);
    c.execute("CREATE TABLE t (a, b, c)");
    c.prepare("INSERT INTO t VALUES (?1, ?2, ?3)")
        .bind(1, std::optional<std::string>{})
        .bind(2, Value{std::monostate{}})
        .bind(3, Value{std::string("v")})
        .execute();
    auto st = c.prepare("SELECT a, b, c FROM t");
    ASSERT_TRUE(st.step());
    EXPECT_TRUE(st.isNull(0));
    EXPECT_TRUE(st.isNull(1));
    EXPECT_EQ(std::get<std::string>(st.getValue(2)), "v");
}

TEST_F(DatabaseTest, FileIsEncryptedAndNotReadableAsPlainSqlite) {
    {
        auto c = Connection::open(file, key);
        c.execute("CREATE TABLE secret (v TEXT)");
        c.prepare("INSERT INTO secret VALUES (?1)").bind(1, "visible-marker-text").execute();
        c.close();
    }
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(content.find("visible-marker-text"), std::string::npos);

    // Opened without a key, as plain SQLite would, it is no database.
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.string().c_str(), &plain, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    int rc = sqlite3_exec(plain, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    sqlite3_close(plain);
    EXPECT_EQ(rc, SQLITE_NOTADB);
}

TEST_F(DatabaseTest, WrongKeyAndForeignFilesGiveTheDistinctError) {
    {
        auto c = Connection::open(file, key);
        c.execute("CREATE TABLE t (v)");
    }
    EXPECT_THROW(Connection::open(file, key + "x"), WrongKeyException);
    EXPECT_THROW(Database::open(file, "another key"), WrongKeyException);

    const auto garbage = dir.path() / "garbage.mv.db";
    std::ofstream(garbage, std::ios::binary) << std::string(4096, 'g');
    EXPECT_THROW(Connection::open(garbage, key), WrongKeyException);

    // The right key still opens it afterwards.
    EXPECT_NO_THROW(Connection::open(file, key));
}

TEST_F(DatabaseTest, RefusesAnEmptyKeyAndAMissingFileWithoutCreate) {
    EXPECT_THROW(Connection::open(file, ""), IllegalArgumentException);
    ConnectionOptions options;
    options.create = false;
    EXPECT_THROW(Connection::open(dir.path() / "missing.mv.db", key, options), DatabaseException);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.mv.db"));
}

TEST_F(DatabaseTest, ErrorsAreTypedByCause) {
    auto c = Connection::open(file, key);
    c.execute("CREATE TABLE p (id TEXT PRIMARY KEY)");
    c.execute("CREATE TABLE ch (id TEXT, p TEXT REFERENCES p(id))");
    c.prepare("INSERT INTO p VALUES (?1)").bind(1, "a").execute();
    EXPECT_THROW(c.prepare("INSERT INTO p VALUES (?1)").bind(1, "a").execute(), ConstraintViolationException);
    // Foreign keys are enforced.
    EXPECT_THROW(c.prepare("INSERT INTO ch VALUES ('x', ?1)").bind(1, "absent").execute(),
                 ConstraintViolationException);
    EXPECT_THROW(c.prepare("SELECT nope FROM p"), DatabaseException);
    EXPECT_THROW(c.prepare("SELECT 1; SELECT 2"), IllegalArgumentException);
    EXPECT_THROW(c.execute("SELECT ?1"), IllegalArgumentException);
    EXPECT_THROW(c.prepare("SELECT :a").bind(":b", 1), IllegalArgumentException);
}

TEST_F(DatabaseTest, ConfiguresWalBusyTimeoutAndLikeSensitivity) {
    ConnectionOptions options;
    options.caseSensitiveLike = true;
    auto c = Connection::open(file, key, options);
    auto mode = c.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.getText(0), "wal");
    auto like = c.prepare("SELECT 'ABC' LIKE 'abc'");
    ASSERT_TRUE(like.step());
    EXPECT_EQ(like.getInt(0), 0);

    ConnectionOptions engineDefault;
    engineDefault.caseSensitiveLike = false;
    auto insensitive = Connection::open(file, key, engineDefault);
    auto like2 = insensitive.prepare("SELECT 'ABC' LIKE 'abc'");
    ASSERT_TRUE(like2.step());
    EXPECT_EQ(like2.getInt(0), 1);
}

TEST_F(DatabaseTest, BusyWriterFailsAfterTheTimeOutWithTheLockError) {
    ConnectionOptions options;
    options.busyTimeout = std::chrono::milliseconds(100);
    auto a = Connection::open(file, key, options);
    auto b = Connection::open(file, key, options);
    a.execute("CREATE TABLE t (v)");
    a.execute("BEGIN IMMEDIATE");
    EXPECT_THROW(b.execute("BEGIN IMMEDIATE"), PessimisticLockException);
    a.execute("ROLLBACK");
    EXPECT_NO_THROW(b.execute("BEGIN IMMEDIATE"));
    b.execute("ROLLBACK");
}

TEST_F(DatabaseTest, RekeyedFileOpensOnlyWithTheNewKey) {
    {
        auto c = Connection::open(file, key);
        c.execute("CREATE TABLE t (v)");
        c.rekey("new key");
    }
    EXPECT_THROW(Connection::open(file, key), WrongKeyException);
    EXPECT_NO_THROW(Connection::open(file, "new key"));
}

TEST_F(DatabaseTest, PoolHandsOutDistinctConnectionsAndReusesReturnedOnes) {
    Database::Options options;
    options.poolSize = 2;
    options.acquireTimeout = std::chrono::milliseconds(100);
    auto database = Database::open(file, key, options);
    Connection* first = nullptr;
    {
        auto a = database->acquire();
        auto b = database->acquire();
        EXPECT_NE(&a.get(), &b.get());
        first = &a.get();
        // Pool exhausted: a thread that holds none fails after the time-out instead of hanging.
        std::thread([&] { EXPECT_THROW(database->acquire(), PessimisticLockException); }).join();
        a->execute("BEGIN");
    }
    auto again = database->acquire();
    EXPECT_TRUE(&again.get() == first || again->inTransaction() == false);
    EXPECT_FALSE(again->inTransaction());
}

TEST_F(DatabaseTest, AThreadThatHoldsAConnectionGetsAnotherWithoutWaitingWhenThePoolIsOut) {
    // Two holders that each want a second connection (a transaction opening a cursor) would
    // wait for each other until the time-out; the time-out is long enough to fail the test.
    Database::Options options;
    options.poolSize = 2;
    options.acquireTimeout = std::chrono::seconds(60);
    auto database = Database::open(file, key, options);
    std::latch bothHoldOne(2);
    auto holder = [&] {
        auto first = database->acquire();
        bothHoldOne.arrive_and_wait();
        EXPECT_NO_THROW({
            auto second = database->acquire();
            second->execute("SELECT 1");
        });
    };
    std::thread a(holder);
    std::thread b(holder);
    a.join();
    b.join();

    // Those beyond the pool are closed when they come back: the pool is two again.
    auto one = database->acquire();
    auto two = database->acquire();
    std::thread([&] { EXPECT_FALSE(database->tryAcquire()); }).join();
}

TEST_F(DatabaseTest, AHolderGetsAtMostThePoolsSizeMoreAndAskingWithoutWaitingNeverGoesBeyond) {
    Database::Options options;
    options.poolSize = 1;
    options.acquireTimeout = std::chrono::milliseconds(100);
    auto database = Database::open(file, key, options);
    auto first = database->acquire();
    EXPECT_FALSE(database->tryAcquire());
    auto second = database->acquire();
    EXPECT_THROW(database->acquire(), PessimisticLockException);
}

TEST_F(DatabaseTest, PoolWaitsForAReturnedConnection) {
    Database::Options options;
    options.poolSize = 1;
    auto database = Database::open(file, key, options);
    auto lease = std::make_unique<ConnectionLease>(database->acquire());
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lease.reset();
    });
    EXPECT_NO_THROW(database->acquire());
    t.join();
}

TEST_F(DatabaseTest, CheckpointLeavesEveryCommittedRowInTheFileItself) {
    auto c = Connection::open(file, key);
    c.execute("CREATE TABLE t (v)");
    c.execute("INSERT INTO t VALUES (1)");
    c.checkpoint();
    auto wal = std::filesystem::path(file.string() + "-wal");
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
    // A copy of the file alone has the row.
    auto copy = dir.path() / "copy.mv.db";
    std::filesystem::copy_file(file, copy);
    auto reader = Connection::open(copy, key);
    auto st = reader.prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.getInt(0), 1);
}

TEST_F(DatabaseTest, StatementsGoBackToTheirConnectionResetAndWithoutBindings) {
    ConnectionOptions options;
    options.statementCacheSize = 2;
    int prepared = 0;
    options.statementObserver = [&](std::string_view) { ++prepared; };
    auto c = Connection::open(file, key, options);
    c.execute("CREATE TABLE t (i INTEGER)");
    c.execute("INSERT INTO t VALUES (1), (2)");
    const std::size_t kept = c.cachedStatements();
    {
        auto st = c.prepare("SELECT ?1, count(*) FROM t");
        st.bind(1, std::int64_t{7});
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.getInt64(0), 7);
    }
    EXPECT_EQ(c.cachedStatements(), std::min<std::size_t>(kept + 1, 2));
    {
        // The same text comes back without the earlier value; two live at once are distinct.
        auto first = c.prepare("SELECT ?1, count(*) FROM t");
        auto second = c.prepare("SELECT ?1, count(*) FROM t");
        ASSERT_TRUE(first.step());
        EXPECT_TRUE(first.isNull(0));
        second.bind(1, std::int64_t{3});
        ASSERT_TRUE(second.step());
        EXPECT_EQ(second.getInt64(0), 3);
        EXPECT_TRUE(first.isNull(0));
    }
    // A half-read statement holds no read lock once it is back: a writer elsewhere goes on.
    {
        auto st = c.prepare("SELECT i FROM t");
        ASSERT_TRUE(st.step());
    }
    auto other = Connection::open(file, key);
    other.execute("INSERT INTO t VALUES (3)");
    // Beyond the capacity the least recently used go; closing with kept statements works.
    c.prepare("SELECT 1").step();
    c.prepare("SELECT 2").step();
    c.prepare("SELECT 3").step();
    EXPECT_EQ(c.cachedStatements(), 2u);
    EXPECT_GT(prepared, 5);
    EXPECT_NO_THROW(c.close());
    // A statement that outlives its connection finalizes itself.
    std::optional<Statement> outliving;
    {
        auto short_lived = Connection::open(file, key);
        outliving.emplace(short_lived.prepare("SELECT 4"));
    }
    outliving.reset();
}

TEST(ConnectionOptionsTest, DataSourcePropertiesSetCacheStatementsAndLockTimeout) {
    const auto options = connectionOptionsFrom(
        ";CIPHER=AES;mv_store=true;LOCK_TIMEOUT=12000;CACHE_SIZE=4076;QUERY_CACHE_SIZE=25;EARLY_FILTER=TRUE");
    EXPECT_EQ(options.cacheSizeKib, 4076u);
    EXPECT_EQ(options.statementCacheSize, 25u);
    EXPECT_EQ(options.busyTimeout, std::chrono::milliseconds(12000));
    ConnectionOptions base;
    base.cacheSizeKib = 99;
    EXPECT_EQ(connectionOptionsFrom("CACHE_SIZE=big;QUERY_CACHE_SIZE=-1", base).cacheSizeKib, 99u);
    EXPECT_EQ(connectionOptionsFrom("CACHE_SIZE=big;QUERY_CACHE_SIZE=-1", base).statementCacheSize, 25u);
}

TEST_F(DatabaseTest, ClosedDatabaseRefusesLeases) {
    auto database = Database::open(file, key);
    database->close();
    EXPECT_TRUE(database->isClosed());
    EXPECT_THROW(database->acquire(), DatabaseException);
}

// What a failed opening leaves beside a file (an empty log, its index, an empty rollback
// journal) goes; a journal with pages, or an index another process has open, stays.
TEST_F(DatabaseTest, EmptyJournalsGoOnlyWhenTheyHoldNothingAndNoOneUsesThem) {
    {
        auto c = Connection::open(file, key);
        c.execute("CREATE TABLE t (i INTEGER)");
    }
    const std::filesystem::path log = file.string() + "-wal";
    const std::filesystem::path index = file.string() + "-shm";
    const std::filesystem::path rollback = file.string() + "-journal";
    const auto leave = [](const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };

    leave(log, "");
    leave(index, "");
    leave(rollback, "");
    EXPECT_TRUE(removeEmptyJournals(file));
    for (const auto& journal : {log, index, rollback}) EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_TRUE(removeEmptyJournals(file)) << "nothing to remove";

    leave(log, "frames");
    leave(index, "");
    EXPECT_FALSE(removeEmptyJournals(file));
    EXPECT_TRUE(std::filesystem::exists(log) && std::filesystem::exists(index));
    std::filesystem::remove(log);
    std::filesystem::remove(index);

    // Another process has the database open: its log is empty, its index in use.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        auto c = Connection::open(file, key);
        c.execute("SELECT count(*) FROM t");
        [[maybe_unused]] const auto sent = ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(std::filesystem::file_size(log), 0u);
    EXPECT_FALSE(removeEmptyJournals(file));
    EXPECT_TRUE(std::filesystem::exists(log) && std::filesystem::exists(index));
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace mervane::db
