// Backup archives read at start-up: any bytes are extracted only into the target directory or
// refused, and nothing is written outside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "system/backup_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    static const fs::path root =
        fs::temp_directory_path() / ("mervane-archive-fuzz-" + std::to_string(::getpid()));
    const fs::path target = root / "data";
    fs::remove_all(root);
    fs::create_directories(target);
    const fs::path archive = root / "archive.zip";
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        mervane::system::extractArchiveEntry(archive, "mervaneECoupling.db", target);
    } catch (const std::exception&) {
    }
    for (const auto& entry : fs::directory_iterator(root)) {
        const auto name = entry.path().filename();
        if (name != "data" && name != "archive.zip") __builtin_trap();
    }
    return 0;
}
