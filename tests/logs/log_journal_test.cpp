/*
 * Tests a sealed journal first on its own and then as the log store uses it. The direct tests
 * append numbered texts, in some cases overwrite the file's raw bytes, and open it again to see
 * which entries still read back. The store tests go through LogsRepository, whose opening takes
 * over the journal entries numbered above the last sequence it committed, and whose clean close
 * deletes the journal. Writer and reader need the same key, since a journal opened with another
 * one yields no entries.
 */
#include "logs/log_journal.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "db/key_value_store.hpp"
#include "logs/log_store.hpp"
#include "logs/log_store_queries.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logstore_fixtures.hpp"
#include "testing/small_file_system.hpp"

namespace mervane::logs {
namespace {

using mervane::testing::TemporaryDirectory;

// Reads the raw bytes, with no newline translation. A file that cannot be opened gives an empty
// string, not an error.
std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates first, so that a shorter content leaves no tail of the old one. The stream closes on
// return, so the bytes are in the file before the next open.
void writeContent(const std::filesystem::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

struct Journal : ::testing::Test {
    TemporaryDirectory directory;
    // Members initialise in the order they are declared: the store path needs the directory, and
    // the journal path is derived from the store path.
    std::filesystem::path store = directory.path() / "logs.db";
    std::filesystem::path file = AuditJournal::fileOf(store);
    const std::string key = "6f1d5c2e-0b7a-4e9d-8c3b-2a1f0e9d8c7b";

    static std::vector<std::uint64_t> sequencesOf(const std::vector<AuditJournal::Entry>& entries) {
        std::vector<std::uint64_t> sequences;
        for (const auto& entry : entries) sequences.push_back(entry.sequence);
        return sequences;
    }
};

TEST_F(Journal, EntriesReadBackInOrderAndSealed) {
    {
        // The block closes the journal, so the checks below see the finished file and the second
        // open reads from it alone.
        auto journal = AuditJournal::open(store, key);
        journal->append(7, "{\"message\":\"first\"}");
        journal->append(8, std::string(5000, 'x'));
        journal->append(9, "");
    }
    // Sealed: neither text is in the file as it stands.
    EXPECT_EQ(contentOf(file).find("first"), std::string::npos);
    EXPECT_EQ(contentOf(file).find("xxxxxxxx"), std::string::npos);
    auto journal = AuditJournal::open(store, key);
    const auto entries = journal->entries();
    ASSERT_EQ(sequencesOf(entries), (std::vector<std::uint64_t>{7, 8, 9}));
    EXPECT_EQ(entries[0].text, "{\"message\":\"first\"}");
    EXPECT_EQ(entries[1].text, std::string(5000, 'x'));
    EXPECT_EQ(entries[2].text, "");
}

// What a kill or a change of the file leaves: reading stops at the first entry that is not whole
// and authentic, and keeps those before it.
TEST_F(Journal, ReadingStopsAtTheFirstDamagedEntry) {
    {
        auto journal = AuditJournal::open(store, key);
        for (std::uint64_t i = 1; i <= 3; ++i) journal->append(i, "record " + std::to_string(i));
    }
    const std::string whole = contentOf(file);
    // The file is a 20-byte header followed by the entries. The three texts are all 8 characters
    // long, so the entries are equally large and entry n starts at 20 + (n - 1) * entry. Texts of
    // different lengths would break every offset below.
    const std::size_t entry = (whole.size() - 20) / 3;
    struct Case {
        std::string content;
        std::vector<std::uint64_t> sequences;
        const char* why;
    };
    // Each copy differs from the whole file in one byte, and its place decides what survives: a
    // change from 20 + entry on hits the second entry and leaves {1}, one from 20 + 2 * entry on
    // hits the third and leaves {1, 2}.
    std::string flippedText = whole;
    flippedText[20 + entry + 30] ^= 0x01;
    std::string flippedSequence = whole;
    flippedSequence[20 + 2 * entry] ^= 0x01;
    std::string hugeLength = whole;
    hugeLength[20 + entry + 11] = '\x7f';
    const std::vector<Case> cases = {
        {whole, {1, 2, 3}, "whole"},
        {whole.substr(0, whole.size() - 1), {1, 2}, "the last entry cut short by a kill"},
        {whole.substr(0, 20 + entry + 5), {1}, "cut inside the second entry's head"},
        {flippedText, {1}, "a changed byte of the second text"},
        {flippedSequence, {1, 2}, "a changed sequence number (it is authenticated)"},
        {hugeLength, {1}, "a length beyond any entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The file is written anew in every turn, so no case inherits the damage of the previous
        // one or what its opening did to the file.
        writeContent(file, c.content);
        EXPECT_EQ(sequencesOf(AuditJournal::open(store, key)->entries()), c.sequences);
    }
}

TEST_F(Journal, AnotherKeyOrAForeignFileReadsNothing) {
    {
        auto journal = AuditJournal::open(store, key);
        journal->append(1, "one");
    }
    EXPECT_TRUE(AuditJournal::open(store, "another key")->entries().empty());
    writeContent(file, "no journal at all");
    auto journal = AuditJournal::open(store, key);
    EXPECT_TRUE(journal->entries().empty());
    // Started afresh: it works again.
    journal->append(2, "two");
    // The first journal is still open here, so this also shows that an appended entry can be read
    // through a second handle without closing the first.
    EXPECT_EQ(sequencesOf(AuditJournal::open(store, key)->entries()), (std::vector<std::uint64_t>{2}));
}

TEST_F(Journal, ResetKeepsTheFileAndRemoveDeletesIt) {
    auto journal = AuditJournal::open(store, key);
    journal->append(1, "one");
    journal->reset();
    journal->append(2, "two");
    EXPECT_EQ(sequencesOf(journal->entries()), (std::vector<std::uint64_t>{2}));
    // The mask keeps the read, write and execute bits of owner, group and others. Comparing for
    // equality therefore fails if group or others get any access, not just if the owner lacks it.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    journal->remove();
    EXPECT_FALSE(std::filesystem::exists(file));
}

// ------------------------------------------------------------------------- the store's use of it

using mervane::testing::LogStoreWorld;

// A record without a message becomes an empty string, so positions in the result match those in
// the logs.
std::vector<std::string> messagesOf(const std::vector<KAVROLog>& logs) {
    std::vector<std::string> messages;
    for (const auto& record : logs) messages.push_back(record.getMessage().value_or(""));
    return messages;
}

// An opening commits what a killed process left in the journal beyond the store's last commit of
// it, in the journal's order and before its own opening notice, and nothing twice.
// A disk without room for the journal's header: the opening fails and leaves no empty journal
// beside the store, which would stay there after the start that failed.
TEST(JournalOnAFullDisk, AnOpeningWithoutRoomLeavesNoFile) {
    TemporaryDirectory directory;
    const auto mountPoint = directory.path() / "small";
    std::filesystem::create_directories(mountPoint);
    testing::SmallFileSystem disk(mountPoint, 1024 * 1024);
    if (const auto& reason = disk.unavailable()) GTEST_SKIP() << *reason;
    const auto store = disk.outside(mountPoint / "logs.db");
    disk.fill(0);
    EXPECT_THROW(AuditJournal::open(store, "6f1d5c2e-0b7a-4e9d-8c3b-2a1f0e9d8c7b"), std::runtime_error);
    // The exception alone would not show this, as a file can exist before the write of its header
    // fails.
    EXPECT_FALSE(std::filesystem::exists(AuditJournal::fileOf(store)));

    // With room again the same path must open, so the failed attempt left nothing that blocks a
    // later start.
    disk.release();
    EXPECT_NO_THROW(AuditJournal::open(store, "6f1d5c2e-0b7a-4e9d-8c3b-2a1f0e9d8c7b"));
}

TEST(LogStoreJournal, TheOpeningFoldsInWhatAKilledProcessLeft) {
    LogStoreWorld world;
    const std::string key = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    {
        LogsRepository repository(world.clock, world.environment());
        LogStoreQueries queries(repository);
        repository.open(world.storeFile(), key);
        repository.add(KAVROLog("u", "INFO", "committed", mervane::testing::nowMillis()));
        EXPECT_EQ(queries.getLogs().size(), 2u);
    }
    // The clean close committed everything and removed the journal.
    EXPECT_FALSE(std::filesystem::exists(AuditJournal::fileOf(world.storeFile())));
    std::uint64_t folded = 0;
    {
        auto store = db::KeyValueStore::open(world.storeFile(), key);
        // Only reads the sequence number up to which the store has committed the journal; the
        // rollback below ends the change without keeping anything.
        store->change([&](db::Connection& connection) {
            auto select = connection.prepare("SELECT folded FROM log_journal");
            ASSERT_TRUE(select.step());
            folded = static_cast<std::uint64_t>(select.getInt64(0));
        });
        store->rollback();
    }
    // The ASSERT inside the lambda leaves only the lambda. If no row was found, folded is still 0
    // and the test stops here.
    ASSERT_GT(folded, 0u);
    {
        // As a killed process leaves it: one entry already committed, two that were not.
        auto journal = AuditJournal::open(world.storeFile(), key);
        // This entry carries the committed sequence number itself, so the opening has to skip it.
        // Only folded + 1 and folded + 2 are new.
        journal->append(folded,
                        KAVROLog("u", "INFO", "committed", mervane::testing::nowMillis()).toJson().dump());
        journal->append(folded + 1, KAVROLog("u", "WARNING", "left 1", 1234).toJson().dump());
        journal->append(
            folded + 2,
            KAVROLog(std::nullopt, "INFO", "left 2", mervane::testing::nowMillis()).toJson().dump());
    }
    LogsRepository repository(world.clock, world.environment());
    LogStoreQueries queries(repository);
    repository.open(world.storeFile(), key);
    const auto logs = queries.getLogs();
    // Two records from the first run (its opening notice and "committed"), two from the journal
    // and the new opening notice. Had the entry numbered folded been taken again, there would be
    // six.
    ASSERT_EQ(logs.size(), 5u);
    EXPECT_EQ(messagesOf(logs)[1], "committed");
    EXPECT_EQ(messagesOf(logs)[2], "left 1");
    EXPECT_EQ(messagesOf(logs)[3], "left 2");
    EXPECT_NE(messagesOf(logs)[4].find("Logs stored is opened"), std::string::npos);
    EXPECT_EQ(logs[2].getType(), "WARNING");
    // The record keeps the time it was logged with, and still stands third although that time is
    // the oldest: the journal's order counts, not the timestamp.
    EXPECT_EQ(logs[2].getCreateTimestamp(), 1234);
    EXPECT_EQ(logs[3].getCreateUser(), std::nullopt);
    // The ids run from 1 to 5 without a gap, so folded records are numbered and checksummed in one
    // sequence with those added directly.
    for (std::size_t i = 0; i < logs.size(); ++i) {
        EXPECT_EQ(logs[i].getId(), static_cast<std::int64_t>(i + 1));
        EXPECT_TRUE(logs[i].isValid());
    }
    EXPECT_TRUE(repository.logsIntegrity());
    // Folded once: a later record and another opening add only themselves.
    repository.add(KAVROLog("u", "INFO", "after", mervane::testing::nowMillis()));
    repository.close();
    repository.open(world.storeFile(), key);
    // The five from before, "after" and the notice of this opening. Folding the same entries a
    // second time would give more.
    EXPECT_EQ(queries.getLogs().size(), 7u);
}

// A read right after add() sees the record although the writer may not have committed it yet.
TEST(LogStoreJournal, AReadSeesEveryRecordWhoseAddReturned) {
    LogStoreWorld world;
    LogsRepository repository(world.clock, world.environment());
    LogStoreQueries queries(repository);
    repository.open(world.storeFile(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    for (int i = 0; i < 300; ++i) {
        repository.add(KAVROLog("u", "INFO", "record " + std::to_string(i), mervane::testing::nowMillis()));
        // Checks at 0, 50, 100 and so on up to 250, while records are still being added. The total
        // is i + 1 records plus the opening notice, for example 52 at i = 50.
        if (i % 50 == 0) {
            const auto newest = queries.getLogsBackwards(0, 1);
            ASSERT_EQ(newest.filteredLogs.size(), 1u);
            EXPECT_EQ(newest.filteredLogs[0].getMessage(), "record " + std::to_string(i));
            EXPECT_EQ(newest.totalSize, i + 2);
        }
    }
    const auto page = queries.getFilteredLogs(log_filter::getFilters({{"message", "match=/record 29/i"}}),
                                              std::nullopt, "-createTimestamp", 0, 100);
    // "record 29" itself and "record 290" to "record 299". The last of them was added just before
    // this query, so the filtered read has to see fresh records as well.
    EXPECT_EQ(page.totalSize, 11);
}

}  // namespace
}  // namespace mervane::logs
