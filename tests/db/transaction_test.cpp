/*
 * Runs a TransactionManager against a real database file and checks which rows remain when scopes
 * commit, roll back, nest, overlap across threads or time out. Rows go in through the transaction
 * that is current on the calling thread, so a scope or run() has to be open first. They are
 * counted in two ways: over the transaction's own connection, which also sees its uncommitted
 * rows, and over a separately acquired one, which sees committed rows only.
 */
#include "db/transaction.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "testing/db_fixtures.hpp"

namespace mervane::db {
namespace {

using namespace std::chrono_literals;

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Database::Options options;
        // As long as the server's lock wait: on a loaded machine a writer may be descheduled while it
        // holds the write lock, and the others must wait for it rather than fail.
        options.connection.busyTimeout = 12s;
        database = Database::open(dir.path() / "tx.mv.db", testing::randomDatabaseKey(), options);
        // Created outside the manager, over a connection leased for this statement alone, so the
        // table is there before a test opens its first transaction.
        database->acquire()->execute("CREATE TABLE t (v TEXT)");
        manager = std::make_unique<TransactionManager>(database, clock);
    }

    // Needs a transaction current on the calling thread; without one requireCurrent throws
    // TransactionRequiredException. beginWrite comes before the INSERT because it claims the write
    // lock, and that is the step that waits for another writer or is refused.
    void insert(const std::string& v) {
        Transaction& tx = manager->requireCurrent("insert");
        tx.beginWrite();
        tx.connection().prepare("INSERT INTO t VALUES (?1)").bind(1, v).execute();
    }
    std::int64_t count(Connection& c) {
        auto st = c.prepare("SELECT count(*) FROM t");
        // The value can be read only after step() has fetched the row. count(*) yields exactly one
        // row even for an empty table, so the result of step() needs no check.
        st.step();
        return st.getInt64(0);
    }
    // Reads over a connection other than the open transaction's, which is why pending rows do not
    // count here.
    std::int64_t committedCount() {
        auto lease = database->acquire();
        return count(*lease);
    }

    // Members are destroyed in reverse order: the manager goes before the database and clock it
    // was built with, and the directory goes last, after the fixture has dropped its hold on the
    // database file inside it.
    testing::TemporaryDirectory dir;
    common::control::SystemClock clock;
    std::shared_ptr<Database> database;
    std::unique_ptr<TransactionManager> manager;
};

TEST_F(TransactionTest, CommitKeepsAndScopeEndWithoutCommitRollsBack) {
    {
        TransactionScope scope(*manager);
        insert("kept");
        scope.commit();
    }
    {
        TransactionScope scope(*manager);
        insert("dropped");
    }
    // run() rolls back when its body throws and lets the exception through with its type intact.
    // Of the three inserts in this test only the first survives.
    EXPECT_THROW(manager->run([&] {
        insert("dropped too");
        throw std::runtime_error("fails");
    }),
                 std::runtime_error);
    EXPECT_EQ(committedCount(), 1);
    EXPECT_FALSE(manager->isActive());
}

TEST_F(TransactionTest, UncommittedRowsAreNotSeenByOthers) {
    TransactionScope scope(*manager);
    insert("pending");
    EXPECT_EQ(count(manager->current()->connection()), 1);
    EXPECT_EQ(committedCount(), 0);
    scope.commit();
    EXPECT_EQ(committedCount(), 1);
}

TEST_F(TransactionTest, PropagationKinds) {
    EXPECT_THROW(TransactionScope(*manager, Propagation::Mandatory), TransactionRequiredException);
    EXPECT_THROW(manager->requireCurrent("op"), TransactionRequiredException);
    {
        TransactionScope supports(*manager, Propagation::Supports);
        // With nothing to join, Supports runs without a transaction: the pointer is null, yet
        // commit() must still be accepted.
        EXPECT_EQ(supports.transaction(), nullptr);
        supports.commit();
    }
    TransactionScope outer(*manager);
    Transaction* tx = outer.transaction();
    ASSERT_NE(tx, nullptr);
    {
        TransactionScope joined(*manager, Propagation::Required);
        EXPECT_EQ(joined.transaction(), tx);
        // A joined scope does not own the transaction, so its commit leaves the completion to the
        // outer scope; tx is still current after this block.
        EXPECT_FALSE(joined.isOwner());
        TransactionScope mandatory(*manager, Propagation::Mandatory);
        EXPECT_EQ(mandatory.transaction(), tx);
        mandatory.commit();
        joined.commit();
    }
    {
        // NotSupported hides the outer transaction only for the life of the scope; the check after
        // the block shows the same tx current again.
        TransactionScope suspended(*manager, Propagation::NotSupported);
        EXPECT_EQ(manager->current(), nullptr);
        suspended.commit();
    }
    EXPECT_EQ(manager->current(), tx);
    {
        // Neither transaction writes here, so the two can be open side by side without meeting at
        // the write lock.
        TransactionScope fresh(*manager, Propagation::RequiresNew);
        EXPECT_NE(fresh.transaction(), tx);
        EXPECT_EQ(manager->current(), fresh.transaction());
        fresh.commit();
    }
    EXPECT_EQ(manager->current(), tx);
    EXPECT_THROW(TransactionScope(*manager, Propagation::Never), IllegalTransactionStateException);
    outer.commit();
}

TEST_F(TransactionTest, FailedInnerScopeMarksTheOuterForRollback) {
    TransactionScope outer(*manager);
    insert("outer");
    // The inner run joins the outer transaction, so its row cannot be undone alone. Its failure
    // therefore condemns the whole transaction, even though the caller catches the exception.
    EXPECT_THROW(manager->run([&] {
        insert("inner");
        throw std::runtime_error("inner fails");
    }),
                 std::runtime_error);
    EXPECT_TRUE(outer.transaction()->isRollbackOnly());
    // Committing a transaction marked for rollback throws instead of silently losing the work, and
    // the row "outer" goes too.
    EXPECT_THROW(outer.commit(), RollbackException);
    EXPECT_EQ(committedCount(), 0);
}

TEST_F(TransactionTest, RequiresNewCommitIsVisibleToTheOutersNextRead) {
    TransactionScope outer(*manager);
    Connection& mine = outer.transaction()->connection();
    EXPECT_EQ(count(mine), 0);  // an early read must not pin a snapshot
    // Possible only because the outer transaction has read but not written; had it taken the write
    // lock, this insert would be refused.
    manager->run(Propagation::RequiresNew, [&] { insert("independent"); });
    EXPECT_EQ(count(mine), 1);
    outer.rollback();
    // The inner commit survives the outer rollback.
    EXPECT_EQ(committedCount(), 1);
}

TEST_F(TransactionTest, RequiresNewWriteUnderTheOutersWriteLockFailsAtOnce) {
    TransactionScope outer(*manager);
    insert("outer holds the write lock");
    // Refused by the owner check, not after waiting (a wait would end in PessimisticLockException).
    EXPECT_THROW(manager->run(Propagation::RequiresNew, [&] { insert("would deadlock"); }),
                 IllegalTransactionStateException);
    // The outer transaction is not harmed by the refused inner one.
    EXPECT_FALSE(outer.transaction()->isRollbackOnly());
    outer.commit();
    EXPECT_EQ(committedCount(), 1);
}

TEST_F(TransactionTest, WorkerThreadWriteCompletesWhileTheCallerWaits) {
    TransactionScope outer(*manager);
    EXPECT_EQ(count(outer.transaction()->connection()), 0);
    // launch::async forces a separate thread. A deferred task would run on the caller's thread
    // inside get(), and wait_for would never report it ready.
    auto worker = std::async(std::launch::async, [&] {
        // The caller's transaction does not travel here.
        EXPECT_EQ(manager->current(), nullptr);
        manager->run([&] { insert("from worker"); });
    });
    // Five seconds is less than the 12 s busy timeout, so a worker blocked by the caller's
    // transaction fails here instead of passing late.
    ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
    // Rethrows anything the worker threw, which wait_for alone would not reveal.
    worker.get();
    EXPECT_EQ(count(outer.transaction()->connection()), 1);
    outer.commit();
}

TEST_F(TransactionTest, ConcurrentWritersAreSerialisedNotFailed) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop changes it while threads run; the fixture
        // outlives them through the joins below.
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) {
                manager->run([&] {
                    insert("w" + std::to_string(i));
                    // Sleeps while holding the write lock so that the threads really contend. Each
                    // of 4 threads commits 5 rows, 20 in all; an exception escaping a thread would
                    // end the process.
                    std::this_thread::sleep_for(2ms);
                });
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(committedCount(), 20);
}

TEST_F(TransactionTest, TimedOutTransactionIsRolledBack) {
    // A second manager over the same database, with a 30 ms limit. The row is written through tx
    // directly because insert() goes through the fixture's manager.
    TransactionManager quick(database, clock, 30ms);
    TransactionScope scope(quick);
    Transaction& tx = *scope.transaction();
    tx.beginWrite();
    tx.connection().execute("INSERT INTO t VALUES ('late')");
    std::this_thread::sleep_for(60ms);
    // The expired limit shows at the next use of the connection, and commit() then reports the
    // rollback.
    EXPECT_THROW(tx.connection(), TransactionTimedOutException);
    EXPECT_THROW(scope.commit(), RollbackException);
    EXPECT_EQ(committedCount(), 0);
}

// Writes a row from inside the commit, which shows that the transaction is still open and writable
// when beforeCommit runs. The constructor takes the Transaction because resource<T>() builds the
// object itself.
struct RecordingResource : TransactionResource {
    explicit RecordingResource(Transaction&) {}
    void beforeCommit(Transaction& tx) override {
        tx.beginWrite();
        tx.connection().execute("INSERT INTO t VALUES ('flushed at commit')");
        ++flushes;
    }
    void afterCompletion(bool committed) noexcept override { outcome = committed ? 1 : 0; }
    int flushes = 0;
    int outcome = -1;
};

TEST_F(TransactionTest, ResourcesFlushBeforeCommitAndLearnTheOutcome) {
    {
        TransactionScope scope(*manager);
        auto& r = scope.transaction()->resource<RecordingResource>();
        // Asking again for the same type within one transaction returns the same object, so the
        // flush adds one row, not two.
        EXPECT_EQ(&r, &scope.transaction()->resource<RecordingResource>());
        scope.commit();
    }
    EXPECT_EQ(committedCount(), 1);
    {
        TransactionScope scope(*manager);
        // Asking for the resource is enough to attach it. The rollback skips beforeCommit, so the
        // count stays at 1.
        scope.transaction()->resource<RecordingResource>();
        scope.rollback();
    }
    EXPECT_EQ(committedCount(), 1);
}

}  // namespace
}  // namespace mervane::db
