#pragma once

// A small file system of its own (tmpfs) over a directory of the test, for tests of what the
// server does when its disk fills up. The mount lives in a mount namespace that a child process
// holds for as long as the object lives: nothing is mounted where the rest of the machine sees
// it, and the mount goes with the child, whatever way the test ends.
//
//   testing::SmallFileSystem disk(directory.path() / "data", 32 * 1024 * 1024);
//   if (auto reason = disk.unavailable()) GTEST_SKIP() << *reason;
//   write(disk.outside(directory.path() / "data" / "file"));  // this process reaches it so
//   launch with ChildSetup{.mountNamespace = disk.namespacePath()};  // a child sees it at its place
//   SmallFileSystem::ThreadInside inside(disk);   // this thread sees it at its place
//   disk.fill(8 * 1024);   // leaves 8 KiB free
//   disk.release();        // frees what fill() took
//
// Needs the right to make mount namespaces and mounts: root, or any user in a user namespace of
// its own (`unshare -r ctest ...`); without it unavailable() says why and the test skips.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace mervane::testing {

class SmallFileSystem {
public:
    // Mounts `bytes` of tmpfs at the existing, empty directory `mountPoint`.
    SmallFileSystem(std::filesystem::path mountPoint, std::size_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Why the file system could not be had; nothing when it is mounted.
    const std::optional<std::string>& unavailable() const { return unavailable_; }

    // A path under the mount point as this process reaches it: through the holder's root.
    std::filesystem::path outside(const std::filesystem::path& path) const;
    // The holder's mount namespace, for a child to enter (setns) before it runs.
    std::string namespacePath() const;

    // The calling thread sees the file system at its mount point until this is destroyed (its
    // working directory comes back then too); for code that resolves its paths, which a path
    // through outside() would mislead. Other threads are not moved.
    class ThreadInside {
    public:
        explicit ThreadInside(const SmallFileSystem& fileSystem);
        ~ThreadInside();
        ThreadInside(const ThreadInside&) = delete;
        ThreadInside& operator=(const ThreadInside&) = delete;
        bool entered() const { return entered_; }

    private:
        int original_ = -1;
        int workingDirectory_ = -1;
        bool entered_ = false;
    };

    // Bytes free now.
    std::uintmax_t available() const;
    // Takes the free space but `leave` bytes (rounded to the file system's pages) with a filler
    // file; called again, it takes more or gives back to reach the new figure.
    void fill(std::size_t leave);
    // Removes the filler file.
    void release();

private:
    std::filesystem::path mountPoint_;
    pid_t holder_ = -1;
    std::optional<std::string> unavailable_;
};

}  // namespace mervane::testing
