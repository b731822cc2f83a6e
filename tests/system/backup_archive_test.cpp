/*
 * Exercises writing a one-entry ZIP archive and extracting a named entry from it, each test in a
 * temporary directory of its own. Archives come from writeSingleEntryArchive, from storedZip for
 * hand-made entry lists, and from logs::ZipWriter for a deflated form. WrittenArchive takes the
 * bytes of the first kind and patches fields at their offsets in the ZIP layout, which yields
 * forms that must still extract and forms that must be refused. The refusal tests compare the
 * message that failureOf returns and then look at the target directory, which has to be as it was
 * before.
 */
#include "system/backup_archive.hpp"

#include <Poco/Zip/ZipArchive.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include "logs/zip_writer.hpp"
#include "testing/coupling_fixtures.hpp"
#include "testing/db_fixtures.hpp"

namespace mervane::system {
namespace {

namespace fs = std::filesystem;
using testing::storedZip;

class BackupArchiveTest : public ::testing::Test {
protected:
    // Replaces what the file held before. The stream is a temporary, closed at the end of its
    // statement, so a read or an extraction that follows sees the whole content.
    void write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A missing file reads as an empty string, so a comparison with non-empty content also proves
    // that the file exists.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The target of the extractions. The fixture does not create it: it appears with the first
    // write or extraction into it, and tests that put the archive here first need the archive
    // writer to create it.
    fs::path data() const { return dir.path() / "data"; }
    // Extracts into data() and turns the outcome into text: the exception's message, or an empty
    // string when the extraction succeeded. Callers therefore test for success or failure by
    // comparing with "".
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
    // The factor 31 is odd, so the low byte runs through all 256 values before it repeats (7, 38,
    // 69, ...). Zero bytes and line breaks are among them, which a text-mode read or write could
    // spoil.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
    write(dir.path() / "source.db", content);
    const auto archive = data() / "mervaneECoupling_backup.zip";
    // 2027-04-05 06:07:08 UTC.
    const auto modified = std::chrono::sys_days{std::chrono::year{2027} / 4 / 5} + std::chrono::hours(6) +
                          std::chrono::minutes(7) + std::chrono::seconds(8);
    writeSingleEntryArchive(archive, "mervaneECoupling.db", modified, dir.path() / "source.db");
    // Gives the extraction an existing file to replace; the longer new content must then be there
    // in full.
    write(data() / "mervaneECoupling.db", "old content");

    extractArchiveEntry(archive, "mervaneECoupling.db", data());
    EXPECT_EQ(read(data() / "mervaneECoupling.db"), content);
    std::ifstream zip(archive, std::ios::binary);
    const Poco::Zip::ZipArchive entries(zip);
    const auto header = entries.findHeader("mervaneECoupling.db");
    ASSERT_NE(header, entries.headerEnd());
    const Poco::DateTime dated = header->second.lastModifiedAt();
    // ZIP's classic time field counts in steps of two seconds. The even 8 survives the round trip,
    // where an odd second would come back changed.
    EXPECT_EQ(std::vector<int>(
                  {dated.year(), dated.month(), dated.day(), dated.hour(), dated.minute(), dated.second()}),
              std::vector<int>({2027, 4, 5, 6, 7, 8}))
        << "the entry is dated as given";
    // Only the archive, the extracted file: no temporary files stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(data()), {}), 2);
}

TEST_F(BackupArchiveTest, ProducerFormAndReplacement) {
    const auto archive = data() / "a.zip";
    writeSingleEntryArchive(archive, "x.db", std::chrono::system_clock::now(),
                            [](const auto& sink) { sink("first", 5); });
    // The second archive goes to the same path and must replace the first. Its producer delivers
    // the content in two pieces, which have to be joined in call order: "sec" and "ond" extract as
    // "second".
    writeSingleEntryArchive(archive, "x.db", std::chrono::system_clock::now(), [](const auto& sink) {
        sink("sec", 3);
        sink("ond", 3);
    });
    extractArchiveEntry(archive, "x.db", data());
    EXPECT_EQ(read(data() / "x.db"), "second");
}

TEST_F(BackupArchiveTest, FailedProducerLeavesTheOldArchive) {
    const auto archive = data() / "a.zip";
    writeSingleEntryArchive(archive, "x.db", std::chrono::system_clock::now(),
                            [](const auto& sink) { sink("kept", 4); });
    // Taken from the file rather than from the content, so the comparison below covers the whole
    // archive, headers and dates included.
    const std::string before = read(archive);
    EXPECT_THROW(writeSingleEntryArchive(archive, "x.db", std::chrono::system_clock::now(),
                                         [](const auto&) { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_EQ(read(archive), before);
}

TEST_F(BackupArchiveTest, EntriesOutsideTheDirectoryAreRefusedAndNothingIsWritten) {
    // Seen from data(), the first two names both resolve to evil.db directly in dir, the path
    // checked below. The third is absolute and the last names the parent directory itself.
    const struct {
        const char* name;
    } escapes[] = {{"../evil.db"}, {"sub/../../evil.db"}, {"/tmp/evil.db"}, {".."}};
    for (const auto& escape : escapes) {
        const auto archive = dir.path() / "bad.zip";
        // The escaping entry stands beside a good one, and the good one is asked for. The archive
        // must be refused all the same, and the good entry must not be extracted either.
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

    // The same path now holds an archive without the expected entry, which is an error and not an
    // empty result.
    write(archive, storedZip({{"other.txt", "x"}}));
    EXPECT_THAT(failureOf(archive, "mervaneECoupling.db"), ::testing::HasSubstr("holds no entry"));
}

TEST_F(BackupArchiveTest, DamagedArchivesFailWithoutTouchingTheTarget) {
    write(data() / "mervaneECoupling.db", "current");
    std::string valid = storedZip({{"mervaneECoupling.db", "replacement bytes"}});
    std::string badCrc = valid;
    // The local header takes 30 bytes and the name 19, so index 51 is the third data byte: the 'p'
    // of "replacement" becomes 'q'. Sizes and structure stay valid and just the checksum
    // disagrees, which shows only once the data has been read through. The target may thus be
    // replaced only after that.
    badCrc[30 + 19 + 2] ^= 0x01;  // a byte of the entry's data
    // The cut at 40 bytes ends inside the entry's name: 30 bytes of header and "mervaneECo", with
    // no data and no end record.
    const std::string cases[] = {"", "garbage that is no zip", valid.substr(0, 40), badCrc};
    for (const auto& bytes : cases) {
        const auto archive = dir.path() / "damaged.zip";
        write(archive, bytes);
        EXPECT_NE(failureOf(archive, "mervaneECoupling.db"), "");
        EXPECT_EQ(read(data() / "mervaneECoupling.db"), "current");
    }
}

// Bytes of an archive as the backup writes it, and the places in it that the cases below change.
// The backup writes no archive comment, so its end record is the last 22 bytes.
class WrittenArchive {
public:
    explicit WrittenArchive(std::string bytes) : bytes(std::move(bytes)) {}

    // Needs at least 22 bytes, as the unsigned subtraction would wrap otherwise. It counts from
    // the end, so it still holds after addZip64End, which inserts in front of the end record, but
    // no longer once a comment has been appended.
    std::size_t endRecord() const { return bytes.size() - 22; }
    std::size_t directory() const { return u32(endRecord() + 16); }
    // Reads four bytes, lowest first: 78 56 34 12 gives 0x12345678. The cast to unsigned char
    // keeps a byte of 0x80 or more from being sign-extended into the higher bits. The caller keeps
    // at + 3 inside the bytes.
    std::uint64_t u32(std::size_t at) const {
        std::uint64_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    }
    // Overwrites the low width bytes of value in place, lowest first, so no later offset moves:
    // 0x7FFFFFF0 with width 4 becomes F0 FF FF 7F. Returns the object so that changes can be
    // chained.
    WrittenArchive& put(std::size_t at, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
        return *this;
    }

    // A ZIP64 end record and its locator put before the end record, as a writer adds them to a
    // large archive. Unless told otherwise, both say what the end record says.
    struct Zip64End {
        // The record's size field leaves out the signature and itself: 56 bytes in total less 4
        // and 8 make 44.
        std::uint64_t declaredSize = 44;
        std::optional<std::uint64_t> directoryOffset = std::nullopt;
        std::optional<std::uint64_t> recordOffset = std::nullopt;
        bool withLocator = true;
    };
    WrittenArchive& addZip64End(const Zip64End& end) {
        // The old position of the end record is where the new record will begin, so it is also the
        // offset a truthful locator gives. It must be taken before the insertion, which moves the
        // end record.
        const std::size_t at = endRecord();
        // The entry count is two bytes wide, but u32 reads four and takes in the start of the
        // directory size. The mask drops that part: 01 00 41 00 reads as 0x00410001 and leaves 1.
        const std::uint64_t entries = u32(at + 10) & 0xFFFF;
        std::string records;
        auto le = [&](std::uint64_t value, int width) {
            for (int i = 0; i < width; ++i) records.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
        };
        records += "PK\x06\x06";
        le(end.declaredSize, 8);
        le(45, 2);
        le(45, 2);
        le(0, 4);
        le(0, 4);
        le(entries, 8);
        le(entries, 8);
        le(u32(at + 12), 8);
        le(end.directoryOffset.value_or(directory()), 8);
        if (end.withLocator) {
            records += "PK\x06\x07";
            le(0, 4);
            le(end.recordOffset.value_or(at), 8);
            le(1, 4);
        }
        // Inserting behind the central directory leaves the offsets of the directory and of the
        // local header valid.
        bytes.insert(at, records);
        return *this;
    }

    std::string bytes;
};

// A database file's bytes over several read buffers, with the signatures of every ZIP record
// inside it: a reader that looked for them in the data would take them for headers.
std::string contentWithSignatures() {
    std::string content;
    for (std::size_t i = 0; content.size() < 150000; ++i) {
        content.push_back(static_cast<char>((i * 131 + i / 7) % 251));
        // i counts the generated bytes, not the content's size. A run of 22 signature bytes
        // follows i = 0, 20000 and so on up to 140000, eight in all, so they are spread over the
        // whole content.
        if (i % 20000 == 0)
            content += std::string("PK\x03\x04PK\x01\x02PK\x06\x06\x06\x06\x06\x06\x06\x06PK\x05\x06");
    }
    return content;
}

class BoundedArchiveTest : public BackupArchiveTest {
protected:
    static constexpr const char* kEntry = "mervaneECoupling.db";

    // The file lies in dir and not in data(), so it does not disturb the tests that count the
    // files in data(). Each call overwrites it.
    WrittenArchive written(const std::string& content) {
        const auto archive = dir.path() / "written.zip";
        writeSingleEntryArchive(archive, kEntry, std::chrono::system_clock::now(),
                                [&](const auto& sink) { sink(content.data(), content.size()); });
        return WrittenArchive(read(archive));
    }
};

// The archives that must still read: those the backup writes, and the forms other writers give
// them. Each extracts byte for byte.
TEST_F(BoundedArchiveTest, ArchivesInEveryValidFormExtractByteForByte) {
    const std::string content = contentWithSignatures();
    const struct {
        const char* name;
        std::function<std::string()> archive;
    } cases[] = {
        {"as the backup writes it", [&] { return written(content).bytes; }},
        {"with a ZIP64 end record and locator", [&] { return written(content).addZip64End({}).bytes; }},
        // The shape of an input found by fuzzing: a ZIP64 end record is read only where a locator
        // points, whatever size it declares.
        {"with a ZIP64 end record of a huge size that no locator points to",
         [&] {
             return written(content)
                 .addZip64End({.declaredSize = 0x0606060606060606, .withLocator = false})
                 .bytes;
         }},
        {"with an archive comment",
         [&] {
             WrittenArchive archive = written(content);
             const std::string comment = "backup PK\x05\x06 of the coupling store";
             // The comment's length, 33, goes into the end record before the text is appended,
             // since endRecord() counts from the end. The text contains an end record signature
             // with 26 bytes from there to the end, enough for a 22-byte record. Its comment
             // length would read as 29472 with four bytes left, which tells it from the real one.
             archive.put(archive.endRecord() + 20, comment.size(), 2);
             return archive.bytes + comment;
         }},
        {"stored, its signatures in plain sight",
         [&] {
             return storedZip({{kEntry, content}});
         }},
        {"deflated with data descriptors, beside other entries",
         [&] {
             std::ostringstream out;
             const common::control::SystemClock clock;
             logs::ZipWriter zip(out, clock);
             // Another entry comes first, so the wanted one does not begin at offset 0 and has to
             // be found through its header offset.
             zip.beginEntry("notes.txt") << "kept aside";
             zip.beginEntry(kEntry) << content;
             zip.beginEntry("other.db") << content.substr(0, 999);
             // A ZIP's central directory follows its entries, so the string may be taken only
             // after close().
             zip.close();
             return out.str();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's result, which has the same content and would hide an
        // extraction that wrote nothing.
        fs::remove_all(data());
        const auto archive = dir.path() / "valid.zip";
        write(archive, c.archive());
        extractArchiveEntry(archive, kEntry, data());
        EXPECT_EQ(read(data() / kEntry), content);
    }
}

// Archives whose records declare what the file does not hold. Each is refused as unreadable
// before anything is allocated or written by what it declares; under the address sanitizer an
// allocation of the declared size would end the test.
TEST_F(BoundedArchiveTest, DeclarationsBeyondTheFileAreRefused) {
    const std::string content = "replacement bytes";
    // Fits a four-byte field and lies far past the small archive, yet is not 0xFFFFFFFF, the value
    // by which ZIP refers to a ZIP64 record.
    const std::uint64_t far = 0x7FFFFFF0;
    // Offsets used by the cases: in the end record, 8 and 10 are the entry counts, 12 the
    // directory's size and 16 its offset; in a central directory header, 20 is the compressed size
    // and 42 the local header's offset. Byte 30 of the file begins the name in the local header,
    // so 'm' becomes 'l' there while the central directory keeps the right name.
    const struct {
        const char* name;
        std::function<std::string(WrittenArchive)> damage;
    } cases[] = {
        {"ZIP64 end record declaring a huge size",
         [](WrittenArchive a) { return a.addZip64End({.declaredSize = 0x0606060606060606}).bytes; }},
        {"ZIP64 locator pointing past the file",
         [](WrittenArchive a) { return a.addZip64End({.recordOffset = 1ull << 40}).bytes; }},
        {"ZIP64 locator pointing at no record",
         [](WrittenArchive a) { return a.addZip64End({.recordOffset = 0}).bytes; }},
        {"ZIP64 central directory past the file",
         [](WrittenArchive a) { return a.addZip64End({.directoryOffset = 1ull << 40}).bytes; }},
        {"central directory offset past the file",
         [&](WrittenArchive a) { return a.put(a.endRecord() + 16, far, 4).bytes; }},
        {"central directory size past the file",
         [&](WrittenArchive a) { return a.put(a.endRecord() + 12, far, 4).bytes; }},
        {"more entries than the central directory holds",
         [](WrittenArchive a) {
             // Both counts are changed alike, so they agree with each other and contradict just
             // the directory, which holds one entry.
             return a.put(a.endRecord() + 8, 0xFFFF, 2).put(a.endRecord() + 10, 0xFFFF, 2).bytes;
         }},
        {"local header offset past the file",
         [&](WrittenArchive a) { return a.put(a.directory() + 42, far, 4).bytes; }},
        {"compressed size past the file",
         [&](WrittenArchive a) { return a.put(a.directory() + 20, far, 4).bytes; }},
        {"local header naming another entry", [](WrittenArchive a) { return a.put(30, 'l', 1).bytes; }},
        {"no end record", [](WrittenArchive a) { return a.bytes.substr(0, a.endRecord()); }},
        {"bytes after the end record", [](WrittenArchive a) { return a.bytes + "trailing"; }},
        {"the entry twice",
         [](WrittenArchive) {
             return storedZip({{kEntry, "one"}, {kEntry, "two"}});
         }},
    };
    write(data() / kEntry, "current");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto archive = dir.path() / "declared.zip";
        // The damage function gets the archive by value, and a new one is written for each case,
        // so no change carries over to the next.
        write(archive, c.damage(written(content)));
        EXPECT_THAT(failureOf(archive, kEntry),
                    ::testing::StartsWith("Cannot read the archive " + archive.string() + ": "));
        EXPECT_EQ(read(data() / kEntry), "current");
        // The existing target is the one file in data(); a partly written temporary file would
        // raise the count.
        EXPECT_EQ(std::distance(fs::directory_iterator(data()), {}), 1);
    }
}

TEST(InsideDirectoryTest, Table) {
    // The directory itself counts as outside, with or without the slash. "/srv/database" shares
    // the leading characters of "/srv/data" but is a sibling, so a plain prefix comparison would
    // not do, and ".." has to be resolved before comparing.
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
