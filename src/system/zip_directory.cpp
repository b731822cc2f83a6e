#include "system/zip_directory.hpp"

#include <Poco/Checksum.h>
#include <Poco/InflatingStream.h>

#include <algorithm>
#include <array>
#include <optional>
#include <streambuf>
#include <string_view>

namespace mervane::system {

namespace {

constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
// The ZIP64 end record's own size field counts what follows it: all but the signature and itself.
constexpr std::size_t kZip64EndRecordLead = 12;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

constexpr std::string_view kEndSignature{"PK\x05\x06", 4};
constexpr std::string_view kZip64LocatorSignature{"PK\x06\x07", 4};
constexpr std::string_view kZip64EndSignature{"PK\x06\x06", 4};
constexpr std::string_view kCentralSignature{"PK\x01\x02", 4};
constexpr std::string_view kLocalSignature{"PK\x03\x04", 4};

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// Traditional and strong encryption.
constexpr std::uint16_t kEncryptedFlags = 0x0001 | 0x0040;
// zlib's window bits for deflate data without a header or a checksum of its own, as ZIP holds it.
constexpr int kRawDeflate = -15;

[[noreturn]] void fail(const std::string& what) { throw ZipFormatError(what); }

// True when `length` bytes from `offset` on end at or before `limit`, without overflowing.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
    return offset <= limit && length <= limit - offset;
}

std::uint16_t u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
    return u16(bytes, at) | static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16;
}

std::uint64_t u64(std::string_view bytes, std::size_t at) {
    return u32(bytes, at) | static_cast<std::uint64_t>(u32(bytes, at + 4)) << 32;
}

bool startsWith(std::string_view bytes, std::string_view signature) {
    return bytes.substr(0, signature.size()) == signature;
}

std::uint64_t sizeOf(std::istream& in) {
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) fail("its size cannot be read");
    return static_cast<std::uint64_t>(end);
}

// Reads `length` bytes at `offset`; the caller has checked that they lie within the file, and
// every length asked for is a fixed size or a 16-bit one.
std::string readAt(std::istream& in, std::uint64_t offset, std::size_t length) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    if (static_cast<std::size_t>(in.gcount()) != length)
        fail("it cannot be read at offset " + std::to_string(offset));
    return bytes;
}

// What the end records say of the central directory.
struct EndRecord {
    // Where the end records begin: the central directory ends at or before it.
    std::uint64_t offset = 0;
    std::uint64_t entries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
};

// The ZIP64 end record the locator (at `locatorOffset`) points to. Its declared size is only
// checked against the file: the fields read are the fixed ones.
EndRecord readZip64EndRecord(std::istream& in, std::string_view locator, std::uint64_t locatorOffset) {
    const std::uint32_t recordDisk = u32(locator, 4);
    const std::uint64_t recordOffset = u64(locator, 8);
    const std::uint32_t disks = u32(locator, 16);
    if (recordDisk != 0 || disks > 1) fail("it spans several disks");
    if (!fits(recordOffset, kZip64EndRecordSize, locatorOffset)) {
        fail("its ZIP64 end record lies outside the archive");
    }
    const std::string record = readAt(in, recordOffset, kZip64EndRecordSize);
    if (!startsWith(record, kZip64EndSignature))
        fail("there is no ZIP64 end record where its locator points");
    const std::uint64_t declared = u64(record, 4);
    if (declared < kZip64EndRecordSize - kZip64EndRecordLead ||
        !fits(recordOffset + kZip64EndRecordLead, declared, locatorOffset)) {
        fail("its ZIP64 end record declares a size beyond the archive");
    }
    if (u32(record, 16) != 0 || u32(record, 20) != 0 || u64(record, 24) != u64(record, 32)) {
        fail("it spans several disks");
    }
    return {recordOffset, u64(record, 32), u64(record, 40), u64(record, 48)};
}

// The end record is the last thing in the file, after it only its comment (at most 65,535
// bytes): it is looked for there and nowhere else.
EndRecord readEndRecord(std::istream& in, std::uint64_t fileSize) {
    if (fileSize < kEndRecordSize) fail("it is too short for a ZIP archive");
    const std::uint64_t tailOffset =
        fileSize - std::min<std::uint64_t>(fileSize, kEndRecordSize + kMaxCommentSize);
    const std::string tail = readAt(in, tailOffset, static_cast<std::size_t>(fileSize - tailOffset));
    const std::string_view bytes(tail);
    for (std::size_t at = bytes.size() - kEndRecordSize + 1; at-- > 0;) {
        if (!startsWith(bytes.substr(at), kEndSignature)) continue;
        // The record whose comment reaches exactly to the end of the file.
        if (at + kEndRecordSize + u16(bytes, at + 20) != bytes.size()) continue;
        const std::uint64_t offset = tailOffset + at;
        if (offset >= kZip64LocatorSize) {
            const std::uint64_t locatorOffset = offset - kZip64LocatorSize;
            const std::string locator = readAt(in, locatorOffset, kZip64LocatorSize);
            if (startsWith(locator, kZip64LocatorSignature)) {
                return readZip64EndRecord(in, locator, locatorOffset);
            }
        }
        if (u16(bytes, at + 4) != 0 || u16(bytes, at + 6) != 0 || u16(bytes, at + 8) != u16(bytes, at + 10)) {
            fail("it spans several disks");
        }
        return {offset, u16(bytes, at + 10), u32(bytes, at + 12), u32(bytes, at + 16)};
    }
    fail("it has no end of central directory record");
}

// Sizes and offset that do not fit in 32 bits stand as 0xFFFFFFFF in the entry, and their
// values follow in the ZIP64 extra field, in this order and only those.
void applyZip64Extra(ZipEntry& entry, std::string_view extra) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = u16(extra, at);
        const std::size_t length = u16(extra, at + 2);
        if (length > extra.size() - at - 4) fail("an entry's extra field is damaged");
        if (id == kZip64ExtraId) {
            const std::string_view field = extra.substr(at + 4, length);
            std::size_t next = 0;
            for (std::uint64_t* value : {&entry.size, &entry.compressedSize, &entry.localHeaderOffset}) {
                if (*value != kZip64Marker) continue;
                if (field.size() - next < 8) fail("an entry's ZIP64 extra field is too short");
                *value = u64(field, next);
                next += 8;
            }
            return;
        }
        at += 4 + length;
    }
}

// The central directory's entry at `at` (before `end`); moves `at` past it.
ZipEntry readCentralEntry(std::istream& in, std::uint64_t& at, std::uint64_t end) {
    if (!fits(at, kCentralHeaderSize, end)) fail("its central directory ends within an entry");
    const std::string header = readAt(in, at, kCentralHeaderSize);
    if (!startsWith(header, kCentralSignature)) fail("its central directory holds no entry where one begins");
    const std::size_t nameLength = u16(header, 28);
    const std::size_t extraLength = u16(header, 30);
    const std::size_t commentLength = u16(header, 32);
    if (!fits(at + kCentralHeaderSize, nameLength + extraLength + commentLength, end)) {
        fail("its central directory ends within an entry");
    }
    const std::string variable = readAt(in, at + kCentralHeaderSize, nameLength + extraLength);
    ZipEntry entry;
    entry.name = variable.substr(0, nameLength);
    entry.flags = u16(header, 8);
    entry.method = u16(header, 10);
    entry.crc = u32(header, 16);
    entry.compressedSize = u32(header, 20);
    entry.size = u32(header, 24);
    entry.localHeaderOffset = u32(header, 42);
    applyZip64Extra(entry, std::string_view(variable).substr(nameLength));
    at += kCentralHeaderSize + nameLength + extraLength + commentLength;
    return entry;
}

// Reads at most `length` bytes of the source from where it stands: the inflater never sees past
// an entry's data.
class BoundedInput : public std::streambuf {
public:
    BoundedInput(std::istream& source, std::uint64_t length) : source_(source), remaining_(length) {}

private:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (remaining_ == 0) return traits_type::eof();
        const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining_, buffer_.size()));
        source_.read(buffer_.data(), wanted);
        const auto got = static_cast<std::size_t>(source_.gcount());
        if (got == 0) return traits_type::eof();
        remaining_ -= got;
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        return traits_type::to_int_type(*gptr());
    }

    std::istream& source_;
    std::uint64_t remaining_;
    std::array<char, 16 * 1024> buffer_{};
};

}  // namespace

ZipDirectory readZipDirectory(std::istream& in) {
    const std::uint64_t fileSize = sizeOf(in);
    const EndRecord end = readEndRecord(in, fileSize);
    if (!fits(end.directoryOffset, end.directorySize, end.offset)) {
        fail("its central directory lies outside the archive");
    }
    // Each entry takes at least its fixed part: a count the directory cannot hold is refused
    // before anything is read.
    if (end.entries > end.directorySize / kCentralHeaderSize) {
        fail("its central directory is too short for the entries it declares");
    }
    ZipDirectory directory;
    directory.start = end.directoryOffset;
    const std::uint64_t directoryEnd = end.directoryOffset + end.directorySize;
    std::uint64_t at = end.directoryOffset;
    for (std::uint64_t i = 0; i < end.entries; ++i) {
        ZipEntry entry = readCentralEntry(in, at, directoryEnd);
        if (!fits(entry.localHeaderOffset, kLocalHeaderSize, directory.start) ||
            !fits(entry.localHeaderOffset + kLocalHeaderSize, entry.compressedSize, directory.start)) {
            fail("an entry lies outside the archive's data");
        }
        directory.entries.push_back(std::move(entry));
    }
    return directory;
}

void readZipEntry(std::istream& in, const ZipDirectory& directory, const ZipEntry& entry,
                  const std::function<void(const char*, std::size_t)>& sink) {
    if ((entry.flags & kEncryptedFlags) != 0) fail("the entry is encrypted");
    if (entry.method != kStored && entry.method != kDeflated) {
        fail("the entry is compressed with method " + std::to_string(entry.method) +
             ", which is not read here");
    }
    if (entry.method == kStored && entry.compressedSize != entry.size)
        fail("the stored entry's sizes differ");
    if (!fits(entry.localHeaderOffset, kLocalHeaderSize, directory.start)) {
        fail("the entry lies outside the archive's data");
    }
    const std::string header = readAt(in, entry.localHeaderOffset, kLocalHeaderSize);
    if (!startsWith(header, kLocalSignature)) fail("there is no local header where the entry should begin");
    const std::size_t nameLength = u16(header, 26);
    const std::size_t extraLength = u16(header, 28);
    const std::uint64_t nameOffset = entry.localHeaderOffset + kLocalHeaderSize;
    if (!fits(nameOffset, nameLength + extraLength, directory.start) ||
        !fits(nameOffset + nameLength + extraLength, entry.compressedSize, directory.start)) {
        fail("the entry lies outside the archive's data");
    }
    if (readAt(in, nameOffset, nameLength) != entry.name)
        fail("the entry's local header names another entry");
    if (u16(header, 8) != entry.method) fail("the entry's local header gives another compression method");

    in.clear();
    in.seekg(static_cast<std::streamoff>(nameOffset + nameLength + extraLength));
    BoundedInput bounded(in, entry.compressedSize);
    std::istream data(&bounded);
    std::optional<Poco::InflatingInputStream> inflated;
    if (entry.method == kDeflated) inflated.emplace(data, kRawDeflate);
    std::istream& source = inflated ? *inflated : data;

    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    std::uint64_t handed = 0;
    std::array<char, 64 * 1024> buffer{};
    while (source.read(buffer.data(), buffer.size()) || source.gcount() > 0) {
        const auto size = static_cast<std::size_t>(source.gcount());
        // A deflate stream may expand far beyond what the directory says: never more is written.
        if (size > entry.size - handed) fail("the entry holds more bytes than its size says");
        handed += size;
        crc.update(buffer.data(), static_cast<unsigned>(size));
        sink(buffer.data(), size);
    }
    if (source.bad()) fail("the entry's compressed data is damaged");
    if (handed != entry.size) fail("the entry holds fewer bytes than its size says");
    if (crc.checksum() != entry.crc) fail("the entry's bytes do not match its checksum");
}

}  // namespace mervane::system
