/*
 * Turns named entries into ZIP bytes on a forward-only stream. beginEntry() writes a local header
 * and returns a stream whose bytes pass through EntryStream (checksum, size), the deflater and
 * CountingBuffer (compressed size) into the archive. endEntry() collects these figures in the last
 * element of entries_ and writes them behind the data; close() repeats them in the central
 * directory. written_ mirrors the position in the archive and supplies the offsets, so bytes sent
 * past put() must be added to it separately.
 */
#include "logs/zip_writer.hpp"

#include <Poco/Checksum.h>
#include <Poco/DeflatingStream.h>

#include <ctime>
#include <ios>
#include <limits>
#include <streambuf>

namespace mervane::logs {

namespace {

constexpr std::uint16_t VERSION = 20;             // 2.0: deflate
constexpr std::uint16_t FLAGS = 0x0008 | 0x0800;  // data descriptor, UTF-8 names
constexpr std::uint16_t DEFLATED = 8;
constexpr std::uint64_t LIMIT = std::numeric_limits<std::uint32_t>::max();

void le16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

// Takes 64 bits so that a size or offset past 4294967295 is refused here instead of being cut to
// its low half. The low byte goes first: 0x04034b50 comes out as 50 4B 03 04.
void le32(std::string& out, std::uint64_t value) {
    if (value > LIMIT) throw std::ios_base::failure("The archive is too large for a ZIP file without ZIP64");
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Writes into a string and counts what passes through, so the deflater's output size is known.
class CountingBuffer : public std::streambuf {
public:
    explicit CountingBuffer(std::ostream& out) : out_(out) {}
    std::uint64_t count() const { return count_; }

protected:
    // No put area is set, so bytes arrive here or in overflow() at once and count_ does not lag
    // behind. Returning 0 makes the calling stream set its badbit.
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        out_.write(data, size);
        if (!out_) return 0;
        count_ += static_cast<std::uint64_t>(size);
        return size;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    std::ostream& out_;
    std::uint64_t count_ = 0;
};

}  // namespace

// The content of one entry: checksum and size of what comes in, deflated on its way out.
class ZipWriter::EntryStream : public std::streambuf {
public:
    explicit EntryStream(std::ostream& archive)
        : counter_(archive),
          counted_(&counter_),
          // Negative window bits: raw deflate, without the zlib header and trailer.
          deflater_(counted_, -MAX_WBITS, Z_DEFAULT_COMPRESSION),
          stream_(this) {}

    std::ostream& stream() { return stream_; }

    // Flushes the deflater; false when the archive's stream failed.
    bool finish(Entry& entry) {
        // Must come first: the deflater holds back output until it is closed, so counter_ would
        // still be short of the compressed size.
        deflater_.close();
        entry.crc = crc_.checksum();
        entry.size = size_;
        entry.compressedSize = counter_.count();
        return static_cast<bool>(counted_);
    }

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        // ZIP records the checksum and size of the content before compression, hence both are
        // taken ahead of the deflater.
        crc_.update(data, static_cast<std::uint32_t>(size));
        size_ += static_cast<std::uint64_t>(size);
        deflater_.write(data, size);
        return deflater_ ? size : 0;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    // Declaration order matters: deflater_ writes to counted_, which writes to counter_, so each
    // must be built before its user and destroyed after it.
    CountingBuffer counter_;
    std::ostream counted_;
    Poco::DeflatingOutputStream deflater_;
    Poco::Checksum crc_{Poco::Checksum::TYPE_CRC32};
    std::uint64_t size_ = 0;
    std::ostream stream_;
};

ZipWriter::ZipWriter(std::ostream& out, const common::control::Clock& clock) : out_(out), clock_(clock) {}

// Defined here because destroying the unique_ptr needs the complete EntryStream type.
ZipWriter::~ZipWriter() = default;

void ZipWriter::put(const std::string& bytes) {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check();
    written_ += bytes.size();
}

void ZipWriter::check() const {
    if (!out_) throw std::ios_base::failure("Writing the ZIP archive failed");
}

std::ostream& ZipWriter::beginEntry(const std::string& name) {
    if (open_) endEntry();
    if (closed_) throw std::ios_base::failure("The ZIP archive is closed");
    if (name.size() > 0xFFFF) throw std::ios_base::failure("ZIP entry name too long");
    Entry entry;
    entry.name = name;
    entry.offset = written_;
    // DOS date and time, local, two-second steps.
    const std::time_t now = std::chrono::system_clock::to_time_t(clock_.wallNow());
    std::tm local{};
    localtime_r(&now, &local);
    // 13:45:31 gives 13 * 2048 + 45 * 32 + 15 = 28079; the odd second is lost. In the date below,
    // years count from 1980 but tm_year from 1900, so a tm_year of 124 is stored as 44.
    entry.time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    entry.date =
        static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);

    std::string header;
    le32(header, 0x04034b50);
    le16(header, VERSION);
    le16(header, FLAGS);
    le16(header, DEFLATED);
    le16(header, entry.time);
    le16(header, entry.date);
    le32(header, 0);  // checksum and sizes follow in the data descriptor
    le32(header, 0);
    le32(header, 0);
    le16(header, static_cast<std::uint16_t>(name.size()));
    le16(header, 0);
    header += name;
    put(header);
    // Recorded only once the header is out; endEntry() relies on the open entry being the last
    // element.
    entries_.push_back(std::move(entry));
    open_ = std::make_unique<EntryStream>(out_);
    return open_->stream();
}

void ZipWriter::endEntry() {
    if (!open_) return;
    Entry& entry = entries_.back();
    const bool ok = open_->finish(entry);
    open_.reset();
    if (!ok) check();
    // The compressed bytes did not go through put(), so they are added here. With a 25-byte name
    // the header takes 55 bytes; 100 compressed bytes and the 16-byte descriptor then put the next
    // entry at offset 171.
    written_ += entry.compressedSize;
    std::string descriptor;
    le32(descriptor, 0x08074b50);
    le32(descriptor, entry.crc);
    le32(descriptor, entry.compressedSize);
    le32(descriptor, entry.size);
    put(descriptor);
}

void ZipWriter::close() {
    if (closed_) return;
    endEntry();
    // Set before the directory is written, so a further close() does nothing even if the steps
    // below throw, and beginEntry() refuses new entries.
    closed_ = true;
    const std::uint64_t start = written_;
    std::string directory;
    for (const auto& entry : entries_) {
        le32(directory, 0x02014b50);
        le16(directory, VERSION);
        le16(directory, VERSION);
        le16(directory, FLAGS);
        le16(directory, DEFLATED);
        le16(directory, entry.time);
        le16(directory, entry.date);
        le32(directory, entry.crc);
        le32(directory, entry.compressedSize);
        le32(directory, entry.size);
        le16(directory, static_cast<std::uint16_t>(entry.name.size()));
        le16(directory, 0);  // extra field
        le16(directory, 0);  // comment
        le16(directory, 0);  // disk
        le16(directory, 0);  // internal attributes
        le32(directory, 0);  // external attributes
        le32(directory, entry.offset);
        directory += entry.name;
    }
    const std::uint64_t size = directory.size();
    // The end record holds the count in 16 bits. This check and those in le32() come before put(),
    // so a refused directory leaves no partial bytes in the archive.
    if (entries_.size() > 0xFFFF)
        throw std::ios_base::failure("Too many entries for a ZIP file without ZIP64");
    le32(directory, 0x06054b50);
    le16(directory, 0);
    le16(directory, 0);
    le16(directory, static_cast<std::uint16_t>(entries_.size()));
    le16(directory, static_cast<std::uint16_t>(entries_.size()));
    le32(directory, size);
    le32(directory, start);
    le16(directory, 0);
    put(directory);
    out_.flush();
    check();
}

std::vector<std::string> ZipWriter::names() const {
    std::vector<std::string> names;
    for (const auto& entry : entries_) names.push_back(entry.name);
    return names;
}

}  // namespace mervane::logs
