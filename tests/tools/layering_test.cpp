/*
 * Tests the checks of the layering tool on small source trees and texts made on the spot: includes
 * and namespaces against the link lines, reads of the wall clock, link cycles, and the table of
 * the architecture document. Most suites are parameterized: a case holds an input and the exact
 * findings expected, and one test body runs the check and compares. The map in kMap serves the
 * include, cycle and table suites. The last test calls the command itself and follows its exit
 * status while one tree is changed step by step, so the order of its steps matters.
 */
#include "layering.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "testing/db_fixtures.hpp"

namespace mervane::tools::layering {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A small layering: common at the bottom, logs over it, users over logs, a sibling crypto beside
// logs, and a sub-folder library under certificates/control.
const char* const kMap =
    "common common/control Threads::Threads\n"
    "crypto crypto common OpenSSL::Crypto\n"
    "logs logs common\n"
    "users users logs\n"
    "certificates_control certificates/control common\n"
    "certificates_repository certificates/control/repository certificates_control logs\n";

// Parses kMap anew on each call. A line gives the library's name, its folder under src and then
// what it links, so "users users logs" is library users in folder users, linking logs.
std::vector<Library> libraries() {
    std::istringstream in(kMap);
    return parseLibraryMap(in);
}

// Findings are compared as the text a user would read, so path, line number, wording and order all
// have to match.
std::vector<std::string> texts(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(format(f));
    return out;
}

// One tree for the include check. The files are added to the base tree of the test body, so a case
// lists just what it is about.
struct IncludeCase {
    // Becomes part of the test's name, so it has to be unique within the suite and made of letters
    // and digits.
    const char* name;
    std::map<std::string, std::string> files;  // path under src -> content
    std::vector<std::string> findings;         // formatted, in file order
};

class IncludeRule : public ::testing::TestWithParam<IncludeCase> {};

// Writes the base tree and the case's files into a temporary directory, then checks it against the
// libraries of kMap.
TEST_P(IncludeRule, FindsExactlyTheIncludesTheLinkLinesForbid) {
    mervane::testing::TemporaryDirectory root;
    // One header for each library of kMap, so that an include in a case has a real file to lead
    // to. main.cpp lies in no library folder and includes two libraries; NothingAdded expects no
    // finding for it.
    const std::map<std::string, std::string> base{
        {"common/control/logger.hpp", "#pragma once\n"},
        {"crypto/cipher.hpp", "#pragma once\n"},
        {"logs/log_store.hpp", "#pragma once\n"},
        {"users/user.hpp", "#pragma once\n"},
        {"certificates/control/search.hpp", "#pragma once\n"},
        {"certificates/control/repository/repo.hpp", "#pragma once\n"},
        {"main.cpp", "#include \"users/user.hpp\"\n#include \"crypto/cipher.hpp\"\n"},
    };
    auto files = base;
    // Assignment, not insertion: a case that names a path of the base tree replaces that file.
    for (const auto& [path, content] : GetParam().files) files[path] = content;
    for (const auto& [path, content] : files) {
        // For main.cpp the parent is the root itself, which exists already; create_directories()
        // accepts that.
        std::filesystem::create_directories((root.path() / path).parent_path());
        // The stream is a temporary, closed at the end of this statement, so the content is on
        // disk before the check reads it.
        std::ofstream(root.path() / path) << content;
    }
    // The directory stands for src, so findings name paths such as logs/log_crypto.cpp without a
    // prefix.
    EXPECT_EQ(texts(checkIncludes(libraries(), root.path())), GetParam().findings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IncludeRule,
    ::testing::Values(
        // The tree as given: the executable's own files are not checked.
        IncludeCase{"NothingAdded", {}, {}},
        IncludeCase{
            "OwnFolderAndLinkedLibraries",
            {{"users/session.cpp",
              "#include \"users/user.hpp\"\n#include \"logs/log_store.hpp\"\n"
              "#include \"common/control/logger.hpp\"\n#include <openssl/evp.h>\n#include <vector>\n"}},
            {}},
        // The rule the build enforces: a lower library reaching up fails, naming file and line.
        IncludeCase{
            "UpwardIncludeFails",
            {{"common/control/tls.cpp",
              "// trust store\n#include \"common/control/logger.hpp\"\n"
              "#include \"logs/log_store.hpp\"\n"}},
            {"common/control/tls.cpp:3: includes \"logs/log_store.hpp\" of library logs, which common does "
             "not link (its link line: Threads::Threads)"}},
        IncludeCase{
            "SiblingNotLinkedFails",
            {{"logs/log_crypto.cpp", "#include \"crypto/cipher.hpp\"\n"}},
            {"logs/log_crypto.cpp:1: includes \"crypto/cipher.hpp\" of library crypto, which logs does not "
             "link (its link line: common)"}},
        IncludeCase{
            "RelativeIncludeResolvedBesideTheFile",
            {{"logs/log_store.cpp", "#include \"log_store.hpp\"\n"},
             {"common/control/up.cpp", "#include \"../../logs/log_store.hpp\"\n"}},
            {"common/control/up.cpp:1: includes \"../../logs/log_store.hpp\" of library logs, which common "
             "does not link (its link line: Threads::Threads)"}},
        IncludeCase{
            "AngledProjectIncludeIsChecked",
            {{"crypto/cipher.cpp", "  #  include <users/user.hpp>\n"}},
            {"crypto/cipher.cpp:1: includes \"users/user.hpp\" of library users, which crypto does not link "
             "(its link line: common, OpenSSL::Crypto)"}},
        // A sub-folder library is apart from its parent folder's: the parent may not reach down.
        IncludeCase{
            "SubFolderLibraryIsItsOwn",
            {{"certificates/control/repository/repo.cpp",
              "#include \"certificates/control/search.hpp\"\n#include \"logs/log_store.hpp\"\n"},
             {"certificates/control/search.cpp", "#include \"certificates/control/repository/repo.hpp\"\n"}},
            {"certificates/control/search.cpp:1: includes \"certificates/control/repository/repo.hpp\" of "
             "library certificates_repository, which certificates_control does not link (its link line: "
             "common)"}},
        // Namespaces follow folders, so a forward declaration is a use as well.
        IncludeCase{
            "ForwardDeclarationIntoAnUnlinkedLibraryFails",
            {{"logs/log_store.cpp",
              "namespace mervane::users {\nclass User;\n}\n"
              "namespace mervane::common::control {\nclass Logger;\n}\n"
              "namespace mervane::logs {\n}\nnamespace mervane::testing {\n}\n"}},
            {"logs/log_store.cpp:1: declares into namespace mervane::users of library users, which logs "
             "does not link (its link line: common)"}},
        IncludeCase{
            "FolderWithoutLibrary",
            {{"certificates/update/task.cpp", "#include \"users/user.hpp\"\n"}},
            {"certificates/update/task.cpp:0: belongs to no library: give its folder a mervane_feature line "
             "in src/CMakeLists.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One tree for the clock check. No base tree is added here, so the files of a case are the whole
// tree.
struct ClockCase {
    const char* name;
    std::map<std::string, std::string> files;  // path under src -> content
    std::vector<std::string> reads;            // "file:line: what", in file order
};

class ClockRule : public ::testing::TestWithParam<ClockCase> {};

// The findings up to their mending advice, which LayeringCommand reads in full.
std::vector<std::string> reads(const std::vector<Finding>& findings) {
    // For example, "logs/log_backend.cpp:3: reads the wall clock (system_clock::now); only ..."
    // becomes "logs/log_backend.cpp:3: system_clock::now".
    std::vector<std::string> out;
    for (const auto& f : findings) {
        const std::string text = format(f);
        const auto open = text.find(": reads the wall clock (");
        // Searched with the words that follow it, because what was read may hold parentheses
        // itself: a plain search for ")" would cut "time(&t)" short.
        const auto close = text.find("); only common/control/clock.cpp does");
        // The opening marker is 24 characters long, so the part after it starts at open + 24. A
        // finding without both markers is kept whole, which makes the comparison fail with its
        // full text in the output.
        out.push_back(open == std::string::npos || close == std::string::npos
                          ? text
                          : text.substr(0, open) + ": " + text.substr(open + 24, close - open - 24));
    }
    return out;
}

// Needs no library map: the check goes by the files alone, and the cases expect
// common/control/clock.cpp to be exempt by its path.
TEST_P(ClockRule, FindsEveryReadOfTheWallClockOutsideTheClock) {
    mervane::testing::TemporaryDirectory root;
    for (const auto& [path, content] : GetParam().files) {
        std::filesystem::create_directories((root.path() / path).parent_path());
        std::ofstream(root.path() / path) << content;
    }
    EXPECT_EQ(reads(checkClockReads(root.path())), GetParam().reads);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockRule,
    ::testing::Values(
        // The clock itself reads both clocks; nobody else reads the wall clock.
        ClockCase{"TheClockItself",
                  {{"common/control/clock.cpp",
                    "auto wall = std::chrono::system_clock::now();\nauto t = std::time(nullptr);\n"}},
                  {}},
        ClockCase{"SystemClockCalledOrTaken",
                  {{"logs/log_backend.cpp",
                    "#include <chrono>\nvoid f() {\n    event.time = std::chrono::system_clock::now();\n"
                    "    Clock clock(std::chrono::system_clock::now);\n    auto t = chr::system_clock :: "
                    "now();\n}\n"}},
                  {"logs/log_backend.cpp:3: system_clock::now", "logs/log_backend.cpp:4: system_clock::now",
                   "logs/log_backend.cpp:5: system_clock::now"}},
        // high_resolution_clock is the system clock in libstdc++; the file clock is a wall clock too.
        ClockCase{"OtherClocksOfTheCivilTime",
                  {{"db/a.cpp",
                    "auto a = std::chrono::high_resolution_clock::now();\n"
                    "auto b = std::filesystem::file_time_type::clock::now();\nauto c = utc_clock::now();\n"}},
                  {"db/a.cpp:1: high_resolution_clock::now", "db/a.cpp:2: file_time_type::clock::now",
                   "db/a.cpp:3: utc_clock::now"}},
        ClockCase{"AliasOfAWallClock",
                  {{"users/a.cpp",
                    "using Wall = std::chrono::system_clock;\nusing Steady = std::chrono::steady_clock;\n"
                    "Wall::time_point at = Wall::now();\nauto deadline = Steady::now();\n"}},
                  {"users/a.cpp:3: Wall::now, an alias of a wall clock"}},
        // Deadlines and time-outs go by the steady clock, which the rule leaves alone.
        ClockCase{"SteadyClockIsNoWallClock",
                  {{"db/transaction.cpp", "if (std::chrono::steady_clock::now() > deadline_) fail();\n"}},
                  {}},
        ClockCase{
            "CLibrary",
            {{"logs/zip.cpp",
              "const std::time_t now = std::time(nullptr);\nstd::time_t t;\ntime(&t);\n"
              "gettimeofday(&tv, nullptr);\nclock_gettime(CLOCK_REALTIME, &ts);\n"
              "clock_gettime(CLOCK_MONOTONIC, &ts);\nconst hh_mm_ss<milliseconds> time(local - day);\n"
              "entry.time(3);\nlocaltime_r(&t, &local);\nconst std::time_t back = std::mktime(&local);\n"}},
            {"logs/zip.cpp:1: std::time()", "logs/zip.cpp:3: time(&t)", "logs/zip.cpp:4: gettimeofday()",
             "logs/zip.cpp:5: CLOCK_REALTIME"}},
        // OpenSSL reads the time itself in X509_gmtime_adj, and where the time it takes is null.
        ClockCase{
            "OpenSslCallsThatTakeTheTimeThemselves",
            {{"provider/pkcs12/key.cpp",
              "X509_gmtime_adj(X509_getm_notBefore(cert), 0);\n"
              "X509_time_adj_ex(X509_getm_notAfter(cert), days, 0,\n                 nullptr);\n"
              "X509_time_adj_ex(X509_getm_notAfter(cert), days, 0, &at);\n"
              "if (X509_time_adj_ex(X509_getm_notBefore(cert), 0, -3600, &at) == nullptr) fail();\n"
              "if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0) expired();\n"}},
            {"provider/pkcs12/key.cpp:1: X509_gmtime_adj()", "provider/pkcs12/key.cpp:2: X509_time_adj_ex()",
             "provider/pkcs12/key.cpp:6: X509_cmp_current_time()"}},
        ClockCase{
            "PocoAndBoostWithoutAValue",
            {{"system/backup.cpp",
              "zip.addFile(in, Poco::DateTime(), path);\nPoco::Timestamp stamp;\n"
              "Poco::Timestamp given(1000);\nauto t = boost::posix_time::second_clock::local_time();\n"}},
            {"system/backup.cpp:1: Poco::DateTime", "system/backup.cpp:2: Poco::Timestamp",
             "system/backup.cpp:4: second_clock::local_time"}},
        ClockCase{"SqlTimeInStringLiterals",
                  {{"logs/rows.cpp",
                    "st = connection.prepare(\"UPDATE R_CONFIGURATION SET F_UPDATE_TIMESTAMP = \"\n"
                    "                        \"strftime('%s', 'now')\");\n"
                    "const char* kTable = R\"(CREATE TABLE T (AT INTEGER DEFAULT\nCURRENT_TIMESTAMP))\";\n"
                    "const char* kText = \"unknown peer\";\n"}},
                  {"logs/rows.cpp:2: SQL 'now'", "logs/rows.cpp:4: SQL CURRENT_TIMESTAMP"}},
        ClockCase{"CommentsAndTextsAreNotRead",
                  {{"common/control/cron.hpp",
                    "// auto next = schedule.nextFireAfter(std::chrono::system_clock::now());\n"
                    "/* time(nullptr)\n   gettimeofday() */\n"
                    "const char* text = \"system_clock::now() \\\" time(nullptr)\";\n"
                    "const char* raw = R\"x(gettimeofday() \" )\" system_clock::now())x\";\n"
                    "constexpr long kMillis = 86'400'000; auto t = std::chrono::system_clock::now();\n"}},
                  {"common/control/cron.hpp:6: system_clock::now"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LibraryMap, RefusesBrokenLines) {
    // A name without a folder is not a complete line.
    std::istringstream noFolder("users\n");
    EXPECT_THROW(parseLibraryMap(noFolder), std::invalid_argument);
    // The second line defines the name a again. The folders differ, so it is the repeated name
    // that is refused.
    std::istringstream twice("a x\na y\n");
    EXPECT_THROW(parseLibraryMap(twice), std::invalid_argument);
    // Empty lines before and after are skipped and make no library of their own.
    std::istringstream blankLines("\na x b\n\n");
    const auto parsed = parseLibraryMap(blankLines);
    // ASSERT and not EXPECT: with an empty result the next line would index past the end.
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_THAT(parsed[0].links, ElementsAre("b"));
}

// One library map for the cycle check, given as text in the format of kMap; no source files are
// needed.
struct CycleCase {
    const char* name;
    const char* map;
    std::vector<std::string> findings;
};

class LinkCycles : public ::testing::TestWithParam<CycleCase> {};

// Libraries that can reach each other form one group, and a group gives one finding however many
// cycles run through it.
TEST_P(LinkCycles, EachGroupOfLibrariesThatReachEachOtherIsReportedOnce) {
    std::istringstream in(GetParam().map);
    EXPECT_EQ(texts(checkLinkCycles(parseLibraryMap(in))), GetParam().findings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkCycles,
    ::testing::Values(
        CycleCase{"LayeredMapHasNone", kMap, {}},
        // A diamond reaches one library twice, which is no cycle.
        CycleCase{"DiamondIsNoCycle", "a a b c\nb b d\nc c d\nd d\n", {}},
        // The shape that once crept in: chain -> replacement -> importing -> chain, with a
        // library outside the cycle on top of it.
        CycleCase{"ThreeLibraryCycle",
                  "entity e\nchain ch entity replacement\nimporting im chain\n"
                  "replacement re importing entity OpenSSL::Crypto\nsystem sy importing\n",
                  {"CMakeLists.txt:0: link cycle: chain -> replacement -> importing -> chain; move what the "
                   "lower library needs below it"}},
        CycleCase{"ShortestCycleThroughTheFirstMemberIsNamed",
                  "a a b\nb b c a\nc c a\n",
                  {"CMakeLists.txt:0: link cycle: a -> b -> a; move what the lower library needs below it"}},
        CycleCase{"TwoSeparateCycles",
                  "a a b\nb b a\nc c d\nd d c\n",
                  {"CMakeLists.txt:0: link cycle: a -> b -> a; move what the lower library needs below it",
                   "CMakeLists.txt:0: link cycle: c -> d -> c; move what the lower library needs below it"}},
        CycleCase{"LibraryLinkingItself",
                  "a a a\n",
                  {"CMakeLists.txt:0: link cycle: a -> a; move what the lower library needs below it"}}),
    [](const auto& info) { return std::string(info.param.name); });

std::string table(const std::string& rows) {
    return "# Architecture\n\nSome text | with a bar.\n\n"
           "| target | folder | what it holds | links |\n|---|---|---|---|\n" +
           rows + "\nAfter the table.\n";
}

// Agrees with kMap, with two differences in form: folders carry the src/ prefix, and the last row
// names its two links in the opposite order. The case Matching expects no finding, so the order of
// links does not count.
const std::string kRows =
    "| `common` | `src/common/control` | base | `Threads::Threads` |\n"
    "| `crypto` | `src/crypto` | ciphers | `common`, `OpenSSL::Crypto` |\n"
    "| `logs` | `src/logs` | logging | `common` |\n"
    "| `users` | `src/users` | accounts | `logs` |\n"
    "| `certificates_control` | `src/certificates/control` | search | `common` |\n"
    "| `certificates_repository` | `src/certificates/control/repository` | rows | `logs`, "
    "`certificates_control` |\n";

// One document for the table check; the libraries are those of kMap throughout.
struct TableCase {
    const char* name;
    std::string document;
    std::vector<std::string> findings;
};

class ArchitectureTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(ArchitectureTable, MatchesTheLinkLines) {
    // The document is passed as text, and "arch.md" just labels the findings; no such file is
    // read.
    EXPECT_EQ(texts(checkArchitectureTable(libraries(), GetParam().document, "arch.md")),
              GetParam().findings);
}

// Replaces the first occurrence, so from must be distinctive enough to hit the intended row. If
// from does not occur, find() gives npos and replace() throws std::out_of_range, so a case cannot
// silently run on unchanged rows.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchitectureTable,
    ::testing::Values(
        TableCase{"Matching", table(kRows), {}},
        TableCase{"LinkMissingFromRow",
                  table(replaced(kRows, "| `common`, `OpenSSL::Crypto` |", "| `common` |")),
                  {"arch.md:8: `crypto` links common, OpenSSL::Crypto in CMake, the row says common"}},
        TableCase{"RowLinksMore",
                  table(replaced(kRows, "| accounts | `logs` |", "| accounts | `logs`, `crypto` |")),
                  {"arch.md:10: `users` links logs in CMake, the row says logs, crypto"}},
        TableCase{"WrongFolder",
                  table(replaced(kRows, "`src/logs`", "`src/log`")),
                  {"arch.md:9: `logs` lives in `src/logs`, the row names `src/log`"}},
        TableCase{"LibraryWithoutCode",
                  table(kRows +
                        "| `certificates_update` | `src/certificates/control/update` | tasks | `common` |\n"),
                  {"arch.md:13: `certificates_update` is not a library CMake builds"}},
        TableCase{"MissingRow",
                  table(replaced(kRows, "| `logs` | `src/logs` | logging | `common` |\n", "")),
                  {"arch.md:0: library `logs` has no row"}},
        TableCase{"NoTable",
                  "# Architecture\n",
                  {"arch.md:0: no table with the header \"| target | folder | ... |\""}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the command on one tree that is broken and mended in turn. The expected status is 0 when
// the rules are kept, 1 when there are findings, and 2 when the command cannot do its work.
TEST(LayeringCommand, ExitStatusSaysWhetherTheTreeKeepsTheRule) {
    mervane::testing::TemporaryDirectory root;
    std::filesystem::create_directories(root.path() / "src/common/control");
    std::filesystem::create_directories(root.path() / "src/logs");
    // logs links common and common links nothing, so an include from logs down to common is
    // allowed and the reverse is not.
    std::ofstream(root.path() / "map.txt") << "common common/control\nlogs logs common\n";
    std::ofstream(root.path() / "src/logs/log.hpp") << "#pragma once\n";
    std::ofstream(root.path() / "src/common/control/a.cpp") << "#include \"common/control/a.hpp\"\n";
    std::ofstream(root.path() / "src/common/control/a.hpp") << "#pragma once\n";
    const std::string map = (root.path() / "map.txt").string();
    const std::string src = (root.path() / "src").string();

    std::ostringstream out;
    std::ostringstream err;
    // The tree as first written: common includes just its own header. This is the base against
    // which the later failures show that the added line caused them.
    EXPECT_EQ(run({"includes", map, src}, out, err), 0);
    EXPECT_THAT(err.str(), IsEmpty());

    std::ofstream(root.path() / "src/common/control/a.hpp") << "#pragma once\n#include \"logs/log.hpp\"\n";
    EXPECT_EQ(run({"includes", map, src}, out, err), 1);
    EXPECT_THAT(err.str(), HasSubstr("common/control/a.hpp:2: includes \"logs/log.hpp\" of library logs"));

    // A cycle of link lines fails the same check even when every include keeps to them.
    std::ofstream(root.path() / "src/common/control/a.hpp") << "#pragma once\n";
    // The same two libraries, but common now links logs as well. Its include of logs is gone again
    // by then, which leaves the link lines as the sole reason to fail.
    std::ofstream(root.path() / "cycle.txt") << "common common/control logs\nlogs logs common\n";
    // A stream of its own: err still holds the finding of the run before, and a fresh one shows
    // that the text comes from this run. The clock check below does the same.
    std::ostringstream cycleErr;
    EXPECT_EQ(run({"includes", (root.path() / "cycle.txt").string(), src}, out, cycleErr), 1);
    EXPECT_THAT(cycleErr.str(), HasSubstr("link cycle: common -> logs -> common"));

    // So does a read of the wall clock outside the clock, with the way to mend it.
    std::ofstream(root.path() / "src/logs/log.cpp") << "auto at = std::chrono::system_clock::now();\n";
    std::ostringstream clockErr;
    EXPECT_EQ(run({"includes", map, src}, out, clockErr), 1);
    // Compares the advice as well, which the ClockRule cases cut off before comparing.
    EXPECT_THAT(clockErr.str(),
                HasSubstr("logs/log.cpp:1: reads the wall clock (system_clock::now); only "
                          "common/control/clock.cpp does: take the time from the common::control::Clock the "
                          "composition hands out (wallNow()), or as an argument from the caller"));
    // Takes the clock finding away again, so the runs below do not depend on it.
    std::filesystem::remove(root.path() / "src/logs/log.cpp");

    // The source directory is missing from the arguments. That is an error in the call and not a
    // finding, hence 2 and not 1.
    EXPECT_EQ(run({"includes", map}, out, err), 2);
    // none.txt is never written, so the map cannot be read; that must not pass for a tree without
    // findings.
    EXPECT_EQ(run({"doc", (root.path() / "none.txt").string(), src}, out, err), 2);
}

}  // namespace
}  // namespace mervane::tools::layering
