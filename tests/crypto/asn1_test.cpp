/*
 * Compares the ASN.1 encoders with hand-written bytes and reads the results back through decode().
 * Unless options say otherwise decode() is strict DER; the BER cases pass their encoding
 * explicitly. Malformed input and reading an element as the wrong type raise Asn1Exception, while
 * unsuitable values given to an encoder or to Oid::fromString() raise std::invalid_argument. The
 * later tests turn to hostile shapes: cut-off data, huge lengths, deep nesting, floods of elements
 * and random damage.
 */
#include "crypto/asn1.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace mervane::crypto::asn1;
using mervane::common::control::Bytes;
using namespace std::chrono;

namespace {

// Spaces are skipped so that test data can be grouped by element. An odd last digit is dropped
// silently, and characters other than hex digits are not detected.
Bytes hex(std::string_view text) {
    Bytes out;
    // Setting bit 0x20 folds upper case to lower: 'F' (0x46) becomes 'f' (0x66), which gives 15.
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string clean;
    for (char c : text)
        if (c != ' ') clean.push_back(c);
    for (std::size_t i = 0; i + 1 < clean.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nib(clean[i]) << 4 | nib(clean[i + 1])));
    return out;
}

}  // namespace

// The shortest form must still show the sign in its top bit. 128 needs a leading 00, because 80
// alone is -128; -129 needs two bytes, FF7F, because one byte ends at -128.
TEST(Asn1Integer, EncodesMinimalTwosComplement) {
    struct Case {
        std::int64_t value;
        const char* der;
    };
    for (auto c : {Case{0, "020100"}, Case{127, "02017F"}, Case{128, "02020080"}, Case{-1, "0201FF"},
                   Case{-128, "020180"}, Case{-129, "0202FF7F"}, Case{256, "02020100"},
                   Case{INT64_MIN, "02088000000000000000"}}) {
        EXPECT_EQ(encodeInteger(c.value), hex(c.der)) << c.value;
        EXPECT_EQ(decode(hex(c.der)).asInt64(), c.value);
    }
}

TEST(Asn1Integer, BigValuesKeepMagnitudeAndDecimal) {
    Bytes mag = hex("FFFFFFFFFFFFFFFFFFFF");  // 2^80 - 1
    Bytes der = encodeUnsignedInteger(mag);
    // Ten FF bytes would read as -1, so a 00 goes in front and the length becomes 11 (0B).
    // magnitude() leaves that byte out again.
    EXPECT_EQ(der, hex("020B00FFFFFFFFFFFFFFFFFFFF"));
    Integer value = decode(der).asInteger();
    EXPECT_FALSE(value.isNegative());
    EXPECT_EQ(value.magnitude(), mag);
    EXPECT_EQ(value.toDecimalString(), "1208925819614629174706175");
    // A value beyond 64 bits is refused instead of being cut down.
    EXPECT_THROW(value.toInt64(), std::out_of_range);

    // 01 followed by ten zero bytes is 2^80, one more than the magnitude above.
    Integer negative = Integer::fromMagnitude(hex("0100000000000000000000"), true);
    EXPECT_TRUE(negative.isNegative());
    EXPECT_EQ(negative.toDecimalString(), "-1208925819614629174706176");
    EXPECT_EQ(decode(encodeInteger(negative)).asInteger(), negative);
    EXPECT_EQ(Integer::fromMagnitude(hex("0000"), false).toDecimalString(), "0");
}

TEST(Asn1Oid, RoundTripsTextAndBytes) {
    // The first two arcs share one number, 40 * first + second. 2.999 gives 1079, which takes two
    // base-128 bytes (88 37), and 0.39 is the highest second arc under root 0.
    for (const char* text : {"1.3.6.1.4.1.2916.3.6.509.5.110", "2.5.29.35", "1.3.101.112", "2.999.1", "0.39",
                             "1.2.840.113549.1.12.10.1.2"}) {
        Oid oid = Oid::fromString(text);
        Bytes der = encodeOid(oid);
        EXPECT_EQ(decode(der).asOid().toString(), text);
    }
    // 2B is 43, that is 40 * 1 + 3; 65 and 70 are 101 and 112.
    EXPECT_EQ(encodeOid("1.3.101.112"), hex("06032B6570"));
    // Besides broken syntax this covers the ranges: the root is at most 2, the second arc under
    // roots 0 and 1 at most 39, and an arc too large for the number type is refused.
    for (const char* bad :
         {"", "1", "3.1", "1.40", "1..2", "1.2.", "a.b", "1.2.-3", "1.2.99999999999999999999999"})
        EXPECT_THROW(Oid::fromString(bad), std::invalid_argument) << bad;
}

TEST(Asn1Oid, RejectsMalformedContent) {
    // In order: no content, a lone 80, an arc whose last byte still announces another, an arc
    // padded with a leading 80, and an arc of 77 bits.
    for (const char* bad : {"0600", "060180", "06022B86", "06022B8001", "060BFFFFFFFFFFFFFFFFFFFF7F"})
        EXPECT_THROW(decode(hex(bad)), Asn1Exception) << bad;
}

TEST(Asn1Strings, WriteAndReadEachKind) {
    EXPECT_EQ(decode(encodeUtf8String("Grüße")).asString(), "Grüße");
    EXPECT_EQ(decode(encodePrintableString("Root CA-1")).asString(), "Root CA-1");
    EXPECT_EQ(decode(encodeIa5String("a@b.c")).asString(), "a@b.c");
    // PrintableString has no '@', and IA5String ends at 7 bits, so the UTF-8 bytes of "ü" do not
    // fit.
    EXPECT_THROW(encodePrintableString("a@b"), std::invalid_argument);
    EXPECT_THROW(encodeIa5String("\xC3\xBC"), std::invalid_argument);
    EXPECT_EQ(decode(hex("1E0400480069")).asString(), "Hi");  // BMPString
    EXPECT_EQ(decode(hex("1401FC")).asString(), "\xC3\xBC");  // T61String as Latin-1
    // BMPString uses two bytes per character, so three bytes cannot be text.
    EXPECT_THROW(decode(hex("1E03004800")).asString(), Asn1Exception);
    EXPECT_THROW(decode(hex("0C0141")).asOctetString(), Asn1Exception);
}

TEST(Asn1BitString, NamedBitsDropTrailingZeros) {
    // digitalSignature(0) and keyCertSign(5): 100001 -> 6 bits used, 2 unused
    Bytes der = encodeNamedBits({true, false, false, false, false, true, false, false, false});
    // The content is 02 for the unused bits, then 84, binary 1000 0100. The three trailing false
    // entries leave no trace.
    EXPECT_EQ(der, hex("03020284"));
    BitString bits = decode(der).asBitString();
    EXPECT_EQ(bits.bitCount(), 6u);
    EXPECT_TRUE(bits.bit(0));
    EXPECT_TRUE(bits.bit(5));
    // Asking beyond the last used bit answers false and does not throw, so callers may test a
    // named bit that was dropped as a trailing zero.
    EXPECT_FALSE(bits.bit(6));
    EXPECT_EQ(encodeNamedBits({}), hex("030100"));
    EXPECT_THROW(decode(hex("03020285")), Asn1Exception);  // padding bit set in DER
    EXPECT_THROW(decode(hex("030108")), Asn1Exception);    // unused bits without data
}

TEST(Asn1Time, UtcAndGeneralized) {
    sys_seconds t = sys_days{2024y / 2 / 29} + 13h + 5min + 9s;
    EXPECT_EQ(encodeUtcTime(t),
              concat({hex("170D"), Bytes{'2', '4', '0', '2', '2', '9', '1', '3', '0', '5', '0', '9', 'Z'}}));
    EXPECT_EQ(decode(encodeUtcTime(t)).asTime(), t);
    EXPECT_EQ(decode(encodeGeneralizedTime(t)).asTime(), t);
    sys_seconds late = sys_days{2050y / 1 / 1};
    // UTCTime has a two-digit year covering 1950 to 2049. From 2050 on encodeTime() switches to
    // GeneralizedTime, and encodeUtcTime() refuses.
    EXPECT_EQ(encodeTime(late)[0], tag::GeneralizedTime);
    EXPECT_THROW(encodeUtcTime(late), std::invalid_argument);
    // 49 is 2049, 50 is 1950
    EXPECT_EQ(
        decode(Bytes{0x17, 0x0D, '4', '9', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}).asTime(),
        sys_seconds{sys_days{2049y / 1 / 1}});
    EXPECT_EQ(
        decode(Bytes{0x17, 0x0D, '5', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}).asTime(),
        sys_seconds{sys_days{1950y / 1 / 1}});
    // In order: 30 February, missing seconds, missing Z, a letter among the digits, hour 25, and a
    // character after the Z.
    for (std::string bad : {"240230000000Z", "2402291300Z", "240229130509", "24022913050aZ", "240229250509Z",
                            "240229130509Z1"}) {
        // A single length byte is enough because the texts are all shorter than 128 bytes.
        Bytes der =
            concat({Bytes{0x17, static_cast<std::uint8_t>(bad.size())}, Bytes(bad.begin(), bad.end())});
        EXPECT_THROW(decode(der).asTime(), Asn1Exception) << bad;
    }
    // BER accepts offsets and missing seconds on UTCTime
    std::string ber = "2402291405+0100";
    Bytes der = concat({Bytes{0x17, static_cast<std::uint8_t>(ber.size())}, Bytes(ber.begin(), ber.end())});
    // 14:05 at one hour ahead of UTC is 13:05 UTC, and the missing seconds count as 0.
    EXPECT_EQ(decode(der, {Encoding::Ber}).asTime(), sys_seconds{sys_days{2024y / 2 / 29} + 13h + 5min});
}

TEST(Asn1Set, DerSortsMembers) {
    Bytes b = encodeInteger(2), a = encodeInteger(1), longer = encodeOctetString(hex("0000"));
    // Members are ordered by their encoded bytes: 020101, 020102, 04020000. Together they have 3 +
    // 3 + 4 = 10 bytes, hence the length 0A.
    EXPECT_EQ(encodeSet({b, longer, a}), concat({hex("310A"), a, b, longer}));
    EXPECT_EQ(encodeSetUnsorted({b, a}), concat({hex("3106"), b, a}));
}

TEST(Asn1Tags, ExplicitAndImplicit) {
    Bytes inner = encodeInteger(5);
    // Explicit tagging puts a new header around the complete INTEGER, so the inner type stays
    // readable.
    Bytes expl = encodeExplicit(0, inner);
    EXPECT_EQ(expl, hex("A003020105"));
    Element e = decode(expl);
    EXPECT_TRUE(e.isContext(0));
    EXPECT_EQ(e.explicitInner().asInt64(), 5);

    // Implicit tagging replaces the tag 04 by 81. The original type is lost, so the reader has to
    // name it in asImplicit().
    Bytes impl = encodeImplicit(1, encodeOctetString(hex("AABB")));
    EXPECT_EQ(impl, hex("8102AABB"));
    EXPECT_EQ(decode(impl).asImplicit(tag::OctetString).asOctetString(), hex("AABB"));
    Bytes implSeq = encodeImplicit(2, encodeSequence({encodeNull()}));
    // The constructed bit of the SEQUENCE tag carries over: 30 becomes A2, not 82.
    EXPECT_EQ(implSeq, hex("A2020500"));
    EXPECT_TRUE(decode(implSeq).asImplicit(tag::Sequence).isSequence());
    // Tag numbers from 31 on do not fit the first byte; its low five bits are all set and the
    // number follows, here 1F.
    EXPECT_EQ(encodeTag(TagClass::ContextSpecific, false, 31), hex("9F1F"));
    EXPECT_EQ(decode(hex("9F1F0101")).tagNumber(), 31u);
    EXPECT_THROW(decode(hex("A0000500")), Asn1Exception);              // trailing
    EXPECT_THROW(decode(hex("A000")).explicitInner(), Asn1Exception);  // empty explicit
}

TEST(Asn1Decode, KeepsExactBytesOfEveryElement) {
    Bytes tbs = encodeSequence({encodeInteger(7), encodeUtf8String("x")});
    Bytes whole = encodeSequence({tbs, encodeBitString(hex("0102"))});
    Element root = decode(whole);
    EXPECT_EQ(root.encodedBytes(), whole);
    // A child returns its own slice of the input, header included, so a caller can use the bytes
    // exactly as they were received.
    EXPECT_EQ(root.child(0).encodedBytes(), tbs);
    EXPECT_EQ(root.child(0).child(1).asString(), "x");
    EXPECT_THROW(root.child(2), Asn1Exception);
    // Parses the octets inside the OCTET STRING as an element of its own.
    Element wrapped = decode(encodeOctetString(tbs)).decodeContent();
    EXPECT_EQ(wrapped.encodedBytes(), tbs);
    std::string dump = root.dump();
    // Each level is indented by two spaces. The first 00 of the BIT STRING is its count of unused
    // bits.
    EXPECT_NE(dump.find("SEQUENCE\n  SEQUENCE\n    INTEGER 7\n    UTF8String 'x'\n  BIT STRING 000102"),
              std::string::npos)
        << dump;
}

TEST(Asn1Decode, LongLengthsAtTheBoundaries) {
    // 127 is the last length with a single byte. 128 and 255 need one extra byte, 256 two and
    // 65536 three.
    for (std::size_t n : {127u, 128u, 255u, 256u, 65536u}) {
        Bytes content(n, 0x41);
        Bytes der = encodeOctetString(content);
        EXPECT_EQ(decode(der).asOctetString(), content) << n;
    }
    EXPECT_EQ(encodeLength(128), hex("8180"));
    EXPECT_EQ(encodeLength(256), hex("820100"));
}

TEST(Asn1Decode, DerRejectsNonCanonicalForms) {
    // Adjacent literals join into one input. Several entries, such as the long-form length, the
    // indefinite length and the BOOLEAN 01, are legal in BER and fail here only because DER allows
    // one form per value.
    for (const char* bad : {"0481020000",    // length in long form below 128
                            "048200020000",  // leading zero length byte
                            "2480040100"
                            "0000",        // indefinite
                            "010101",      // BOOLEAN not FF
                            "02020001",    // INTEGER padded
                            "0202FFFF",    // INTEGER padded negative
                            "24030401AA",  // constructed OCTET STRING
                            "9F0101AA",    // high tag form for a low number
                            "0500"
                            "00",      // trailing
                            "0200",    // empty INTEGER
                            "0501AA",  // NULL with content
                            "3000"
                            "0000"})  // trailing end-of-contents
        EXPECT_THROW(decode(hex(bad)), Asn1Exception) << bad;
}

TEST(Asn1Decode, BerAcceptsIndefiniteAndConstructedStrings) {
    DecodeOptions ber{Encoding::Ber};
    // An indefinite SEQUENCE holds an indefinite OCTET STRING with the segments AABB and CC,
    // closed by the first 0000. Then come a BOOLEAN, true in BER for a nonzero byte, and the 0000
    // of the SEQUENCE.
    Element e = decode(hex("3080 2480 0402AABB 0401CC 0000 0101 01 0000"), ber);
    EXPECT_TRUE(e.indefiniteLength());
    EXPECT_EQ(e.child(0).asOctetString(), hex("AABBCC"));
    EXPECT_TRUE(e.child(1).asBoolean());
    EXPECT_EQ(e.encodedBytes().size(), e.encoded().size());
    // The segments bring 8 bits and, with 4 unused, another 4, so 12 in total. Only the last
    // segment may have unused bits, which is why the reversed order below is refused.
    BitString joined = decode(hex("2308 030200AA 030204F0"), ber).asBitString();
    EXPECT_EQ(joined.bytes, hex("AAF0"));
    EXPECT_EQ(joined.bitCount(), 12u);
    EXPECT_THROW(decode(hex("2308 030204A0 030200F0"), ber).asBitString(), Asn1Exception);
    EXPECT_THROW(decode(hex("3080 0500"), ber), Asn1Exception);                    // missing end-of-contents
    EXPECT_THROW(decode(hex("0480"), ber), Asn1Exception);                         // indefinite primitive
    EXPECT_THROW(decode(hex("2403 0C0141"), ber).asOctetString(), Asn1Exception);  // mixed segments
    EXPECT_EQ(decode(hex("04810141"), ber).asOctetString(), hex("41"));
}

TEST(Asn1Decode, TruncatedAndOversizedInputFailCleanly) {
    Bytes good = encodeSequence(
        {encodeInteger(1234567), encodeOctetString(Bytes(300, 1)), encodeExplicit(3, encodeOid("1.2.3.4"))});
    // Tries each proper prefix, beginning with empty input. The 300-byte string has a length field
    // of several bytes, so some cuts fall inside a length.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        Bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(decode(part, {Encoding::Ber}), Asn1Exception) << cut;
    }
    // The first input announces 15 length bytes. The second claims 2^64 - 1 bytes of content,
    // where adding the header size would wrap around. The third announces 127 length bytes and
    // ends.
    EXPECT_THROW(decode(hex("048FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")), Asn1Exception);
    EXPECT_THROW(decode(hex("0488FFFFFFFFFFFFFFFF00")), Asn1Exception);
    EXPECT_THROW(decode(hex("04FF")), Asn1Exception);
    EXPECT_THROW(decode(hex("1F8FFFFFFFFF7F00")), Asn1Exception);  // tag number overflow
}

TEST(Asn1Decode, DepthAndElementLimits) {
    Bytes nested = encodeNull();
    // 40 sequences around a NULL exceed the default depth but fit a limit of 64.
    for (int i = 0; i < 40; ++i) nested = encodeSequence({nested});
    EXPECT_THROW(decode(nested), Asn1Exception);
    EXPECT_NO_THROW(decode(nested, {Encoding::Der, 64}));
    Bytes flood;
    for (int i = 0; i < 1000; ++i) flood.insert(flood.end(), {0x05, 0x00});
    Bytes seq =
        concat({encodeTag(TagClass::Universal, true, tag::Sequence), encodeLength(flood.size()), flood});
    // Limits depth to 32 and elements to 500, so the 1000 NULLs fail on their number alone. The
    // default element limit lets the same data through.
    EXPECT_THROW(decode(seq, {Encoding::Der, 32, 500}), Asn1Exception);
    EXPECT_EQ(decode(seq).size(), 1000u);
    // deep indefinite nesting in BER is bounded the same way
    Bytes ber;
    // 10000 sequences are opened and none closed. The depth limit has to stop the decoder before
    // recursion uses up the stack.
    for (int i = 0; i < 10000; ++i) ber.insert(ber.end(), {0x30, 0x80});
    EXPECT_THROW(decode(ber, {Encoding::Ber}), Asn1Exception);
}

TEST(Asn1Decode, RandomBytesNeverCrash) {
    // The fixed seed yields the same sequence on each run, so a failing round can be repeated.
    std::mt19937 rng(12345);
    Bytes seed = encodeSequence(
        {encodeSequence({encodeInteger(-99), encodeOid("2.5.4.3"), encodeUtf8String("abc")}),
         encodeExplicit(0, encodeBitString(hex("FF00"))), encodeUtcTime(sys_days{2030y / 1 / 1})});
    for (int round = 0; round < 3000; ++round) {
        Bytes data = seed;
        int flips = 1 + static_cast<int>(rng() % 4);
        // One to four bytes are overwritten. This comes before the shortening below, which may
        // leave no bytes and would make the modulo divide by zero.
        for (int f = 0; f < flips; ++f) data[rng() % data.size()] = static_cast<std::uint8_t>(rng());
        if (rng() % 3 == 0) data.resize(rng() % data.size());
        for (auto mode : {Encoding::Der, Encoding::Ber}) {
            try {
                // Damaged data may still decode, so success is accepted as well; dump() then walks
                // the whole tree to reach the content readers. An exception other than
                // Asn1Exception leaves the loop and fails the test.
                Element e = decode(data, {mode});
                (void)e.dump();
            } catch (const Asn1Exception&) {
            }
        }
    }
}
