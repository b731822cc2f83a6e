#pragma once

// A ZIP archive written straight to a stream, entries in the order they are added: deflated,
// names in UTF-8, sizes and checksums in a data descriptor after each entry (so nothing is
// written twice and the stream need not seek). The central directory lists the entries in the
// same order.
//
//   ZipWriter zip(out, clock);
//   zip.beginEntry("mervane-database-logs.xml") << xml;
//   zip.endEntry();
//   zip.close();   // the central directory; the stream stays open

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/control/clock.hpp"

namespace mervane::logs {

class ZipWriter {
public:
    // Each entry carries the local time of `clock` at its beginning.
    ZipWriter(std::ostream& out, const common::control::Clock& clock);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts an entry (ending one that is still open); what is written to the returned stream
    // until endEntry() is its content. Throws std::ios_base::failure when the archive's stream
    // fails.
    std::ostream& beginEntry(const std::string& name);
    // Ends the entry with what was written so far.
    void endEntry();
    // Ends an open entry and writes the central directory.
    void close();

    // The names of the entries written, in order.
    std::vector<std::string> names() const;

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
        std::uint16_t time = 0;
        std::uint16_t date = 0;
    };
    class EntryStream;

    void put(const std::string& bytes);
    void check() const;

    std::ostream& out_;
    const common::control::Clock& clock_;
    std::uint64_t written_ = 0;
    std::vector<Entry> entries_;
    std::unique_ptr<EntryStream> open_;
    bool closed_ = false;
};

}  // namespace mervane::logs
