#pragma once

// Reads a ZIP archive the way its central directory lists it, for tests that check what an
// export holds and in which order: names, contents (stored or deflated) with their checksums
// verified. Throws std::runtime_error for anything that is not a well-formed archive.

#include <string>
#include <string_view>
#include <vector>

namespace mervane::testing {

struct ZipEntry {
    std::string name;
    std::string content;
};

std::vector<ZipEntry> readZipEntries(std::string_view archive);

}  // namespace mervane::testing
