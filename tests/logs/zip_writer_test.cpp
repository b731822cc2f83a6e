// The export's ZIP writer: entries stay in the order written (central directory included), each
// dated with its clock's local time, and what it writes is an archive that an independent reader
// accepts.

#include "logs/zip_writer.hpp"

#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "testing/manual_clock.hpp"
#include "testing/zip_entries.hpp"

namespace mervane::logs {
namespace {

// The generator's sequence is fixed by the C++ standard, so seed 7 gives the same bytes on every
// run and a failure can be repeated. Random bytes hardly compress, so the large entry stays large
// in the archive.
std::string randomBytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// 2027-04-05 06:07:08 local time.
testing::ManualClock::WallTime entryTime() { return testing::localTime(2027, 4, 5, 6, 7, 8); }

TEST(ZipWriter, EntriesKeepTheOrderWrittenAndTheirBytes) {
    // The names are out of alphabetical order, so a writer that sorted them would fail the
    // comparison by index below. An entry with no content, a UTF-8 name and 100000 bytes of data
    // cover the sizes and the name encoding.
    const std::vector<std::pair<std::string, std::string>> written{{"zeta.xml", "<logs/>"},
                                                                   {"alpha.log", ""},
                                                                   {"m\xc3\xa4rz.json", "{}"},
                                                                   {"big.bin", randomBytes(100000)}};
    testing::ManualClock clock(entryTime());
    std::ostringstream out;
    ZipWriter zip(out, clock);
    for (const auto& [name, content] : written) {
        zip.beginEntry(name) << content;
        zip.endEntry();
    }
    zip.close();

    const auto entries = testing::readZipEntries(out.str());
    // Fatal on a mismatch, because the loop indexes entries by the positions in written.
    ASSERT_EQ(entries.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(entries[i].name, written[i].first);
        EXPECT_EQ(entries[i].content, written[i].second) << written[i].first;
    }

    // Another implementation reads the same archive.
    std::istringstream in(out.str());
    Poco::Zip::ZipArchive archive(in);
    const auto header = archive.findHeader("big.bin");
    ASSERT_NE(header, archive.headerEnd());
    // ZIP's basic time field counts seconds in steps of two: 8 is stored as 4 and comes back as 8.
    // An odd second in entryTime() would not survive.
    const Poco::DateTime dated = header->second.lastModifiedAt();
    EXPECT_EQ(std::vector<int>(
                  {dated.year(), dated.month(), dated.day(), dated.hour(), dated.minute(), dated.second()}),
              std::vector<int>({2027, 4, 5, 6, 7, 8}));
    // Parsing the archive has consumed the first stream. The true argument makes Poco seek to this
    // entry's own data, which lies behind three others.
    std::istringstream again(out.str());
    Poco::Zip::ZipInputStream entry(again, header->second, true);
    std::ostringstream content;
    content << entry.rdbuf();
    EXPECT_EQ(content.str(), written[3].second);
}

TEST(ZipWriter, AnEntryLeftOpenIsEndedByTheNextOrByClose) {
    testing::ManualClock clock(entryTime());
    std::ostringstream out;
    ZipWriter zip(out, clock);
    zip.beginEntry("first") << "one";
    // No endEntry() comes between the two, so beginEntry() has to finish the first entry or "two"
    // would run into it.
    zip.beginEntry("second") << "two";
    zip.close();
    const auto entries = testing::readZipEntries(out.str());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].content, "one");
    EXPECT_EQ(entries[1].content, "two");
}

TEST(ZipWriter, AFailingStreamIsAnInputOutputError) {
    testing::ManualClock clock(entryTime());
    std::ostringstream out;
    // Set before the writer exists, so the very first write fails. A stream with the default
    // exception mask only records the error, and the test wants it thrown.
    out.setstate(std::ios::badbit);
    ZipWriter zip(out, clock);
    EXPECT_THROW(zip.beginEntry("x"), std::ios_base::failure);
}

}  // namespace
}  // namespace mervane::logs
