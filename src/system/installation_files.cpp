#include "system/installation_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/control/kavro_exception.hpp"
#include "system/system_exceptions.hpp"

namespace mervane::system {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void cannotWrite(const fs::path& directory, std::string_view what, int error) {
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
    const bool written = ::write(fd, "", 0) == 0;
    const int writeError = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!written) cannotWrite(directory, what, writeError);
}

}  // namespace mervane::system
