#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/control/base64.hpp"
#include "crypto/asn1.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/object_identifier.hpp"
#include "crypto/unsigned_certification_request.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "testing/crypto_fixtures.hpp"

using namespace mervane::crypto;
namespace base64 = mervane::common::control::base64;
using mervane::common::control::Bytes;
using mervane::testing::crypto::hex;
namespace CCE = certificate_crypto;
namespace OI = oids;

namespace {

std::string runOpenssl(const std::string& args, const Bytes& der) {
    auto path =
        std::filesystem::temp_directory_path() / ("mervane_csr_" + std::to_string(::getpid()) + ".der");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    }
    std::string cmd = "openssl " + args + " -in " + path.string() + " 2>&1";
    std::string output;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) output += buf;
        int rc = pclose(p);
        if (rc != 0) output = "FAILED(" + std::to_string(rc) + "): " + output;
    }
    std::filesystem::remove(path);
    return output;
}

struct Csr {
    asn1::Element root;
    std::vector<std::string> extensionOids;
    std::map<std::string, Bytes> values;  // DER inside extnValue
};

Csr readCsr(const Bytes& der) {
    Csr csr;
    csr.root = asn1::decode(der);  // strict DER
    const auto& attrs = csr.root.child(0).child(3);
    EXPECT_TRUE(attrs.isContext(0));
    if (attrs.size() == 0) return csr;
    const auto& attr = attrs.child(0);
    EXPECT_EQ(attr.child(0).asOid().toString(), "1.2.840.113549.1.9.14");
    for (const auto& ext : attr.child(1).child(0).children()) {
        EXPECT_EQ(ext.size(), 2u) << "critical flag must not be written";
        std::string oid = ext.child(0).asOid().toString();
        csr.extensionOids.push_back(oid);
        csr.values[oid] = ext.child(1).asOctetString();
    }
    return csr;
}

std::string shortOid(const std::string& oid) { return oid.substr(oid.rfind('.')); }

std::vector<std::string> shortOids(const Csr& csr) {
    std::vector<std::string> out;
    for (const auto& o : csr.extensionOids) out.push_back(shortOid(o));
    return out;
}

bool verifiesEd25519ph(const Csr& csr, const KeyPair& pair) {
    auto info = csr.root.child(0).encoded();
    Bytes sig = csr.root.child(2).asBitString().bytes;
    auto raw = dynamic_cast<EdDSAPublicKey&>(*pair.publicKey).raw();
    crypto_sign_ed25519ph_state st;
    crypto_sign_ed25519ph_init(&st);
    crypto_sign_ed25519ph_update(&st, info.data(), info.size());
    return crypto_sign_ed25519ph_final_verify(&st, sig.data(), raw.data()) == 0;
}

class CsrTest : public ::testing::Test {
protected:
    void SetUp() override { pair = UserCryptoEngine().generateKeyPair(); }
    // The plain builder's request for user1 with PKI role 3 and qualifier 1.
    Bytes build(CCE::SigningRequest request) {
        request.subject = "CN=user1";
        request.pkiRole = 0x03;
        request.prodQualifier = 0x01;
        return CCE::createCertificateSignRequestAsPKCS10(request, pair);
    }
    KeyPair pair;
};

using Kind = CertificateType;

}  // namespace

TEST_F(CsrTest, ExtensionOrderPerCertificateKind) {
    struct Case {
        const char* name;
        Kind kind;
        std::vector<std::string> order;
    };
    std::vector<Case> cases = {
        {"diagnostic", Kind::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, {".101", ".107", ".102", ".104", ".105"}},
        {"time", Kind::TIME_CERTIFICATE, {".101", ".107", ".102", ".104", ".105", ".106"}},
        {"ECU", Kind::ECU_CERTIFICATE, {".101", ".107", ".104", ".105", ".109", ".108"}},
        {"enhanced rights",
         Kind::ENHANCED_RIGHTS_CERTIFICATE,
         {".101", ".107", ".104", ".105", ".103", ".111"}},
        {"root", Kind::ROOT_CA_CERTIFICATE, {".101", ".107", ".104", ".105"}},
        {"SecOC-IS", Kind::SEC_OC_IS, {".101", ".107", ".104", ".105"}},
    };
    for (const auto& c : cases) {
        Bytes der = build({.type = c.kind,
                           .userRole = 0x02,
                           .targetVin = "VIN1",
                           .targetEcu = "ECU_B, ECU_A",
                           .nonce = hex("00112233"),
                           .uniqueEcuId = "U1",
                           .specialEcu = "S1",
                           .services = "0A0B, 01",
                           .targetSubjectKeyIdentifier = "aabb"});
        Csr csr = readCsr(der);
        EXPECT_EQ(shortOids(csr), c.order) << c.name;
        EXPECT_TRUE(verifiesEd25519ph(csr, pair)) << c.name;
        std::string parsed = runOpenssl("asn1parse -inform DER", der);
        EXPECT_EQ(parsed.find("FAILED"), std::string::npos) << parsed;
        std::string text = runOpenssl("req -inform DER -noout -text", der);
        EXPECT_NE(text.find("CN = user1"), std::string::npos) << text;
        EXPECT_NE(text.find("1.3.6.1.4.1.2916.3.6.509.5.101"), std::string::npos) << text;
    }
}

TEST_F(CsrTest, ExactBytesOfTheParts) {
    Bytes der = build(
        {.type = Kind::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, .userRole = 0x02, .targetEcu = "ECU_B, ECU_A"});
    Csr csr = readCsr(der);
    EXPECT_EQ(shortOids(csr), (std::vector<std::string>{".101", ".107", ".102", ".104"}));
    EXPECT_EQ(csr.values[std::string(OI::TARGET_ECU_OID)], hex("310E0C054543555F410C054543555F42"));
    EXPECT_EQ(csr.root.child(1).encodedBytes(), hex("300F060D2B0601040196640306837D056E"));
    EXPECT_EQ(csr.root.child(0).child(0).encodedBytes(), hex("020100"));
    EXPECT_EQ(csr.root.child(0).child(1).encodedBytes(), hex("3010310E300C06035504030C057573657231"));
    EXPECT_EQ(csr.root.child(0).child(2).encodedBytes(), pair.publicKey->getEncoded());
    EXPECT_EQ(Bytes(csr.root.child(2).encoded().begin(), csr.root.child(2).encoded().begin() + 3),
              hex("034100"));
    // the PKI role extension as a whole
    auto ext = csr.root.child(0).child(3).child(0).child(1).child(0).child(0).encodedBytes();
    EXPECT_EQ(ext, hex("3014060D2B0601040196640306837D0565040304 0103"));

    Bytes nonce(32);
    for (int i = 0; i < 32; ++i) nonce[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    Csr time = readCsr(build({.type = Kind::TIME_CERTIFICATE, .userRole = 0x01, .nonce = nonce}));
    Bytes expectedNonce = asn1::encodeOctetString(nonce);
    EXPECT_EQ(time.values[std::string(OI::NONCE_OID)], expectedNonce);
    Csr emptyNonce = readCsr(build({.type = Kind::TIME_CERTIFICATE, .nonce = Bytes{}}));
    EXPECT_EQ(emptyNonce.values[std::string(OI::NONCE_OID)], hex("0400")) << "present, though empty";

    Csr ecu = readCsr(build({.type = Kind::ECU_CERTIFICATE, .specialEcu = ""}));
    EXPECT_EQ(shortOids(ecu), (std::vector<std::string>{".101", ".107", ".108"}));
    EXPECT_EQ(ecu.values[std::string(OI::UNIQUE_ECU_OID)], hex("31020C00"));

    Csr enh = readCsr(build({.type = Kind::ENHANCED_RIGHTS_CERTIFICATE,
                             .services = "0A0B, 01",
                             .targetSubjectKeyIdentifier = "aabb"}));
    EXPECT_EQ(enh.values[std::string(OI::SERVICES_OID)], hex("3107040101 04020A0B"));
    EXPECT_EQ(enh.values[std::string(OI::TARGET_SUBJECT_KEY_IDENTIFIER_OID)], asn1::encodeUtf8String("aabb"));
}

TEST_F(CsrTest, EnhancedRightsBuilderAddsTargetPublicKey) {
    const CCE::SigningRequest request{.subject = "CN=user1",
                                      .type = Kind::ENHANCED_RIGHTS_CERTIFICATE,
                                      .pkiRole = 0x05,
                                      .services = "01",
                                      .targetSubjectKeyIdentifier = "ab",
                                      .prodQualifier = 0x00,
                                      .targetEcuPublicKey = "A1B2"};
    Csr csr = readCsr(CCE::createCertificateSignRequestAsPKCS10New(request, pair));
    EXPECT_EQ(shortOids(csr), (std::vector<std::string>{".101", ".107", ".103", ".111", ".113"}));
    EXPECT_EQ(csr.values[std::string(OI::TARGET_PUBLIC_KEY_OID)], hex("0402A1B2"));
    EXPECT_TRUE(verifiesEd25519ph(csr, pair));
    EXPECT_EQ(shortOids(readCsr(CCE::createCertificateSignRequestAsPKCS10(request, pair))),
              (std::vector<std::string>{".101", ".107", ".103", ".111"}))
        << "the plain builder writes no target public key";
    const CCE::SigningRequest blank{.subject = "CN=user1",
                                    .type = Kind::ENHANCED_RIGHTS_CERTIFICATE,
                                    .pkiRole = 0x05,
                                    .prodQualifier = 0x00,
                                    .targetEcuPublicKey = "   "};
    EXPECT_EQ(shortOids(readCsr(CCE::createCertificateSignRequestAsPKCS10New(blank, pair))),
              (std::vector<std::string>{".101", ".107"}));
    CCE::SigningRequest notHex = blank;
    notHex.targetEcuPublicKey = "XYZ1";
    EXPECT_THROW(CCE::createCertificateSignRequestAsPKCS10New(notHex, pair), ArgumentError);
}

TEST_F(CsrTest, EtmRequestSignedWithPureEd25519) {
    KeyPair etm = UserCryptoEngine().generateKeyPairUsingEd25519();
    auto etmRequest = [&](OptionalText unique, OptionalText special) {
        return CCE::createETMCertificateSignRequestAsPKCS10({.subject = "CN=etm",
                                                             .type = Kind::ETM_ECU_CERTIFICATE,
                                                             .uniqueEcuId = unique,
                                                             .specialEcu = special},
                                                            etm);
    };
    Bytes der = etmRequest(std::nullopt, "5");
    Csr csr = readCsr(der);
    EXPECT_EQ(shortOids(csr), (std::vector<std::string>{".109", ".108"}));
    EXPECT_EQ(csr.values[std::string(OI::SPECIAL_ECU_OID)], hex("040105"));
    EXPECT_EQ(csr.root.child(1).encodedBytes(), hex("300506032B6570"));
    EXPECT_EQ(csr.root.child(0).child(2).encodedBytes().size(), 44u);
    auto raw = dynamic_cast<Ed25519PublicKey&>(*etm.publicKey).raw();
    auto info = csr.root.child(0).encoded();
    Bytes sig = csr.root.child(2).asBitString().bytes;
    EXPECT_EQ(crypto_sign_ed25519_verify_detached(sig.data(), info.data(), info.size(), raw.data()), 0);
    // openssl knows pure Ed25519 and checks the request signature itself
    std::string verify = runOpenssl("req -inform DER -noout -verify", der);
    EXPECT_NE(verify.find("verify OK"), std::string::npos) << verify;

    for (auto [text, octet] : {std::pair{"200", 0xC8}, {"256", 0x00}, {"-1", 0xFF}, {"+7", 0x07}}) {
        Csr c = readCsr(etmRequest("U", text));
        EXPECT_EQ(c.values[std::string(OI::SPECIAL_ECU_OID)],
                  (Bytes{0x04, 0x01, static_cast<std::uint8_t>(octet)}))
            << text;
    }
    EXPECT_THROW(etmRequest(std::nullopt, "ab"), NumberFormatException);
    EXPECT_THROW(etmRequest(std::nullopt, ""), NumberFormatException);
}

TEST_F(CsrTest, KindsAndFailures) {
    // The kinds no request is made for; the ETM builder refuses them too.
    KeyPair etm = UserCryptoEngine().generateKeyPairUsingEd25519();
    for (Kind bad : {Kind::NO_TYPE, Kind::ETM_RRP, Kind::SEC_OC_MANIFEST_CERTIFICATE}) {
        for (auto attempt : {std::function<void()>([&] { build({.type = bad}); }), std::function<void()>([&] {
                                 CCE::createETMCertificateSignRequestAsPKCS10(
                                     {.subject = "CN=etm", .type = bad}, etm);
                             })}) {
            try {
                attempt();
                ADD_FAILURE() << static_cast<int>(bad);
            } catch (const CryptoException& e) {
                EXPECT_STREQ(e.what(), "Invalid certificate type");
            }
        }
    }
    // a service item that is not hex: the encoding failure of the hex list as CryptoException
    EXPECT_THROW(build({.type = Kind::ENHANCED_RIGHTS_CERTIFICATE, .services = "0A, XY"}), CryptoException);
    EXPECT_THROW(
        CCE::createCertificateSignRequestAsPKCS10(
            {.subject = "=bad", .type = Kind::ECU_CERTIFICATE, .pkiRole = 1, .prodQualifier = 1}, pair),
        ArgumentError);
    // a toolkit key cannot sign through PLED25519: a CryptoException with the engine's message
    try {
        CCE::createCertificateSignRequestAsPKCS10(
            {.subject = "CN=x", .type = Kind::ECU_CERTIFICATE, .pkiRole = 1, .prodQualifier = 1}, etm);
        FAIL();
    } catch (const CryptoException& e) {
        EXPECT_STREQ(e.what(), "cannot identify EdDSA public key");
    }
    X500Name name = X500Name::parse("CN=x");
    EXPECT_THROW(UnsignedCertificationRequest(nullptr, pair.publicKey, nullptr), ArgumentError);
    EXPECT_THROW(UnsignedCertificationRequest(&name, nullptr, nullptr), ArgumentError);
    EXPECT_THROW(
        UnsignedCertificationRequest(&name, pair.publicKey, nullptr).signRequest(pair.privateKey, "1.2.3"),
        NoSuchAlgorithmException);
    Bytes noExt = UnsignedCertificationRequest(&name, pair.publicKey, nullptr).requestInfo();
    EXPECT_EQ(Bytes(noExt.end() - 2, noExt.end()), hex("A000"));
    ExtensionsGenerator empty;
    Bytes emptyExt = UnsignedCertificationRequest(&name, pair.publicKey, &empty).requestInfo();
    EXPECT_EQ(Bytes(emptyExt.end() - 4, emptyExt.end()), hex("31023000"));
    ExtensionsGenerator twice;
    twice.addExtension("1.2.3", false, asn1::encodeNull());
    EXPECT_THROW(twice.addExtension("1.2.3", false, asn1::encodeNull()), ArgumentError);
}

TEST(CsrLists, SplittingAndSorting) {
    using V = std::vector<std::string>;
    EXPECT_EQ(CCE::splitList("A,B"), V{"A,B"});
    EXPECT_EQ(CCE::splitList("A, B, "), (V{"A", "B"}));
    EXPECT_EQ(CCE::splitList(", A"), (V{"", "A"}));
    EXPECT_EQ(CCE::splitList(""), V{""});
    EXPECT_EQ(CCE::splitList("A, , B"), (V{"A", "", "B"}));
    Bytes set = CCE::createDERSequenceDERUTF8String({"ABC", "AC", "B", "AB", "B"});
    EXPECT_EQ(asn1::decode(set).dump(),
              "SET\n  UTF8String 'B'\n  UTF8String 'B'\n  UTF8String 'AB'\n  UTF8String 'AC'\n  UTF8String "
              "'ABC'\n");
    EXPECT_EQ(CCE::createDERSequenceDEROctetString({"0A0B", "01"}), hex("31070401010402 0A0B"));
}

TEST(CsrText, PemFormWithCrlfAndSixtyFourCharacterLines) {
    Bytes der(100, 0x5A);
    std::string text = CCE::convertSignedCSRToBase64EncodedPemFormat(der);
    Bytes pemBytes = base64::decode(text);
    std::string pem(pemBytes.begin(), pemBytes.end());
    std::string body = base64::encode(der);
    EXPECT_EQ(pem, "-----BEGIN CERTIFICATE REQUEST-----\r\n" + body.substr(0, 64) + "\r\n" +
                       body.substr(64, 64) + "\r\n" + body.substr(128) +
                       "\r\n-----END CERTIFICATE REQUEST-----\r\n");
    EXPECT_EQ(CCE::checkPEMHeader(text), body);
}

// Ed25519 signs deterministically, so with fixed keys the same request gives the same DER down to
// the signature: each case pins the whole request of a kind by its SHA-256.
namespace {

KeyPair fixedEd25519phPair() {
    Ed25519Bytes secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);
    auto privateKey = std::make_shared<EdDSAPrivateKey>(secret);
    return KeyPair{privateKey->derivePublicKey(), privateKey};
}

KeyPair fixedEd25519Pair() {
    Ed25519Bytes secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(0x80 + i);
    auto privateKey = std::make_shared<Ed25519PrivateKey>(secret);
    return KeyPair{privateKey->derivePublicKey(), privateKey};
}

std::string sha256Hex(const Bytes& der) {
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, der.data(), der.size());
    std::string out;
    for (auto b : digest) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

}  // namespace

TEST(CsrBytes, TheSameRequestGivesTheSameBytes) {
    const KeyPair pair = fixedEd25519phPair();
    const KeyPair etm = fixedEd25519Pair();
    Bytes nonce;
    for (int i = 0; i < 32; ++i) nonce.push_back(static_cast<std::uint8_t>(0xA0 + i));
    using Kind = CertificateType;
    const struct {
        const char* name;
        std::function<Bytes()> build;
        const char* sha256;
    } cases[] = {
        {"diagnostic with every value",
         [&] {
             return CCE::createCertificateSignRequestAsPKCS10(
                 {.subject = "CN=user1",
                  .type = Kind::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
                  .pkiRole = 0x03,
                  .userRole = 0x02,
                  .targetVin = "VIN2, VIN1",
                  .targetEcu = "ECU_B, ECU_A",
                  .nonce = nonce,
                  .uniqueEcuId = "U1",
                  .specialEcu = "S1",
                  .services = "0A0B, 01",
                  .targetSubjectKeyIdentifier = "aabb",
                  .prodQualifier = 0x01},
                 pair);
         },
         "baf89fe9d911afc875cfa085f93d9c7373240b963b0bfc118360f1635184c36b"},
        {"time with its nonce",
         [&] {
             return CCE::createCertificateSignRequestAsPKCS10({.subject = "CN=user1",
                                                               .type = Kind::TIME_CERTIFICATE,
                                                               .pkiRole = 0x03,
                                                               .userRole = 0x05,
                                                               .targetVin = "VIN1",
                                                               .nonce = nonce,
                                                               .prodQualifier = 0x00},
                                                              pair);
         },
         "69ce45389663d935ed10176b1faa55f091ed19bdfb69b28fa094544929f4587d"},
        {"time with an empty nonce",
         [&] {
             return CCE::createCertificateSignRequestAsPKCS10({.subject = "CN=user1",
                                                               .type = Kind::TIME_CERTIFICATE,
                                                               .pkiRole = 0x03,
                                                               .userRole = 0x05,
                                                               .nonce = Bytes{},
                                                               .prodQualifier = 0x00},
                                                              pair);
         },
         "746e1024275ceccd1cfaf7a68c91f439bb4f2b392fe1a1e23cf5606465bd3cda"},
        {"ecu with unique and special ids",
         [&] {
             return CCE::createCertificateSignRequestAsPKCS10({.subject = "CN=user1",
                                                               .type = Kind::ECU_CERTIFICATE,
                                                               .pkiRole = 0x04,
                                                               .targetEcu = "ECU_A",
                                                               .uniqueEcuId = "U2, U1",
                                                               .specialEcu = "S1",
                                                               .prodQualifier = 0x01},
                                                              pair);
         },
         "09bb295b75b2264353e79834bf3fffdc4cbe7cc95007ba62f0b606b9bc0c73cc"},
        {"ecu without unique id",
         [&] {
             return CCE::createCertificateSignRequestAsPKCS10({.subject = "CN=user1",
                                                               .type = Kind::ECU_CERTIFICATE,
                                                               .pkiRole = 0x04,
                                                               .specialEcu = "",
                                                               .prodQualifier = 0x00},
                                                              pair);
         },
         "2f0b214ac507686f74da9898f44a50ce9d64effc49627128f5cb1ac861dd2e0a"},
        {"enhanced rights, plain builder",
         [&] {
             return CCE::createCertificateSignRequestAsPKCS10({.subject = "CN=user1",
                                                               .type = Kind::ENHANCED_RIGHTS_CERTIFICATE,
                                                               .pkiRole = 0x05,
                                                               .userRole = 0x02,
                                                               .targetVin = "VIN1",
                                                               .targetEcu = "ECU_A, ECU_B",
                                                               .services = "0A0B, 01",
                                                               .targetSubjectKeyIdentifier = "aabbcc",
                                                               .prodQualifier = 0x00},
                                                              pair);
         },
         "7e901c7d34077bb901441363eb7da5e2df68f036f7dcde90c6a1584b48e2443a"},
        {"enhanced rights with the target public key",
         [&] {
             return CCE::createCertificateSignRequestAsPKCS10New({.subject = "CN=user1",
                                                                  .type = Kind::ENHANCED_RIGHTS_CERTIFICATE,
                                                                  .pkiRole = 0x05,
                                                                  .targetEcu = "ECU_A",
                                                                  .services = "01",
                                                                  .targetSubjectKeyIdentifier = "aabbcc",
                                                                  .prodQualifier = 0x00,
                                                                  .targetEcuPublicKey = "A1B2C3"},
                                                                 pair);
         },
         "bfd4440c157ca1846b7fa7f16c4f02a3b8166749222c7c1ee9972a7326b0fee6"},
        {"variant-coding user",
         [&] {
             return CCE::createCertificateSignRequestAsPKCS10({.subject = "CN=user1",
                                                               .type = Kind::VARIANT_CODE_USER_CERTIFICATE,
                                                               .pkiRole = 0x09,
                                                               .userRole = 0x03,
                                                               .targetVin = "VIN1",
                                                               .targetEcu = "ECU_A",
                                                               .nonce = nonce,
                                                               .uniqueEcuId = "U1",
                                                               .specialEcu = "S1",
                                                               .services = "01",
                                                               .targetSubjectKeyIdentifier = "aa",
                                                               .prodQualifier = 0x01},
                                                              pair);
         },
         "07654cceffb1f8e55e27bf99bf048372742cab4f4496602ad81edefec3b527cd"},
        {"etm",
         [&] {
             return CCE::createETMCertificateSignRequestAsPKCS10({.subject = "CN=etm",
                                                                  .type = Kind::ETM_ECU_CERTIFICATE,
                                                                  .uniqueEcuId = "ETM_1",
                                                                  .specialEcu = "200"},
                                                                 etm);
         },
         "a1ed532ae531173b1009525fa3e58226e26770d6be91349873b8ea1aca6e2df3"},
        {"etm without ids",
         [&] {
             return CCE::createETMCertificateSignRequestAsPKCS10(
                 {.subject = "CN=etm", .type = Kind::ETM_ECU_CERTIFICATE}, etm);
         },
         "7b7daffc38a8183281989e4e37fdbb34d997093b6fa74e338479e35f8d6678cd"},
    };
    for (const auto& c : cases) {
        const Bytes der = c.build();
        EXPECT_EQ(sha256Hex(der), c.sha256) << c.name;
        EXPECT_EQ(der, c.build()) << c.name << ": built twice";
    }
}
