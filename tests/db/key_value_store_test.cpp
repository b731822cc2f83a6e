/*
 * Runs the key-value store against real files in a temporary directory and checks what survives a
 * commit, a rollback, a close, a copy and a failed opening. A test opens a store, takes map
 * handles from it, writes through the handles and commits on the store, so the maps of one store
 * share one pending change. A handle sees its own store's uncommitted writes; the committed state
 * shows after a rollback, in a snapshot or on reopening. A file can be held by one open store at a
 * time, so the inner scopes that end a store before the next opening are needed.
 */
#include "db/key_value_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "testing/db_fixtures.hpp"
#include "testing/small_file_system.hpp"

namespace mervane::db {
namespace {

using testing::TemporaryDirectory;

class KeyValueStoreTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir.path() / "storeLogs.db"; }
    // The default key equals the one spelled out where a test opens a copy directly; changing it
    // here alone would make those openings fail as with a wrong key.
    std::unique_ptr<KeyValueStore> open(std::string_view key = "0d7c3a9e-1f4b-4c55-9a51-3f1b6c2d8e70") {
        return KeyValueStore::open(file(), key);
    }

    // Reads in binary mode so that no byte is translated. A file that cannot be opened gives an
    // empty string, not an error.
    static std::string bytesOf(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    TemporaryDirectory dir;
};

TEST_F(KeyValueStoreTest, ChangesAreDurableOnlyAfterCommit) {
    {
        auto store = open();
        auto map = store->openMap("K");
        map.put("KI", "committed");
        store->commit();
        map.put("KI", "pending");
        map.put("other", "pending");
        EXPECT_EQ(map.getText("KI"), "pending");
        // Undoes both the overwritten "KI" and the new "other", so the count falls from 2 to 1.
        // The handle taken before the rollback stays usable.
        store->rollback();
        EXPECT_EQ(map.getText("KI"), "committed");
        EXPECT_FALSE(map.containsKey("other"));
        EXPECT_EQ(map.size(), 1);
    }
    auto store = open();
    EXPECT_EQ(store->openMap("K").getText("KI"), "committed");
}

TEST_F(KeyValueStoreTest, VersionCountsOnlyCommitsThatChangedSomething) {
    {
        auto store = open();
        EXPECT_EQ(store->currentVersion(), 0);
        // A commit with nothing pending returns the current version unchanged. Here that is 0,
        // then 1 after the first put; the rolled-back put leaves 1, and two puts in one commit
        // make 2, not 3.
        EXPECT_EQ(store->commit(), 0);
        auto map = store->openMap("d");
        map.put(std::int64_t{1}, "a");
        EXPECT_EQ(store->commit(), 1);
        map.put(std::int64_t{2}, "b");
        store->rollback();
        EXPECT_EQ(store->commit(), 1);
        map.put(std::int64_t{2}, "b");
        map.put(std::int64_t{3}, "c");
        EXPECT_EQ(store->commit(), 2);
    }
    auto store = open();
    EXPECT_EQ(store->currentVersion(), 2);
}

TEST_F(KeyValueStoreTest, IntegerKeysAreOrderedNumericallyWithNeighbours) {
    auto store = open();
    auto map = store->openMap("d");
    // Put out of order on purpose: sorted as text, 10 would come before 2. With 5 removed the keys
    // are 1, 2, 10 and 33, which the answers below rest on.
    for (std::int64_t key : {10, 2, 33, 1, 5}) map.put(key, "v" + std::to_string(key));
    map.remove(std::int64_t{5});
    store->commit();

    EXPECT_EQ(map.firstKey(), StoreKey{std::int64_t{1}});
    EXPECT_EQ(map.lastKey(), StoreKey{std::int64_t{33}});
    // higherKey and lowerKey leave out the key asked for, while ceilingKey and floorKey may return
    // it: from 10, ceilingKey gives 10 and lowerKey gives 2. The asked key need not exist, so
    // floorKey of 9 gives 2.
    EXPECT_EQ(map.higherKey(std::int64_t{2}), StoreKey{std::int64_t{10}});
    EXPECT_EQ(map.ceilingKey(std::int64_t{3}), StoreKey{std::int64_t{10}});
    EXPECT_EQ(map.ceilingKey(std::int64_t{10}), StoreKey{std::int64_t{10}});
    EXPECT_EQ(map.lowerKey(std::int64_t{10}), StoreKey{std::int64_t{2}});
    EXPECT_EQ(map.floorKey(std::int64_t{9}), StoreKey{std::int64_t{2}});
    EXPECT_FALSE(map.higherKey(std::int64_t{33}).has_value());
    EXPECT_FALSE(map.lowerKey(std::int64_t{1}).has_value());
    EXPECT_EQ(map.size(), 4);

    // The start key is included and the second argument is a limit, so this gives 2 and 10 and
    // leaves out 33.
    auto ascending = map.entries(std::int64_t{2}, 2);
    ASSERT_EQ(ascending.size(), 2u);
    EXPECT_EQ(ascending[0].key, StoreKey{std::int64_t{2}});
    EXPECT_EQ(ascending[1].value, StoreValue{std::string("v10")});
    // Without a start key a descending read begins at the last key. The limit of 10 exceeds the
    // four entries and is no error.
    auto descending = map.entries(std::nullopt, 10, true);
    ASSERT_EQ(descending.size(), 4u);
    EXPECT_EQ(descending.front().key, StoreKey{std::int64_t{33}});
    EXPECT_EQ(descending.back().key, StoreKey{std::int64_t{1}});
}

TEST_F(KeyValueStoreTest, MapsAreSeparateAndValuesKeepTheirKind) {
    auto store = open();
    auto counters = store->openMap("s");
    auto texts = store->openMap("INFO");
    counters.put("CS", std::int64_t{42});
    texts.put(std::int64_t{1}, " Logs stored is opened");
    store->commit();

    EXPECT_EQ(counters.getInteger("CS"), 42);
    EXPECT_FALSE(counters.getText("CS").has_value());
    EXPECT_EQ(texts.getText(std::int64_t{1}), " Logs stored is opened");
    EXPECT_FALSE(texts.getText("1").has_value()) << "the text key \"1\" is not the integer key 1";
    EXPECT_FALSE(counters.containsKey(std::int64_t{1}));
    EXPECT_EQ(store->mapNames(), (std::vector<std::string>{"INFO", "s"}));
    EXPECT_TRUE(store->hasMap("s"));
    EXPECT_FALSE(store->hasMap("FINE"));

    texts.clear();
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(counters.size(), 1);
}

TEST_F(KeyValueStoreTest, ReplacingAValueKeepsTheCount) {
    auto store = open();
    auto map = store->openMap("M");
    map.put("MI", "one");
    map.put("MI", "two");
    EXPECT_EQ(map.size(), 1);
    // remove tells whether an entry was there. The second call finds none, returns false and must
    // not take the count below 0.
    EXPECT_TRUE(map.remove("MI"));
    EXPECT_FALSE(map.remove("MI"));
    EXPECT_EQ(map.size(), 0);
}

TEST_F(KeyValueStoreTest, UnusableFilesGiveTheStateError) {
    { open("right-key")->openMap("K").put("KI", "x"); }

    EXPECT_THROW(open("wrong-key"), KeyValueStoreStateException);

    // Held by another open store.
    {
        auto holder = open("right-key");
        EXPECT_THROW(open("right-key"), KeyValueStoreStateException);
    }

    // Garbage in place of the file; the file is left as it was.
    const std::string garbage(8192, '\x5a');
    { std::ofstream(file(), std::ios::binary | std::ios::trunc) << garbage; }
    EXPECT_THROW(open("right-key"), KeyValueStoreStateException);
    EXPECT_EQ(bytesOf(file()), garbage);
}

TEST_F(KeyValueStoreTest, TheFileIsEncrypted) {
    {
        auto store = open();
        store->openMap("K").put("KI", "plain-text-marker-1234567890");
    }
    const std::string raw = bytesOf(file());
    EXPECT_EQ(raw.find("plain-text-marker"), std::string::npos);
    // A plain SQLite file begins with this text, so finding it would mean that the header was
    // written unencrypted.
    EXPECT_EQ(raw.find("SQLite format"), std::string::npos);
}

TEST_F(KeyValueStoreTest, CopyIsAStoreOfTheCommittedVersion) {
    auto store = open();
    auto map = store->openMap("K");
    map.put("KI", "first");
    store->commit();
    map.put("KI", "second");  // committed by the copy

    std::string copy;
    store->copyTo([&](const char* data, std::size_t size) { copy.append(data, size); });
    map.put("KI", "after");

    const auto copied = dir.path() / "copy.db";
    { std::ofstream(copied, std::ios::binary) << copy; }
    auto reopened = KeyValueStore::open(copied, "0d7c3a9e-1f4b-4c55-9a51-3f1b6c2d8e70");
    EXPECT_EQ(reopened->openMap("K").getText("KI"), "second");
    EXPECT_EQ(map.getText("KI"), "after") << "the live store stays usable";
}

TEST_F(KeyValueStoreTest, CopyWhileAnotherThreadWritesNeverShowsHalfAPair) {
    auto store = open();
    auto keys = store->openMap("K");
    auto meta = store->openMap("M");
    keys.put("KI", "0");
    meta.put("MI", "0");
    store->commit();

    // The copy commits what is pending, so a writer of pairs holds its own lock around a pair,
    // as the coupling store does; the store's part is that every copy is a sound store.
    std::mutex pairLock;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 1; !stop; ++i) {
            // Held across both puts and the commit. Otherwise copyTo could commit between them and
            // the copy would hold, say, 7 under "KI" and 6 under "MI".
            std::lock_guard lock(pairLock);
            keys.put("KI", std::to_string(i));
            meta.put("MI", std::to_string(i));
            store->commit();
        }
    });
    for (int round = 0; round < 5; ++round) {
        std::string copy;
        {
            std::lock_guard lock(pairLock);
            store->copyTo([&](const char* data, std::size_t size) { copy.append(data, size); });
        }
        const auto copied = dir.path() / ("copy" + std::to_string(round) + ".db");
        { std::ofstream(copied, std::ios::binary) << copy; }
        auto reopened = KeyValueStore::open(copied, "0d7c3a9e-1f4b-4c55-9a51-3f1b6c2d8e70");
        EXPECT_EQ(reopened->openMap("K").getText("KI"), reopened->openMap("M").getText("MI"));
    }
    stop = true;
    writer.join();
}

TEST_F(KeyValueStoreTest, CompactionKeepsTheDataAndShrinksTheFile) {
    auto store = open();
    auto map = store->openMap("d");
    // 300 values of 2000 bytes are about 600 kB, of which 290 are removed again, so about 20 kB of
    // values remain and the drop in size is clear.
    const std::string big(2000, 'x');
    for (std::int64_t i = 1; i <= 300; ++i) map.put(i, big);
    store->commit();
    for (std::int64_t i = 1; i <= 290; ++i) map.remove(i);
    store->commit();
    const auto before = std::filesystem::file_size(file());
    store->compact();
    EXPECT_LT(std::filesystem::file_size(file()), before);
    EXPECT_EQ(map.size(), 10);
    EXPECT_EQ(map.firstKey(), StoreKey{std::int64_t{291}});
}

TEST_F(KeyValueStoreTest, ClosedStoreRefusesUseAndCloseCommits) {
    auto store = open();
    auto map = store->openMap("K");
    map.put("KI", "kept");
    store->close();
    store->close();
    EXPECT_TRUE(store->isClosed());
    EXPECT_FALSE(std::filesystem::exists(file().string() + "-wal"))
        << "after closing the file alone is the store";
    EXPECT_THROW(map.get("KI"), KeyValueStoreException);
    EXPECT_THROW(store->openMap("K"), KeyValueStoreException);
    // The put was never committed by hand, so finding it shows that close commits. The closed
    // object still exists here, yet the file can be opened again, so close also ends the hold.
    EXPECT_EQ(open()->openMap("K").getText("KI"), "kept");
}

TEST_F(KeyValueStoreTest, CommitsWithoutDiskSyncAreStillInTheFile) {
    KeyValueStoreOptions options;
    options.durableCommits = false;
    {
        auto store = KeyValueStore::open(file(), "k", options);
        store->openMap("d").put(std::int64_t{1}, "x");
        store->commit();
    }
    EXPECT_EQ(KeyValueStore::open(file(), "k")->openMap("d").getText(std::int64_t{1}), "x");
}

TEST_F(KeyValueStoreTest, SnapshotsReadTheLastCommitBesideTheWriterAndTheFileStaysHeld) {
    KeyValueStoreOptions options;
    options.readers = 2;
    options.durableCommits = false;
    // Declared before the store because the callback given to it refers to this variable, which
    // must live as long as the store does.
    int prepared = 0;
    options.prepareReader = [&](Connection&) { ++prepared; };
    auto store = KeyValueStore::open(file(), "0d7c3a9e-1f4b-4c55-9a51-3f1b6c2d8e70", options);
    auto map = store->openMap("d");
    map.put(std::int64_t{1}, std::string("one"));
    store->commit();
    map.put(std::int64_t{2}, std::string("two"));
    {
        // The writer's open change is not in the snapshot, and the writer goes on meanwhile.
        auto view = store->snapshot();
        ASSERT_NE(view.connection(), nullptr);
        EXPECT_EQ(view.map("d").size(), 1);
        EXPECT_FALSE(view.map("d").containsKey(std::int64_t{2}));
        store->commit();
        map.put(std::int64_t{3}, std::string("three"));
        store->commit();
        EXPECT_EQ(view.map("d").size(), 1) << "a snapshot keeps its commit";
        EXPECT_THROW(view.map("d").put(std::int64_t{9}, std::string("x")), KeyValueStoreException);
    }
    // The earlier view has ended, so its reader is free to serve this one. The new snapshot sees
    // all three commits, keys 1, 2 and 3.
    EXPECT_EQ(store->snapshot().map("d").size(), 3);
    EXPECT_EQ(prepared, 1) << "the reader connection is kept for the next snapshot";
    EXPECT_NO_THROW(store->syncLog());
    // Another store object on the same file is refused while this one is open.
    EXPECT_THROW(KeyValueStore::open(file(), "0d7c3a9e-1f4b-4c55-9a51-3f1b6c2d8e70", options),
                 KeyValueStoreStateException);
    EXPECT_THROW(open(), KeyValueStoreStateException);
    store->close();
    EXPECT_EQ(open()->openMap("d").size(), 3);
}

TEST_F(KeyValueStoreTest, BackgroundCheckpointsCopyTheLogIntoTheFileBesideTheWriter) {
    const std::string key = "0d7c3a9e-1f4b-4c55-9a51-3f1b6c2d8e70";
    KeyValueStoreOptions options;
    options.readers = 1;
    options.durableCommits = false;
    options.backgroundCheckpoints = true;
    auto store = KeyValueStore::open(file(), key, options);
    // The entries of "d" that the file holds without its log (-1: no store without it).
    int copies = 0;
    // Copies the store file without its log under a new name (alone1.db, alone2.db and so on) and
    // counts the entries found there. Opening the store file itself is not possible while the
    // store under test holds it.
    auto inTheFileAlone = [&]() -> std::int64_t {
        const auto copy = dir.path() / ("alone" + std::to_string(++copies) + ".db");
        { std::ofstream(copy, std::ios::binary) << bytesOf(file()); }
        KeyValueStoreOptions existing;
        // With creation allowed, a copy that holds no store yet could be taken for a new one and
        // report 0 instead of -1.
        existing.create = false;
        try {
            return KeyValueStore::open(copy, key, existing)->openMap("d").size();
        } catch (const KeyValueStoreException&) {
            return -1;
        }
    };
    auto map = store->openMap("d");
    // Serves as the next key and as the number of entries so far. It runs on through both loops,
    // so the keys go from 0 to 299 without a gap.
    std::int64_t written = 0;
    for (; written < 50; ++written) {
        map.put(written, std::string(200, 'x'));
        store->commit();
    }
    EXPECT_LT(inTheFileAlone(), 50) << "the writer copied its log by itself";
    // Checkpoints beside the writer and beside a copy of the store, which needs the whole log in
    // the file: neither fails nor waits for the other.
    std::atomic<bool> done{false};
    std::thread checkpoints([&] {
        while (!done) store->checkpointLog();
    });
    for (; written < 300; ++written) {
        map.put(written, std::string(200, 'y'));
        store->commit();
        if (written % 100 == 0) {
            std::string copy;
            // A failure must be recorded rather than thrown out of the test, because destroying
            // the thread object before it is joined ends the program.
            EXPECT_NO_THROW(
                store->copyTo([&](const char* data, std::size_t size) { copy.append(data, size); }));
        }
    }
    done = true;
    checkpoints.join();
    // The thread may have stopped before the last commits reached the file, so one more
    // checkpoint, now without a writer, brings over the rest; 300 entries must then be there.
    store->checkpointLog();
    EXPECT_EQ(inTheFileAlone(), written);
    store->close();
    EXPECT_NO_THROW(store->checkpointLog()) << "a closed store has nothing to copy";
}

TEST_F(KeyValueStoreTest, EmptyKeyIsRefusedAndCreatesNoFile) {
    EXPECT_THROW(KeyValueStore::open(file(), ""), KeyValueStoreException);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// A disk without room for the log's index beside the file: the opening fails, and the directory
// is as it was. An empty log and index left behind look like a store in use; an empty store
// file left behind would be taken for a new store.
TEST(KeyValueStoreOnAFullDisk, AnOpeningThatFindsNoRoomLeavesNothingBehind) {
    // Declared first and so destroyed last: the thread leaves the small file system and that goes
    // away before the directory it is mounted in is removed.
    TemporaryDirectory dir;
    const auto mountPoint = dir.path() / "small";
    std::filesystem::create_directories(mountPoint);
    testing::SmallFileSystem disk(mountPoint, 4 * 1024 * 1024);
    if (const auto& reason = disk.unavailable()) GTEST_SKIP() << *reason;
    testing::SmallFileSystem::ThreadInside inside(disk);
    if (!inside.entered()) GTEST_SKIP() << "this thread cannot enter the small file system's namespace";
    // Each file's name, size and a hash of its bytes.
    const auto listing = [&mountPoint] {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(mountPoint)) {
            const std::string name = entry.path().filename().string();
            // Files with this prefix do not belong to a store and are left out, so the listings
            // before and after filling can be compared.
            if (name.starts_with(".test-filler")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes(std::istreambuf_iterator<char>(in), {});
            files[name] =
                std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>{}(bytes));
        }
        return files;
    };
    const auto existing = mountPoint / "storeCoupling.db";
    constexpr std::string_view kKey = "0d7c3a9e-1f4b-4c55-9a51-3f1b6c2d8e70";
    {
        auto store = KeyValueStore::open(existing, kKey);
        store->openMap("K").put("KI", "kept");
        store->commit();
    }
    const auto before = listing();
    ASSERT_EQ(before.size(), 1u) << "a closed store is its file alone";

    disk.fill(0);
    struct Case {
        const char* why;
        std::filesystem::path file;
        bool create;
    };
    const Case cases[] = {
        {"an existing store", existing, false},
        {"an existing store, opened as one may create", existing, true},
        {"a new store", mountPoint / "storeLogs.db", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        KeyValueStoreOptions options;
        options.create = c.create;
        EXPECT_THROW(KeyValueStore::open(c.file, kKey, options), KeyValueStoreException);
        // Compared after each case, so a leftover is charged to the opening that made it and the
        // next case starts from the same state.
        EXPECT_EQ(listing(), before);
    }

    disk.release();
    auto store = KeyValueStore::open(existing, kKey);
    EXPECT_EQ(store->openMap("K").getText("KI"), "kept");
}

}  // namespace
}  // namespace mervane::db
