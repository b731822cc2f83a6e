#pragma once

// Small DER/BER codec. Everything we sign or parse byte-exactly (CSRs, certificates with private
// extensions, attribute certificates, PKCS#12) goes through here rather than through a toolkit's
// templates, so that the bytes we hash are exactly the bytes we read or wrote.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/bytes.hpp"
#include "crypto/crypto_exception.hpp"

namespace mervane::crypto::asn1 {

using common::control::Bytes;
using ByteView = std::span<const std::uint8_t>;

// Malformed, truncated or over-deep input. An I/O failure in the failure kinds of the layer.
class Asn1Exception : public IOFailure {
public:
    using IOFailure::IOFailure;
};

enum class TagClass : std::uint8_t { Universal = 0, Application = 1, ContextSpecific = 2, Private = 3 };

namespace tag {
inline constexpr std::uint32_t EndOfContents = 0;
inline constexpr std::uint32_t Boolean = 1;
inline constexpr std::uint32_t Integer = 2;
inline constexpr std::uint32_t BitString = 3;
inline constexpr std::uint32_t OctetString = 4;
inline constexpr std::uint32_t Null = 5;
inline constexpr std::uint32_t ObjectIdentifier = 6;
inline constexpr std::uint32_t Enumerated = 10;
inline constexpr std::uint32_t Utf8String = 12;
inline constexpr std::uint32_t Sequence = 16;
inline constexpr std::uint32_t Set = 17;
inline constexpr std::uint32_t NumericString = 18;
inline constexpr std::uint32_t PrintableString = 19;
inline constexpr std::uint32_t T61String = 20;
inline constexpr std::uint32_t Ia5String = 22;
inline constexpr std::uint32_t UtcTime = 23;
inline constexpr std::uint32_t GeneralizedTime = 24;
inline constexpr std::uint32_t VisibleString = 26;
inline constexpr std::uint32_t UniversalString = 28;
inline constexpr std::uint32_t BmpString = 30;
}  // namespace tag

// An OBJECT IDENTIFIER as its arcs.
class Oid {
public:
    Oid() = default;
    explicit Oid(std::vector<std::uint64_t> arcs);
    // "1.2.840.113549"; throws ArgumentError on a malformed text (fewer than two arcs, first arc > 2,
    // second arc > 39 under arcs 0 and 1, empty or non-digit arcs, overflow).
    static Oid fromString(std::string_view dotted);
    // Content octets (no tag, no length). Throws Asn1Exception when malformed.
    static Oid fromContent(ByteView content, bool strict = true);

    std::string toString() const;
    Bytes contentBytes() const;
    const std::vector<std::uint64_t>& arcs() const noexcept { return arcs_; }
    bool empty() const noexcept { return arcs_.empty(); }

    friend bool operator==(const Oid&, const Oid&) = default;
    friend auto operator<=>(const Oid&, const Oid&) = default;

private:
    std::vector<std::uint64_t> arcs_;
};

// An INTEGER of any size, kept as its minimal two's-complement big-endian bytes.
class Integer {
public:
    Integer();  // zero
    static Integer fromInt64(std::int64_t value);
    // Unsigned big-endian magnitude; leading zeros are dropped.
    static Integer fromMagnitude(ByteView magnitude, bool negative = false);
    // Two's-complement content octets; leading redundant bytes are dropped.
    static Integer fromTwosComplement(ByteView bytes);

    bool isNegative() const noexcept;
    bool isZero() const noexcept;
    // Unsigned big-endian magnitude of the absolute value, at least one byte.
    Bytes magnitude() const;
    const Bytes& twosComplement() const noexcept { return bytes_; }
    // Throws RangeError when the value does not fit.
    std::int64_t toInt64() const;
    std::string toDecimalString() const;

    friend bool operator==(const Integer&, const Integer&) = default;

private:
    Bytes bytes_;
};

struct BitString {
    Bytes bytes;
    std::uint8_t unusedBits = 0;

    std::size_t bitCount() const noexcept { return bytes.size() * 8 - (bytes.empty() ? 0 : unusedBits); }
    // Bit 0 is the most significant bit of the first byte (named-bit order). Out of range is false.
    bool bit(std::size_t index) const noexcept;
};

enum class Encoding {
    Der,  // definite minimal lengths, primitive strings, canonical BOOLEAN/INTEGER/BIT STRING
    Ber,  // also indefinite lengths, non-minimal lengths and constructed strings
};

struct DecodeOptions {
    Encoding encoding = Encoding::Der;
    std::size_t maxDepth = 32;         // nesting of constructed elements
    std::size_t maxElements = 200000;  // total elements per decode, guards tiny-element floods
};

// One parsed element. It shares the decoded buffer, so the exact original bytes of every element
// (header included) stay available for signature checks over TBS parts.
class Element {
public:
    Element() = default;

    TagClass tagClass() const noexcept { return tagClass_; }
    std::uint32_t tagNumber() const noexcept { return tagNumber_; }
    bool constructed() const noexcept { return constructed_; }
    bool indefiniteLength() const noexcept { return indefinite_; }
    bool is(TagClass cls, std::uint32_t number) const noexcept {
        return tagClass_ == cls && tagNumber_ == number;
    }
    bool isUniversal(std::uint32_t number) const noexcept { return is(TagClass::Universal, number); }
    bool isContext(std::uint32_t number) const noexcept { return is(TagClass::ContextSpecific, number); }
    bool isSequence() const noexcept { return isUniversal(tag::Sequence) && constructed_; }
    bool isSet() const noexcept { return isUniversal(tag::Set) && constructed_; }

    // Exact original bytes of the whole element (tag, length, content, end-of-contents).
    ByteView encoded() const noexcept;
    Bytes encodedBytes() const;
    // Raw content octets between header and end (for indefinite length: before the end-of-contents).
    ByteView content() const noexcept;

    const std::vector<Element>& children() const noexcept { return children_; }
    std::size_t size() const noexcept { return children_.size(); }
    // Throws Asn1Exception when there is no such child.
    const Element& child(std::size_t index) const;
    // Context-tagged child [number] or nullptr.
    const Element* findContext(std::uint32_t number) const noexcept;

    // Typed reads. Each checks the universal tag (throws Asn1Exception on mismatch or bad content);
    // for implicitly tagged values read `asImplicit(tag::X).asY()`.
    bool asBoolean() const;
    Integer asInteger() const;
    std::int64_t asInt64() const;  // INTEGER or ENUMERATED; RangeError when too large
    BitString asBitString() const;
    Bytes asOctetString() const;  // constructed BER strings are joined
    void asNull() const;
    Oid asOid() const;
    // UTF8String, PrintableString, IA5String, VisibleString, NumericString, T61String (as Latin-1),
    // BMPString and UniversalString, returned as UTF-8.
    std::string asString() const;
    // UTCTime or GeneralizedTime, as UTC. Fractions of a second are dropped.
    std::chrono::sys_seconds asTime() const;

    // The same element seen with a universal tag (reading an IMPLICIT tag).
    Element asImplicit(std::uint32_t universalTag) const;
    // The one element inside an EXPLICIT tag. Throws when it does not hold exactly one.
    const Element& explicitInner() const;
    // Content octets decoded as exactly one element (extension values, wrapped keys).
    Element decodeContent(const DecodeOptions& options = {}) const;

    // Readable multi-line dump, one element per line, two spaces per level.
    std::string dump() const;

private:
    friend class Decoder;
    std::shared_ptr<const Bytes> buffer_;
    std::size_t offset_ = 0;
    std::size_t headerLength_ = 0;
    std::size_t contentLength_ = 0;
    TagClass tagClass_ = TagClass::Universal;
    std::uint32_t tagNumber_ = 0;
    bool constructed_ = false;
    bool indefinite_ = false;
    Encoding encoding_ = Encoding::Der;
    std::vector<Element> children_;

    void expectUniversal(std::uint32_t number, const char* what) const;
    Bytes joinedContent(std::uint32_t stringTag, std::size_t depth) const;
};

// Decodes exactly one element filling all of `data`; trailing bytes are an error.
Element decode(ByteView data, const DecodeOptions& options = {});
Element decode(Bytes&& data, const DecodeOptions& options = {});
// Decodes the first element and reports how many bytes it used; trailing bytes are allowed.
Element decodePrefix(ByteView data, std::size_t& consumed, const DecodeOptions& options = {});
// Decodes a concatenation of elements (e.g. the content of a SEQUENCE read elsewhere).
std::vector<Element> decodeAll(ByteView data, const DecodeOptions& options = {});

// ---- Writer: each function returns one complete DER element. -------------------------------

Bytes encodeLength(std::size_t length);
Bytes encodeTag(TagClass cls, bool constructed, std::uint32_t number);
Bytes encodeTlv(TagClass cls, bool constructed, std::uint32_t number, ByteView content);

Bytes encodeBoolean(bool value);
Bytes encodeInteger(std::int64_t value);
Bytes encodeInteger(const Integer& value);
// Non-negative INTEGER from an unsigned magnitude (serial numbers, key parameters).
Bytes encodeUnsignedInteger(ByteView magnitude);
Bytes encodeEnumerated(std::int64_t value);
Bytes encodeBitString(ByteView bytes, std::uint8_t unusedBits = 0);
// Named-bit list in DER: trailing zero bits are removed.
Bytes encodeNamedBits(const std::vector<bool>& bits);
Bytes encodeOctetString(ByteView bytes);
Bytes encodeNull();
Bytes encodeOid(const Oid& oid);
Bytes encodeOid(std::string_view dotted);
Bytes encodeUtf8String(std::string_view text);
// Throws ArgumentError when a character is outside the PrintableString set.
Bytes encodePrintableString(std::string_view text);
// Throws ArgumentError on a character above 0x7F.
Bytes encodeIa5String(std::string_view text);
Bytes encodeVisibleString(std::string_view text);
// UTCTime YYMMDDHHMMSSZ; years 1950..2049 only (ArgumentError otherwise).
Bytes encodeUtcTime(std::chrono::sys_seconds time);
Bytes encodeGeneralizedTime(std::chrono::sys_seconds time);
// RFC 5280 rule: UTCTime up to 2049, GeneralizedTime from 2050.
Bytes encodeTime(std::chrono::sys_seconds time);

Bytes encodeSequence(const std::vector<Bytes>& elements);
Bytes encodeSequence(std::initializer_list<ByteView> elements);
// SET OF in DER: members sorted by their encodings.
Bytes encodeSet(std::vector<Bytes> elements);
// SET in the order given (only where a peer needs it).
Bytes encodeSetUnsorted(const std::vector<Bytes>& elements);
// [number] EXPLICIT: a constructed context tag around one complete element.
Bytes encodeExplicit(std::uint32_t number, ByteView innerElement);
// [number] IMPLICIT: replaces the tag of a complete element, keeping its form and content.
Bytes encodeImplicit(std::uint32_t number, ByteView innerElement);
// Context-specific element from raw content.
Bytes encodeContext(std::uint32_t number, bool constructed, ByteView content);

Bytes concat(std::initializer_list<ByteView> parts);

// Whether the element is one of the universal character-string types a name's value may take
// (UTF8String, PrintableString, T61String, IA5String, VisibleString, BMPString, UniversalString,
// NumericString): the ones asString() reads as text.
bool isCharacterString(const Element& element);

}  // namespace mervane::crypto::asn1
