#include "crypto/crypto_parser.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "crypto/asn1.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/object_identifier.hpp"
#include "crypto/x509_certificate.hpp"
#include "testing/crypto_fixtures.hpp"

using namespace mervane::crypto;
namespace fx = mervane::testing::crypto;
using fx::hex;
using mervane::common::control::Bytes;

namespace {

namespace OI = oids;

std::string s(std::string_view v) { return std::string(v); }

class CryptoParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        issuer = fx::newRawKeyPair();
        subject = fx::newRawKeyPair();
    }

    std::shared_ptr<X509Certificate> certificate(std::vector<fx::Extension> extensions,
                                                 fx::CertificateSpec spec = {}) {
        spec.extensions = std::move(extensions);
        der = fx::buildCertificate(spec, subject.publicKey, issuer.secret);
        return X509Certificate::fromDer(der);
    }

    fx::RawKeyPair issuer, subject;
    Bytes der;
};

class OtherObject : public CertificateObject {
public:
    Bytes getEncoded() const override { return {}; }
    std::string getType() const override { return "other"; }
};

std::vector<fx::Extension> privateExtensions() {
    using namespace asn1;
    return {
        {s(OI::PKI_ROLE_OID), encodeOctetString(Bytes{0x03})},
        {s(OI::USER_ROLE_OID), encodeOctetString(Bytes{0x02})},
        {s(OI::SERVICES_OID), encodeSet({encodeOctetString(hex("0A")), encodeOctetString(hex("0102"))})},
        {s(OI::TARGET_ECU_OID), encodeSetUnsorted({encodeUtf8String("ECU_B"), encodeUtf8String("ECU_A")})},
        {s(OI::TARGET_VIN_OID), encodeSet({encodeUtf8String("WDB12345678901234")})},
        {s(OI::NONCE_OID), encodeOctetString(Bytes{})},
        {s(OI::PROD_QUALIFIER_OID), encodeOctetString(Bytes{0x01})},
        {s(OI::UNIQUE_ECU_OID), encodeSet({})},
        {s(OI::SPECIAL_ECU_OID), encodeOctetString(Bytes{0x05})},
        {s(OI::TARGET_SUBJECT_KEY_IDENTIFIER_OID), encodeOctetString(hex("AABB"))},
        {s(OI::TARGET_PUBLIC_KEY_OID), encodeOctetString(hex("1122"))},
        {"2.5.29.14", encodeOctetString(hex("0102030405"))},
        {"2.5.29.35", encodeSequence({encodeImplicit(0, encodeOctetString(hex("CAFE")))})},
        {"2.5.29.19", encodeSequence({encodeBoolean(true)})},
        {"2.5.29.15", encodeNamedBits({true})},
    };
}

}  // namespace

TEST_F(CryptoParserTest, ReadsEveryFieldOfAnX509Certificate) {
    fx::CertificateSpec spec;
    spec.serialMagnitude = {0x8F};
    auto cert = certificate(privateExtensions(), spec);
    const CertificateObject* c = cert.get();

    EXPECT_EQ(parsing::getExtensionPrimitive(c, OI::PKI_ROLE_OID), Bytes{0x03});
    EXPECT_EQ(parsing::getExtensionPrimitive(c, OI::NONCE_OID), Bytes{});  // present, no octets
    EXPECT_FALSE(parsing::getExtensionPrimitive(c, "1.2.3.4").has_value());
    EXPECT_EQ(parsing::getExtensionPrimitives(c, OI::SERVICES_OID), "#0a, #0102");
    EXPECT_EQ(parsing::getExtensionPrimitives(c, OI::TARGET_ECU_OID), "ECU_B, ECU_A");  // stored order
    EXPECT_EQ(parsing::getAttributePrimitives(c, OI::TARGET_VIN_OID), "WDB12345678901234");
    EXPECT_EQ(parsing::getExtensionPrimitives(c, OI::UNIQUE_ECU_OID), "");
    EXPECT_EQ(parsing::getExtensionPrimitives(c, "1.2.3.4"), "");
    EXPECT_EQ(parsing::getAuthorityKeyIdentifier(c), hex("CAFE"));
    EXPECT_EQ(parsing::getBasicConstraints(c), std::to_string(INT_MAX));
    auto ku = parsing::getKeyUsage(c);
    ASSERT_TRUE(ku.has_value());
    ASSERT_EQ(ku->size(), 9u);
    EXPECT_TRUE((*ku)[0]);
    EXPECT_FALSE((*ku)[1]);
    EXPECT_EQ(parsing::getSerialNumber(c), hex("008F"));
    EXPECT_EQ(parsing::getSignAlgorithm(c), "1.3.6.1.4.1.2916.3.6.509.5.110");
    EXPECT_EQ(parsing::getSignature(c).size(), 64u);
    EXPECT_EQ(parsing::getSubjectPublicKey(c), subject.publicKey);
    EXPECT_EQ(parsing::getVersion(c), "3");

    // the key became an EdDSAPublicKey through the converter, and the certificate verifies under it
    auto pub = cert->getPublicKey();
    ASSERT_NE(std::dynamic_pointer_cast<EdDSAPublicKey>(pub), nullptr);
    auto issuerKey = std::make_shared<EdDSAPublicKey>(issuer.publicKey);
    EXPECT_NO_THROW(cert->verify(issuerKey, AcceptedSignatures::SystemOnly));
    EXPECT_THROW(cert->verify(pub, AcceptedSignatures::SystemOnly), SignatureException);
    EXPECT_EQ(cert->getSubject().toRfc2253(), "O=Mervane Test,CN=Test Subject");
    EXPECT_EQ(cert->getIssuer().toString(), "CN=Test Issuer,O=Mervane Test");
}

TEST_F(CryptoParserTest, StandardFieldEdgeCases) {
    using namespace asn1;
    auto nonCa = certificate({{"2.5.29.19", encodeSequence({})},
                              {"2.5.29.35", encodeSequence({encodeContext(2, false, Bytes{0x01})})}});
    EXPECT_EQ(parsing::getBasicConstraints(nonCa.get()), "-1");
    auto aki = parsing::getAuthorityKeyIdentifier(nonCa.get());
    EXPECT_FALSE(aki.has_value());  // extension without keyIdentifier: absent, not empty
    auto bare = certificate({});
    EXPECT_EQ(parsing::getAuthorityKeyIdentifier(bare.get()), Bytes{});
    EXPECT_EQ(parsing::getBasicConstraints(bare.get()), "-1");
    EXPECT_FALSE(parsing::getKeyUsage(bare.get()).has_value());
    auto ca0 = certificate({{"2.5.29.19", encodeSequence({encodeBoolean(true), encodeInteger(0)})},
                            {"2.5.29.15", hex("03020780")}});
    EXPECT_EQ(parsing::getBasicConstraints(ca0.get()), "0");
    EXPECT_EQ(*parsing::getKeyUsage(ca0.get()),
              std::vector<bool>({true, false, false, false, false, false, false, false, false}));
    fx::CertificateSpec v1;
    v1.version = 1;
    v1.serialMagnitude = {0x00};
    auto old = certificate({}, v1);
    EXPECT_EQ(parsing::getVersion(old.get()), "1");
    EXPECT_EQ(parsing::getSerialNumber(old.get()), hex("00"));
}

TEST_F(CryptoParserTest, MalformedExtensionValuesFailByKind) {
    using namespace asn1;
    auto cert = certificate({{s(OI::PKI_ROLE_OID), encodeUtf8String("x")},
                             {s(OI::NONCE_OID), hex("0405AA")},
                             {s(OI::SERVICES_OID), encodeSequence({encodeNull()})},
                             {"2.5.29.35", encodeOctetString(hex("00"))}});
    EXPECT_THROW(parsing::getExtensionPrimitive(cert.get(), OI::PKI_ROLE_OID), ArgumentError);
    EXPECT_THROW(parsing::getExtensionPrimitive(cert.get(), OI::NONCE_OID), IOFailure);
    EXPECT_THROW(parsing::getExtensionPrimitives(cert.get(), OI::SERVICES_OID), ArgumentError);
    EXPECT_THROW(parsing::getAuthorityKeyIdentifier(cert.get()), ArgumentError);
}

TEST_F(CryptoParserTest, AttributeCertificate) {
    using namespace asn1;
    fx::AttributeCertificateSpec spec;
    spec.attributes = {{s(OI::SERVICES_OID), {encodeOctetString(hex("0A")), encodeOctetString(hex("0102"))}},
                       {s(OI::TARGET_ECU_OID), {encodeUtf8String(" ab#c ")}}};
    spec.extensions = {{s(OI::PKI_ROLE_OID), encodeOctetString(Bytes{0x05})},
                       {s(OI::TARGET_VIN_OID), encodeSet({encodeUtf8String("V1"), encodeUtf8String("V2")})},
                       {"2.5.29.35", encodeSequence({encodeImplicit(0, encodeOctetString(hex("BEEF")))})}};
    Bytes der = fx::buildAttributeCertificate(spec, issuer.secret);
    auto ac = AttributeCertificateHolder::fromDer(der);
    const CertificateObject* c = ac.get();
    EXPECT_EQ(parsing::getAttributePrimitives(c, OI::SERVICES_OID), "0a, 0102");
    EXPECT_EQ(parsing::getAttributePrimitives(c, OI::TARGET_ECU_OID), "abc");
    EXPECT_EQ(parsing::getAttributePrimitives(c, OI::UNIQUE_ECU_OID), "");
    EXPECT_EQ(parsing::getExtensionPrimitive(c, OI::PKI_ROLE_OID), Bytes{0x05});
    EXPECT_EQ(parsing::getExtensionPrimitives(c, OI::TARGET_VIN_OID), "V1, V2");
    EXPECT_EQ(parsing::getAuthorityKeyIdentifier(c), hex("BEEF"));
    EXPECT_EQ(parsing::getBasicConstraints(c), "");
    EXPECT_EQ(parsing::getKeyUsage(c), std::vector<bool>{});
    EXPECT_EQ(parsing::getSerialNumber(c), hex("008F"));
    EXPECT_EQ(parsing::getSubjectPublicKey(c), Bytes{});
    EXPECT_EQ(parsing::getVersion(c), "2");
    EXPECT_EQ(parsing::getSignAlgorithm(c), "1.3.6.1.4.1.2916.3.6.509.5.110");
    ASSERT_EQ(ac->getIssuerNames().size(), 1u);
    EXPECT_EQ(ac->getIssuerNames()[0].toString(), "CN=AC Issuer,O=Mervane Test");
    ASSERT_TRUE(ac->getHolderBaseCertificateID().has_value());
    EXPECT_EQ(ac->getHolderBaseCertificateID()->serial.toDecimalString(), "5");
    EXPECT_NO_THROW(
        ac->verify(std::make_shared<EdDSAPublicKey>(issuer.publicKey), AcceptedSignatures::SystemOnly));
    EXPECT_THROW(
        ac->verify(std::make_shared<EdDSAPublicKey>(subject.publicKey), AcceptedSignatures::SystemOnly),
        SignatureException);
    EXPECT_EQ(ac->getEncoded(), der);
}

TEST_F(CryptoParserTest, RejectsAbsentAndForeignObjects) {
    OtherObject other;
    for (const CertificateObject* c :
         {static_cast<const CertificateObject*>(nullptr), static_cast<const CertificateObject*>(&other)}) {
        try {
            parsing::getSerialNumber(c);
            FAIL();
        } catch (const CryptoException& e) {
            EXPECT_STREQ(e.what(), "Invalid object!");
        }
        EXPECT_THROW(parsing::getSignature(c), CryptoException);
        EXPECT_THROW(parsing::getExtensionPrimitive(c, "1.2.3"), CryptoException);
    }
    EXPECT_THROW(parsing::getVersion(nullptr), AbsentValueError);
    EXPECT_THROW(parsing::getBasicConstraints(nullptr), AbsentValueError);
    EXPECT_THROW(parsing::getVersion(&other), CryptoException);
    EXPECT_THROW(parsing::getExtension(nullptr, "1.2.3"), AbsentValueError);
}

TEST_F(CryptoParserTest, SetTextForms) {
    using namespace asn1;
    EXPECT_EQ(parsing::extractSetString(decode(encodeSet({encodeInteger(-5)}))), "-5");
    EXPECT_EQ(parsing::extractSetString(decode(encodeSet({}))), "");
    EXPECT_EQ(parsing::extractSetString(decode(encodeSet({encodeOid("1.2.3"), encodeUtf8String("x")}))),
              "1.2.3, x");
    EXPECT_THROW(parsing::extractSetString(decode(encodeSequence({encodeInteger(1)}))), ArgumentError);
    EXPECT_THROW(parsing::extractSetString(static_cast<const Extension*>(nullptr)), AbsentValueError);
}

TEST_F(CryptoParserTest, SubjectKeyIdentifierAndPublicKeyCheck) {
    Bytes ski = parsing::getSubjectKeyIdentifierFromPublicKey(subject.publicKey);
    ASSERT_EQ(ski.size(), 20u);
    Bytes longer = subject.publicKey;
    longer.push_back(0x77);
    EXPECT_EQ(parsing::getSubjectKeyIdentifierFromPublicKey(longer), ski);
    for (const Bytes& bad :
         {Bytes(subject.publicKey.begin(), subject.publicKey.end() - 1), Bytes(32, 0xFF)}) {
        try {
            parsing::getSubjectKeyIdentifierFromPublicKey(bad);
            FAIL();
        } catch (const CryptoException& e) {
            EXPECT_STREQ(e.what(), "Cannot extract subject key identifier from public key");
        }
    }

    auto cert = certificate({});
    EXPECT_TRUE(parsing::validatePublicKey(der));
    Bytes trailing = der;
    trailing.push_back(0);
    EXPECT_THROW(parsing::validatePublicKey(trailing), IOFailure);
    fx::CertificateSpec multi;
    multi.subject = "CN=b+CN=a";  // the fixture writes the RDN through the DER SET sorting
    EXPECT_TRUE(parsing::validatePublicKey(fx::buildCertificate(multi, subject.publicKey, issuer.secret)));
    {
        // the same certificate with its two-member RDN in the wrong order is not canonical DER
        using namespace asn1;
        Bytes a = encodeSequence({encodeOid("2.5.4.3"), encodeUtf8String("a")});
        Bytes b = encodeSequence({encodeOid("2.5.4.3"), encodeUtf8String("b")});
        Bytes sorted = encodeSequence({encodeSet({a, b})}),
              unsorted = encodeSequence({encodeSetUnsorted({b, a})});
        Bytes good = fx::buildCertificate(multi, subject.publicKey, issuer.secret);
        auto at = std::search(good.begin(), good.end(), sorted.begin(), sorted.end());
        ASSERT_NE(at, good.end());
        std::copy(unsorted.begin(), unsorted.end(), at);
        EXPECT_THROW(parsing::validatePublicKey(good), IOFailure);
    }
    fx::CertificateSpec rfc8410;
    rfc8410.privateKeyIdentifier = false;
    rfc8410.ed25519phSignature = false;
    Bytes std8410 = fx::buildCertificate(rfc8410, subject.publicKey, issuer.secret);
    EXPECT_TRUE(parsing::validatePublicKey(std8410));
    // the same key bytes under 1.3.101.112: identical identifier, toolkit key, pure Ed25519 signature
    auto stdCert = X509Certificate::fromDer(std8410);
    EXPECT_EQ(parsing::getSubjectPublicKey(stdCert.get()), subject.publicKey);
    EXPECT_NE(std::dynamic_pointer_cast<Ed25519PublicKey>(stdCert->getPublicKey()), nullptr);
    EXPECT_NO_THROW(stdCert->verify(std::make_shared<Ed25519PublicKey>(issuer.publicKey)));

    Bytes shortKey = fx::buildCertificate({}, subject.publicKey, issuer.secret);
    // cut the key to 31 bytes by rebuilding the key info by hand
    using namespace asn1;
    Element root = decode(shortKey);
    const Element& tbs = root.child(0);
    std::vector<Bytes> parts;
    for (std::size_t i = 0; i < tbs.size(); ++i) {
        if (i == 6) {
            Bytes k(subject.publicKey.begin(), subject.publicKey.end() - 1);
            parts.push_back(encodeSequence({tbs.child(6).child(0).encodedBytes(), encodeBitString(k)}));
        } else {
            parts.push_back(tbs.child(i).encodedBytes());
        }
    }
    Bytes cut =
        encodeSequence({encodeSequence(parts), root.child(1).encodedBytes(), root.child(2).encodedBytes()});
    try {
        parsing::validatePublicKey(cut);
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "public-key length is wrong");
    }
}

TEST(X500Name, ParsesAndFormats) {
    X500Name n =
        X500Name::parse("CN=Max Mustermann, O=Firma\\, GmbH, C=DE, E=max@example.com, 2.5.4.99=#0C0178");
    EXPECT_EQ(n.toString(), "CN=Max Mustermann,O=Firma\\, GmbH,C=DE,E=max@example.com,2.5.4.99=#0c0178");
    EXPECT_EQ(
        n.toRfc2253(),
        "2.5.4.99=#0c0178,1.2.840.113549.1.9.1=#160f6d6178406578616d706c652e636f6d,C=DE,O=Firma\\, GmbH,"
        "CN=Max Mustermann");
    asn1::Element der = asn1::decode(n.getEncoded());
    EXPECT_EQ(der.child(2).child(0).child(1).tagNumber(), asn1::tag::PrintableString);
    EXPECT_EQ(der.child(3).child(0).child(1).tagNumber(), asn1::tag::Ia5String);
    EXPECT_EQ(X500Name::parse("CN=a+OU=b").rdns()[0].size(), 2u);
    EXPECT_EQ(X500Name::parse("CN=\\#test").toString(), "CN=\\#test");
    EXPECT_THROW(X500Name::parse("CN=#test"), ArgumentError);
    EXPECT_THROW(X500Name::parse("CN"), ArgumentError);
    EXPECT_THROW(X500Name::parse("XYZ=1"), ArgumentError);
    EXPECT_EQ(X500Name::parse("CN=user1").getEncoded(), hex("3010310E300C06035504030C057573657231"));
    EXPECT_EQ(X500Name::parse("CN=a\\2Cb").firstValue(asn1::Oid::fromString("2.5.4.3")), "a,b");
}

TEST_F(CryptoParserTest, MalformedCertificatesFailCleanly) {
    using namespace asn1;
    auto cert = certificate(privateExtensions());
    Bytes good = der;
    for (std::size_t cut = 0; cut < good.size(); cut += 7) {
        Bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(X509Certificate::fromDer(part), CertificateException) << cut;
        EXPECT_THROW(AttributeCertificateHolder::fromDer(part), CertificateException) << cut;
    }
    Bytes trailing = good;
    trailing.push_back(0);
    EXPECT_THROW(X509Certificate::fromDer(trailing), CertificateException);
    // an attribute certificate is not an X.509 certificate and the other way round
    EXPECT_THROW(AttributeCertificateHolder::fromDer(good), CertificateException);
    // duplicate extensions are refused
    EXPECT_THROW(
        certificate({{"2.5.29.14", encodeOctetString(Bytes{1})}, {"2.5.29.14", encodeOctetString(Bytes{2})}}),
        CertificateException);
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        Bytes mutated = good;
        for (int f = 0; f < 3; ++f) mutated[rng() % mutated.size()] = static_cast<std::uint8_t>(rng());
        try {
            auto c = X509Certificate::fromDer(mutated);
            for (auto oid : {OI::PKI_ROLE_OID, OI::SERVICES_OID, OI::NONCE_OID}) {
                try {
                    (void)parsing::getExtensionPrimitive(c.get(), oid);
                    (void)parsing::getExtensionPrimitives(c.get(), oid);
                } catch (const std::exception&) {
                }
            }
            try {
                (void)parsing::getKeyUsage(c.get());
                (void)parsing::getBasicConstraints(c.get());
                (void)parsing::getAuthorityKeyIdentifier(c.get());
                (void)parsing::getSubjectPublicKey(c.get());
            } catch (const std::exception&) {
            }
        } catch (const CertificateException&) {
        }
    }
}

TEST_F(CryptoParserTest, ValidityAndRawExtensionValue) {
    fx::CertificateSpec spec;
    spec.notBefore = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};
    spec.notAfter = std::chrono::sys_days{std::chrono::year{2051} / 6 / 1};  // GeneralizedTime from 2050
    auto cert = certificate({{s(OI::NONCE_OID), asn1::encodeOctetString(Bytes{1, 2})}}, spec);
    EXPECT_EQ(cert->getNotAfter(), spec.notAfter);
    EXPECT_NO_THROW(cert->checkValidity(std::chrono::sys_days{std::chrono::year{2030} / 1 / 1}));
    EXPECT_THROW(cert->checkValidity(std::chrono::sys_days{std::chrono::year{2052} / 1 / 1}),
                 CertificateExpiredException);
    EXPECT_THROW(cert->checkValidity(std::chrono::sys_days{std::chrono::year{2023} / 1 / 1}),
                 CertificateNotYetValidException);
    EXPECT_EQ(cert->getExtensionValue(OI::NONCE_OID), hex("0404 04020102"));
    EXPECT_FALSE(cert->getExtensionValue("1.2.3").has_value());
    EXPECT_EQ(Bytes(cert->getTBSCertificate().begin(), cert->getTBSCertificate().end()),
              asn1::decode(der).child(0).encodedBytes());
}
