#pragma once

// The structure of a ZIP archive, read without trusting what the archive declares. The end
// record is looked for only where it can be (the last 22 + 65,535 bytes), and every offset, size
// and count that it, the ZIP64 end record or the central directory gives is checked against the
// file before anything is read there. Only fixed-size fields and 16-bit-long names are read, so
// no declared size is ever allocated: a hostile archive costs no more memory than its own bytes.
// Apart from the end record at the very end, nothing is found by searching for a signature, so
// an entry's bytes never pass for a header.
//
// What the backup archives use is read: a single disk, entries stored or deflated, unencrypted.
//
//   ZipDirectory directory = readZipDirectory(in);
//   for (const ZipEntry& entry : directory.entries) ...
//   readZipEntry(in, directory, entry, [&](const char* data, std::size_t size) { ... });

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace mervane::system {

// An archive whose structure is broken, or that uses what is not read here.
class ZipFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One entry as the central directory lists it (the ZIP64 extra field applied).
struct ZipEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localHeaderOffset = 0;
};

struct ZipDirectory {
    std::vector<ZipEntry> entries;
    // Where the central directory begins: every entry's local header and data lie before it.
    std::uint64_t start = 0;
};

// The central directory of the archive in `in` (a seekable stream over the whole file). Throws
// ZipFormatError.
ZipDirectory readZipDirectory(std::istream& in);

// Hands the entry's bytes to the sink, in pieces, once its local header has been found where the
// directory says and under the same name. Sizes and checksum are the central directory's: the
// bytes handed on never exceed the entry's size, and a mismatch of size or checksum throws
// ZipFormatError after the last piece, so a caller keeps what it wrote only when this returns.
// What the sink throws passes through.
void readZipEntry(std::istream& in, const ZipDirectory& directory, const ZipEntry& entry,
                  const std::function<void(const char*, std::size_t)>& sink);

}  // namespace mervane::system
