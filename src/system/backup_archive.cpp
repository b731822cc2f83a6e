/*
 * Writes files so that the target path holds either its old content or the complete new one, and
 * builds and extracts single-entry ZIP archives on top of that. Whole files, archives and
 * extracted entries all go through replaceAtomically, which hands a writer a temporary path and
 * renames the result over the target. Extraction reads and checks the archive's directory before
 * it starts such a write. Temporary files, backup copies and scratch directories carry marks in
 * their names that removeLeftovers looks for, so the naming and the clean-up have to change
 * together.
 */
#include "system/backup_archive.hpp"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>
#include <Poco/Zip/Compress.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "system/zip_directory.hpp"

namespace mervane::system {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::string_view kBackupMark = ".backup-";
constexpr std::string_view kScratchPrefix = ".scratch-";

// Unique within the process and, with the process id, among processes.
std::string uniqueSuffix() {
    // The counter separates calls that read the same clock value, also on different threads, since
    // its increment is atomic. With process id 812 and a stamp of 5000 the first call gives
    // "812-5000-0".
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" + std::to_string(counter++);
}

// The sibling lies in the target's own directory because a rename replaces a file atomically only
// within one file system. For "main.db" the name starts with ".main.db.tmp-"; removeLeftovers
// needs both the dot and the mark.
fs::path temporarySibling(const fs::path& path) {
    return path.parent_path() /
           ("." + path.filename().string() + std::string(kTemporaryMark) + uniqueSuffix());
}

[[noreturn]] void raiseErrno(const std::string& what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// A read-only descriptor is enough: fsync flushes the file's data whichever descriptor wrote it,
// so the writer's stream may already be closed.
void syncFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raiseErrno("cannot open for syncing", path);
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) raiseErrno("cannot sync", path);
}

// Makes the rename itself durable, since the new name is an entry of the directory, which syncing
// the file does not cover. Failures are ignored because the target has been replaced by then. An
// empty path, the parent of a bare file name, stands for the current directory.
void syncDirectory(const fs::path& directory) {
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // some file systems do not open directories; the rename is done anyway
    ::fsync(fd);
    ::close(fd);
}

// Creates the file empty and owner-only, whatever the process's file mode mask: every file
// written here holds a secret or a copy of the data.
void createOwnerOnly(const fs::path& path) {
    // O_EXCL fails when the name exists, so a file or symbolic link already there is not opened.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) raiseErrno("cannot create", path);
    // The mode given to open is reduced by the process's mask, so it is set once more: a mask of
    // 0277 would otherwise leave 0400.
    const int rc = ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
    if (rc != 0) raiseErrno("cannot restrict", path);
}

// Runs the writer on a temporary sibling (created owner-only) and renames it over the target
// when it succeeded.
void replaceAtomically(const fs::path& path, const std::function<void(const fs::path&)>& writer,
                       Flush flush = Flush::toDisk) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    const fs::path temporary = temporarySibling(path);
    try {
        // Must come before the writer, which opens the existing file with truncation and so keeps
        // its mode. A file created by the writer's stream would get its mode from the mask
        // instead.
        createOwnerOnly(temporary);
        writer(temporary);
        // The bytes are flushed before the rename; in the other order a power cut could leave the
        // target's name on a file whose content never reached the disk.
        if (flush == Flush::toDisk) syncFile(temporary);
        fs::rename(temporary, path);
    } catch (...) {
        // The overload with an error code keeps a failed removal from replacing the exception that
        // is passed on.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
    if (flush == Flush::toDisk) syncDirectory(path.parent_path());
}

}  // namespace

void writeFileAtomically(const fs::path& path, std::string_view content) {
    writeFileAtomically(path, [&](const auto& sink) { sink(content.data(), content.size()); });
}

void writeFileAtomically(const fs::path& path, const ContentProducer& producer) {
    replaceAtomically(path, [&](const fs::path& temporary) {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) raiseErrno("cannot create", temporary);
        producer(
            [&](const char* data, std::size_t size) { out.write(data, static_cast<std::streamsize>(size)); });
        // Closing flushes the stream's buffer, so an error such as a full disk may show only here.
        // A failed write in an earlier piece stays in the stream's state, and the test after the
        // close catches both.
        out.close();
        if (!out) raiseErrno("cannot write", temporary);
    });
}

namespace {

// The archive with one entry whose bytes come from `in`.
void writeArchiveFrom(std::istream& in, const fs::path& archive, const std::string& entryName,
                      std::chrono::system_clock::time_point modified) {
    // Poco counts microseconds since the Unix epoch, so finer ticks are cut off: 1500 nanoseconds
    // become 1 microsecond.
    const Poco::DateTime entryTime(Poco::Timestamp(
        std::chrono::duration_cast<std::chrono::microseconds>(modified.time_since_epoch()).count()));
    replaceAtomically(archive, [&](const fs::path& temporary) {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) raiseErrno("cannot create", temporary);
        try {
            // The second argument says that the output can seek, which lets Poco go back and
            // complete the entry's header once size and checksum are known.
            Poco::Zip::Compress zip(out, true);
            zip.addFile(in, entryTime, Poco::Path(entryName, Poco::Path::PATH_UNIX));
            zip.close();
        } catch (const Poco::Exception& e) {
            throw ArchiveException("Cannot write the archive " + archive.string() + ": " + e.displayText());
        }
        // A failed read shows in the stream's state, not as an exception. Without this test a
        // shortened entry could take the old archive's place.
        if (in.bad()) throw ArchiveException("Cannot read the content of " + entryName);
        out.close();
        if (!out) raiseErrno("cannot write", temporary);
    });
}

}  // namespace

void writeSingleEntryArchive(const fs::path& archive, const std::string& entryName,
                             std::chrono::system_clock::time_point modified,
                             const ContentProducer& producer) {
    // Poco pulls an entry's bytes from an input stream while a producer pushes them, so the
    // content is gathered in memory first. Large data belongs in the overload that streams from a
    // file.
    std::string content;
    producer([&](const char* data, std::size_t size) { content.append(data, size); });
    std::istringstream in(content);
    writeArchiveFrom(in, archive, entryName, modified);
}

void writeSingleEntryArchive(const fs::path& archive, const std::string& entryName,
                             std::chrono::system_clock::time_point modified, const fs::path& source) {
    std::ifstream in(source, std::ios::binary);
    if (!in) raiseErrno("cannot open", source);
    writeArchiveFrom(in, archive, entryName, modified);
}

bool isInsideDirectory(const fs::path& directory, const fs::path& target) {
    // weakly_canonical resolves symbolic links in the existing part of a path and normalises the
    // rest, so the target need not exist. With the base /data, /data/a/../b gives "b" and is
    // inside, while /data2/x gives "../data2/x" and is outside, although the text starts alike.
    const fs::path base = fs::weakly_canonical(fs::absolute(directory));
    const fs::path resolved = fs::weakly_canonical(fs::absolute(target));
    const fs::path relative = resolved.lexically_relative(base);
    if (relative.empty() || relative == ".") return false;
    const fs::path first = *relative.begin();
    return first != ".." && !relative.is_absolute();
}

void extractArchiveEntry(const fs::path& archive, const std::string& entryName,
                         const fs::path& targetDirectory, Flush flush) {
    std::ifstream in(archive, std::ios::binary);
    if (!in) raiseErrno("cannot open", archive);
    const auto unreadable = [&](const std::string& why) {
        return ArchiveException("Cannot read the archive " + archive.string() + ": " + why);
    };
    // The structure is read by our own bounded reader: Poco's walk over an archive trusts the
    // sizes it declares (a ZIP64 end record is allocated at whatever size it claims) and takes
    // any signature inside an entry's data for a header.
    ZipDirectory directory;
    try {
        directory = readZipDirectory(in);
    } catch (const ZipFormatError& e) {
        throw unreadable(e.what());
    }
    const ZipEntry* wanted = nullptr;
    bool twice = false;
    for (const ZipEntry& entry : directory.entries) {
        const std::string& name = entry.name;
        // Appending an absolute name discards the directory before it, so "/data/x" with the
        // target /data would pass the first test; the second one refuses it.
        if (!isInsideDirectory(targetDirectory, targetDirectory / name) || fs::path(name).is_absolute()) {
            throw ArchiveException("Entry is outside of the target dir: " + name);
        }
        if (name != entryName || name.ends_with('/')) continue;
        // The loop goes on after a match, so the names of later entries are checked too. The
        // pointer stays valid because the entries are not changed before the read below.
        twice = twice || wanted != nullptr;
        wanted = &entry;
    }
    if (wanted == nullptr) {
        throw ArchiveException("The archive " + archive.string() + " holds no entry " + entryName);
    }
    // Which of two entries of the name a reader takes is up to the reader: none is taken.
    if (twice) throw unreadable("it holds the entry " + entryName + " twice");
    const fs::path target = targetDirectory / entryName;
    replaceAtomically(
        target,
        [&](const fs::path& temporary) {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) raiseErrno("cannot create", temporary);
            try {
                // A failed write raises a filesystem_error, which neither handler below catches,
                // so a full disk is not reported as an unreadable archive.
                readZipEntry(in, directory, *wanted, [&](const char* data, std::size_t size) {
                    out.write(data, static_cast<std::streamsize>(size));
                    if (!out) raiseErrno("cannot write", temporary);
                });
            } catch (const ZipFormatError& e) {
                throw unreadable(e.what());
            } catch (const Poco::Exception& e) {
                throw unreadable(e.displayText());
            }
            out.close();
            if (!out) raiseErrno("cannot write", temporary);
        },
        flush);
}

ScratchDirectory::ScratchDirectory(const fs::path& parent)
    : path_(parent / (std::string(kScratchPrefix) + uniqueSuffix())) {
    fs::create_directories(path_);
    // Narrowed to the owner before the constructor returns, and so before a caller can put a copy
    // inside.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
}

ScratchDirectory::~ScratchDirectory() {
    // A destructor must not throw; what cannot be removed here still has the scratch prefix for
    // removeLeftovers to find.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// There is no stamp or counter here: within a process a file has one copy name, so two backups of
// the same file must not overlap.
fs::path backupCopyOf(const fs::path& file) {
    return file.parent_path() /
           ("." + file.filename().string() + std::string(kBackupMark) + std::to_string(::getpid()));
}

std::vector<fs::path> removeLeftovers(const fs::path& directory) {
    // Paths are collected first and removed after the walk, because it is unspecified whether an
    // iterator notices entries removed under it.
    std::vector<fs::path> leftovers;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only dot names qualify: "main.db.tmp-1" stays, ".main.db.tmp-1" goes.
        if (name.size() < 2 || name.front() != '.') continue;
        const bool scratch = name.rfind(kScratchPrefix, 0) == 0;
        const bool copy =
            name.find(kTemporaryMark) != std::string::npos || name.find(kBackupMark) != std::string::npos;
        if (scratch || copy) leftovers.push_back(it->path());
    }
    std::vector<fs::path> removed;
    for (const auto& path : leftovers) {
        std::error_code ignored;
        if (fs::remove_all(path, ignored) > 0) removed.push_back(path);
    }
    return removed;
}

}  // namespace mervane::system
