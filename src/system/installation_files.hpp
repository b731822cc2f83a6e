#pragma once

// The directories an installation writes into, and the mode of what it writes there. Every file
// of the data and log directories holds keys, data or copies of them, so the process makes what
// it creates owner-only (directories 0700, files 0600) whatever file mode mask it was started
// with, and proves each directory writable before the start relies on it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "system/recovery_database.hpp"

namespace mervane::system {

// From now on, files and directories this process creates are owner-only. Called first thing
// in the entry point: the database engine, the log files and the archives all create files with
// the mode mask applied.
void restrictNewFilesToOwner();

// The least room a directory the start writes into must have (its records, small files).
inline constexpr std::uintmax_t kLeastRoomToStart = 64 * 1024;

// Creates the directory with its missing parents, each owner-only, then allocates and removes a
// probe file of `room` bytes in it. ConfigurationCheckException "<what> <path> cannot be written:
// <reason>" when either fails (read-only, another user's, not a directory), and the text of
// lackOfSpaceAtStart when its disk has no room for the probe.
void prepareWritableDirectory(const std::filesystem::path& directory, std::string_view what,
                              std::uintmax_t room = kLeastRoomToStart);

// The room a start needs in the data directory, for the data files as they are: all that it
// writes there before it serves (the recovery check's copy of the coupling store and the archive
// made from it, the journals of the database, the coupling store and the audit-log store, the
// records and rows of the start, a new database's schema). The entry point probes for it before
// any data file is touched, so a start on a disk without that room changes nothing. The
// database backup of the start is not counted: it runs beside the server, and a backup that
// finds no room is an audit record, not a failed start.
std::uintmax_t roomToStart(const DataFiles& files);

// What a start says when the disk of a directory it writes into has no room left before it
// touched a data file ("<what> <path> has not enough free space ...: the start stops, and no
// data file is changed or restored ...").
std::string lackOfSpaceAtStart(std::string_view what, const std::filesystem::path& directory);

// What it says when the room ran out later, after the recovery check (the disk filled beside it,
// or the start wrote more than roomToStart allows for): what it had saved by then stays, and
// nothing stored before is lost.
std::string lackOfSpacePartWay(std::string_view what, const std::filesystem::path& directory);

}  // namespace mervane::system
