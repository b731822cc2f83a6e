#include "system/installation_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "common/control/kavro_exception.hpp"
#include "common/control/lack_of_space.hpp"
#include "system/system_exceptions.hpp"

namespace mervane::system {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kKiB = 1024;
// The shared-memory index each database file in write-ahead mode has beside it while open (the
// first of its 32 KiB regions, which serves a log of up to some 4000 pages).
constexpr std::uintmax_t kJournalIndex = 32 * kKiB;
// What the start's records and rows put into the logs of the audit-log store and the database,
// and into the audit journal, before they reach their files: a start at the level INFO uses
// some 150 KiB of it.
constexpr std::uintmax_t kStartLogs = 256 * kKiB;
// The schema migrations that build a database that is not there yet: some 450 KiB of log and
// file.
constexpr std::uintmax_t kNewDatabase = 1024 * kKiB;

[[noreturn]] void cannotWrite(const fs::path& directory, std::string_view what, int error) {
    if (common::control::isLackOfSpaceErrno(error)) {
        throw system::ConfigurationCheckException(
            lackOfSpaceAtStart(what, directory), std::nullopt,
            std::make_exception_ptr(std::system_error(error, std::generic_category())));
    }
    throw system::ConfigurationCheckException(std::string(what) + " " + directory.string() +
                                              " cannot be written: " + std::strerror(error));
}

}  // namespace

void restrictNewFilesToOwner() { ::umask(S_IRWXG | S_IRWXO); }

void prepareWritableDirectory(const fs::path& directory, std::string_view what, std::uintmax_t room) {
    // Each missing level is made here rather than by create_directories, so that it is
    // owner-only even where the mode mask was not restricted.
    fs::path level;
    for (const auto& part : directory) {
        level /= part;
        if (part.empty() || level == level.root_path()) continue;
        if (::mkdir(level.c_str(), S_IRWXU) == 0) {
            ::chmod(level.c_str(), S_IRWXU);
        } else if (errno != EEXIST) {
            cannotWrite(directory, what, errno);
        }
    }
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) cannotWrite(directory, what, ENOTDIR);
    const fs::path probe = directory / (".write-probe.tmp-" + std::to_string(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) cannotWrite(directory, what, errno);
    // Allocated, not only written: a file system that delays allocation would take the bytes
    // and fail later.
    const int writeError = ::posix_fallocate(fd, 0, static_cast<off_t>(room));
    ::close(fd);
    ::unlink(probe.c_str());
    if (writeError != 0) cannotWrite(directory, what, writeError);
}

std::uintmax_t roomToStart(const DataFiles& files) {
    // The start's own records and small files (runtime secret, server key store), and the
    // indexes of the database, the coupling store and the audit-log store.
    std::uintmax_t room = kLeastRoomToStart + 3 * kJournalIndex + kStartLogs;
    std::error_code ec;
    // The recovery check copies the coupling store, checks the copy (with an index of its own)
    // and writes the new archive from it beside the old one.
    if (const std::uintmax_t coupling = fs::file_size(files.couplingStore(), ec); !ec)
        room += 2 * coupling + kJournalIndex;
    if (!fs::exists(files.database(), ec)) room += kNewDatabase;
    return room;
}

std::string lackOfSpaceAtStart(std::string_view what, const fs::path& directory) {
    return std::string(what) + " " + directory.string() +
           " has not enough free space on its disk: the start stops, and no data file is changed or "
           "restored. "
           "Free some space and start again.";
}

std::string lackOfSpacePartWay(std::string_view what, const fs::path& directory) {
    return std::string(what) + " " + directory.string() +
           " has not enough free space on its disk: the start stops part way, after the check of the data "
           "files. They keep what the start had saved until then, and nothing stored before is lost. Free "
           "some space and start again.";
}

}  // namespace mervane::system
