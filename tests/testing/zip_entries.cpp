/*
 * Unpacks a ZIP archive held in memory. It finds the end record from the back, walks the central
 * directory it points to, and follows each entry to its local header and data. Content is inflated
 * where needed and checked against the directory's size and CRC before the entry is returned.
 */
#include "testing/zip_entries.hpp"

#include <Poco/Checksum.h>
#include <Poco/InflatingStream.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace mervane::testing {

namespace {

// ZIP numbers are little-endian, so the loop starts at the highest byte: 50 4b 05 06 gives
// 0x06054b50. A read past the end throws.
std::uint32_t at(std::string_view bytes, std::size_t offset, int width) {
    if (offset + static_cast<std::size_t>(width) > bytes.size()) throw std::runtime_error("ZIP cut short");
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

std::string inflate(std::string_view raw) {
    std::istringstream in{std::string(raw)};
    // Negative window bits select raw deflate data without a zlib header, which is how ZIP stores
    // it.
    Poco::InflatingInputStream inflater(in, -MAX_WBITS);
    std::ostringstream out;
    out << inflater.rdbuf();
    return out.str();
}

}  // namespace

std::vector<ZipEntry> readZipEntries(std::string_view archive) {
    if (archive.size() < 22) throw std::runtime_error("not a ZIP archive");
    // The end record takes 22 bytes plus an optional comment, so the search starts at the last
    // place it fits and steps back; a 5-byte comment is passed in 5 steps.
    std::size_t end = archive.size() - 22;
    while (at(archive, end, 4) != 0x06054b50) {
        if (end == 0) throw std::runtime_error("no end of central directory");
        --end;
    }
    const std::uint32_t count = at(archive, end + 10, 2);
    std::size_t position = at(archive, end + 16, 4);
    std::vector<ZipEntry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at(archive, position, 4) != 0x02014b50) throw std::runtime_error("bad central directory entry");
        const std::uint32_t method = at(archive, position + 10, 2);
        const std::uint32_t crc = at(archive, position + 16, 4);
        const std::uint32_t compressed = at(archive, position + 20, 4);
        const std::uint32_t size = at(archive, position + 24, 4);
        const std::uint32_t nameLength = at(archive, position + 28, 2);
        const std::uint32_t extra = at(archive, position + 30, 2);
        const std::uint32_t comment = at(archive, position + 32, 2);
        const std::uint32_t local = at(archive, position + 42, 4);
        ZipEntry entry;
        entry.name = std::string(archive.substr(position + 46, nameLength));
        position += 46 + nameLength + extra + comment;

        if (at(archive, local, 4) != 0x04034b50)
            throw std::runtime_error("bad local header of " + entry.name);
        // The local header carries its own name and extra lengths, which may differ from the
        // directory's. With the header at 0, a 5-byte name and no extra field, data starts at 35.
        const std::size_t data = local + 30 + at(archive, local + 26, 2) + at(archive, local + 28, 2);
        if (data + compressed > archive.size()) throw std::runtime_error("entry cut short: " + entry.name);
        const std::string_view raw = archive.substr(data, compressed);
        if (method == 0) {
            entry.content = std::string(raw);
        } else if (method == 8) {
            entry.content = inflate(raw);
        } else {
            throw std::runtime_error("unknown method of " + entry.name);
        }
        Poco::Checksum checksum(Poco::Checksum::TYPE_CRC32);
        checksum.update(entry.content.data(), static_cast<std::uint32_t>(entry.content.size()));
        // Checked on the unpacked bytes, so a deflated entry that came out short or altered is
        // refused here.
        if (entry.content.size() != size || checksum.checksum() != crc) {
            throw std::runtime_error("size or checksum of " + entry.name + " does not match");
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace mervane::testing
