// Writes the seed corpus of the backup-archive fuzz harness (scripts/fuzz-seeds): archives as the
// backup writes them, and the hostile shapes the restore must refuse, so fuzzing starts from
// inputs that get past the ZIP parser.
//
//   mervane-fuzz-seeds fuzz/corpus/backup_archive

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "logs/zip_writer.hpp"
#include "system/backup_archive.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* ENTRY = "mervaneECoupling.db";

// Bytes that look like the start of a database file, so an extracted entry is recognisable.
std::string databaseBytes(std::size_t size) {
    std::string bytes("SQLite format 3", 16);
    for (std::size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<char>((i * 31) % 251));
    return bytes;
}

void writeWithEntries(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const mervane::common::control::SystemClock clock;
    mervane::logs::ZipWriter zip(out, clock);
    for (const auto& [name, content] : entries) {
        zip.beginEntry(name) << content;
        zip.endEntry();
    }
    zip.close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: mervane-fuzz-seeds <directory>\n";
        return 2;
    }
    const fs::path directory(argv[1]);
    fs::create_directories(directory);
    try {
        const mervane::common::control::SystemClock clock;
        const auto dated = clock.wallNow();
        // As the backup writes them: the one entry, empty, small and spanning a few blocks.
        for (const auto& [name, size] :
             {std::pair{"backup-small.zip", 64}, std::pair{"backup-large.zip", 5000}}) {
            const std::string content = databaseBytes(static_cast<std::size_t>(size));
            mervane::system::writeSingleEntryArchive(
                directory / name, ENTRY, dated,
                [&](const std::function<void(const char*, std::size_t)>& sink) {
                    sink(content.data(), content.size());
                });
        }
        mervane::system::writeSingleEntryArchive(directory / "backup-empty-entry.zip", ENTRY, dated,
                                                 [](const std::function<void(const char*, std::size_t)>&) {});
        // Deflated entries with data descriptors, in the shapes a restore meets or must refuse.
        const std::string db = databaseBytes(300);
        const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> shapes{
            {"deflated.zip", {{ENTRY, db}}},
            {"beside-others.zip", {{"notes.txt", "kept aside"}, {ENTRY, db}, {"other.db", db}}},
            {"without-entry.zip", {{"other.db", db}}},
            {"no-entries.zip", {}},
            {"parent-escape.zip", {{"../" + std::string(ENTRY), db}}},
            {"nested-escape.zip", {{"data/../../escaped.db", db}, {ENTRY, db}}},
            {"absolute.zip", {{"/tmp/mervane-absolute.db", db}, {ENTRY, db}}},
            {"directory-entry.zip", {{std::string(ENTRY) + "/", ""}, {ENTRY, db}}},
            {"utf8-name.zip", {{"d\xc3\xa4ten.db", db}, {ENTRY, db}}},
        };
        for (const auto& [name, entries] : shapes) writeWithEntries(directory / name, entries);
    } catch (const std::exception& e) {
        std::cerr << "mervane-fuzz-seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
