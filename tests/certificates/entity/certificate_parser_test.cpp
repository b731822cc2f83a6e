/*
 * Checks how CertificateParser turns X.509 and attribute certificates into texts, raw bytes and
 * enum values. The tests build small certificates with chosen extensions, call one getter after
 * another and compare the results, including what comes back when an extension is missing, empty,
 * of the wrong type or undecodable. These four cases differ from getter to getter, and the tests
 * pin the differences. A recording logger shared with the parser lets them count warnings. The
 * last tests feed damaged bytes and public keys to the parser.
 */
#include "certificates/entity/certificate_parser.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "certificates/entity/certificate.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "crypto/crypto_exception.hpp"
#include "entity_fixtures.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::entity {
namespace {

using namespace fixtures;
using P = CertificateParser;
// Ends in a dot so that arc can append the last number: arc(106) gives the identifier that ends in
// ".5.106".
constexpr const char* kArc = "1.3.6.1.4.1.2916.3.6.509.5.";
std::string arc(int n) { return kArc + std::to_string(n); }

// Fields other than the extensions keep the defaults of X509Spec. Tests may pass get() of the
// returned temporary straight to the parser, because the certificate lives until the end of that
// full expression.
X509Ptr withExtensions(std::vector<Ext> extensions) {
    X509Spec spec;
    spec.extensions = std::move(extensions);
    return x509(spec);
}

// The logger must be declared before the parser: members are built in this order and destroyed in
// reverse, and the parser's ModelLog is made from the logger.
class ParserTest : public ::testing::Test {
protected:
    // Returns copies in the order of logging, so tests can address a warning by its index and a
    // result taken earlier is not changed by later calls.
    std::vector<testing::LoggedRecord> warnings() const {
        std::vector<testing::LoggedRecord> out;
        for (const auto& r : logger.records()) {
            if (r.level == common::control::Level::WARNING) out.push_back(r);
        }
        return out;
    }
    testing::RecordingLogger logger;
    const CertificateParser parser{ModelLog(logger)};
};

// Three getters read the same extension. When it is missing, the text is empty but the raw form
// has no value at all, so callers can tell an absent nonce from an empty one only through the raw
// form or hasNonce.
TEST_F(ParserTest, NonceIsReadAsHexRawBytesAndPresence) {
    auto with = withExtensions({octet(arc(106), {0x0A, 0x1B})});
    EXPECT_EQ(parser.getNonce(with.get()), "0A-1B");
    EXPECT_EQ(parser.getNonceRaw(with.get()), (Bytes{0x0A, 0x1B}));
    EXPECT_TRUE(parser.hasNonce(with.get()));

    auto without = withExtensions({});
    EXPECT_EQ(parser.getNonce(without.get()), "");
    EXPECT_FALSE(parser.getNonceRaw(without.get()).has_value());
    EXPECT_FALSE(parser.hasNonce(without.get()));
}

// Three outcomes must stay apart: an unknown code such as 0x06 gives no value, a missing extension
// gives NO_TYPE, and an extension with an empty octet string throws, since there is no first octet
// to read.
TEST_F(ParserTest, PkiRoleOctetMapsToCertificateKind) {
    struct Case {
        std::optional<Bytes> octets;
        std::optional<CertificateType> expected;
    };
    const std::vector<Case> cases{
        {Bytes{0x04}, CertificateType::ECU_CERTIFICATE},
        {Bytes{0x01}, CertificateType::ROOT_CA_CERTIFICATE},
        {Bytes{0x0C}, CertificateType::ETM_ECU_CERTIFICATE},
        {Bytes{0x06}, std::nullopt},
        {Bytes{0x81}, std::nullopt},
        {std::nullopt, CertificateType::NO_TYPE},
    };
    for (const auto& c : cases) {
        // No octets means a certificate without the extension, which differs from an extension
        // holding zero octets, tested after the loop.
        auto cert =
            withExtensions(c.octets ? std::vector<Ext>{octet(arc(101), *c.octets)} : std::vector<Ext>{});
        EXPECT_EQ(parser.getPKIRole(cert.get()), c.expected);
    }
    auto empty = withExtensions({octet(arc(101), {})});
    EXPECT_THROW(parser.getPKIRole(empty.get()), crypto::RangeError);
}

// More lenient than the PKI role: an unknown code, an empty octet string and a missing extension
// all give an empty text, and nothing is thrown.
TEST_F(ParserTest, UserRoleOctetGivesDisplayText) {
    const std::vector<std::pair<Bytes, std::string>> cases{{{0x08}, "eVMT Test Tool"},
                                                           {{0x01}, "Supplier"},
                                                           {{0x06}, "After-Sales BASIC"},
                                                           {{0x09}, ""},
                                                           {{0x00}, ""},
                                                           {{}, ""},
                                                           {{0xFF}, ""}};
    for (const auto& [octets, text] : cases) {
        auto cert = withExtensions({octet(arc(102), octets)});
        EXPECT_EQ(parser.getUserRole(cert.get()), text);
    }
    EXPECT_EQ(parser.getUserRole(withExtensions({}).get()), "");
}

// The octet is read as a signed number, so 0xFF gives "-1" and 0x7F gives "127". Octets after the
// first are ignored: {0x01, 0x02} gives "1". A missing extension gives an empty text, but an empty
// octet string throws for the prod qualifier.
TEST_F(ParserTest, OctetTextsAreSignedDecimalsOfTheFirstOctet) {
    EXPECT_EQ(parser.getProdQualifier(withExtensions({octet(arc(107), {0xFF})}).get()), "-1");
    EXPECT_EQ(parser.getProdQualifier(withExtensions({octet(arc(107), {0x01, 0x02})}).get()), "1");
    EXPECT_EQ(parser.getProdQualifier(withExtensions({}).get()), "");
    EXPECT_THROW(parser.getProdQualifier(withExtensions({octet(arc(107), {})}).get()), crypto::RangeError);
    EXPECT_EQ(parser.getSpecialEcu(withExtensions({octet(arc(109), {0x01})}).get()), "1");
    EXPECT_EQ(parser.getSpecialEcu(withExtensions({octet(arc(109), {0x7F})}).get()), "127");
}

// Unlike the prod qualifier, an empty special ECU value does not throw; it gives an empty text and
// one warning. A missing extension gives the same text without a warning, which is why the logger
// is cleared in between.
TEST_F(ParserTest, EmptySpecialEcuGivesEmptyTextAndOneWarning) {
    EXPECT_EQ(parser.getSpecialEcu(withExtensions({octet(arc(109), {})}).get()), "");
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].message, "000208X The special ECU property is not available.");
    logger.clear();
    EXPECT_EQ(parser.getSpecialEcu(withExtensions({}).get()), "");
    EXPECT_TRUE(warnings().empty());
}

TEST_F(ParserTest, SetValuedExtensionsJoinTheirMembers) {
    auto texts = withExtensions({utf8Set(arc(104), {"ECU1", "ECU2"})});
    EXPECT_EQ(parser.getTargetEcus(texts.get()), "ECU1, ECU2");
    // Members that are octet strings instead of text are shown as "#" followed by hex, so a set
    // holding 01 and 02 becomes "#01, #02".
    auto bytes = withExtensions({set(arc(104), {octets({0x01}), octets({0x02})})});
    EXPECT_EQ(parser.getTargetEcus(bytes.get()), "#01, #02");
    auto vin =
        withExtensions({utf8Set(arc(105), {"WDB1234567890ABCD"}), utf8Set(arc(108), {"U1", "U2", "U3"})});
    EXPECT_EQ(parser.getTargetVin(vin.get()), "WDB1234567890ABCD");
    EXPECT_EQ(parser.getUniqueEcuIds(vin.get()), "U1, U2, U3");
    EXPECT_EQ(parser.getServices(vin.get()), "");
}

// DER integers are signed, so a magnitude that starts with 0x80 or above is encoded with an extra
// zero octet in front, and the text must drop it: 00 80 gives "80". The value zero keeps its
// single octet, and zeros further back stay, as in "01-00".
TEST_F(ParserTest, SerialNumbersLoseTheirSignOctet) {
    const std::vector<std::pair<Bytes, std::string>> cases{{{0x80}, "80"},
                                                           {{0x01}, "01"},
                                                           {{0x00}, "00"},
                                                           {{0x01, 0x00}, "01-00"},
                                                           {{0x8F, 0x00, 0x01}, "8F-00-01"}};
    for (const auto& [magnitude, text] : cases) {
        X509Spec spec;
        spec.serial = magnitude;
        EXPECT_EQ(parser.getSerialNumber(x509(spec).get()), text);
    }
}

TEST_F(ParserTest, StandardFieldsOfAnX509Certificate) {
    const Bytes ski(20, 0x11);
    const Bytes aki(20, 0x22);
    X509Spec spec;
    spec.extensions = {subjectKeyIdentifier(ski), authorityKeyIdentifier(aki), basicConstraints(true, 0),
                       keyUsage({true, false, true})};
    // x509Der also hands back the generated public key, which the parser's result is compared with
    // below.
    const auto generated = x509Der(spec);
    const auto cert = crypto::X509Certificate::fromDer(generated.der);
    EXPECT_EQ(parser.getSubjectKeyIdentifier(cert.get()),
              "11-11-11-11-11-11-11-11-11-11-11-11-11-11-11-11-11-11-11-11");
    EXPECT_EQ(parser.getSubjectKeyIdentifierRaw(cert.get()), ski);
    EXPECT_EQ(parser.getAuthorityKeyIdentifierRaw(cert.get()), aki);
    EXPECT_EQ(parser.getBasicConstraints(cert.get()), "0");
    auto usage = parser.getKeyUsage(cert.get());
    ASSERT_TRUE(usage);
    // Three flags go in and nine come out: the parser returns the full list of key usages, with
    // those not mentioned set to false.
    ASSERT_EQ(usage->size(), 9u);
    EXPECT_TRUE((*usage)[0]);
    EXPECT_FALSE((*usage)[1]);
    EXPECT_TRUE((*usage)[2]);
    EXPECT_EQ(parser.getSignAlgorithm(cert.get()), "1.3.6.1.4.1.2916.3.6.509.5.110");
    EXPECT_EQ(parser.getVersion(cert.get()), "3");
    EXPECT_EQ(parser.getSubjectPublicKeyBytes(cert.get()), generated.publicKey);
    EXPECT_EQ(parser.getSignatureRaw(cert.get()).size(), 64u);
    // An absent subject key identifier gives empty bytes here, whereas an absent nonce gives no
    // value.
    EXPECT_EQ(parser.getSubjectKeyIdentifierRaw(withExtensions({}).get()), Bytes{});
    EXPECT_EQ(parser.getAuthorityKeyIdentifier(withExtensions({}).get()), "");
    // Basic constraints are reduced to one number: a CA without path length gives the largest
    // 32-bit integer, a certificate without the extension gives "-1", and a real path length, such
    // as 0 above, gives itself.
    EXPECT_EQ(parser.getBasicConstraints(withExtensions({basicConstraints(true)}).get()), "2147483647");
    EXPECT_EQ(parser.getBasicConstraints(withExtensions({}).get()), "-1");
}

TEST_F(ParserTest, TargetKeysAreHexTexts) {
    auto cert = withExtensions({octet(arc(111), {0xAB, 0xCD}), octet(arc(113), {0x01, 0x02, 0x03})});
    EXPECT_EQ(parser.getTargetSubjectKeyIdentifier(cert.get()), "AB-CD");
    EXPECT_TRUE(parser.containsTargetSubjectKeyIdentifier(cert.get()));
    EXPECT_EQ(parser.getTargetPublicKey(cert.get()), "01-02-03");
    EXPECT_FALSE(parser.containsTargetSubjectKeyIdentifier(withExtensions({}).get()));
}

// In attribute certificates the services are not an extension but their own list, and octet
// members are written in lower-case hex without "#": 01 02 gives "0102". Fields that such a
// certificate lacks come back empty, so basic constraints are "" and not "-1".
TEST_F(ParserTest, AttributeCertificateFields) {
    AttributeSpec spec;
    spec.services = std::vector<Bytes>{octets({0x0A}), octets({0x01, 0x02})};
    spec.extensions = {octet(arc(101), {0x05}), octet(arc(111), {0x33})};
    const auto ac = attribute(spec);
    EXPECT_EQ(parser.getServices(ac.get()), "0a, 0102");
    EXPECT_EQ(parser.getPKIRole(ac.get()), CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    EXPECT_EQ(parser.getSubjectPublicKey(ac.get()), "");
    EXPECT_EQ(parser.getBasicConstraints(ac.get()), "");
    EXPECT_EQ(parser.getKeyUsage(ac.get()), std::vector<bool>{});
    EXPECT_TRUE(parser.containsTargetSubjectKeyIdentifier(ac.get()));

    AttributeSpec bare;
    EXPECT_EQ(parser.getServices(attribute(bare).get()), "");
}

TEST_F(ParserTest, UndecodableValuesFollowEachOperationsPolicy) {
    // 0x04 0x05 0x01: an OCTET STRING whose length runs past the end.
    const Bytes broken{0x04, 0x05, 0x01};
    // The same broken value sits under six extensions, so that each getter's reaction to it can be
    // compared within one certificate.
    auto cert = withExtensions({raw(arc(106), broken), raw(arc(109), broken), raw(arc(102), broken),
                                raw(arc(107), broken), raw(arc(104), broken), raw(arc(111), broken)});
    // Keep: the default, with a warning naming the reason.
    EXPECT_EQ(parser.getNonce(cert.get()), "");
    EXPECT_FALSE(parser.hasNonce(cert.get()));
    EXPECT_EQ(parser.getSpecialEcu(cert.get()), "");
    EXPECT_EQ(parser.getTargetSubjectKeyIdentifier(cert.get()), "");
    const auto w = warnings();
    // Four calls, four warnings: getNonce, hasNonce, getSpecialEcu and
    // getTargetSubjectKeyIdentifier log one each, in that order. The indexes below depend on it;
    // index 1 belongs to hasNonce.
    ASSERT_EQ(w.size(), 4u);
    // rfind with position 0 tests for a prefix, so the decoder's own wording after "Reason: " is
    // left open.
    EXPECT_EQ(w[0].message.rfind("000207X Nonce is not available. Reason: ", 0), 0u);
    EXPECT_EQ(w[2].message.rfind("000208X The special ECU property is not available. Reason: ", 0), 0u);
    EXPECT_EQ(w[3].message.rfind("000210X Target Subject Key Identifier is not available. Reason: ", 0), 0u);
    // Raise: the certificate error.
    EXPECT_THROW(parser.getUserRole(cert.get()), common::control::KAVROCertificateException);
    EXPECT_THROW(parser.getTargetEcus(cert.get()), common::control::KAVROCertificateException);
    try {
        parser.getProdQualifier(cert.get());
        FAIL();
    } catch (const common::control::KAVROCertificateException& e) {
        EXPECT_STREQ(e.what(), "Could not get prod qualifier");
    }
}

// These values are well-formed DER of another type: a text where octets are expected and octets
// where a set is expected. Even getNonce, which answers undecodable bytes with its default, lets
// this error through.
TEST_F(ParserTest, WrongValueTypesPassAsArgumentErrors) {
    auto cert = withExtensions({raw(arc(106), utf8("text")), raw(arc(104), octets({0x01}))});
    EXPECT_THROW(parser.getNonce(cert.get()), crypto::ArgumentError);
    EXPECT_THROW(parser.getTargetEcus(cert.get()), crypto::ArgumentError);
}

TEST_F(ParserTest, OtherObjectsAreRefused) {
    // Implements the common interface but is neither an X.509 nor an attribute certificate, so the
    // parser has no way to read it and must refuse.
    struct Other : crypto::CertificateObject {
        Bytes getEncoded() const override { return {}; }
        std::string getType() const override { return "other"; }
    } other;
    try {
        parser.getSerialNumber(&other);
        FAIL();
    } catch (const common::control::KAVROCertificateException& e) {
        EXPECT_STREQ(e.what(), "Invalid object!");
    }
}

TEST_F(ParserTest, SubjectKeyIdentifierOfAHexPublicKey) {
    const Bytes key = newPublicKey();
    const std::string hex = common::control::hex::bytesToHex(key);
    const std::string ski = parser.getSubjectKeyIdentifierFromPublicKey("  " + hex + " ");
    // Twenty octets as hex pairs with a dash between them: 20 x 2 + 19 = 59 characters. Blanks
    // around the key must make no difference to the result.
    EXPECT_EQ(ski.size(), 59u);
    EXPECT_EQ(ski, parser.getSubjectKeyIdentifierFromPublicKey(hex));
    try {
        // Readable hex, but three octets are no public key, so the failure comes from the key and
        // not from the text.
        parser.getSubjectKeyIdentifierFromPublicKey("01-02-03");
        FAIL();
    } catch (const common::control::KAVROCertificateException& e) {
        EXPECT_STREQ(e.what(), "Cannot extract subject key identifier from public key");
    }
}

// Blank text and an odd number of digits, as in "ABC", both give an empty text; a missing input
// stays missing. The octets 0A 1B become "Chs=", padded because two octets do not fill a group of
// three.
TEST_F(ParserTest, HexToBase64) {
    EXPECT_EQ(parser.hexToBase64(std::string("0A-1B")), "Chs=");
    EXPECT_EQ(parser.hexToBase64(std::string("   ")), "");
    EXPECT_EQ(parser.hexToBase64(std::string("ABC")), "");
    EXPECT_FALSE(parser.hexToBase64(std::nullopt).has_value());
}

// The result is negative: true means the stream is rejected. The stream has to hold exactly one
// certificate, so a single zero byte after a valid one is enough to fail.
TEST_F(ParserTest, PublicKeyTestOfCertificateFiles) {
    const Bytes der = x509Der(X509Spec{}).der;
    std::istringstream valid(std::string(der.begin(), der.end()));
    EXPECT_FALSE(parser.isInvalidPublicKey(valid));
    std::string extended(der.begin(), der.end());
    extended.push_back('\0');
    std::istringstream trailing(extended);
    EXPECT_TRUE(parser.isInvalidPublicKey(trailing));
    std::istringstream garbage(std::string("not a certificate"));
    EXPECT_TRUE(parser.isInvalidPublicKey(garbage));
    std::istringstream truncated(std::string(der.begin(), der.begin() + static_cast<long>(der.size() / 2)));
    EXPECT_TRUE(parser.isInvalidPublicKey(truncated));
}

TEST_F(ParserTest, TruncatedAndRandomCertificateBytesNeverCrash) {
    const Bytes der = x509Der(X509Spec{}).der;
    // A fixed seed makes the sequence the same on each run, so a failure can be repeated. Unsigned
    // arithmetic wraps around by definition, and the upper eight bits are handed out.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    // Takes prefixes in steps of seven bytes, starting with the empty one. The cut stays below the
    // full length, so each prefix is incomplete and must be rejected.
    for (std::size_t cut = 0; cut < der.size(); cut += 7) {
        Bytes prefix(der.begin(), der.begin() + static_cast<long>(cut));
        std::istringstream in(std::string(prefix.begin(), prefix.end()));
        EXPECT_TRUE(parser.isInvalidPublicKey(in));
        CertificateData data(prefix, true);
        EXPECT_THROW(data.getCert(), common::control::KAVROCertificateException);
    }
    // A changed certificate may still be readable, so no result is checked. What counts is that
    // getAttributesCertificateHolder throws nothing but the certificate error; another exception
    // would escape and fail the test.
    for (int round = 0; round < 200; ++round) {
        Bytes mutated = der;
        // The XOR value lies between 1 and 255 and is therefore never zero, so each step really
        // changes the byte it hits. The drawn index is at most 255, which keeps the changes within
        // the first 256 bytes.
        for (int flips = 0; flips < 3; ++flips)
            mutated[next() % mutated.size()] ^= static_cast<std::uint8_t>(1 + next() % 255);
        std::istringstream in(std::string(mutated.begin(), mutated.end()));
        (void)parser.isInvalidPublicKey(in);
        CertificateData data(mutated, false);
        try {
            (void)data.getAttributesCertificateHolder();
        } catch (const common::control::KAVROCertificateException&) {
        }
    }
}

}  // namespace
}  // namespace mervane::certificates::entity

namespace mervane::certificates::entity {
namespace {

TEST(ParserKeysTest, PublicKeyFromSubjectPublicKeyInfo) {
    const auto cert = fixtures::x509(fixtures::X509Spec{});
    const Bytes spki = cert->getSubjectPublicKeyInfo().encodedBytes();
    const auto key = CertificateParser::createPublicKey(spki);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->getAlgorithm(), "EdDSA");
    // These two bytes are an empty DER sequence: well-formed, but without algorithm or key.
    EXPECT_ANY_THROW(CertificateParser::createPublicKey(Bytes{0x30, 0x00}));
}

}  // namespace
}  // namespace mervane::certificates::entity
