/*
 * Drives an encrypted log store through start, writing, reading, truncation and integrity checks,
 * using real files in a test directory. A world holds what outlives a process: the settings, the
 * secret, the configuration rows and the store file. A process built on that world supplies the
 * starter, repository and queries, so several processes run one after another show what a later
 * start makes of an earlier one's file. The open-store fixture begins with one started process and
 * can close it, edit the file directly and open it again. Opening writes a notice as a record of
 * its own, so expected ids and counts include one notice per opening.
 */
#include "logs/log_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "db/key_value_store.hpp"
#include "logs/log_crypto_engine.hpp"
#include "logs/log_storage_exception.hpp"
#include "logs/log_store_queries.hpp"
#include "logs/log_store_starter.hpp"
#include "logs/log_table_filter.hpp"
#include "testing/logstore_fixtures.hpp"

namespace mervane::logs {
namespace {

using testing::LogStoreProcess;
using testing::LogStoreWorld;

// Recovers the plain store key from its configuration row, undoing the wrapping in reverse: base64
// first, then AES with the world's secret. It needs a start to have written the row, and the
// secret must still be the one used at that time.
std::string storeKey(LogStoreWorld& world) {
    const auto wrapped = world.rows.findConfigurationByConfigKey("LOGS_KEY");
    EXPECT_TRUE(wrapped);
    const common::control::Bytes secret(world.secret.begin(), world.secret.end());
    return log_crypto::decryptAES(secret, common::control::base64::decode(*wrapped));
}

// Runs one "process": start, optional work on the store and its reads, close.
template <class F>
void runProcess(LogStoreWorld& world, F&& work) {
    // The process is local to the call, so the next call begins with a new repository and shares
    // nothing with this one except the world.
    LogStoreProcess process(world);
    process.starter->start();
    work(*process.repository, *process.queries);
    // Closing before returning lets the caller copy, overwrite or delete the store file, or open
    // it again in the next process.
    process.repository->close();
}

void runProcess(LogStoreWorld& world) {
    // With no work to do, the file and rows hold just what start and close leave behind.
    runProcess(world, [](LogsRepository&, LogStoreQueries&) {});
}

std::vector<std::string> messagesOf(const std::vector<KAVROLog>& logs) {
    std::vector<std::string> out;
    // A record without a message becomes an empty string, so positions in the result still match
    // positions in the log list.
    for (const auto& record : logs) out.push_back(record.getMessage().value_or(""));
    return out;
}

// Looks for a part of a message, because several expected messages continue with versions or
// record contents that a test cannot spell out in advance.
bool anyMessageContains(const std::vector<KAVROLog>& logs, std::string_view text) {
    return std::any_of(logs.begin(), logs.end(), [&](const KAVROLog& r) {
        return r.getMessage().value_or("").find(text) != std::string::npos;
    });
}

TEST(LogStoreStart, FirstStartCreatesKeyStoreVersionAndOpeningNotice) {
    LogStoreWorld world;
    LogStoreProcess process(world);
    process.starter->start();
    auto& repository = *process.repository;
    auto& queries = *process.queries;

    ASSERT_TRUE(repository.isOpened());
    EXPECT_TRUE(std::filesystem::exists(world.storeFile()));
    const auto wrapped = world.rows.findConfigurationByConfigKey("LOGS_KEY");
    ASSERT_TRUE(wrapped);
    // The 36-character key fills three 16-byte AES blocks, which makes 48 bytes, and base64 turns
    // 48 bytes into 64 characters.
    EXPECT_EQ(wrapped->size(), 64u);
    const std::string key = storeKey(world);
    EXPECT_EQ(key.size(), 36u);
    // The row must not show the key in clear text, since the configuration is kept apart from the
    // secret that unwraps it.
    EXPECT_EQ(wrapped->find(key), std::string::npos);
    // The version is also kept outside the store file. Later starts need this row to tell the
    // current file from an older copy of it.
    EXPECT_EQ(world.rows.findConfigurationByConfigKey("LOGS_VERSION"), std::optional<std::string>("1"));

    const auto logs = queries.getLogs();
    ASSERT_EQ(logs.size(), 1u);
    // Ids begin at 1 and the opening notice takes the first one, so in the other tests the first
    // added record normally has id 2.
    EXPECT_EQ(logs[0].getId(), 1);
    EXPECT_EQ(logs[0].getMessage(), "MERVANE000415, Logs stored is opened");
    EXPECT_EQ(logs[0].getCreateUser(), "mervane");
    EXPECT_TRUE(logs[0].isValid());
    EXPECT_TRUE(repository.isConsistent());
    EXPECT_TRUE(repository.integrityErrors().empty());
}

TEST(LogStoreStart, SecondStartAcceptsTheKnownStore) {
    LogStoreWorld world;
    runProcess(world, [](LogsRepository& r, LogStoreQueries&) {
        r.add(KAVROLog("u", "INFO", "a, b", mervane::testing::nowMillis()));
    });
    runProcess(world, [](LogsRepository& r, LogStoreQueries& q) {
        EXPECT_TRUE(r.isConsistent());
        EXPECT_TRUE(r.logsIntegrity());
        // Three records: the notice of the first start, the added record and the notice of this
        // start.
        EXPECT_EQ(q.getLogs().size(), 3u);
    });
}

TEST(LogStoreStart, MissingFileWithSavedKeyGivesNewStoreWithoutFailure) {
    LogStoreWorld world;
    runProcess(world);
    // The wrapped key is remembered so that the end of the test can show it was replaced, not used
    // again for the new file.
    const auto firstKey = world.rows.findConfigurationByConfigKey("LOGS_KEY");
    std::filesystem::remove(world.storeFile());
    runProcess(world, [&](LogsRepository& r, LogStoreQueries& q) {
        // A deleted file counts as a reason to begin afresh, not as an integrity error. The single
        // record is the new store's own notice.
        EXPECT_TRUE(r.isConsistent());
        EXPECT_EQ(q.getLogs().size(), 1u);
    });
    EXPECT_NE(world.rows.findConfigurationByConfigKey("LOGS_KEY"), firstKey);
    EXPECT_TRUE(world.logged("Log DB is missing, a new log DB will be generated."));
}

TEST(LogStoreStart, GarbageFileIsArchivedAndReplaced) {
    LogStoreWorld world;
    runProcess(world);
    {
        // Truncating and filling the file with plain characters leaves nothing that opens under
        // the saved key, although the key row itself is still good.
        std::ofstream garbage(world.storeFile(), std::ios::binary | std::ios::trunc);
        garbage << std::string(8192, 'x');
    }
    runProcess(world, [&](LogsRepository& r, LogStoreQueries& q) {
        // A fresh store under a new key; the damaged file is not an integrity failure.
        EXPECT_EQ(q.getLogs().size(), 1u);
        EXPECT_TRUE(r.isConsistent());
    });
    // The damaged file is moved aside instead of being deleted, so its contents stay available
    // after the new store has taken its place.
    const auto archive = world.directory.path() / "archive";
    ASSERT_TRUE(std::filesystem::is_directory(archive));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(archive))
        names.push_back(entry.path().filename());
    ASSERT_EQ(names.size(), 1u);
    // The name contains the time of archiving, which the test cannot know. It therefore checks the
    // fixed beginning, and below that the length against a sample name with the same timestamp
    // layout.
    EXPECT_EQ(names[0].rfind("mervaneELogs_", 0), 0u);
    EXPECT_EQ(names[0].size(), std::string("mervaneELogs_2026-03-01_14-05-09.db").size());
    EXPECT_TRUE(
        world.logged("Log DB is corrupted, log DB file will be replaced with generated one: "
                     "Logging store cannot be accessed. Logs integrity check failed"));
}

TEST(LogStoreStart, OlderCopyReportsOldVersionAndTheMarkerStaysForLaterStarts) {
    LogStoreWorld world;
    runProcess(world);
    const auto copy = world.directory.path() / "copy.db";
    // The copy is taken between two processes, while the store is closed, and freezes the file at
    // the version the first process left.
    std::filesystem::copy_file(world.storeFile(), copy);
    // This run moves both the file and the saved version past the copy. Without it, putting the
    // copy back would change nothing that a start could notice.
    runProcess(world, [](LogsRepository& r, LogStoreQueries&) {
        r.add(KAVROLog("u", "INFO", "later", mervane::testing::nowMillis()));
    });
    // The file now lies behind the version row, which still describes the state after the later
    // record.
    std::filesystem::copy_file(copy, world.storeFile(), std::filesystem::copy_options::overwrite_existing);

    runProcess(world, [&](LogsRepository& r, LogStoreQueries& q) {
        EXPECT_FALSE(r.isConsistent());
        EXPECT_TRUE(r.integrityErrors().contains(IntegrityErrors::USING_OLD_VERSION));
        const auto logs = q.getLogs();
        // The expected text stops at the bracket because the version details follow it.
        EXPECT_TRUE(anyMessageContains(logs, "MERVANE000416X, Mervane is using an older version("));
    });
    // The finding is also saved as a configuration row. It lives outside the store file, so it
    // outlasts this process and later starts can report it again.
    EXPECT_EQ(world.rows.findConfigurationByConfigKey("LOGS_OLDER_VERSION_USED"),
              std::optional<std::string>(std::string(LogsRepoStarter::OLDER_VERSION_TEXT)));
    EXPECT_TRUE(world.logged("Logs integrity check failed ! Mervane is using an older version of logs!"));

    // From now on every start reports the marker, and the full check re-reports it.
    runProcess(world, [&](LogsRepository& r, LogStoreQueries& q) {
        EXPECT_FALSE(r.isConsistent());
        EXPECT_TRUE(anyMessageContains(
            q.getLogs(),
            "MERVANE000415, Logs integrity check failed ! Mervane is using an older version of logs!"));
    });
    // Here the full check is called explicitly. It returns false because of the saved marker, and
    // writes the earlier error into the log as a previous manipulation.
    runProcess(world, [&](LogsRepository& r, LogStoreQueries& q) {
        EXPECT_FALSE(r.logsIntegrity());
        EXPECT_TRUE(anyMessageContains(
            q.getLogs(), "Previous log store manipulation error: Logs integrity check failed !"));
    });
}

TEST(LogStoreStart, MissingVersionRowIsReportedAndTheStoreStaysOpen) {
    LogStoreWorld world;
    runProcess(world);
    // Only the version row goes. The file and its key still match, so the store can be opened, and
    // the missing row is reported as manipulation instead of ending the start.
    world.rows.erase("LOGS_VERSION");
    runProcess(world, [&](LogsRepository& r, LogStoreQueries& q) {
        EXPECT_TRUE(r.isOpened());
        EXPECT_FALSE(r.isConsistent());
        EXPECT_TRUE(r.integrityErrors().contains(IntegrityErrors::MANIPULATED));
        EXPECT_TRUE(anyMessageContains(
            q.getLogs(), "MERVANE000415, Logs integrity check failed. Missing logs version configuration!"));
    });
}

TEST(LogStoreStart, InvalidIntegrityPeriodOrBrokenKeyRowEndsTheStart) {
    {
        LogStoreWorld world;
        world.settings["logs.integrity.check"] = "3h";
        LogStoreProcess process(world);
        try {
            process.starter->start();
            // FAIL() records the failure and returns from the test; it does not throw, so the
            // catch below cannot swallow it.
            FAIL();
        } catch (const LogStorageException& e) {
            EXPECT_STREQ(e.what(), "Invalid integrity check period property");
        }
    }
    {
        LogStoreWorld world;
        runProcess(world);
        // With another secret the saved key can no longer be unwrapped, although the store file is
        // intact.
        world.secret = "fedcba9876543210fedcba9876543210";
        LogStoreProcess process(world);
        EXPECT_THROW(process.starter->start(), common::control::KAVROException);
        // A key row that cannot be read must not be mistaken for a damaged file. The start throws
        // before archiving anything, so the store remains where it was.
        EXPECT_FALSE(std::filesystem::exists(world.directory.path() / "archive"));
    }
}

TEST(LogStoreStart, FileNameJoinsTheSettingsWithoutSeparator) {
    LogStoreWorld world;
    // The data path and the file name are joined as plain text, so a path ending in "data" gives
    // "datamervaneELogs.db" beside that directory, not a file inside it. A separator has to be
    // part of the setting.
    world.settings["program.data.path"] = (world.directory.path() / "data").string();
    LogStoreProcess process(world);
    EXPECT_EQ(process.starter->logsPath(),
              std::filesystem::path(world.directory.path().string() + "/datamervaneELogs.db"));
}

TEST(LogStoreOpen, SecondOpenFailsAndClosedStoreRefusesReads) {
    LogStoreWorld world;
    LogStoreProcess process(world);
    process.starter->start();
    try {
        // The key is correct here, so the refusal comes from the store being open already and not
        // from a failed decryption.
        process.repository->open(world.storeFile(), storeKey(world));
        FAIL();
    } catch (const LogStorageException& e) {
        EXPECT_STREQ(e.what(), "Store already opened");
    }
    process.repository->close();
    EXPECT_FALSE(process.repository->isOpened());
    try {
        // The queries object outlives the opening it was used with. After close it reports the
        // closed store as an error instead of returning an empty list.
        process.queries->getLogs();
        FAIL();
    } catch (const LogStorageException& e) {
        EXPECT_STREQ(e.what(), "Store is not opened");
    }
    EXPECT_THROW(process.repository->logsIntegrity(), LogStorageException);
}

TEST(LogStoreOpen, LaunchFlagGatesTheOpenState) {
    LogStoreWorld world;
    bool launched = false;
    auto environment = world.environment();
    // The callback captures the flag by reference, so later changes reach the repository. The flag
    // is declared before the repository and therefore outlives it.
    environment.launched = [&] { return launched; };
    LogsRepository repository(world.clock, environment);
    LogsRepoStarter starter(repository, world.rows, world.starterSettings(), world.clock);
    launched = true;
    starter.start();
    EXPECT_TRUE(repository.isOpened());
    // Nothing closes the store here. The same repository reports itself as not opened as soon as
    // the callback answers false, so the flag is asked again and not remembered from the start.
    launched = false;
    EXPECT_FALSE(repository.isOpened());
}

// ------------------------------------------------------------------------- writing

struct OpenStore : ::testing::Test {
    LogStoreWorld world;
    LogStoreProcess process{world};
    LogsRepository& repository = *process.repository;
    LogStoreQueries& queries = *process.queries;
    void SetUp() override { process.starter->start(); }

    std::string key() { return storeKey(world); }
    // Changes the file behind the repository's back.
    template <class F>
    void tamper(F&& change) {
        // The repository must let go of the file before it is opened directly. The inner block
        // then destroys the direct store before the repository opens the file again.
        repository.close();
        {
            auto store = db::KeyValueStore::open(world.storeFile(), key());
            change(*store);
            // The edit has to be committed before the block ends, so that the reopened repository
            // sees it.
            store->commit();
        }
        // Opening again runs the checks made at opening and adds another notice, so tests that use
        // this helper count one record more than they wrote.
        repository.open(world.storeFile(), key());
    }
};

TEST_F(OpenStore, RecordsGetConsecutiveIdsLevelEntriesAndCounter) {
    repository.add(KAVROLog("u", "WARNING", "a, b, c", mervane::testing::nowMillis()));
    repository.add(KAVROLog("u", "FINE", "abc", mervane::testing::nowMillis()));
    repository.add(KAVROLog("u", "CUSTOM", "x,y", mervane::testing::nowMillis()));
    const auto logs = queries.getLogs();
    ASSERT_EQ(logs.size(), 4u);
    for (std::size_t i = 0; i < logs.size(); ++i) {
        EXPECT_EQ(logs[i].getId(), static_cast<std::int64_t>(i + 1));
        EXPECT_TRUE(logs[i].isValid());
    }
    // Closed first, because the maps below are read directly from the file.
    repository.close();
    auto store = db::KeyValueStore::open(world.storeFile(), key());
    // The map named after the level stores the text behind the first comma under the record's id:
    // "a, b, c" becomes " b, c". A message without a comma, such as "abc", is stored whole.
    EXPECT_EQ(store->openMap("WARNING").getText(2), " b, c");
    EXPECT_EQ(store->openMap("FINE").getText(3), "abc");
    // A level name outside the usual ones gets a map of its own in the same way.
    EXPECT_EQ(store->openMap("CUSTOM").getText(4), "y");
    // The counter stands at four: the notice and the three added records.
    EXPECT_EQ(store->openMap("s").getInteger(std::string("CS")), 4);
    EXPECT_EQ(store->openMap("INFO").getText(1), " Logs stored is opened");
}

// Every record whose add() returned is committed before the version is read; records that one
// thread adds in a row may share a commit (they wait in the journal meanwhile), never split one.
TEST_F(OpenStore, RecordsAreCommittedBeforeTheVersionIsRead) {
    const auto before = repository.currentVersion();
    for (int i = 0; i < 5; ++i) repository.add(KAVROLog("u", "INFO", "r", mervane::testing::nowMillis()));
    const auto after = repository.currentVersion();
    EXPECT_GE(after, before + 1);
    EXPECT_LE(after, before + 5);
    EXPECT_EQ(queries.getLogs().size(), 6u);
}

TEST(LogStorePending, RecordsBeforeOpeningFollowTheNoticeInArrivalOrder) {
    LogStoreWorld world;
    LogStoreProcess process(world);
    // Nothing is open yet, so these two records wait in the pending sink. Opening writes its
    // notice first and then hands them on in the order they came.
    process.repository->add(KAVROLog("u", "INFO", "early 1", mervane::testing::nowMillis()));
    process.repository->add(KAVROLog("u", "INFO", "early 2", mervane::testing::nowMillis()));
    process.starter->start();
    const auto messages = messagesOf(process.queries->getLogs());
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "MERVANE000415, Logs stored is opened");
    EXPECT_EQ(messages[1], "early 1");
    EXPECT_EQ(messages[2], "early 2");
    // Afterwards the pending sink forwards at once.
    process.repository->pending()->add(KAVROLog("u", "INFO", "late", mervane::testing::nowMillis()));
    EXPECT_EQ(messagesOf(process.queries->getLogs()).back(), "late");
    // After closing, records wait again.
    process.repository->close();
    process.repository->add(KAVROLog("u", "INFO", "after close", mervane::testing::nowMillis()));
    // A count of one also shows that the two early records left the buffer when they were handed
    // on at opening.
    EXPECT_EQ(process.repository->pending()->pending().size(), 1u);
}

TEST_F(OpenStore, ConcurrentWritersGetDistinctGaplessIds) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([this] {
            for (int i = 0; i < 25; ++i)
                repository.add(KAVROLog("u", "INFO", "w", mervane::testing::nowMillis()));
        });
    }
    for (auto& w : writers) w.join();
    const auto logs = queries.getLogs();
    // Four writers with 25 records each, plus the opening notice, make 101. Two writers given the
    // same id, or an id lost between them, would break the sequence checked below.
    ASSERT_EQ(logs.size(), 101u);
    for (std::size_t i = 0; i < logs.size(); ++i)
        EXPECT_EQ(logs[i].getId(), static_cast<std::int64_t>(i + 1));
    EXPECT_TRUE(repository.logsIntegrity());
}

// A process that is killed keeps every record whose add() had returned: the child writes from
// four threads and tells over a pipe which record came back; the parent kills it half-way and
// opens what is left.
TEST(LogStoreCrash, RecordsWhoseAddReturnedSurviveAKill) {
    LogStoreWorld world;
    // The key is fixed and the repository is opened without the starter, so child and parent can
    // both open the file without going through the key row.
    const std::string key = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    int acknowledgements[2];
    // The pipe must exist before the fork, so that both processes inherit its ends.
    ASSERT_EQ(pipe(acknowledgements), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(acknowledgements[0]);
        LogsRepository repository(world.clock, world.environment());
        repository.open(world.storeFile(), key);
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&, t] {
                // The loop has no end of its own. The child runs until the parent kills it or
                // until a write to the pipe fails.
                for (int i = 0;; ++i) {
                    const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                    repository.add(KAVROLog("u", "INFO", name, mervane::testing::nowMillis()));
                    const std::string line = name + "\n";
                    // The name is sent after add() has returned, so a name in the pipe stands for
                    // an acknowledged record. Lines this short are written to a pipe in one piece,
                    // which keeps the four threads' names from mixing.
                    if (write(acknowledgements[1], line.data(), line.size()) < 0) _exit(3);
                }
            });
        }
        for (auto& w : writers) w.join();
        // Leaves without running the exit handlers and test reporting that the child inherited
        // from the parent.
        _exit(0);
    }
    // While the parent held a writing end, read() could not report the end of the stream, and a
    // child that died early would leave the parent waiting forever.
    close(acknowledgements[1]);
    std::set<std::string> returned;
    std::string pending;
    char buffer[4096];
    while (returned.size() < 400) {
        const ssize_t n = read(acknowledgements[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0) << "the writing child ended early";
        // One read may end in the middle of a name. The rest stays in the buffer until the next
        // read completes the line.
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            returned.insert(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child ensures it is gone before the parent opens the same file.
    waitpid(child, &status, 0);
    close(acknowledgements[0]);
    // Confirms that the signal ended the child. If it had left by itself, the test would say
    // nothing about a kill.
    ASSERT_TRUE(WIFSIGNALED(status));

    LogsRepository repository(world.clock, world.environment());
    LogStoreQueries queries(repository);
    repository.open(world.storeFile(), key);
    const auto logs = queries.getLogs();
    std::set<std::string> stored;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        // Ids must still run without a gap, so a kill may cut off the end of the log but not leave
        // a hole inside it.
        EXPECT_EQ(logs[i].getId(), static_cast<std::int64_t>(i + 1));
        EXPECT_TRUE(logs[i].isValid());
        stored.insert(logs[i].getMessage().value_or(""));
    }
    // The check goes one way. The store may hold more names than were received, because a record
    // can be committed just before the kill without its name having been read.
    for (const auto& name : returned) EXPECT_TRUE(stored.contains(name)) << name << " was lost";
    EXPECT_TRUE(repository.logsIntegrity());
}

TEST_F(OpenStore, AGroupQueuesItsRecordsAndItsEndWaitsForThem) {
    const auto before = repository.currentVersion();
    {
        // While the group lives, add() may queue a record without waiting for its commit. The
        // closing brace destroys the group, and that is where the waiting happens.
        auto group = repository.group();
        for (int i = 0; i < 200; ++i)
            repository.add(
                KAVROLog("u", "INFO", "grouped " + std::to_string(i), mervane::testing::nowMillis()));
    }
    const auto logs = queries.getLogs();
    // The 200 grouped records plus the opening notice. Reading straight after the block would find
    // fewer if the end of the group did not wait.
    ASSERT_EQ(logs.size(), 201u);
    for (std::size_t i = 0; i < logs.size(); ++i)
        EXPECT_EQ(logs[i].getId(), static_cast<std::int64_t>(i + 1));
    // Fewer commits than records: the writer took what had queued up as one group.
    EXPECT_LT(repository.currentVersion() - before, 200);
    EXPECT_GE(repository.currentVersion() - before, 1);
    EXPECT_TRUE(repository.logsIntegrity());
}

TEST_F(OpenStore, RecordsChangedBehindTheStoreAreFilteredAsTheyAreNow) {
    // The five records get ids 2 to 6, and odd values of i give WARNING, so the warnings are ids 3
    // and 5.
    for (int i = 0; i < 5; ++i)
        repository.add(KAVROLog("u", i % 2 ? "WARNING" : "INFO", "r" + std::to_string(i),
                                mervane::testing::nowMillis()));
    tamper([](db::KeyValueStore& store) {
        auto records = store.openMap("d");
        auto json = nlohmann::json::parse(*records.getText(std::int64_t{3}));
        // Changes the message and leaves the other fields as they were, so the record still parses
        // but no longer counts as valid.
        json["message"] = "Changed";
        records.put(std::int64_t{3}, json.dump());
        // Only the main record goes; its entry in the level map stays. The filter must not count
        // that leftover.
        records.remove(std::int64_t{5});
    });
    const auto changed = queries.getFilteredLogs(log_filter::getFilters({{"message", "match=/changed/i"}}),
                                                 std::nullopt, "-createTimestamp", 0, 10);
    ASSERT_EQ(changed.totalSize, 1);
    // The filter finds the new text, so it works on the record as stored now and not on something
    // remembered from when it was added.
    EXPECT_EQ(changed.filteredLogs.at(0).getId(), 3);
    EXPECT_FALSE(changed.filteredLogs.at(0).isValid());
    const auto invalid = queries.getFilteredLogs(log_filter::getFilters({{"valid", "in=(false)"}}),
                                                 std::nullopt, "-createTimestamp", 0, 10);
    ASSERT_EQ(invalid.totalSize, 1);
    EXPECT_EQ(invalid.filteredLogs.at(0).getId(), 3);
    // The removed record is gone from every order; the opening notice of the second opening came after.
    const auto warnings = queries.getFilteredLogs(log_filter::getFilters({{"type", "in=(WARNING)"}}),
                                                  std::nullopt, " type", 0, 10);
    // Of the two warnings, id 3 is left, since id 5 was removed.
    EXPECT_EQ(warnings.totalSize, 1);
}

TEST_F(OpenStore, FormatAndActualMessage) {
    // An empty or blank code becomes a single space and gets no prefix. Any text left over from
    // the code would otherwise look like a real message number.
    EXPECT_EQ(repository.formatMessage("", "x"), " , x");
    EXPECT_EQ(repository.formatMessage("   ", "x"), " , x");
    EXPECT_EQ(repository.formatMessage("000123", "x"), "MERVANE000123, x");
    // The actual message begins right behind the first comma, so the space after it is kept and
    // later commas do not matter.
    EXPECT_EQ(
        LogsRepository::getActualMessage(KAVROLog("u", "INFO", "a, b, c", mervane::testing::nowMillis())),
        " b, c");
    EXPECT_EQ(LogsRepository::getActualMessage(KAVROLog("u", "INFO", "abc", mervane::testing::nowMillis())),
              "abc");
}

// ------------------------------------------------------------------------- truncation

TEST_F(OpenStore, TruncationBySpanAgeAndPerRunLimit) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (int i = 0; i < 9; ++i) repository.add(KAVROLog("u", "INFO", "r" + std::to_string(i), now));
    // Ids 1..10, span 9: maximum 8 removes one (the oldest), even though it is recent.
    EXPECT_EQ(repository.truncateLogEntries(0, 8), 1);
    // Truncation takes records from the low end, so the lowest remaining id moves from 1 to 2.
    EXPECT_EQ(queries.getLogs().front().getId(), 2);
    // A span within the maximum and nothing old: nothing.
    EXPECT_EQ(repository.truncateLogEntries(0, 50000), 0);
    // A cut-off in the future removes everything; the next record starts at 1 again.
    EXPECT_EQ(repository.truncateLogEntries(now + 1000000, 50000), 9);
    EXPECT_TRUE(queries.getLogs().empty());
    repository.add(KAVROLog("u", "INFO", "again", mervane::testing::nowMillis()));
    EXPECT_EQ(queries.getLogs().front().getId(), 1);
    // The level map lost the removed entries too.
    EXPECT_EQ(queries.getLogsSortedByTypeAsc(0, 100).filteredLogs.size(), 1u);
}

TEST_F(OpenStore, NonFullRunStopsAtTheFirstRecentRecord) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    repository.add(KAVROLog("u", "INFO", "recent", now));
    // This record is older than the cut-off but has the highest id, behind two recent ones. A walk
    // from the lowest id does not reach it.
    repository.add(KAVROLog("u", "INFO", "old", 1000));
    // The opening notice (id 1) is before the cut-off of 2000? No: it is recent, so the first
    // run of the day stops at once.
    EXPECT_EQ(repository.truncateLogEntries(2000, 50000), 0);
    EXPECT_EQ(queries.getLogs().size(), 3u);
}

TEST_F(OpenStore, TruncationRemovesAtMostTenThousandPerCall) {
    // Written in one commit behind the repository; the counter follows, so no check complains.
    tamper([](db::KeyValueStore& store) {
        auto records = store.openMap("d");
        auto info = store.openMap("INFO");
        // Adds 10005 records to the notice, which makes 10006. Opening again appends another
        // notice, so the store holds 10007 when truncation begins.
        for (std::int64_t id = 2; id <= 10006; ++id) {
            KAVROLog record("u", "INFO", "x", 1000);
            record.setId(id);
            records.put(id, record.toJson().dump());
            info.put(id, std::string("x"));
        }
        // The counter must equal the number of records, otherwise opening would report the
        // difference as an integrity error.
        store.openMap("s").put(std::string("CS"), records.size());
    });
    // The cut-off lies far in the future, so age spares nothing and the span stays below the
    // maximum. What ends the run is the limit per call, leaving 10007 minus 10000, or 7.
    EXPECT_EQ(repository.truncateLogEntries(std::numeric_limits<std::int64_t>::max() / 2, 50000), 10000);
    EXPECT_EQ(queries.getLogs().size(), 7u);
}

// ------------------------------------------------------------------------- integrity

TEST_F(OpenStore, EmptyStoreWithoutStoredErrorsKeepsTheFlag) {
    // Removes the opening notice, the one record there is. The full check then has nothing to walk
    // through and must keep the good state.
    EXPECT_EQ(repository.truncateLogEntries(std::numeric_limits<std::int64_t>::max() / 2, 0), 1);
    EXPECT_TRUE(repository.logsIntegrity());
}

TEST_F(OpenStore, GapInTheIdsIsFoundAndTheWalkStops) {
    for (int i = 0; i < 5; ++i) repository.add(KAVROLog("u", "INFO", "r", mervane::testing::nowMillis()));
    tamper([](db::KeyValueStore& store) {
        // The entry goes from both maps, so what gives the removal away is the jump from id 2 to
        // id 4 and not a mismatch between the maps.
        store.openMap("d").remove(std::int64_t{3});
        store.openMap("INFO").remove(std::int64_t{3});
    });
    EXPECT_FALSE(repository.logsIntegrity());
    EXPECT_TRUE(repository.integrityErrors().contains(IntegrityErrors::MANIPULATED));
    EXPECT_TRUE(
        world.logged("Logs integrity check failed ! Some log was removed, the log sequence is wrong"));
    // The finding becomes a log record itself, so readers of the log see it too.
    EXPECT_TRUE(anyMessageContains(queries.getLogs(),
                                   "MERVANE000416X, Logs integrity check failed ! Some log was removed"));
}

TEST_F(OpenStore, AlteredMessageIsFoundWithTheWholeRecord) {
    repository.add(KAVROLog("u", "INFO", "original", mervane::testing::nowMillis()));
    tamper([](db::KeyValueStore& store) {
        auto records = store.openMap("d");
        auto json = nlohmann::json::parse(*records.getText(std::int64_t{2}));
        json["message"] = "changed";
        records.put(std::int64_t{2}, json.dump());
    });
    const auto logs = queries.getLogs();
    // Index 1 is id 2, the altered record. Reading still returns it, marked as invalid, and does
    // not leave it out.
    EXPECT_FALSE(logs[1].isValid());
    EXPECT_FALSE(repository.logsIntegrity());
    // The opening brace at the end shows that the altered record follows the text as JSON.
    EXPECT_TRUE(
        anyMessageContains(queries.getLogs(), "Logs integrity check failed ! The nex log was altered: {"));
}

TEST_F(OpenStore, EntriesAddedBehindTheCounterAreFoundAtOpening) {
    tamper([](db::KeyValueStore& store) {
        KAVROLog smuggled("u", "INFO", "smuggled", mervane::testing::nowMillis());
        smuggled.setId(3);
        // Neither the counter nor id 2 is written, so the map holds ids 1, 3 and 4 while the
        // counter still says 1. The record under key 4 also carries id 3 in its own data.
        store.openMap("d").put(std::int64_t{3}, smuggled.toJson().dump());
        store.openMap("d").put(std::int64_t{4}, smuggled.toJson().dump());
    });
    // No full check is called here; opening the store is enough to clear the flag.
    EXPECT_FALSE(repository.isConsistent());
    EXPECT_TRUE(anyMessageContains(
        queries.getLogs(),
        "MERVANE000416X, Logs integrity check failed ! Some log was removed, the log sequence is wrong"));
}

TEST_F(OpenStore, UnparseableRecordFailsReadsAndClearsTheFlag) {
    tamper(
        [](db::KeyValueStore& store) { store.openMap("d").put(std::int64_t{1}, std::string("not json")); });
    // One record that cannot be parsed fails the whole read, so a caller does not get a shortened
    // list that looks complete.
    EXPECT_THROW(queries.getLogs(), LogStorageException);
    EXPECT_FALSE(repository.isConsistent());
    // The full check also throws here instead of returning false, so callers must be ready for
    // both outcomes.
    EXPECT_THROW(repository.logsIntegrity(), LogStorageException);
}

TEST(LogStoreErrors, TextsJoinWithoutSeparator) {
    // Each text brings its own full stop, and nothing is put between them. With no errors the
    // result is empty.
    EXPECT_EQ(errorsAsString({IntegrityErrors::RECREATED, IntegrityErrors::MANIPULATED}),
              "Logs store was recreated.Logs have been manipulated.");
    EXPECT_EQ(errorsAsString({}), "");
}

}  // namespace
}  // namespace mervane::logs
