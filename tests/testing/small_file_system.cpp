/*
 * Mounts a tmpfs in a mount namespace that a forked child holds open. The constructor waits for
 * the child's report over a pipe and turns a failure into the text in unavailable_. Later calls
 * use the child's pid to reach the mount through /proc, by path or by moving a thread into the
 * namespace. Filling and releasing work on one filler file under the mount point, and the
 * destructor kills and reaps the child.
 */
#include "testing/small_file_system.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace mervane::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFiller = ".test-filler";

}  // namespace

SmallFileSystem::SmallFileSystem(fs::path mountPoint, std::size_t bytes)
    : mountPoint_(std::move(mountPoint)) {
    // Everything the holder needs is made here: after fork only system calls.
    const std::string target = mountPoint_.string();
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    int ready[2];
    if (::pipe(ready) != 0) {
        unavailable_ = std::string("no pipe: ") + std::strerror(errno);
        return;
    }
    holder_ = ::fork();
    if (holder_ == 0) {
        ::close(ready[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Names the call in progress for the parent: 'u' for unshare, 'p' for making the mounts
        // private, 'm' for the tmpfs mount, and 'y' once the mount stands.
        char step = 'u';
        if (::unshare(CLONE_NEWNS) == 0) {
            step = 'p';
            // Mounts made here stay here.
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
                step = 'm';
                if (::mount("tmpfs", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
                    step = 'y';
                }
            }
        }
        // Saved before write(), which may change errno.
        const int error = errno;
        [[maybe_unused]] const auto sent = ::write(ready[1], &step, 1);
        if (step != 'y') {
            [[maybe_unused]] const auto told = ::write(ready[1], &error, sizeof error);
            ::_exit(1);
        }
        for (;;) ::pause();
    }
    ::close(ready[1]);
    if (holder_ < 0) {
        unavailable_ = std::string("no fork: ") + std::strerror(errno);
        ::close(ready[0]);
        return;
    }
    char step = 0;
    int error = 0;
    // Blocks until the child reports. The parent has closed its own write end, so a child that
    // dies first gives end of file here and not a hang.
    const bool told = ::read(ready[0], &step, 1) == 1;
    if (told && step != 'y' && ::read(ready[0], &error, sizeof error) != sizeof error) error = 0;
    ::close(ready[0]);
    if (!told || step != 'y') {
        const char* what = step == 'u'   ? "no mount namespace of its own"
                           : step == 'p' ? "no private mounts"
                                         : "no tmpfs";
        unavailable_ = std::string("a small file system cannot be had here (") + what + ": " +
                       std::strerror(error) + "); it needs root, or a user namespace of its own (unshare -r)";
    }
}

SmallFileSystem::~SmallFileSystem() {
    // A child that reported a failure has exited but still has its pid in holder_, so it is
    // collected below as well.
    if (holder_ <= 0) return;
    ::kill(holder_, SIGKILL);
    int status = 0;
    ::waitpid(holder_, &status, 0);
}

SmallFileSystem::ThreadInside::ThreadInside(const SmallFileSystem& fileSystem) {
    if (fileSystem.unavailable()) return;
    // Namespaces belong to threads, so this opens the calling thread's own; /proc/self would give
    // the main thread's.
    original_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    workingDirectory_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A thread that shares its root and working directory with others may not change its mount
    // namespace: it gets its own first.
    if (original_ < 0 || workingDirectory_ < 0 || ::unshare(CLONE_FS) != 0) return;
    const int target = ::open(fileSystem.namespacePath().c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = target >= 0 && ::setns(target, CLONE_NEWNS) == 0;
    if (target >= 0) ::close(target);
}

SmallFileSystem::ThreadInside::~ThreadInside() {
    if (entered_) {
        [[maybe_unused]] const int back = ::setns(original_, CLONE_NEWNS);
        // Entering a mount namespace moves the working directory to its root, so the old one has
        // to be restored through its descriptor.
        [[maybe_unused]] const int returned = ::fchdir(workingDirectory_);
    }
    if (original_ >= 0) ::close(original_);
    if (workingDirectory_ >= 0) ::close(workingDirectory_);
}

fs::path SmallFileSystem::outside(const fs::path& path) const {
    // An absolute right-hand side would replace the whole path, hence relative_path(). With holder
    // 42, /tmp/data becomes /proc/42/root/tmp/data.
    return fs::path("/proc") / std::to_string(holder_) / "root" / path.relative_path();
}

std::string SmallFileSystem::namespacePath() const { return "/proc/" + std::to_string(holder_) + "/ns/mnt"; }

std::uintmax_t SmallFileSystem::available() const { return fs::space(outside(mountPoint_)).available; }

void SmallFileSystem::fill(std::size_t leave) {
    const fs::path filler = outside(mountPoint_ / kFiller);
    std::error_code ec;
    const std::uintmax_t held = fs::exists(filler, ec) ? fs::file_size(filler) : 0;
    const std::uintmax_t free = available();
    // The filler's own bytes count as available. With 100 KiB free, no filler and 8 KiB to leave,
    // size is 92 KiB; a following fill(20 KiB) finds 8 free and 92 held and cuts the file to 80.
    // If leave exceeds the sum, size is 0 and does not wrap around.
    const std::uintmax_t size = free + held > leave ? free + held - leave : 0;
    // Written, not only sized: tmpfs counts the pages a file holds.
    if (size < held) {
        fs::resize_file(filler, size);
        return;
    }
    std::ofstream out(filler, std::ios::binary | std::ios::app);
    const std::vector<char> block(64 * 1024, 0);
    for (std::uintmax_t written = held; written < size && out;) {
        const std::uintmax_t piece = std::min<std::uintmax_t>(block.size(), size - written);
        out.write(block.data(), static_cast<std::streamsize>(piece));
        written += piece;
    }
    out.close();
}

void SmallFileSystem::release() {
    std::error_code ec;
    fs::remove(outside(mountPoint_ / kFiller), ec);
}

}  // namespace mervane::testing
