#pragma once

// The layering rule of src/, checked from the link lines CMake was configured with.
//
// A library may include a header of its own folder, or of a library it links, directly or through
// one of those (its link closure). The library map is the file CMake writes at configure time
// (build/<preset>/layering/libraries.txt), one library a line:
//
//   <target> <folder under src> [<link line item>...]
//
// The link line keeps third-party items (OpenSSL::SSL, Threads::Threads) as written; only items
// that are libraries of the map count for the include rule. A file belongs to the library with the
// longest folder that contains it, so a sub-folder library (certificates/update/task) is
// apart from its parent folder's library.
//
// The same check holds the tree to one clock: the composition makes one common::control::Clock
// and hands it to everything that reads the time, so that no file but the clock's own reads the
// wall clock (checkClockReads).

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace mervane::tools::layering {

struct Library {
    std::string name;
    std::string folder;              // relative to src, "/"-separated
    std::vector<std::string> links;  // the link line as written in CMake
};

// Throws std::invalid_argument for a line without folder or a library named twice.
std::vector<Library> parseLibraryMap(std::istream& in);

// One finding, as "file:line: text" (line 0 for a finding about the whole file).
struct Finding {
    std::string file;
    int line = 0;
    std::string text;
};

std::string format(const Finding& finding);

// Every include of a project header (quoted or angled) in the *.cpp and *.hpp files under
// sourceRoot that the including file's library may not use, every opening of a namespace of such
// a library (namespaces follow folders: a forward declaration into mervane::users reaches the
// users library), and every such file that belongs to no library (files directly in sourceRoot
// belong to the executables and are not checked).
std::vector<Finding> checkIncludes(const std::vector<Library>& libraries,
                                   const std::filesystem::path& sourceRoot);

// Every cycle of the link lines, one finding (file "CMakeLists.txt") per group of libraries that
// reach each other, naming one cycle through the group, e.g. "link cycle: a -> b -> a". A cycle
// makes the layering meaningless (each member may include all the others) and leaves the link
// order to the linker's luck.
std::vector<Finding> checkLinkCycles(const std::vector<Library>& libraries);

// Compares the table of docs/architecture.md whose header starts "| target | folder |" with the
// map: one row per library, its folder as `src/<folder>`, and the fourth column naming exactly
// the link line's items, each in backticks ("—" for none).
std::vector<Finding> checkArchitectureTable(const std::vector<Library>& libraries, std::string_view markdown,
                                            const std::string& documentName);

// The one file of src/ that reads the wall clock: the clock the composition hands out.
inline constexpr std::string_view kClockSource = "common/control/clock.cpp";

// Every read of the wall clock in the *.cpp and *.hpp files under sourceRoot but `clockSource`
// (relative to sourceRoot): std::chrono's system_clock::now (and the other clocks of the civil
// time, high_resolution_clock among them, which is the system clock here; an alias of one in the
// same file too), time(), gettimeofday, clock_gettime on CLOCK_REALTIME, OpenSSL's calls that
// take the time themselves (X509_gmtime_adj, X509_cmp_current_time, a null time for
// X509_time_adj, X509_cmp_time or ASN1_TIME_diff), Poco's time stamps and dates made without a
// value, Boost's second_clock and microsec_clock, and SQL's 'now' and CURRENT_TIMESTAMP in a
// string literal. Comments are not read. The steady clock is left out: deadlines and time-outs
// go by it, and so do the frame's timers and condition variables, which read it themselves.
std::vector<Finding> checkClockReads(const std::filesystem::path& sourceRoot,
                                     std::string_view clockSource = kClockSource);

// mervane-layering includes <library map> <source root>  (the link cycles, the includes and the
//                                                          clock reads)
// mervane-layering doc <library map> <architecture document>
// Prints the findings to err; 0 when there are none, 1 when there are, 2 for a wrong call.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace mervane::tools::layering
