#include "crypto/asn1.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>

#include "common/control/decimal.hpp"

namespace mervane::crypto::asn1 {

namespace {

[[noreturn]] void fail(const std::string& message) { throw Asn1Exception(message); }

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("invalid character in string");
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isPrintableChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr(" '()+,-./:=?", c) != nullptr && c != '\0';
}

std::string_view universalName(std::uint32_t number) {
    switch (number) {
        case tag::EndOfContents:
            return "END OF CONTENTS";
        case tag::Boolean:
            return "BOOLEAN";
        case tag::Integer:
            return "INTEGER";
        case tag::BitString:
            return "BIT STRING";
        case tag::OctetString:
            return "OCTET STRING";
        case tag::Null:
            return "NULL";
        case tag::ObjectIdentifier:
            return "OBJECT IDENTIFIER";
        case tag::Enumerated:
            return "ENUMERATED";
        case tag::Utf8String:
            return "UTF8String";
        case tag::Sequence:
            return "SEQUENCE";
        case tag::Set:
            return "SET";
        case tag::NumericString:
            return "NumericString";
        case tag::PrintableString:
            return "PrintableString";
        case tag::T61String:
            return "T61String";
        case tag::Ia5String:
            return "IA5String";
        case tag::UtcTime:
            return "UTCTime";
        case tag::GeneralizedTime:
            return "GeneralizedTime";
        case tag::VisibleString:
            return "VisibleString";
        case tag::UniversalString:
            return "UniversalString";
        case tag::BmpString:
            return "BMPString";
        default:
            return {};
    }
}

bool isStringTag(std::uint32_t n) {
    switch (n) {
        case tag::Utf8String:
        case tag::NumericString:
        case tag::PrintableString:
        case tag::T61String:
        case tag::Ia5String:
        case tag::VisibleString:
        case tag::UniversalString:
        case tag::BmpString:
        case tag::UtcTime:
        case tag::GeneralizedTime:
            return true;
        default:
            return false;
    }
}

// Days from civil date (proleptic Gregorian); avoids time-zone dependent library calls.
std::chrono::sys_seconds makeTime(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                  unsigned second) {
    using namespace std::chrono;
    year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) fail("invalid time value");
    return sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second};
}

}  // namespace

// ---- Oid ------------------------------------------------------------------------------------

Oid::Oid(std::vector<std::uint64_t> arcs) : arcs_(std::move(arcs)) {
    if (arcs_.size() < 2 || arcs_[0] > 2 || (arcs_[0] < 2 && arcs_[1] > 39))
        throw ArgumentError("invalid object identifier");
    if (arcs_[0] == 2 && arcs_[1] > std::numeric_limits<std::uint64_t>::max() - 80)
        throw ArgumentError("invalid object identifier");
}

Oid Oid::fromString(std::string_view dotted) {
    std::vector<std::uint64_t> arcs;
    std::size_t pos = 0;
    while (true) {
        std::size_t dot = dotted.find('.', pos);
        std::string_view part =
            dotted.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        if (part.empty() || part.size() > 20)
            throw ArgumentError("invalid object identifier: " + std::string(dotted));
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (ec != std::errc() || ptr != part.data() + part.size())
            throw ArgumentError("invalid object identifier: " + std::string(dotted));
        arcs.push_back(value);
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return Oid(std::move(arcs));
}

Oid Oid::fromContent(ByteView content, bool strict) {
    if (content.empty()) fail("empty object identifier");
    std::vector<std::uint64_t> values;
    std::uint64_t value = 0;
    bool start = true;
    for (std::size_t i = 0; i < content.size(); ++i) {
        std::uint8_t b = content[i];
        if (start && b == 0x80 && strict) fail("non-minimal object identifier arc");
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 7)) fail("object identifier arc too large");
        value = (value << 7) | (b & 0x7F);
        start = false;
        if ((b & 0x80) == 0) {
            values.push_back(value);
            value = 0;
            start = true;
        }
    }
    if (!start) fail("truncated object identifier");
    std::vector<std::uint64_t> arcs;
    arcs.reserve(values.size() + 1);
    std::uint64_t first = values[0];
    if (first < 40) {
        arcs.push_back(0);
        arcs.push_back(first);
    } else if (first < 80) {
        arcs.push_back(1);
        arcs.push_back(first - 40);
    } else {
        arcs.push_back(2);
        arcs.push_back(first - 80);
    }
    arcs.insert(arcs.end(), values.begin() + 1, values.end());
    Oid oid;
    oid.arcs_ = std::move(arcs);
    return oid;
}

std::string Oid::toString() const {
    std::string out;
    for (std::size_t i = 0; i < arcs_.size(); ++i) {
        if (i) out.push_back('.');
        out += std::to_string(arcs_[i]);
    }
    return out;
}

Bytes Oid::contentBytes() const {
    if (arcs_.size() < 2) throw ArgumentError("invalid object identifier");
    Bytes out;
    auto put = [&out](std::uint64_t v) {
        std::uint8_t tmp[10];
        int n = 0;
        do {
            tmp[n++] = static_cast<std::uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n > 0) {
            --n;
            out.push_back(static_cast<std::uint8_t>(tmp[n] | (n ? 0x80 : 0)));
        }
    };
    put(arcs_[0] * 40 + arcs_[1]);
    for (std::size_t i = 2; i < arcs_.size(); ++i) put(arcs_[i]);
    return out;
}

// ---- Integer --------------------------------------------------------------------------------

Integer::Integer() : bytes_{0} {}

Integer Integer::fromTwosComplement(ByteView bytes) {
    Integer result;
    if (bytes.empty()) return result;
    std::size_t start = 0;
    while (start + 1 < bytes.size() && ((bytes[start] == 0x00 && (bytes[start + 1] & 0x80) == 0) ||
                                        (bytes[start] == 0xFF && (bytes[start + 1] & 0x80) != 0)))
        ++start;
    result.bytes_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    return result;
}

Integer Integer::fromInt64(std::int64_t value) {
    std::uint8_t raw[8];
    auto u = static_cast<std::uint64_t>(value);
    for (int i = 7; i >= 0; --i) {
        raw[i] = static_cast<std::uint8_t>(u & 0xFF);
        u >>= 8;
    }
    return fromTwosComplement(ByteView(raw, 8));
}

Integer Integer::fromMagnitude(ByteView magnitude, bool negative) {
    Bytes mag(magnitude.begin(), magnitude.end());
    Bytes tc;
    tc.reserve(mag.size() + 1);
    tc.push_back(0);
    tc.insert(tc.end(), mag.begin(), mag.end());
    if (negative) {
        // two's complement: invert and add one
        for (auto& b : tc) b = static_cast<std::uint8_t>(~b);
        for (std::size_t i = tc.size(); i-- > 0;) {
            if (++tc[i] != 0) break;
        }
    }
    return fromTwosComplement(tc);
}

bool Integer::isNegative() const noexcept { return !bytes_.empty() && (bytes_[0] & 0x80) != 0; }

bool Integer::isZero() const noexcept { return bytes_.size() == 1 && bytes_[0] == 0; }

Bytes Integer::magnitude() const {
    Bytes mag = bytes_;
    if (isNegative()) {
        for (auto& b : mag) b = static_cast<std::uint8_t>(~b);
        for (std::size_t i = mag.size(); i-- > 0;) {
            if (++mag[i] != 0) break;
        }
    }
    std::size_t start = 0;
    while (start + 1 < mag.size() && mag[start] == 0) ++start;
    return Bytes(mag.begin() + static_cast<std::ptrdiff_t>(start), mag.end());
}

std::int64_t Integer::toInt64() const {
    if (bytes_.size() > 8) throw RangeError("integer too large");
    std::uint64_t u = isNegative() ? ~std::uint64_t{0} : 0;
    for (auto b : bytes_) u = (u << 8) | b;
    return static_cast<std::int64_t>(u);
}

std::string Integer::toDecimalString() const {
    Bytes mag = magnitude();
    std::string digits;
    // repeated division by 10 over the big-endian magnitude
    while (!(mag.size() == 1 && mag[0] == 0) && !mag.empty()) {
        unsigned remainder = 0;
        Bytes next;
        next.reserve(mag.size());
        for (auto b : mag) {
            unsigned cur = (remainder << 8) | b;
            auto q = static_cast<std::uint8_t>(cur / 10);
            remainder = cur % 10;
            if (!next.empty() || q != 0) next.push_back(q);
        }
        digits.push_back(static_cast<char>('0' + remainder));
        if (next.empty()) next.push_back(0);
        mag = std::move(next);
    }
    if (digits.empty()) digits = "0";
    if (isNegative()) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

bool BitString::bit(std::size_t index) const noexcept {
    if (index >= bitCount()) return false;
    return (bytes[index / 8] >> (7 - index % 8)) & 1;
}

// ---- Decoder --------------------------------------------------------------------------------

class Decoder {
public:
    Decoder(std::shared_ptr<const Bytes> buffer, const DecodeOptions& options)
        : buffer_(std::move(buffer)), options_(options) {}

    // Parses one element starting at `pos`, not beyond `end`.
    Element parse(std::size_t pos, std::size_t end, std::size_t depth) {
        if (depth > options_.maxDepth) fail("ASN.1 nesting too deep");
        if (++count_ > options_.maxElements) fail("too many ASN.1 elements");
        const Bytes& buf = *buffer_;
        const bool der = options_.encoding == Encoding::Der;
        std::size_t p = pos;
        if (p >= end) fail("truncated ASN.1 element: missing tag");
        std::uint8_t first = buf[p++];
        Element e;
        e.buffer_ = buffer_;
        e.offset_ = pos;
        e.encoding_ = options_.encoding;
        e.tagClass_ = static_cast<TagClass>(first >> 6);
        e.constructed_ = (first & 0x20) != 0;
        std::uint32_t number = first & 0x1F;
        if (number == 0x1F) {
            number = 0;
            bool firstByte = true;
            while (true) {
                if (p >= end) fail("truncated ASN.1 tag");
                std::uint8_t b = buf[p++];
                if (firstByte && b == 0x80) fail("non-minimal ASN.1 tag");
                if (number > (std::numeric_limits<std::uint32_t>::max() >> 7))
                    fail("ASN.1 tag number too large");
                number = (number << 7) | (b & 0x7F);
                firstByte = false;
                if ((b & 0x80) == 0) break;
            }
            if (number < 0x1F && der) fail("non-minimal ASN.1 tag");
        }
        e.tagNumber_ = number;
        if (e.tagClass_ == TagClass::Universal && number == tag::EndOfContents)
            fail("unexpected end-of-contents");

        if (p >= end) fail("truncated ASN.1 element: missing length");
        std::uint8_t lb = buf[p++];
        bool indefinite = false;
        std::size_t length = 0;
        if (lb < 0x80) {
            length = lb;
        } else if (lb == 0x80) {
            if (der) fail("indefinite length not allowed in DER");
            if (!e.constructed_) fail("indefinite length on a primitive element");
            indefinite = true;
        } else {
            std::size_t n = lb & 0x7F;
            if (n == 0x7F) fail("reserved ASN.1 length form");
            if (n > end - p) fail("truncated ASN.1 length");
            std::size_t i = 0;
            if (!der) {
                while (i < n && buf[p + i] == 0) ++i;  // BER may pad lengths
            } else if (buf[p] == 0) {
                fail("non-minimal ASN.1 length");
            }
            if (n - i > sizeof(std::size_t)) fail("ASN.1 length too large");
            for (; i < n; ++i) length = (length << 8) | buf[p + i];
            p += n;
            if (der && length < 0x80) fail("non-minimal ASN.1 length");
        }
        e.headerLength_ = p - pos;
        e.indefinite_ = indefinite;

        if (!indefinite) {
            if (length > end - p) fail("ASN.1 length exceeds the available data");
            e.contentLength_ = length;
            if (e.constructed_) {
                std::size_t q = p;
                const std::size_t cend = p + length;
                while (q < cend) {
                    Element child = parse(q, cend, depth + 1);
                    q += child.encoded().size();
                    e.children_.push_back(std::move(child));
                }
            }
        } else {
            std::size_t q = p;
            while (true) {
                if (end - q >= 2 && buf[q] == 0 && buf[q + 1] == 0) break;
                if (q >= end) fail("missing end-of-contents");
                Element child = parse(q, end, depth + 1);
                q += child.encoded().size();
                e.children_.push_back(std::move(child));
            }
            e.contentLength_ = q - p;
        }
        validate(e, depth);
        return e;
    }

private:
    void validate(const Element& e, std::size_t /*depth*/) const {
        if (e.tagClass_ != TagClass::Universal) return;
        const bool der = options_.encoding == Encoding::Der;
        ByteView c = e.content();
        switch (e.tagNumber_) {
            case tag::Boolean:
            case tag::Integer:
            case tag::Enumerated:
            case tag::Null:
            case tag::ObjectIdentifier:
                if (e.constructed_) fail("constructed form of a primitive ASN.1 type");
                break;
            case tag::Sequence:
            case tag::Set:
                if (!e.constructed_) fail("primitive SEQUENCE or SET");
                break;
            default:
                if (e.constructed_ &&
                    (isStringTag(e.tagNumber_) || e.tagNumber_ == tag::BitString ||
                     e.tagNumber_ == tag::OctetString) &&
                    der)
                    fail("constructed string not allowed in DER");
                break;
        }
        if (e.constructed_) return;
        switch (e.tagNumber_) {
            case tag::Boolean:
                if (c.size() != 1) fail("BOOLEAN must have one content byte");
                if (der && c[0] != 0x00 && c[0] != 0xFF) fail("non-canonical BOOLEAN");
                break;
            case tag::Integer:
            case tag::Enumerated:
                if (c.empty()) fail("empty INTEGER");
                if (der && c.size() > 1 &&
                    ((c[0] == 0x00 && !(c[1] & 0x80)) || (c[0] == 0xFF && (c[1] & 0x80))))
                    fail("non-minimal INTEGER");
                break;
            case tag::Null:
                if (!c.empty()) fail("NULL with content");
                break;
            case tag::ObjectIdentifier:
                Oid::fromContent(c, der);
                break;
            case tag::BitString:
                if (c.empty()) fail("BIT STRING without unused-bits byte");
                if (c[0] > 7 || (c.size() == 1 && c[0] != 0)) fail("invalid BIT STRING unused bits");
                if (der && c[0] != 0 && (c.back() & ((1u << c[0]) - 1)) != 0)
                    fail("non-zero BIT STRING padding");
                break;
            default:
                break;
        }
    }

    std::shared_ptr<const Bytes> buffer_;
    DecodeOptions options_;
    std::size_t count_ = 0;
};

Element decodePrefix(ByteView data, std::size_t& consumed, const DecodeOptions& options) {
    auto buffer = std::make_shared<const Bytes>(data.begin(), data.end());
    Decoder decoder(buffer, options);
    Element e = decoder.parse(0, buffer->size(), 0);
    consumed = e.encoded().size();
    return e;
}

Element decode(Bytes&& data, const DecodeOptions& options) {
    auto buffer = std::make_shared<const Bytes>(std::move(data));
    Decoder decoder(buffer, options);
    Element e = decoder.parse(0, buffer->size(), 0);
    if (e.encoded().size() != buffer->size()) fail("trailing bytes after ASN.1 element");
    return e;
}

Element decode(ByteView data, const DecodeOptions& options) {
    return decode(Bytes(data.begin(), data.end()), options);
}

std::vector<Element> decodeAll(ByteView data, const DecodeOptions& options) {
    auto buffer = std::make_shared<const Bytes>(data.begin(), data.end());
    Decoder decoder(buffer, options);
    std::vector<Element> out;
    std::size_t pos = 0;
    while (pos < buffer->size()) {
        out.push_back(decoder.parse(pos, buffer->size(), 0));
        pos += out.back().encoded().size();
    }
    return out;
}

// ---- Element --------------------------------------------------------------------------------

ByteView Element::encoded() const noexcept {
    if (!buffer_) return {};
    return ByteView(buffer_->data() + offset_, headerLength_ + contentLength_ + (indefinite_ ? 2 : 0));
}

Bytes Element::encodedBytes() const {
    auto v = encoded();
    return Bytes(v.begin(), v.end());
}

ByteView Element::content() const noexcept {
    if (!buffer_) return {};
    return ByteView(buffer_->data() + offset_ + headerLength_, contentLength_);
}

const Element& Element::child(std::size_t index) const {
    if (index >= children_.size()) fail("missing ASN.1 element at position " + std::to_string(index));
    return children_[index];
}

const Element* Element::findContext(std::uint32_t number) const noexcept {
    for (const auto& c : children_)
        if (c.isContext(number)) return &c;
    return nullptr;
}

void Element::expectUniversal(std::uint32_t number, const char* what) const {
    if (!isUniversal(number)) fail(std::string("expected ") + what);
}

bool Element::asBoolean() const {
    expectUniversal(tag::Boolean, "BOOLEAN");
    return content()[0] != 0;
}

Integer Element::asInteger() const {
    expectUniversal(tag::Integer, "INTEGER");
    return Integer::fromTwosComplement(content());
}

std::int64_t Element::asInt64() const {
    if (!isUniversal(tag::Integer) && !isUniversal(tag::Enumerated)) fail("expected INTEGER");
    return Integer::fromTwosComplement(content()).toInt64();
}

Bytes Element::joinedContent(std::uint32_t stringTag, std::size_t depth) const {
    if (!constructed_) {
        auto c = content();
        return Bytes(c.begin(), c.end());
    }
    if (depth > 32) fail("ASN.1 nesting too deep");
    Bytes out;
    if (stringTag == tag::BitString) out.push_back(0);
    for (const auto& part : children_) {
        if (!part.isUniversal(stringTag)) fail("mixed segments in constructed string");
        Bytes seg = part.joinedContent(stringTag, depth + 1);
        if (stringTag == tag::BitString) {
            // only the last segment may leave bits unused
            if (seg.empty() || out[0] != 0) fail("invalid segment in constructed BIT STRING");
            out[0] = seg[0];
            out.insert(out.end(), seg.begin() + 1, seg.end());
        } else {
            out.insert(out.end(), seg.begin(), seg.end());
        }
    }
    return out;
}

BitString Element::asBitString() const {
    expectUniversal(tag::BitString, "BIT STRING");
    Bytes raw = joinedContent(tag::BitString, 0);
    if (raw.empty() || raw[0] > 7 || (raw.size() == 1 && raw[0] != 0)) fail("invalid BIT STRING");
    BitString bs;
    bs.unusedBits = raw[0];
    bs.bytes.assign(raw.begin() + 1, raw.end());
    return bs;
}

Bytes Element::asOctetString() const {
    expectUniversal(tag::OctetString, "OCTET STRING");
    return joinedContent(tag::OctetString, 0);
}

void Element::asNull() const { expectUniversal(tag::Null, "NULL"); }

Oid Element::asOid() const {
    expectUniversal(tag::ObjectIdentifier, "OBJECT IDENTIFIER");
    return Oid::fromContent(content(), encoding_ == Encoding::Der);
}

std::string Element::asString() const {
    if (tagClass_ != TagClass::Universal || !isStringTag(tagNumber_) || tagNumber_ == tag::UtcTime ||
        tagNumber_ == tag::GeneralizedTime)
        fail("expected a character string");
    Bytes raw = joinedContent(tagNumber_, 0);
    std::string out;
    switch (tagNumber_) {
        case tag::BmpString:
            if (raw.size() % 2) fail("odd BMPString length");
            for (std::size_t i = 0; i < raw.size(); i += 2) appendUtf8(out, (raw[i] << 8) | raw[i + 1]);
            return out;
        case tag::UniversalString:
            if (raw.size() % 4) fail("invalid UniversalString length");
            for (std::size_t i = 0; i < raw.size(); i += 4)
                appendUtf8(
                    out, (std::uint32_t{raw[i]} << 24) | (raw[i + 1] << 16) | (raw[i + 2] << 8) | raw[i + 3]);
            return out;
        case tag::T61String:
            for (auto b : raw) appendUtf8(out, b);
            return out;
        default:
            return std::string(raw.begin(), raw.end());
    }
}

std::chrono::sys_seconds Element::asTime() const {
    const bool utc = isUniversal(tag::UtcTime);
    if (!utc && !isUniversal(tag::GeneralizedTime)) fail("expected a time");
    Bytes raw = joinedContent(tagNumber_, 0);
    std::string_view s(reinterpret_cast<const char*>(raw.data()), raw.size());
    const bool der = encoding_ == Encoding::Der;
    std::size_t pos = 0;
    auto digits = [&](std::size_t n) -> unsigned {
        if (s.size() - pos < n) fail("truncated time value");
        const auto v = common::control::decimal::parseDigits<unsigned>(s.substr(pos, n));
        if (!v) fail("invalid time value");
        pos += n;
        return *v;
    };
    int year;
    if (utc) {
        unsigned yy = digits(2);
        year = yy < 50 ? 2000 + static_cast<int>(yy) : 1900 + static_cast<int>(yy);
    } else {
        year = static_cast<int>(digits(4));
    }
    unsigned month = digits(2), day = digits(2), hour = digits(2), minute = digits(2), second = 0;
    if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        second = digits(2);
    } else if (der || !utc) {
        fail("time without seconds");
    }
    if (!utc && pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        if (der && s[pos] == ',') fail("invalid time value");
        ++pos;
        std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start || (der && s[pos - 1] == '0')) fail("invalid time fraction");
    }
    auto t = makeTime(year, month, day, hour, minute, second);
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (!der && pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos] == '+' ? 1 : -1;
        ++pos;
        unsigned oh = digits(2), om = digits(2);
        if (oh > 23 || om > 59) fail("invalid time offset");
        t -= std::chrono::minutes(sign * static_cast<int>(oh * 60 + om));
    } else {
        fail("time must end in Z");
    }
    if (pos != s.size()) fail("trailing characters in time");
    return t;
}

Element Element::asImplicit(std::uint32_t universalTag) const {
    Element copy = *this;
    copy.tagClass_ = TagClass::Universal;
    copy.tagNumber_ = universalTag;
    if (!constructed_) {
        switch (universalTag) {
            case tag::Boolean:
                if (contentLength_ != 1) fail("invalid BOOLEAN");
                break;
            case tag::Integer:
            case tag::Enumerated:
                if (contentLength_ == 0) fail("empty INTEGER");
                break;
            case tag::ObjectIdentifier:
                Oid::fromContent(content(), encoding_ == Encoding::Der);
                break;
            case tag::BitString: {
                auto c = content();
                if (c.empty() || c[0] > 7 || (c.size() == 1 && c[0] != 0)) fail("invalid BIT STRING");
                break;
            }
            default:
                break;
        }
    } else if (universalTag != tag::Sequence && universalTag != tag::Set && !isStringTag(universalTag) &&
               universalTag != tag::OctetString && universalTag != tag::BitString) {
        fail("constructed form of a primitive ASN.1 type");
    }
    return copy;
}

const Element& Element::explicitInner() const {
    if (!constructed_ || children_.size() != 1) fail("explicit tag must hold exactly one element");
    return children_[0];
}

Element Element::decodeContent(const DecodeOptions& options) const {
    if (constructed_ && isUniversal(tag::OctetString)) return decode(asOctetString(), options);
    if (constructed_) fail("content of a constructed element is not one element");
    if (!buffer_) fail("empty element");
    Decoder decoder(buffer_, options);
    std::size_t start = offset_ + headerLength_;
    Element inner = decoder.parse(start, start + contentLength_, 0);
    if (inner.encoded().size() != contentLength_) fail("trailing bytes after ASN.1 element");
    return inner;
}

namespace {
void dumpInto(const Element& e, std::size_t level, std::ostringstream& out) {
    static const char* hex = "0123456789ABCDEF";
    out << std::string(level * 2, ' ');
    if (e.tagClass() == TagClass::Universal && !universalName(e.tagNumber()).empty()) {
        out << universalName(e.tagNumber());
    } else {
        static const char* names[] = {"UNIVERSAL ", "APPLICATION ", "", "PRIVATE "};
        out << names[static_cast<int>(e.tagClass())] << '[' << e.tagNumber() << ']';
    }
    if (e.constructed()) {
        out << (e.indefiniteLength() ? " (indefinite)" : "") << '\n';
        for (const auto& c : e.children()) dumpInto(c, level + 1, out);
        return;
    }
    try {
        if (e.tagClass() == TagClass::Universal) {
            switch (e.tagNumber()) {
                case tag::Boolean:
                    out << ' ' << (e.asBoolean() ? "TRUE" : "FALSE") << '\n';
                    return;
                case tag::Integer:
                case tag::Enumerated:
                    out << ' ' << Integer::fromTwosComplement(e.content()).toDecimalString() << '\n';
                    return;
                case tag::ObjectIdentifier:
                    out << ' ' << e.asOid().toString() << '\n';
                    return;
                case tag::Null:
                    out << '\n';
                    return;
                case tag::UtcTime:
                case tag::GeneralizedTime:
                case tag::Utf8String:
                case tag::PrintableString:
                case tag::Ia5String:
                case tag::VisibleString:
                case tag::NumericString: {
                    auto c = e.content();
                    std::string text(c.begin(), c.end());
                    for (auto& ch : text)
                        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '.';
                    out << " '" << text << "'\n";
                    return;
                }
                default:
                    break;
            }
        }
    } catch (const std::exception&) {
        // fall through to hex for anything unreadable
    }
    auto c = e.content();
    out << ' ';
    for (std::size_t i = 0; i < c.size() && i < 64; ++i) out << hex[c[i] >> 4] << hex[c[i] & 0xF];
    if (c.size() > 64) out << "...(" << c.size() << " bytes)";
    out << '\n';
}
}  // namespace

std::string Element::dump() const {
    std::ostringstream out;
    dumpInto(*this, 0, out);
    return out.str();
}

// ---- Writer ---------------------------------------------------------------------------------

Bytes encodeLength(std::size_t length) {
    if (length < 0x80) return Bytes{static_cast<std::uint8_t>(length)};
    Bytes out;
    std::size_t v = length;
    while (v) {
        out.insert(out.begin(), static_cast<std::uint8_t>(v & 0xFF));
        v >>= 8;
    }
    out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | out.size()));
    return out;
}

Bytes encodeTag(TagClass cls, bool constructed, std::uint32_t number) {
    auto lead = static_cast<std::uint8_t>((static_cast<unsigned>(cls) << 6) | (constructed ? 0x20 : 0));
    if (number < 0x1F) return Bytes{static_cast<std::uint8_t>(lead | number)};
    Bytes out{static_cast<std::uint8_t>(lead | 0x1F)};
    std::uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = static_cast<std::uint8_t>(number & 0x7F);
        number >>= 7;
    } while (number);
    while (n > 0) {
        --n;
        out.push_back(static_cast<std::uint8_t>(tmp[n] | (n ? 0x80 : 0)));
    }
    return out;
}

Bytes encodeTlv(TagClass cls, bool constructed, std::uint32_t number, ByteView content) {
    Bytes out = encodeTag(cls, constructed, number);
    Bytes len = encodeLength(content.size());
    out.reserve(out.size() + len.size() + content.size());
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

namespace {
Bytes universal(std::uint32_t number, ByteView content, bool constructed = false) {
    return encodeTlv(TagClass::Universal, constructed, number, content);
}
ByteView textView(std::string_view t) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
}
}  // namespace

Bytes encodeBoolean(bool value) {
    std::uint8_t b = value ? 0xFF : 0x00;
    return universal(tag::Boolean, ByteView(&b, 1));
}

Bytes encodeInteger(std::int64_t value) { return encodeInteger(Integer::fromInt64(value)); }

Bytes encodeInteger(const Integer& value) { return universal(tag::Integer, value.twosComplement()); }

Bytes encodeUnsignedInteger(ByteView magnitude) { return encodeInteger(Integer::fromMagnitude(magnitude)); }

Bytes encodeEnumerated(std::int64_t value) {
    return universal(tag::Enumerated, Integer::fromInt64(value).twosComplement());
}

Bytes encodeBitString(ByteView bytes, std::uint8_t unusedBits) {
    if (unusedBits > 7 || (bytes.empty() && unusedBits != 0)) throw ArgumentError("invalid unused bits");
    Bytes content;
    content.reserve(bytes.size() + 1);
    content.push_back(unusedBits);
    content.insert(content.end(), bytes.begin(), bytes.end());
    if (unusedBits) content.back() &= static_cast<std::uint8_t>(0xFF << unusedBits);
    return universal(tag::BitString, content);
}

Bytes encodeNamedBits(const std::vector<bool>& bits) {
    std::size_t used = bits.size();
    while (used > 0 && !bits[used - 1]) --used;
    Bytes bytes((used + 7) / 8, 0);
    for (std::size_t i = 0; i < used; ++i)
        if (bits[i]) bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    auto unused = static_cast<std::uint8_t>(bytes.size() * 8 - used);
    return encodeBitString(bytes, unused);
}

Bytes encodeOctetString(ByteView bytes) { return universal(tag::OctetString, bytes); }

Bytes encodeNull() { return Bytes{0x05, 0x00}; }

Bytes encodeOid(const Oid& oid) { return universal(tag::ObjectIdentifier, oid.contentBytes()); }

Bytes encodeOid(std::string_view dotted) { return encodeOid(Oid::fromString(dotted)); }

Bytes encodeUtf8String(std::string_view text) { return universal(tag::Utf8String, textView(text)); }

Bytes encodePrintableString(std::string_view text) {
    for (char c : text)
        if (!isPrintableChar(c)) throw ArgumentError("character not allowed in PrintableString");
    return universal(tag::PrintableString, textView(text));
}

Bytes encodeIa5String(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 0x7F) throw ArgumentError("character not allowed in IA5String");
    return universal(tag::Ia5String, textView(text));
}

Bytes encodeVisibleString(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            throw ArgumentError("character not allowed in VisibleString");
    return universal(tag::VisibleString, textView(text));
}

namespace {
std::string timeDigits(std::chrono::sys_seconds time, bool fourDigitYear) {
    using namespace std::chrono;
    auto days = floor<std::chrono::days>(time);
    year_month_day ymd{days};
    hh_mm_ss<seconds> hms{time - days};
    int y = static_cast<int>(ymd.year());
    if (y < 0 || y > 9999) throw ArgumentError("year out of range for ASN.1 time");
    char buf[32];
    std::snprintf(buf, sizeof buf, fourDigitYear ? "%04d%02u%02u%02d%02d%02dZ" : "%02d%02u%02u%02d%02d%02dZ",
                  fourDigitYear ? y : y % 100, static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return buf;
}
int yearOf(std::chrono::sys_seconds time) {
    return static_cast<int>(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(time)}.year());
}
}  // namespace

Bytes encodeUtcTime(std::chrono::sys_seconds time) {
    int y = yearOf(time);
    if (y < 1950 || y > 2049) throw ArgumentError("year out of range for UTCTime");
    return universal(tag::UtcTime, textView(timeDigits(time, false)));
}

Bytes encodeGeneralizedTime(std::chrono::sys_seconds time) {
    return universal(tag::GeneralizedTime, textView(timeDigits(time, true)));
}

Bytes encodeTime(std::chrono::sys_seconds time) {
    int y = yearOf(time);
    return (y >= 1950 && y <= 2049) ? encodeUtcTime(time) : encodeGeneralizedTime(time);
}

namespace {
Bytes joined(const std::vector<Bytes>& parts) {
    Bytes content;
    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    content.reserve(total);
    for (const auto& p : parts) content.insert(content.end(), p.begin(), p.end());
    return content;
}
}  // namespace

Bytes encodeSequence(const std::vector<Bytes>& elements) {
    return universal(tag::Sequence, joined(elements), true);
}

Bytes encodeSequence(std::initializer_list<ByteView> elements) {
    return universal(tag::Sequence, concat(elements), true);
}

Bytes encodeSet(std::vector<Bytes> elements) {
    // X.690 11.6: compare as octet strings, the shorter padded with trailing zeros.
    std::sort(elements.begin(), elements.end(), [](const Bytes& a, const Bytes& b) {
        std::size_t n = std::max(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
            if (x != y) return x < y;
        }
        return false;
    });
    return universal(tag::Set, joined(elements), true);
}

Bytes encodeSetUnsorted(const std::vector<Bytes>& elements) {
    return universal(tag::Set, joined(elements), true);
}

Bytes encodeExplicit(std::uint32_t number, ByteView innerElement) {
    return encodeTlv(TagClass::ContextSpecific, true, number, innerElement);
}

Bytes encodeImplicit(std::uint32_t number, ByteView innerElement) {
    // Re-read the inner header so both the form bit and the content carry over unchanged.
    std::size_t consumed = 0;
    Element inner = decodePrefix(innerElement, consumed, DecodeOptions{Encoding::Ber});
    if (consumed != innerElement.size()) throw ArgumentError("implicit tag needs exactly one element");
    return encodeTlv(TagClass::ContextSpecific, inner.constructed(), number, inner.content());
}

Bytes encodeContext(std::uint32_t number, bool constructed, ByteView content) {
    return encodeTlv(TagClass::ContextSpecific, constructed, number, content);
}

Bytes concat(std::initializer_list<ByteView> parts) {
    Bytes out;
    std::size_t total = 0;
    for (auto p : parts) total += p.size();
    out.reserve(total);
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bool isCharacterString(const Element& element) {
    if (element.tagClass() != TagClass::Universal) return false;
    switch (element.tagNumber()) {
        case tag::Utf8String:
        case tag::PrintableString:
        case tag::T61String:
        case tag::Ia5String:
        case tag::VisibleString:
        case tag::BmpString:
        case tag::UniversalString:
        case tag::NumericString:
            return true;
        default:
            return false;
    }
}

}  // namespace mervane::crypto::asn1
