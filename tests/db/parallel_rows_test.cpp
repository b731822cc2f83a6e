/*
 * Reads a table's rows over several connections at once and checks that the result is that of one
 * fixed state, in one fixed order. A test inserts items, takes a ReadSnapshot, reads the row ids
 * on its first connection and moves snapshot and ids into ParallelRows. Its threads load batches
 * of those ids and turn each into text with a maker, and next() hands the pieces out in the order
 * of the ids until it gives nothing. The ids must be read before the snapshot is moved. A small
 * entity with its own table and mapping serves as test data.
 */
#include "db/parallel_rows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "db/read_snapshot.hpp"
#include "db/transaction.hpp"
#include "testing/db_fixtures.hpp"

namespace mervane::db {
namespace {

using namespace std::chrono_literals;
using Text = std::optional<std::string>;

class Item : public AbstractEntity {
public:
    Text name;
    Text kind;
};

}  // namespace

// The unnamed namespace is closed above and opened again below because an explicit specialization
// must stand in a namespace that encloses the template it specializes.
template <>
const EntityMeta& entityMeta<Item>() {
    static const EntityMeta meta = [] {
        EntityMetaBuilder<Item> b("Item", "T_ITEM");
        b.text(
             "name", "F_NAME", 20, [](const Item& i) { return i.name; },
             [](Item& i, Text v) { i.name = std::move(v); })
            .text(
                "kind", "F_KIND", 20, [](const Item& i) { return i.kind; },
                [](Item& i, Text v) { i.kind = std::move(v); });
        return b.build();
    }();
    return meta;
}

namespace {

class ParallelRowsTest : public ::testing::Test {
protected:
    void SetUp() override { open(8); }

    // A test may call this again after SetUp for another pool size. The key is new each time, so
    // it could not open an existing file; the size in the name gives a second file, items2.mv.db
    // beside items8.mv.db. Do not repeat a size within a test.
    void open(std::size_t poolSize) {
        Database::Options options;
        options.poolSize = poolSize;
        options.connection.busyTimeout = 500ms;
        database = Database::open(dir.path() / ("items" + std::to_string(poolSize) + ".mv.db"),
                                  testing::randomDatabaseKey(), options);
        database->acquire()->executeScript(
            "CREATE TABLE T_ITEM (F_ID VARCHAR(36) NOT NULL PRIMARY KEY, F_CREATE_TIMESTAMP TIMESTAMP,"
            " F_CREATE_USER VARCHAR(50), F_UPDATE_TIMESTAMP TIMESTAMP, F_UPDATE_USER VARCHAR(50),"
            " F_NAME VARCHAR(20), F_KIND VARCHAR(20));");
        transactions = std::make_unique<TransactionManager>(database, clock);
    }

    void insert(const std::string& name, const std::string& kind) {
        auto c = database->acquire();
        auto st = c->prepare("INSERT INTO T_ITEM (F_ID, F_NAME, F_KIND) VALUES (?1, ?1, ?2)");
        st.bind(1, name).bind(2, kind);
        st.execute();
    }
    // A committed insert through the transaction manager, as the system writes.
    void insertCommitted(const std::string& name) {
        transactions->run([&] {
            auto& tx = transactions->requireCurrent("insert");
            tx.beginWrite();
            auto st =
                tx.connection().prepare("INSERT INTO T_ITEM (F_ID, F_NAME, F_KIND) VALUES (?1, ?1, 'new')");
            st.bind(1, name);
            st.execute();
        });
    }
    static std::int64_t count(Connection& connection) {
        auto st = connection.prepare("SELECT count(*) FROM T_ITEM");
        st.step();
        return st.getInt64(0);
    }
    // The row ids of every item in descending name order.
    static std::vector<std::int64_t> idsByNameDescending(Connection& connection) {
        std::vector<std::int64_t> ids;
        auto st = connection.prepare("SELECT rowid FROM T_ITEM ORDER BY F_NAME DESC");
        while (st.step()) ids.push_back(st.getInt64(0));
        return ids;
    }
    // Pads to three digits so that text order equals number order: 7 gives item-007 and 42 gives
    // item-042. This holds up to 999.
    static std::string name(int i) {
        return "item-" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i);
    }

    // Writes each row's name, comma-separated, as an answer's maker would.
    static std::function<ParallelRows::Maker()> namesMaker() {
        // Returns a function that makes makers, so ParallelRows can ask for more than one. A maker
        // appends to the text it is given and returns the number of rows written.
        return [] {
            return ParallelRows::Maker([](EntityList& rows, std::string& text) {
                for (const auto& row : rows) {
                    if (!text.empty()) text += ',';
                    text += dynamic_cast<const Item&>(*row).name.value_or("?");
                }
                return rows.size();
            });
        };
    }

    testing::TemporaryDirectory dir;
    common::control::SystemClock clock;
    std::shared_ptr<Database> database;
    std::unique_ptr<TransactionManager> transactions;
};

// ---- the snapshot

TEST_F(ParallelRowsTest, EveryConnectionOfASnapshotReadsTheStateItBeganOnThoughCommitsFollow) {
    insert("a", "old");
    ReadSnapshot snapshot(*transactions, 3);
    ASSERT_EQ(snapshot.size(), 3u);
    insertCommitted("b");
    // Each connection's first read of the table comes after the commit: the snapshot was taken
    // when the snapshot began, not at the first read.
    for (std::size_t i = 0; i < snapshot.size(); ++i) EXPECT_EQ(count(snapshot.connection(i)), 1) << i;
    EXPECT_EQ(count(*database->acquire()), 2) << "a new read sees the commit";
}

TEST_F(ParallelRowsTest, AWriterInItsTransactionLeavesTheSnapshotOneConnectionWithoutWaitingForIt) {
    insert("a", "old");
    // The first promise says that the row is written but not committed; the second keeps the
    // transaction open until the snapshot has been checked. Without them the test would depend on
    // timing.
    std::promise<void> writing, done;
    std::thread writer([&] {
        transactions->run([&] {
            auto& tx = transactions->requireCurrent("insert");
            tx.beginWrite();
            tx.connection().execute("INSERT INTO T_ITEM (F_ID, F_NAME) VALUES ('w', 'w')");
            writing.set_value();
            done.get_future().wait();
        });
    });
    writing.get_future().wait();
    {
        ReadSnapshot snapshot(*transactions, 3);
        EXPECT_EQ(snapshot.size(), 1u) << "a commit could fall between two connections' snapshots";
        EXPECT_EQ(count(snapshot.connection(0)), 1) << "the writer's row is not committed";
    }
    done.set_value();
    writer.join();

    // The writer's own thread: waiting for the gate would never end.
    transactions->run([&] {
        auto& tx = transactions->requireCurrent("insert");
        tx.beginWrite();
        ReadSnapshot snapshot(*transactions, 3);
        EXPECT_EQ(snapshot.size(), 1u);
    });
}

TEST_F(ParallelRowsTest, ASnapshotTakesOnlyTheConnectionsThePoolCanSpare) {
    open(2);
    auto held = database->acquire();
    ReadSnapshot snapshot(*transactions, 4);
    EXPECT_EQ(snapshot.size(), 1u);
}

// ---- the rows

TEST_F(ParallelRowsTest, GivesTheRowsThatMeetTheConditionInTheOrderOfTheIdsBatchByBatch) {
    std::string expected;
    for (int i = 199; i >= 0; --i) {
        insert(name(i), i % 3 == 0 ? "skip" : "keep");
    }
    for (int i = 199; i >= 0; --i) {
        if (i % 3 == 0) continue;
        if (!expected.empty()) expected += ',';
        expected += name(i);
    }
    ReadSnapshot snapshot(*transactions, 3);
    auto ids = idsByNameDescending(snapshot.connection(0));
    QuerySpec keep;
    // The condition applies when a batch is loaded, not to the ids: all 200 ids are passed, so a
    // batch of seven may give fewer rows or none.
    keep.where = "e.F_KIND = ?1";
    keep.params = {Value("keep")};
    ParallelRows rows(std::move(snapshot), clock, nullptr, entityMeta<Item>(), keep, std::move(ids),
                      {7, {50, 51, 120}}, namesMaker());

    std::string text;
    std::vector<std::size_t> firsts;
    std::size_t given = 0;
    for (auto piece = rows.next(); piece; piece = rows.next()) {
        firsts.push_back(piece->first);
        given += piece->rows;
        if (piece->rows == 0) continue;
        if (!text.empty()) text += ',';
        text += piece->text;
    }
    EXPECT_EQ(text, expected);
    EXPECT_EQ(given, 133u);
    // Batches of seven that begin anew at each cut.
    const std::vector<std::size_t> starts{0,   7,   14,  21,  28,  35,  42,  49,  50,  51,  58,
                                          65,  72,  79,  86,  93,  100, 107, 114, 120, 127, 134,
                                          141, 148, 155, 162, 169, 176, 183, 190, 197};
    // Traced: the batch at 49 holds one id because of the cut at 50, and the batch at 50 one
    // because of the cut at 51. From 51 the steps of seven reach 114, which is cut short at 120,
    // and from there they run to 197 with the last three ids.
    EXPECT_EQ(firsts, starts);
    EXPECT_FALSE(rows.next()) << "stays at its end";
}

TEST_F(ParallelRowsTest, NoThreadMakesABatchMoreThanTwoRoundsAheadOfTheOneGiven) {
    for (int i = 0; i < 120; ++i) insert(name(i), "keep");
    ReadSnapshot snapshot(*transactions, 3);
    const std::size_t threads = snapshot.size();
    auto ids = idsByNameDescending(snapshot.connection(0));
    // Counted by several threads at once, hence atomic. It is declared before the rows object so
    // that it outlives the threads that refer to it.
    std::atomic<std::size_t> made{0};
    ParallelRows rows(std::move(snapshot), clock, nullptr, entityMeta<Item>(), {}, std::move(ids), {4, {}},
                      [&] {
                          return ParallelRows::Maker([&](EntityList& batch, std::string&) {
                              ++made;
                              return batch.size();
                          });
                      });
    std::size_t given = 0;
    while (rows.next()) {
        ++given;
        // With three threads and one batch given, at most 1 + 6 = 7 may have been made. The limit
        // keeps finished batches from piling up in memory when the reader is slow.
        EXPECT_LE(made.load(), given + 2 * threads) << "after " << given << " batches";
    }
    EXPECT_EQ(given, 30u);
}

TEST_F(ParallelRowsTest, AMakersFailureIsThrownInOrderAndTheThreadsStop) {
    for (int i = 0; i < 100; ++i) insert(name(i), "keep");
    ReadSnapshot snapshot(*transactions, 3);
    auto ids = idsByNameDescending(snapshot.connection(0));
    ParallelRows rows(std::move(snapshot), clock, nullptr, entityMeta<Item>(), {}, std::move(ids), {10, {}},
                      [] {
                          return ParallelRows::Maker([](EntityList& batch, std::string&) -> std::size_t {
                              // Names run down from item-099, so item-059 stands at position 40.
                              // With batches of ten it is the first of the fifth batch, and four
                              // batches come before the failure.
                              if (dynamic_cast<const Item&>(*batch.front()).name == "item-059")
                                  throw std::runtime_error("broken row");
                              return batch.size();
                          });
                      });
    std::size_t given = 0;
    try {
        while (rows.next()) ++given;
        FAIL() << "the failure was not given";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "broken row");
    }
    EXPECT_LE(given, 4u) << "the batch of item-059 is the fifth";
}

TEST_F(ParallelRowsTest, AnAnswerCutOffEarlyStopsItsThreadsAndGivesTheConnectionsBack) {
    // The pool is exactly as large as the snapshot, so a connection not given back would make the
    // second snapshot smaller.
    open(3);
    for (int i = 0; i < 300; ++i) insert(name(i), "keep");
    {
        ReadSnapshot snapshot(*transactions, 3);
        ASSERT_EQ(snapshot.size(), 3u);
        auto ids = idsByNameDescending(snapshot.connection(0));
        ParallelRows rows(std::move(snapshot), clock, nullptr, entityMeta<Item>(), {}, std::move(ids),
                          {2, {}}, namesMaker());
        // Takes one of 150 batches; leaving the scope then destroys the rows object while its
        // threads still have work.
        ASSERT_TRUE(rows.next());
    }
    ReadSnapshot again(*transactions, 3);
    EXPECT_EQ(again.size(), 3u) << "every connection is idle again";
    for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(count(again.connection(i)), 300);
}

}  // namespace
}  // namespace mervane::db
