// The export's ZIP writer: entries stay in the order written (central directory included), and
// what it writes is an archive that an independent reader accepts.

#include "logs/zip_writer.hpp"

#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "testing/zip_entries.hpp"

namespace mervane::logs {
namespace {

std::string randomBytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

TEST(ZipWriter, EntriesKeepTheOrderWrittenAndTheirBytes) {
    const std::vector<std::pair<std::string, std::string>> written{{"zeta.xml", "<logs/>"},
                                                                   {"alpha.log", ""},
                                                                   {"m\xc3\xa4rz.json", "{}"},
                                                                   {"big.bin", randomBytes(100000)}};
    std::ostringstream out;
    ZipWriter zip(out);
    for (const auto& [name, content] : written) {
        zip.beginEntry(name) << content;
        zip.endEntry();
    }
    zip.close();

    const auto entries = testing::readZipEntries(out.str());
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
    std::istringstream again(out.str());
    Poco::Zip::ZipInputStream entry(again, header->second, true);
    std::ostringstream content;
    content << entry.rdbuf();
    EXPECT_EQ(content.str(), written[3].second);
}

TEST(ZipWriter, AnEntryLeftOpenIsEndedByTheNextOrByClose) {
    std::ostringstream out;
    ZipWriter zip(out);
    zip.beginEntry("first") << "one";
    zip.beginEntry("second") << "two";
    zip.close();
    const auto entries = testing::readZipEntries(out.str());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].content, "one");
    EXPECT_EQ(entries[1].content, "two");
}

TEST(ZipWriter, AFailingStreamIsAnInputOutputError) {
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    ZipWriter zip(out);
    EXPECT_THROW(zip.beginEntry("x"), std::ios_base::failure);
}

}  // namespace
}  // namespace mervane::logs
