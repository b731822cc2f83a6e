#pragma once

// The directories an installation writes into, and the mode of what it writes there. Every file
// of the data and log directories holds keys, data or copies of them, so the process makes what
// it creates owner-only (directories 0700, files 0600) whatever file mode mask it was started
// with, and proves each directory writable before the start relies on it.

#include <filesystem>
#include <string>
#include <string_view>

namespace mervane::system {

// From now on, files and directories this process creates are owner-only. Called first thing
// in the entry point: the database engine, the log files and the archives all create files with
// the mode mask applied.
void restrictNewFilesToOwner();

// Creates the directory with its missing parents, each owner-only, then writes and removes a
// probe file of 64 KiB in it. ConfigurationCheckException "<what> <path> cannot be written:
// <reason>" when either fails (read-only, another user's, not a directory), and the text of
// lackOfSpaceAtStart when its disk has no room for the probe.
void prepareWritableDirectory(const std::filesystem::path& directory, std::string_view what);

// What a start says when the disk of a directory it writes into has no room left ("<what> <path>
// has not enough free space ...: the start stops ...").
std::string lackOfSpaceAtStart(std::string_view what, const std::filesystem::path& directory);

}  // namespace mervane::system
