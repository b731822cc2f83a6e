#include "layering.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace mervane::tools::layering {

namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& items) {
    if (items.empty()) return "nothing";
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Library names reachable over link lines, the library itself included.
std::set<std::string> closureOf(const std::map<std::string, const Library*>& byName,
                                const std::string& name) {
    std::set<std::string> seen{name};
    std::vector<std::string> open{name};
    while (!open.empty()) {
        const std::string current = open.back();
        open.pop_back();
        for (const auto& link : byName.at(current)->links) {
            if (byName.count(link) != 0 && seen.insert(link).second) open.push_back(link);
        }
    }
    return seen;
}

// The library whose folder is the longest one holding `relativeFile`, or null.
const Library* ownerOf(const std::vector<Library>& libraries, const fs::path& relativeFile) {
    const Library* owner = nullptr;
    std::size_t ownerDepth = 0;
    const fs::path folder = relativeFile.parent_path();
    for (const auto& library : libraries) {
        const fs::path libraryFolder(library.folder);
        auto [end, unused] =
            std::mismatch(libraryFolder.begin(), libraryFolder.end(), folder.begin(), folder.end());
        if (end != libraryFolder.end()) continue;
        const auto depth =
            static_cast<std::size_t>(std::distance(libraryFolder.begin(), libraryFolder.end()));
        if (owner == nullptr || depth > ownerDepth) {
            owner = &library;
            ownerDepth = depth;
        }
    }
    return owner;
}

// The included file relative to the source root, when the include names a project file:
// a quoted include is looked up beside the including file first, as the compiler does.
std::optional<fs::path> resolve(const fs::path& sourceRoot, const fs::path& relativeFile,
                                const std::string& target, bool quoted) {
    std::vector<fs::path> candidates;
    if (quoted) candidates.push_back((relativeFile.parent_path() / target).lexically_normal());
    candidates.push_back(fs::path(target).lexically_normal());
    for (const auto& candidate : candidates) {
        if (candidate.empty() || *candidate.begin() == "..") continue;
        std::error_code error;
        if (fs::is_regular_file(sourceRoot / candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::string trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    std::string_view rest(line);
    rest.remove_prefix(rest.find('|') + 1);
    while (!rest.empty()) {
        const auto bar = rest.find('|');
        if (bar == std::string_view::npos) break;
        cells.push_back(trim(rest.substr(0, bar)));
        rest.remove_prefix(bar + 1);
    }
    return cells;
}

std::vector<std::string> backticked(const std::string& cell) {
    static const std::regex code("`([^`]+)`");
    std::vector<std::string> names;
    for (std::sregex_iterator it(cell.begin(), cell.end(), code), end; it != end; ++it)
        names.push_back((*it)[1]);
    return names;
}

// The libraries of the map that `name` links directly, in the order written.
std::vector<std::string> linkedLibraries(const std::map<std::string, const Library*>& byName,
                                         const std::string& name) {
    std::vector<std::string> linked;
    for (const auto& link : byName.at(name)->links)
        if (byName.count(link) != 0) linked.push_back(link);
    return linked;
}

// A shortest path of links from `from` back to `to`, both included (empty when there is none).
std::vector<std::string> pathBack(const std::map<std::string, const Library*>& byName,
                                  const std::string& from, const std::string& to) {
    std::map<std::string, std::string> cameFrom;
    std::vector<std::string> frontier{from};
    while (!frontier.empty()) {
        std::vector<std::string> next;
        for (const auto& current : frontier) {
            for (const auto& link : linkedLibraries(byName, current)) {
                if (cameFrom.count(link) != 0) continue;
                cameFrom[link] = current;
                if (link == to) {
                    std::vector<std::string> path{to};
                    for (std::string at = cameFrom[to]; at != from; at = cameFrom[at]) path.push_back(at);
                    path.push_back(from);
                    std::reverse(path.begin(), path.end());
                    return path;
                }
                next.push_back(link);
            }
        }
        frontier = std::move(next);
    }
    return {};
}

// The *.cpp and *.hpp files under the source root, relative to it, in order.
std::vector<fs::path> sourceFiles(const fs::path& sourceRoot) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(sourceRoot)) {
        const auto extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".cpp" || extension == ".hpp")) {
            files.push_back(entry.path().lexically_relative(sourceRoot));
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A source text split in two of its own length, line breaks kept in both: the code with
// comments and literals blanked, and the contents of the string and character literals alone.
struct SplitSource {
    std::string code;
    std::string literals;
};

SplitSource splitSource(const std::string& text) {
    SplitSource out{std::string(text.size(), ' '), std::string(text.size(), ' ')};
    const auto keepBreak = [&](std::size_t at) {
        if (text[at] == '\n') out.code[at] = out.literals[at] = '\n';
    };
    const auto identifierChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '/' && next == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '/' && next == '*') {
            const auto end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
            for (; i < stop; ++i) keepBreak(i);
        } else if (c == '"' && i > 0 && text[i - 1] == 'R' &&
                   (i < 2 || !identifierChar(text[i - 2]) || text[i - 2] == '8' || text[i - 2] == 'L' ||
                    text[i - 2] == 'u' || text[i - 2] == 'U')) {
            // A raw literal: R"delimiter( ... )delimiter"
            const auto open = text.find('(', i + 1);
            if (open == std::string::npos) break;
            const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
            const auto end = text.find(close, open + 1);
            const std::size_t stop = end == std::string::npos ? text.size() : end;
            for (std::size_t at = open + 1; at < stop; ++at) out.literals[at] = text[at];
            for (; i < std::min(text.size(), stop + close.size()); ++i) keepBreak(i);
        } else if (c == '"' ||
                   (c == '\'' && !(i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1]))))) {
            // A digit before a quote makes it a digit separator (10'000), not a literal.
            ++i;
            while (i < text.size() && text[i] != c && text[i] != '\n') {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    out.literals[i] = text[i];
                    ++i;
                }
                out.literals[i] = text[i];
                ++i;
            }
            if (i < text.size()) keepBreak(i);
            ++i;
        } else {
            out.code[i] = c;
            keepBreak(i);
            ++i;
        }
    }
    return out;
}

// One way of reading the wall clock: a word every match contains (to pass over the lines that
// cannot match quickly), the pattern, and whether it looks at the literals instead of the code.
struct ClockRead {
    std::string_view word;
    std::regex pattern;
    bool inLiterals = false;
    // The call reads the clock only when one of its arguments is nullptr or NULL.
    bool whenNullArgument = false;
    // The group of the match that names the read.
    std::size_t group = 0;
};

const std::vector<ClockRead>& clockReads() {
    static const std::vector<ClockRead> reads = [] {
        const auto flags = std::regex::ECMAScript | std::regex::optimize;
        std::vector<ClockRead> all;
        all.push_back({"now", std::regex(R"(\b(system_clock|utc_clock|tai_clock|gps_clock|file_clock|)"
                                         R"(high_resolution_clock|file_time_type\s*::\s*clock)\s*::\s*now\b)",
                                         flags)});
        // The C library's time(): qualified, or with the one pointer it takes (a variable named
        // "time" is made with other arguments).
        all.push_back({"time(",
                       std::regex(R"((?:^|[^\w.>:])((?:std\s*::\s*|::\s*)time\s*\(|)"
                                  R"(time\s*\(\s*(?:nullptr|NULL|0|&)[^)]*\)))",
                                  flags),
                       false, false, 1});
        all.push_back({"gettimeofday", std::regex(R"(\bgettimeofday\s*\()", flags)});
        all.push_back({"ftime", std::regex(R"(\bftime\s*\()", flags)});
        all.push_back({"timespec_get", std::regex(R"(\btimespec_get\s*\()", flags)});
        all.push_back(
            {"CLOCK_", std::regex(R"(\bCLOCK_(REALTIME|REALTIME_COARSE|REALTIME_ALARM|TAI)\b)", flags)});
        all.push_back({"X509_gmtime_adj", std::regex(R"(\bX509_gmtime_adj\s*\()", flags)});
        all.push_back({"X509_cmp_current_time", std::regex(R"(\bX509_cmp_current_time\s*\()", flags)});
        for (const char* call : {"X509_time_adj", "X509_time_adj_ex", "X509_cmp_time", "ASN1_TIME_diff"}) {
            all.push_back({call, std::regex(std::string(R"(\b)") + call + R"(\s*\()", flags), false, true});
        }
        all.push_back({"Poco",
                       std::regex(R"(\b(Poco\s*::\s*(?:Timestamp|DateTime|LocalDateTime))\s*)"
                                  R"((?:\(\s*\)|\{\s*\}|[A-Za-z_]\w*\s*(?:;|\(\s*\)|\{\s*\})))",
                                  flags),
                       false, false, 1});
        all.push_back(
            {"_clock",
             std::regex(R"(\b(second_clock|microsec_clock)\s*::\s*(local|universal)_time\b)", flags)});
        all.push_back({"now", std::regex(R"('\s*now\s*')", flags | std::regex::icase), true});
        all.push_back({"current_",
                       std::regex(R"(\bCURRENT_(TIMESTAMP|DATE|TIME)\b)", flags | std::regex::icase), true});
        return all;
    }();
    return reads;
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

// Whether the line holds the read's word (a call's name with its parenthesis after any spaces;
// for the SQL time a quote too), so that most lines are passed over without the pattern.
bool mayMatch(const ClockRead& read, std::string_view line) {
    if (read.inLiterals) {
        return containsIgnoringCase(line, read.word) &&
               (read.word != "now" || line.find('\'') != std::string_view::npos);
    }
    if (!read.word.ends_with('(')) return line.find(read.word) != std::string_view::npos;
    const std::string_view name = read.word.substr(0, read.word.size() - 1);
    for (auto at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
        auto after = at + name.size();
        while (after < line.size() && (line[after] == ' ' || line[after] == '\t')) ++after;
        if (after < line.size() && line[after] == '(') return true;
    }
    return false;
}

std::vector<std::string_view> linesOf(const std::string& text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        lines.emplace_back(text.data() + start, stop - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string collapsed(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    return text;
}

// Whether one of the arguments of a call is nullptr or NULL; `arguments` starts right after the
// call's opening parenthesis and may go on past its end.
bool hasNullArgument(std::string_view arguments) {
    int depth = 0;
    std::string argument;
    const auto isNull = [](std::string text) {
        text = collapsed(std::move(text));
        return text == "nullptr" || text == "NULL";
    };
    for (const char c : arguments) {
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) return isNull(argument);
            --depth;
        }
        if (c == ',' && depth == 0) {
            if (isNull(argument)) return true;
            argument.clear();
            continue;
        }
        argument += c;
    }
    return false;
}

// "reads the wall clock (<what>)" with the way to mend it.
std::string clockFinding(const std::string& what) {
    return "reads the wall clock (" + what + "); only " + std::string(kClockSource) +
           " does: take the time from the common::control::Clock the composition hands out (wallNow()), "
           "or as an argument from the caller";
}

}  // namespace

std::vector<Library> parseLibraryMap(std::istream& in) {
    std::vector<Library> libraries;
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Library library;
        if (!(words >> library.name)) continue;
        if (!(words >> library.folder)) throw std::invalid_argument("library without folder: " + line);
        for (std::string link; words >> link;) library.links.push_back(link);
        if (!names.insert(library.name).second)
            throw std::invalid_argument("library named twice: " + library.name);
        libraries.push_back(std::move(library));
    }
    return libraries;
}

std::string format(const Finding& finding) {
    return finding.file + ":" + std::to_string(finding.line) + ": " + finding.text;
}

std::vector<Finding> checkIncludes(const std::vector<Library>& libraries, const fs::path& sourceRoot) {
    std::map<std::string, const Library*> byName;
    for (const auto& library : libraries) byName[library.name] = &library;
    std::map<std::string, std::set<std::string>> closures;
    for (const auto& library : libraries) closures[library.name] = closureOf(byName, library.name);

    const std::vector<fs::path> files = sourceFiles(sourceRoot);

    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    static const std::regex namespaceOpening(R"(^\s*namespace\s+mervane::([\w:]+)\s*\{)");
    std::vector<Finding> findings;
    for (const auto& file : files) {
        if (file.parent_path().empty()) continue;
        const Library* owner = ownerOf(libraries, file);
        if (owner == nullptr) {
            findings.push_back(
                {file.generic_string(), 0,
                 "belongs to no library: give its folder a mervane_feature line in src/CMakeLists.txt"});
            continue;
        }
        const auto& allowed = closures[owner->name];
        std::ifstream in(sourceRoot / file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            // A forward declaration reaches a library as surely as an include does.
            if (std::regex_search(line, match, namespaceOpening)) {
                std::string folder = match[1];
                for (auto at = folder.find("::"); at != std::string::npos; at = folder.find("::"))
                    folder.replace(at, 2, "/");
                const Library* used = ownerOf(libraries, fs::path(folder) / "namespace");
                if (used != nullptr && allowed.count(used->name) == 0) {
                    findings.push_back({file.generic_string(), number,
                                        "declares into namespace mervane::" + match[1].str() +
                                            " of library " + used->name + ", which " + owner->name +
                                            " does not link (its link line: " + joined(owner->links) + ")"});
                }
                continue;
            }
            if (!std::regex_search(line, match, include)) continue;
            const auto target = resolve(sourceRoot, file, match[2], match[1] == "\"");
            if (!target) continue;
            const Library* used = ownerOf(libraries, *target);
            if (used == nullptr || allowed.count(used->name) != 0) continue;
            findings.push_back({file.generic_string(), number,
                                "includes \"" + match[2].str() + "\" of library " + used->name + ", which " +
                                    owner->name + " does not link (its link line: " + joined(owner->links) +
                                    ")"});
        }
    }
    return findings;
}

std::vector<Finding> checkClockReads(const fs::path& sourceRoot, std::string_view clockSource) {
    static const std::regex alias(
        R"(\b(?:using\s+(\w+)\s*=[^;]*\b(?:system_clock|utc_clock|tai_clock|gps_clock|file_clock|)"
        R"(high_resolution_clock)\s*;|typedef[^;]*\b(?:system_clock|utc_clock|tai_clock|gps_clock|file_clock|)"
        R"(high_resolution_clock)\s+(\w+)\s*;))");
    std::vector<Finding> findings;
    for (const auto& file : sourceFiles(sourceRoot)) {
        if (file.generic_string() == clockSource) continue;
        std::ifstream in(sourceRoot / file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        const SplitSource source = splitSource(content.str());
        const auto code = linesOf(source.code);
        const auto literals = linesOf(source.literals);

        // A wall clock under another name: "using Clock = std::chrono::system_clock;".
        std::vector<std::regex> aliases;
        for (const auto& line : code) {
            if (line.find("_clock") == std::string_view::npos) continue;
            const std::string text(line);
            for (std::sregex_iterator it(text.begin(), text.end(), alias), end; it != end; ++it) {
                const std::string name = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
                aliases.emplace_back("\\b" + name + R"(\s*::\s*now\b)");
            }
        }

        for (std::size_t number = 0; number < code.size(); ++number) {
            std::vector<std::string> found;
            for (const auto& read : clockReads()) {
                const std::string_view line = read.inLiterals ? literals[number] : code[number];
                if (!mayMatch(read, line)) continue;
                const std::string text(line);
                std::smatch match;
                if (!std::regex_search(text, match, read.pattern)) continue;
                if (read.whenNullArgument) {
                    std::string rest =
                        text.substr(static_cast<std::size_t>(match.position(0) + match.length(0)));
                    for (std::size_t more = number + 1; more < code.size() && more < number + 8; ++more)
                        rest += std::string(code[more]);
                    if (!hasNullArgument(rest)) continue;
                }
                std::string what = collapsed(match[read.group].str());
                if (what.ends_with('(')) what += ")";
                found.push_back(read.inLiterals ? "SQL " + what : what);
            }
            for (const auto& pattern : aliases) {
                const std::string text(code[number]);
                std::smatch match;
                if (text.find("now") != std::string::npos && std::regex_search(text, match, pattern))
                    found.push_back(collapsed(match[0].str()) + ", an alias of a wall clock");
            }
            for (const auto& what : found)
                findings.push_back({file.generic_string(), static_cast<int>(number + 1), clockFinding(what)});
        }
    }
    return findings;
}

std::vector<Finding> checkLinkCycles(const std::vector<Library>& libraries) {
    std::map<std::string, const Library*> byName;
    for (const auto& library : libraries) byName[library.name] = &library;
    std::map<std::string, std::set<std::string>> closures;
    for (const auto& library : libraries) closures[library.name] = closureOf(byName, library.name);

    // Two libraries are in one group when each reaches the other; a group is reported once, from
    // its first member in the map's order, with a shortest cycle through that member.
    std::vector<Finding> findings;
    std::set<std::string> reported;
    for (const auto& library : libraries) {
        if (reported.count(library.name) != 0) continue;
        const auto cycle = pathBack(byName, library.name, library.name);
        if (cycle.empty()) continue;
        for (const auto& other : closures[library.name])
            if (closures[other].count(library.name) != 0) reported.insert(other);
        std::string text;
        for (const auto& name : cycle) text += (text.empty() ? "" : " -> ") + name;
        findings.push_back(
            {"CMakeLists.txt", 0, "link cycle: " + text + "; move what the lower library needs below it"});
    }
    return findings;
}

std::vector<Finding> checkArchitectureTable(const std::vector<Library>& libraries, std::string_view markdown,
                                            const std::string& documentName) {
    std::vector<Finding> findings;
    std::map<std::string, const Library*> byName;
    for (const auto& library : libraries) byName[library.name] = &library;

    std::istringstream in{std::string(markdown)};
    std::string line;
    int number = 0;
    bool inTable = false;
    bool sawTable = false;
    std::set<std::string> rows;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = trim(line);
        if (!inTable) {
            const auto cells = text.starts_with("|") ? cellsOf(text) : std::vector<std::string>{};
            if (cells.size() >= 4 && cells[0] == "target" && cells[1] == "folder") {
                inTable = true;
                sawTable = true;
                std::getline(in, line);  // the separator row
                ++number;
            }
            continue;
        }
        if (!text.starts_with("|")) break;
        const auto cells = cellsOf(text);
        const auto names = cells.empty() ? std::vector<std::string>{} : backticked(cells[0]);
        if (cells.size() < 4 || names.size() != 1) {
            findings.push_back({documentName, number, "row without one `target` in its first column"});
            continue;
        }
        const std::string& name = names.front();
        const auto found = byName.find(name);
        if (found == byName.end()) {
            findings.push_back({documentName, number, "`" + name + "` is not a library CMake builds"});
            continue;
        }
        if (!rows.insert(name).second)
            findings.push_back({documentName, number, "`" + name + "` has two rows"});
        const Library& library = *found->second;
        const auto folders = backticked(cells[1]);
        if (folders != std::vector<std::string>{"src/" + library.folder}) {
            findings.push_back(
                {documentName, number,
                 "`" + name + "` lives in `src/" + library.folder + "`, the row names " + cells[1]});
        }
        auto documented = backticked(cells[3]);
        auto linked = library.links;
        std::sort(documented.begin(), documented.end());
        std::sort(linked.begin(), linked.end());
        if (documented != linked) {
            findings.push_back({documentName, number,
                                "`" + name + "` links " + joined(library.links) + " in CMake, the row says " +
                                    joined(backticked(cells[3]))});
        }
    }
    if (!sawTable) {
        findings.push_back({documentName, 0, "no table with the header \"| target | folder | ... |\""});
        return findings;
    }
    for (const auto& library : libraries) {
        if (rows.count(library.name) == 0) {
            findings.push_back({documentName, 0, "library `" + library.name + "` has no row"});
        }
    }
    return findings;
}

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.size() != 3 || (arguments[0] != "includes" && arguments[0] != "doc")) {
        err << "usage: mervane-layering includes <library map> <source root>\n"
               "       mervane-layering doc <library map> <architecture document>\n";
        return 2;
    }
    std::ifstream mapFile(arguments[1]);
    if (!mapFile) {
        err << "cannot read the library map " << arguments[1] << "\n";
        return 2;
    }
    std::vector<Finding> findings;
    try {
        const auto libraries = parseLibraryMap(mapFile);
        if (arguments[0] == "includes") {
            findings = checkLinkCycles(libraries);
            const auto includes = checkIncludes(libraries, arguments[2]);
            findings.insert(findings.end(), includes.begin(), includes.end());
            const auto clockReads = checkClockReads(arguments[2]);
            findings.insert(findings.end(), clockReads.begin(), clockReads.end());
        } else {
            std::ifstream document(arguments[2]);
            if (!document) {
                err << "cannot read " << arguments[2] << "\n";
                return 2;
            }
            std::stringstream text;
            text << document.rdbuf();
            findings = checkArchitectureTable(libraries, text.str(), arguments[2]);
        }
    } catch (const std::exception& error) {
        err << error.what() << "\n";
        return 2;
    }
    for (const auto& finding : findings) err << format(finding) << "\n";
    if (!findings.empty()) {
        err << (arguments[0] == "includes"
                    ? "layering: the link lines form a cycle, an include reaches a library that is not "
                      "on the link line (link it in src/CMakeLists.txt if the layering allows it, else "
                      "move the code down) or a file reads the wall clock (hand it the composition's "
                      "common::control::Clock)\n"
                    : "layering: the library table differs from the CMake link lines\n");
        return 1;
    }
    out << (arguments[0] == "includes"
                ? "layering: the includes keep to the link lines, and only the clock reads the wall clock\n"
                : "layering: the library table matches the link lines\n");
    return 0;
}

}  // namespace mervane::tools::layering
