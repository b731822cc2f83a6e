#include "system/backup_archive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "testing/coupling_fixtures.hpp"
#include "testing/db_fixtures.hpp"

namespace mervane::system {
namespace {

namespace fs = std::filesystem;
using testing::storedZip;

class BackupArchiveTest : public ::testing::Test {
protected:
    void write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path data() const { return dir.path() / "data"; }
    std::string failureOf(const fs::path& archive, const std::string& entry) {
        try {
            extractArchiveEntry(archive, entry, data());
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    testing::TemporaryDirectory dir;
};

TEST_F(BackupArchiveTest, WrittenArchiveHoldsOneEntryThatExtractsByteForByte) {
    std::string content(100000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
    write(dir.path() / "source.db", content);
    const auto archive = data() / "mervaneECoupling_backup.zip";
    writeSingleEntryArchive(archive, "mervaneECoupling.db", dir.path() / "source.db");
    write(data() / "mervaneECoupling.db", "old content");

    extractArchiveEntry(archive, "mervaneECoupling.db", data());
    EXPECT_EQ(read(data() / "mervaneECoupling.db"), content);
    // Only the archive, the extracted file: no temporary files stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(data()), {}), 2);
}

TEST_F(BackupArchiveTest, ProducerFormAndReplacement) {
    const auto archive = data() / "a.zip";
    writeSingleEntryArchive(archive, "x.db", [](const auto& sink) { sink("first", 5); });
    writeSingleEntryArchive(archive, "x.db", [](const auto& sink) {
        sink("sec", 3);
        sink("ond", 3);
    });
    extractArchiveEntry(archive, "x.db", data());
    EXPECT_EQ(read(data() / "x.db"), "second");
}

TEST_F(BackupArchiveTest, FailedProducerLeavesTheOldArchive) {
    const auto archive = data() / "a.zip";
    writeSingleEntryArchive(archive, "x.db", [](const auto& sink) { sink("kept", 4); });
    const std::string before = read(archive);
    EXPECT_THROW(
        writeSingleEntryArchive(archive, "x.db", [](const auto&) { throw std::runtime_error("boom"); }),
        std::runtime_error);
    EXPECT_EQ(read(archive), before);
}

TEST_F(BackupArchiveTest, EntriesOutsideTheDirectoryAreRefusedAndNothingIsWritten) {
    const struct {
        const char* name;
    } escapes[] = {{"../evil.db"}, {"sub/../../evil.db"}, {"/tmp/evil.db"}, {".."}};
    for (const auto& escape : escapes) {
        const auto archive = dir.path() / "bad.zip";
        write(archive, storedZip({{escape.name, "payload"}, {"mervaneECoupling.db", "good"}}));
        EXPECT_EQ(failureOf(archive, "mervaneECoupling.db"),
                  std::string("Entry is outside of the target dir: ") + escape.name);
        EXPECT_FALSE(fs::exists(dir.path() / "evil.db"));
        EXPECT_FALSE(fs::exists(data() / "mervaneECoupling.db")) << escape.name;
    }
}

TEST_F(BackupArchiveTest, OnlyTheExpectedEntryIsExtracted) {
    const auto archive = dir.path() / "two.zip";
    write(archive, storedZip({{"other.txt", "ignored"}, {"mervaneECoupling.db", "store bytes"}}));
    extractArchiveEntry(archive, "mervaneECoupling.db", data());
    EXPECT_EQ(read(data() / "mervaneECoupling.db"), "store bytes");
    EXPECT_FALSE(fs::exists(data() / "other.txt"));

    write(archive, storedZip({{"other.txt", "x"}}));
    EXPECT_THAT(failureOf(archive, "mervaneECoupling.db"), ::testing::HasSubstr("holds no entry"));
}

TEST_F(BackupArchiveTest, DamagedArchivesFailWithoutTouchingTheTarget) {
    write(data() / "mervaneECoupling.db", "current");
    std::string valid = storedZip({{"mervaneECoupling.db", "replacement bytes"}});
    std::string badCrc = valid;
    badCrc[30 + 19 + 2] ^= 0x01;  // a byte of the entry's data
    const std::string cases[] = {"", "garbage that is no zip", valid.substr(0, 40), badCrc};
    for (const auto& bytes : cases) {
        const auto archive = dir.path() / "damaged.zip";
        write(archive, bytes);
        EXPECT_NE(failureOf(archive, "mervaneECoupling.db"), "");
        EXPECT_EQ(read(data() / "mervaneECoupling.db"), "current");
    }
}

TEST(InsideDirectoryTest, Table) {
    const struct {
        const char* target;
        bool inside;
    } cases[] = {
        {"/srv/data/file.db", true}, {"/srv/data/sub/file.db", true}, {"/srv/data/../file.db", false},
        {"/srv/data", false},        {"/srv/data/", false},           {"/srv/database/file.db", false},
        {"/etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isInsideDirectory("/srv/data/", c.target), c.inside) << c.target;
}

}  // namespace
}  // namespace mervane::system
