#include "layering.hpp"

#include <algorithm>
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

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(sourceRoot)) {
        const auto extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".cpp" || extension == ".hpp")) {
            files.push_back(entry.path().lexically_relative(sourceRoot));
        }
    }
    std::sort(files.begin(), files.end());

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
                    ? "layering: the link lines form a cycle or an include reaches a library that is not "
                      "on the link line; link it in src/CMakeLists.txt if the layering allows it, else "
                      "move the code down\n"
                    : "layering: the library table differs from the CMake link lines\n");
        return 1;
    }
    out << (arguments[0] == "includes" ? "layering: the includes keep to the link lines\n"
                                       : "layering: the library table matches the link lines\n");
    return 0;
}

}  // namespace mervane::tools::layering
