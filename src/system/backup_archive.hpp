#pragma once

// The data files' backup archives: ZIP files with one entry that holds a data file byte for
// byte, and the file writes they need. Every file is written through a temporary file in the
// target's directory and renamed into place, so a crash never leaves a half-written archive,
// data file or secret behind.

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mervane::system {

// An archive that cannot be written, read or extracted.
class ArchiveException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Hands the bytes of a content to its sink, in pieces.
using ContentProducer = std::function<void(const std::function<void(const char*, std::size_t)>& sink)>;

// Writes the content as the whole file (temporary file, flush to disk, atomic rename), creating
// missing directories. The file is owner-only whatever the process's file mode mask. Throws
// std::filesystem::filesystem_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);
void writeFileAtomically(const std::filesystem::path& path, const ContentProducer& producer);

// Replaces the archive at `archive` by one holding the single entry `entryName`, dated
// `modified`, whose bytes the producer hands to its sink. An old archive stays untouched when
// anything fails.
void writeSingleEntryArchive(const std::filesystem::path& archive, const std::string& entryName,
                             std::chrono::system_clock::time_point modified, const ContentProducer& producer);
// The same with the entry's bytes taken from a file.
void writeSingleEntryArchive(const std::filesystem::path& archive, const std::string& entryName,
                             std::chrono::system_clock::time_point modified,
                             const std::filesystem::path& source);

// Extracts the entry named `entryName` of the archive to `targetDirectory / entryName`,
// replacing a file there only once the entry has been read completely. Every entry name is
// checked first: one that resolves outside the target directory stops the restore with
// "Entry is outside of the target dir: <name>" and nothing is written. Other entries are
// ignored; an archive without the entry fails.
// Whether an extracted file is flushed to disk before it takes its place. Only a caller whose
// files need not outlast a power cut asks for `unflushed`: the fuzz harness of the extraction,
// which checks where the bytes go for many thousands of archives.
enum class Flush { toDisk, unflushed };
void extractArchiveEntry(const std::filesystem::path& archive, const std::string& entryName,
                         const std::filesystem::path& targetDirectory, Flush flush = Flush::toDisk);

// True when `target` resolves to a path inside `directory` (not the directory itself).
bool isInsideDirectory(const std::filesystem::path& directory, const std::filesystem::path& target);

// A directory of its own beside the data files (".scratch-*"), for copies that are checked
// before they may take a file's place; removed with what it holds when it goes. Being in the
// same directory, a copy that passes moves into place by a rename.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::filesystem::path& parent);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The name of the copy of a data file that a backup writes and checks before it goes into an
// archive: "." + the file's name + ".backup-" + the process id, beside the file.
std::filesystem::path backupCopyOf(const std::filesystem::path& file);

// Removes from the directory what an interrupted run left behind: the temporary files of the
// writes above (".<name>.tmp-*"), backup copies (".<name>.backup-*") and scratch directories.
// Only while no other process uses the directory. Returns what was removed.
std::vector<std::filesystem::path> removeLeftovers(const std::filesystem::path& directory);

}  // namespace mervane::system
