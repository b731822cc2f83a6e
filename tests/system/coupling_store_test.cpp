/*
 * Tests how SystemCouplingRepository keeps key pairs in an encrypted store, and how the two kinds
 * of record turn into JSON and back. A pair is one record in map "K" and one metadata record in
 * map "M", written together under KI and MI unless other ids are given. The repository must be
 * opened before use, so tests that prepare a file do so in an inner block whose end closes it
 * before the next open.
 */
#include "system/coupling_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/control/kavro_exception.hpp"
#include "system/backup_archive.hpp"
#include "system/system_exceptions.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::system {
namespace {

using ::testing::StartsWith;

constexpr const char* kSecret = "aB3$dE6&gH9(jK2)mN5*pQ8+sT1-vW4.";

// The tag goes into each text field, so metadata of different pairs never compares equal;
// metadata("1") has the machine name "host-1", which the backup test uses to match the halves of a
// pair.
SystemCouplingMetadata metadata(const std::string& tag) {
    return SystemCouplingMetadata{100000, 128, "host-" + tag, "pw-" + tag, "salt-" + tag};
}

class CouplingStoreTest : public ::testing::Test {
protected:
    std::string storePath() const { return (dir.path() / "mervaneECoupling.db").string(); }
    // Exceptions of other types pass through and fail the test. The fallback text makes a missing
    // exception visible in the comparison.
    std::string messageOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const SystemCouplingException& e) {
            return e.getMessage();
        }
        return "(no SystemCouplingException)";
    }

    // Members are destroyed in reverse order, so the repository is gone before its logger and
    // before the directory that holds its file.
    testing::TemporaryDirectory dir;
    testing::RecordingLogger logger;
    SystemCouplingRepository repository{logger};
};

TEST(CouplingRecordJsonTest, ReadsAnyOrderAndRefusesForeignShapes) {
    const SystemCoupling coupling{"pub", "priv"};
    EXPECT_EQ(couplingFromJson(toJson(coupling)), coupling);
    EXPECT_EQ(couplingMetadataFromJson(toJson(metadata("x"))), metadata("x"));

    EXPECT_EQ(couplingMetadataFromJson(
                  R"({"salt":"s","pw":"p","machineName":"m","keyLength":128,"hashIterationCount":7})"),
              (SystemCouplingMetadata{7, 128, "m", "p", "s"}));
    // A missing member reads as the empty text or 0.
    EXPECT_EQ(couplingFromJson(R"({"publicKey":"p"})"), (SystemCoupling{"p", ""}));
    EXPECT_EQ(couplingMetadataFromJson("{}"), SystemCouplingMetadata{});

    const char* unreadable[] = {
        "not json",           "[]",
        "\"text\"",           R"({"publicKey":"p","extra":1})",
        R"({"publicKey":5})", R"({"publicKey":"p",)",
    };
    for (const char* text : unreadable) EXPECT_FALSE(couplingFromJson(text)) << text;
    // The number must fit the field exactly: 4294967296 is 2^32 and would become 0 if cut to 32
    // bits, and 1.5 would lose its fraction. Both are refused rather than converted.
    const char* unreadableMetadata[] = {
        R"({"keyLength":"128"})",
        R"({"keyLength":1.5})",
        R"({"keyLength":4294967296})",
        R"({"pw":1})",
    };
    for (const char* text : unreadableMetadata) EXPECT_FALSE(couplingMetadataFromJson(text)) << text;
}

TEST_F(CouplingStoreTest, WritingBeforeOpeningFailsAndCreatesNoFile) {
    EXPECT_EQ(messageOf([&] {
                  repository.add({"p", "k"}, metadata("a"));
              }),
              "System Coupling store is not opened");
    EXPECT_FALSE(std::filesystem::exists(storePath()));
    EXPECT_FALSE(repository.isOpened());
    // Reading too early is reported as std::logic_error, unlike the SystemCouplingException that
    // writing gives.
    EXPECT_THROW(repository.getCurrentCoupling("KI"), std::logic_error);
}

TEST_F(CouplingStoreTest, PairsAreStoredReplacedAndReadBackAfterReopening) {
    {
        SystemCouplingRepository first(logger);
        first.open(storePath(), kSecret);
        first.add({"p1", "k1"}, metadata("1"));
        // Same default ids as the line before, so this pair replaces p1. The X25519 pair has its
        // own ids and leaves KI and MI alone.
        first.add({"p2", "k2"}, metadata("2"));
        first.add({"x", "y"}, metadata("x"), "KI_X25519", "MI_X25519");
        EXPECT_EQ(messageOf([&] { first.open(storePath(), kSecret); }), "Coupling Store already opened");
    }
    repository.open(storePath(), kSecret);
    EXPECT_EQ(repository.getCurrentCoupling("KI"), (SystemCoupling{"p2", "k2"}));
    EXPECT_EQ(repository.getCurrentCouplingMetadata(), metadata("2"));
    EXPECT_EQ(repository.getCurrentCoupling("KI_X25519"), (SystemCoupling{"x", "y"}));
    EXPECT_EQ(repository.getCouplingMetadata("MI_X25519"), metadata("x"));
    EXPECT_FALSE(repository.getCurrentCoupling("never"));
}

TEST_F(CouplingStoreTest, MetadataReadComesOnlyFromMI) {
    repository.open(storePath(), kSecret);
    repository.add({"x", "y"}, metadata("x"), "KI_X25519", "MI_X25519");
    EXPECT_FALSE(repository.getCurrentCouplingMetadata());
}

TEST_F(CouplingStoreTest, FailedSecondPairLeavesTheFirst) {
    repository.open(storePath(), kSecret);
    repository.add({"p1", "k1"}, metadata("1"));
    SystemCouplingMetadata broken = metadata("2");
    broken.machineName = "\xFF\xFE not UTF-8";  // the JSON writer refuses it after "K" was written
    EXPECT_THAT(messageOf([&] {
                    repository.add({"p2", "k2"}, broken);
                }),
                StartsWith("Persisting coupling failed: "));
    // Both halves are still the first pair, which shows that the write to "K" was undone together
    // with the failed one to "M".
    EXPECT_EQ(repository.getCurrentCoupling("KI"), (SystemCoupling{"p1", "k1"}));
    EXPECT_EQ(repository.getCurrentCouplingMetadata(), metadata("1"));
}

TEST_F(CouplingStoreTest, OtherKeyGivesTheOpeningMessage) {
    {
        SystemCouplingRepository first(logger);
        first.open(storePath(), kSecret);
        first.add({"p1", "k1"}, metadata("1"));
    }
    EXPECT_THAT(messageOf([&] { repository.open(storePath(), "another secret entirely"); }),
                StartsWith("Coupling stored cannot be opened: "));
    EXPECT_FALSE(repository.isOpened());
    ASSERT_FALSE(logger.fileOnly().empty());
    EXPECT_EQ(logger.fileOnly().back().level, common::control::Level::INFO);
}

TEST_F(CouplingStoreTest, UnreadableValueIsAbsent) {
    {
        // Written past the repository to plant two kinds of bad value: text that is no JSON, and a
        // number where text is expected. Reading gives an empty result for both instead of
        // throwing.
        auto store = db::KeyValueStore::open(storePath(), kSecret);
        store->openMap("K").put("KI", "{broken");
        store->openMap("M").put("MI", std::int64_t{5});
        store->commit();
    }
    repository.open(storePath(), kSecret);
    EXPECT_FALSE(repository.getCurrentCoupling("KI"));
    EXPECT_FALSE(repository.getCurrentCouplingMetadata());
}

TEST_F(CouplingStoreTest, BackupWhileAddingHoldsAWholePairAndStoreStaysUsable) {
    repository.open(storePath(), kSecret);
    repository.add({"p0", "k0"}, metadata("0"));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Keeps replacing the same two records while the backups run, so a backup that copied them
        // at different moments would hold halves of two pairs.
        for (int i = 1; !stop; ++i)
            repository.add({"p" + std::to_string(i), "k"}, metadata(std::to_string(i)));
    });
    const auto archive = dir.path() / "mervaneECoupling_backup.zip";
    for (int round = 0; round < 3; ++round) {
        repository.backupCoupling(archive.string(), std::chrono::system_clock::now());
        const auto restored = dir.path() / ("restore" + std::to_string(round));
        extractArchiveEntry(archive, "mervaneECoupling.db", restored);
        SystemCouplingRepository copy(logger);
        copy.open((restored / "mervaneECoupling.db").string(), kSecret);
        const auto coupling = copy.getCurrentCoupling("KI");
        const auto meta = copy.getCurrentCouplingMetadata();
        ASSERT_TRUE(coupling && meta);
        // The number after the first letter ties the halves together: public key "p12" must come
        // with machine name "host-12".
        EXPECT_EQ("host-" + coupling->publicKey.substr(1), meta->machineName);
    }
    // The flag has to be set before join, or the writer would loop on and join would never return.
    stop = true;
    writer.join();
    repository.add({"after", "backup"}, metadata("z"));
    EXPECT_EQ(repository.getCurrentCoupling("KI"), (SystemCoupling{"after", "backup"}));
}

}  // namespace
}  // namespace mervane::system
