// Backup archives read at start-up: any bytes are extracted only into the target directory or
// refused, and nothing is written outside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "system/backup_archive.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratchRoot() {
    static const fs::path root =
        fs::temp_directory_path() / ("mervane-archive-fuzz-" + std::to_string(::getpid()));
    return root;
}

// The harness's directory goes with the process, so a run leaves nothing in the temporary folder.
// The path is made first, so that it outlives this object.
struct RemoveScratchAtExit {
    RemoveScratchAtExit() { scratchRoot(); }
    ~RemoveScratchAtExit() {
        std::error_code ignored;
        fs::remove_all(scratchRoot(), ignored);
    }
} removeScratchAtExit;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& root = scratchRoot();
    const fs::path target = root / "data";
    fs::remove_all(root);
    fs::create_directories(target);
    const fs::path archive = root / "archive.zip";
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        // Where the bytes go is checked, not that they outlast a power cut: no flush to disk.
        mervane::system::extractArchiveEntry(archive, "mervaneECoupling.db", target,
                                             mervane::system::Flush::unflushed);
    } catch (const std::exception&) {
    }
    for (const auto& entry : fs::directory_iterator(root)) {
        const auto name = entry.path().filename();
        if (name != "data" && name != "archive.zip") __builtin_trap();
    }
    return 0;
}
