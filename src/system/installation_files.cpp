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

// A start needs at least this much room beside its data files (the databases' journals, the
// start's records); a disk with less is named as full before any file is touched.
constexpr off_t kProbeBytes = 64 * 1024;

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

void prepareWritableDirectory(const fs::path& directory, std::string_view what) {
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
    const int writeError = ::posix_fallocate(fd, 0, kProbeBytes);
    ::close(fd);
    ::unlink(probe.c_str());
    if (writeError != 0) cannotWrite(directory, what, writeError);
}

std::string lackOfSpaceAtStart(std::string_view what, const fs::path& directory) {
    return std::string(what) + " " + directory.string() +
           " has not enough free space on its disk: the start stops, and no data file is changed or "
           "restored. "
           "Free some space and start again.";
}

}  // namespace mervane::system
