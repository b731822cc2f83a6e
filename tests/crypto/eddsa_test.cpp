#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <thread>

#include "crypto/crypto_tools.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/providers.hpp"
#include "testing/crypto_fixtures.hpp"

using namespace mervane::crypto;
using mervane::common::control::Bytes;
using mervane::testing::crypto::hex;

namespace {

const Bytes kRfcPhSecret = hex("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42");
const Bytes kRfcPhPublic = hex("ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf");
const Bytes kRfcPhSignature =
    hex("98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae41"
        "31f85042463c2a355a2003d062adf5aaa10b8c61e636062aaad11c2a26083406");

Bytes pkcs8(const Bytes& secret) {
    Ed25519Bytes s;
    std::copy(secret.begin(), secret.end(), s.begin());
    return eddsa::encodePrivate(s);
}

class EdDSAProviderTest : public ::testing::Test {
protected:
    void SetUp() override { ProvidersSetup::initProviders(); }
};

std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no failure>";
}

}  // namespace

TEST(EdDSAKeyEncoding, PrivateRoundTripAndFixedBytes) {
    Bytes enc = pkcs8(kRfcPhSecret);
    ASSERT_EQ(enc.size(), 58u);
    EXPECT_EQ(Bytes(enc.begin(), enc.begin() + 26),
              hex("3038020100300F060D2B0601040196640306837D056E04220420"));
    EdDSAPrivateKey key(PKCS8EncodedKeySpec{enc});
    EXPECT_EQ(key.getEncoded(), enc);
    EXPECT_EQ(key.getAlgorithm(), "EdDSA");
    EXPECT_EQ(key.getFormat(), "PKCS#8");
    Bytes longer = enc;
    longer.insert(longer.end(), {0xAA, 0xBB});
    EXPECT_TRUE(EdDSAPrivateKey(PKCS8EncodedKeySpec{longer}).equals(key));
}

TEST(EdDSAKeyEncoding, PrivateDecodeFailures) {
    Bytes enc = pkcs8(kRfcPhSecret);
    Bytes shortOne(enc.begin(), enc.begin() + 57);
    try {
        EdDSAPrivateKey k(PKCS8EncodedKeySpec{shortOne});
        FAIL();
    } catch (const InvalidKeySpecException& e) {
        EXPECT_NE(e.cause(), nullptr);
        EXPECT_THROW(std::rethrow_exception(e.cause()), RangeError);
    }
    Bytes rfc8410 = hex("302E020100300506032B657004220420");
    rfc8410.insert(rfc8410.end(), kRfcPhSecret.begin(), kRfcPhSecret.end());
    EXPECT_EQ(messageOf([&] { EdDSAPrivateKey k(PKCS8EncodedKeySpec{rfc8410}); }), "unsupported key spec");
    EXPECT_THROW(EdDSAPrivateKey(PKCS8EncodedKeySpec{Bytes{}}), InvalidKeySpecException);
    Bytes wrongOid = enc;
    wrongOid[20] ^= 1;
    EXPECT_EQ(messageOf([&] { EdDSAPrivateKey k(PKCS8EncodedKeySpec{wrongOid}); }), "unsupported key spec");
}

TEST(EdDSAKeyEncoding, PublicScannerIsLenientButRefusesForeignForms) {
    Ed25519Bytes pk;
    std::copy(kRfcPhPublic.begin(), kRfcPhPublic.end(), pk.begin());
    Bytes enc = eddsa::encodePublic(pk);
    ASSERT_EQ(enc.size(), 54u);
    EdDSAPublicKey key(X509EncodedKeySpec{enc});
    EXPECT_EQ(key.getEncoded(), enc);
    EXPECT_EQ(key.getFormat(), "X.509");

    Bytes withNull = hex("30363011060D2B0601040196640306837D056E0500032100");
    withNull.insert(withNull.end(), pk.begin(), pk.end());
    EdDSAPublicKey fromNull(X509EncodedKeySpec{withNull});
    EXPECT_TRUE(fromNull.equals(key));
    EXPECT_EQ(fromNull.getEncoded(), enc);

    Bytes rfc8410 = hex("302A300506032B6570032100");
    rfc8410.insert(rfc8410.end(), pk.begin(), pk.end());
    EXPECT_EQ(messageOf([&] { EdDSAPublicKey k(X509EncodedKeySpec{rfc8410}); }), "unsupported key spec");
    EXPECT_EQ(messageOf([&] { EdDSAPublicKey k(X509EncodedKeySpec{Bytes{}}); }), "unsupported key spec");
    Bytes bare(pk.begin(), pk.end());
    bare[0] = 0x01;  // a bare key without tags never decodes
    EXPECT_THROW(EdDSAPublicKey(X509EncodedKeySpec{bare}), InvalidKeySpecException);
    Bytes truncated(enc.begin(), enc.end() - 1);
    EXPECT_THROW(EdDSAPublicKey(X509EncodedKeySpec{truncated}), InvalidKeySpecException);

    Bytes allFF = enc;
    std::fill(allFF.begin() + 22, allFF.end(), 0xFF);
    EXPECT_EQ(messageOf([&] { EdDSAPublicKey k(X509EncodedKeySpec{allFF}); }), "invalid public key");
    EXPECT_THROW(EdDSAPublicKey(X509EncodedKeySpec{allFF}), ArgumentError);
}

TEST(EdDSAPointValidation, RefusesSmallOrderAndNonCanonicalButNoSubgroupCheck) {
    ASSERT_GE(sodium_init(), 0);
    auto valid = [](const Bytes& b) {
        return ed25519::isValidPublicPoint(std::span<const std::uint8_t, 32>(b.data(), 32));
    };
    EXPECT_TRUE(valid(kRfcPhPublic));
    Bytes y0(32, 0), y1(32, 0), pm1 = hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    y1[0] = 1;
    EXPECT_FALSE(valid(y0));
    EXPECT_FALSE(valid(y1));
    EXPECT_FALSE(valid(pm1));
    EXPECT_FALSE(valid(hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05")));
    EXPECT_FALSE(valid(hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")));
    EXPECT_FALSE(valid(hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa")));
    EXPECT_FALSE(valid(hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")));  // y = p
    // A point of mixed order (valid point plus a torsion component) passes: no subgroup check.
    unsigned char torsion[32], mixed[32], base[32];
    crypto_core_ed25519_random(base);
    std::copy_n(hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a").data(), 32, torsion);
    ASSERT_EQ(crypto_core_ed25519_add(mixed, base, torsion), 0);
    EXPECT_TRUE(valid(Bytes(mixed, mixed + 32)));
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(mixed), 0);
    // A y without a matching x
    int refused = 0;
    for (int i = 2; i < 40; ++i) {
        Bytes y(32, 0);
        y[0] = static_cast<std::uint8_t>(i);
        if (!valid(y)) ++refused;
    }
    EXPECT_GT(refused, 5);
}

TEST_F(EdDSAProviderTest, Rfc8032Ed25519phVector) {
    auto sig = Signature::getInstance("SHA512withEdDSA", kPLED25519);
    auto priv = std::make_shared<EdDSAPrivateKey>(PKCS8EncodedKeySpec{pkcs8(kRfcPhSecret)});
    sig->initSign(priv);
    sig->update(Bytes{'a', 'b', 'c'});
    EXPECT_EQ(sig->sign(), kRfcPhSignature);
    auto derived = priv->derivePublicKey();
    EXPECT_EQ(Bytes(derived->raw().begin(), derived->raw().end()), kRfcPhPublic);

    auto verifier = Signature::getInstance(std::string(kEdDSAOid), kPLED25519);  // the alias
    verifier->initVerify(priv->derivePublicKey());
    verifier->update(Bytes{'a', 'b', 'c'});
    EXPECT_TRUE(verifier->verify(kRfcPhSignature));
}

TEST_F(EdDSAProviderTest, Rfc8032PureEd25519Vector) {
    Bytes secret = hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    auto sig = Signature::getInstance("NonewithEdDSA", kPLED25519);
    sig->initSign(std::make_shared<EdDSAPrivateKey>(PKCS8EncodedKeySpec{pkcs8(secret)}));
    EXPECT_EQ(sig->sign(), hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33"
                               "bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
}

TEST_F(EdDSAProviderTest, EngineSignsRepeatedlyAndRecoversAfterShortSignature) {
    auto gen = KeyPairGenerator::getInstance("EdDSA", kPLED25519);
    KeyPair pair = gen->generateKeyPair();
    auto one = Signature::getInstance("SHA512withEdDSA", kPLED25519);
    one->initSign(pair.privateKey);
    one->update(Bytes{1, 2, 3});
    Bytes s1 = one->sign();
    one->update(Bytes{4, 5});
    Bytes s2 = one->sign();
    auto fresh = Signature::getInstance("SHA512withEdDSA", kPLED25519);
    fresh->initSign(pair.privateKey);
    fresh->update(Bytes{4, 5});
    EXPECT_EQ(s2, fresh->sign());

    auto v = Signature::getInstance("SHA512withEdDSA", kPLED25519);
    v->initVerify(pair.publicKey);
    v->update(Bytes{1, 2, 3});
    EXPECT_FALSE(v->verify(Bytes(63, 0)));
    v->update(Bytes{1, 2, 3});
    EXPECT_TRUE(v->verify(s1));

    // Ed25519ph and pure Ed25519 differ and verify only under their own names
    auto pure = Signature::getInstance("NonewithEdDSA", kPLED25519);
    pure->initSign(pair.privateKey);
    pure->update(Bytes{1, 2, 3});
    Bytes p = pure->sign();
    EXPECT_NE(p, s1);
    auto pv = Signature::getInstance("NonewithEdDSA", kPLED25519);
    pv->initVerify(pair.publicKey);
    pv->update(Bytes{1, 2, 3});
    EXPECT_FALSE(pv->verify(s1));
    pv->update(Bytes{1, 2, 3});
    EXPECT_TRUE(pv->verify(p));
}

TEST_F(EdDSAProviderTest, FrontEndRefusesOutOfOrderCallsAndForeignKeys) {
    auto sig = Signature::getInstance("SHA512withEdDSA", kPLED25519);
    EXPECT_THROW(sig->update(Bytes{1}), SignatureException);
    EXPECT_THROW(sig->sign(), SignatureException);
    auto toolkitPair = KeyPairGenerator::getInstance("Ed25519", kToolkitProvider)->generateKeyPair();
    EXPECT_EQ(messageOf([&] { sig->initVerify(toolkitPair.publicKey); }), "cannot identify EdDSA public key");
    EXPECT_EQ(messageOf([&] { sig->initSign(toolkitPair.privateKey); }), "cannot identify EdDSA public key");
    // the same key bytes through the factory are accepted
    auto* raw = dynamic_cast<Ed25519PublicKey*>(toolkitPair.publicKey.get());
    Ed25519Bytes bytes = raw->raw();
    auto factory = KeyFactory::getInstance("EdDSA", kPLED25519);
    auto pub = factory->generatePublic(X509EncodedKeySpec{eddsa::encodePublic(bytes)});
    EXPECT_NO_THROW(sig->initVerify(pub));
    auto gen = KeyPairGenerator::getInstance("EdDSA", kPLED25519);
    sig->initSign(gen->generateKeyPair().privateKey);
    EXPECT_THROW(sig->verify(Bytes(64, 0)), SignatureException);
}

TEST_F(EdDSAProviderTest, KeyFactoryAndGenerator) {
    auto factory = KeyFactory::getInstance(std::string(kEdDSAOid), kPLED25519);
    Bytes enc = pkcs8(kRfcPhSecret);
    Bytes buffer = enc;
    auto priv = factory->generatePrivate(CustomPKCS8EncodedKeySpec{buffer});
    EXPECT_EQ(priv->getEncoded(), enc);
    EXPECT_EQ(messageOf([&] { factory->generatePublic(PKCS8EncodedKeySpec{enc}); }),
              "key spec not recognised: PKCS8EncodedKeySpec");
    EXPECT_THROW(factory->generatePrivate(X509EncodedKeySpec{enc}), InvalidKeySpecException);
    EXPECT_EQ(factory->getKeySpec(*priv, KeySpecKind::EncodedKeySpec)->kindName(), "PKCS8EncodedKeySpec");
    EXPECT_EQ(messageOf([&] { factory->getKeySpec(*priv, KeySpecKind::X509EncodedKeySpec); }),
              "not implemented yet EdDSAPrivateKey X509EncodedKeySpec");
    EXPECT_EQ(messageOf([&] { factory->translateKey(*priv); }), "No other EdDSA key providers known");

    auto gen = KeyPairGenerator::getInstance("EdDSA", kPLED25519);
    EXPECT_EQ(messageOf([&] { gen->initialize(255); }), "unsupported keysize: 255. It has to be 256");
    EXPECT_THROW(gen->spi().initialize(static_cast<const void*>(nullptr), nullptr),
                 InvalidAlgorithmParameterException);
    KeyPair a = gen->generateKeyPair(), b = gen->generateKeyPair();
    EXPECT_NE(a.privateKey->getEncoded(), b.privateKey->getEncoded());
    auto* ap = dynamic_cast<EdDSAPrivateKey*>(a.privateKey.get());
    EXPECT_TRUE(ap->derivePublicKey()->equals(*a.publicKey));
}

TEST(BagEdDSAPrivateKey, AttributesKeepFirstSetOrderAndEqualityIgnoresThem) {
    BagEdDSAPrivateKey bag(kRfcPhSecret);
    auto friendly = mervane::crypto::asn1::Oid::fromString("1.2.840.113549.1.9.20");
    auto localId = mervane::crypto::asn1::Oid::fromString("1.2.840.113549.1.9.21");
    bag.setBagAttribute(localId, Bytes{1});
    bag.setBagAttribute(friendly, Bytes{2});
    bag.setBagAttribute(localId, Bytes{3});
    ASSERT_EQ(bag.getBagAttributeKeys().size(), 2u);
    EXPECT_EQ(bag.getBagAttributeKeys()[0], localId);
    EXPECT_EQ(*bag.getBagAttribute(localId), Bytes{3});
    EXPECT_FALSE(bag.getBagAttribute(mervane::crypto::asn1::Oid::fromString("1.2.3")).has_value());
    EdDSAPrivateKey plain(PKCS8EncodedKeySpec{pkcs8(kRfcPhSecret)});
    EXPECT_TRUE(bag.equals(plain));
    EXPECT_TRUE(plain.equals(bag));
    EXPECT_THROW(BagEdDSAPrivateKey(Bytes(31, 1)), RangeError);
    // Ed25519ph keys cannot be wiped; the erasure routine skips them
    EXPECT_THROW(bag.destroy(), DestroyFailedException);
    EXPECT_TRUE(CryptoTools::destroyPrivateKey(&bag));
}

TEST_F(EdDSAProviderTest, RegistryOrderAliasesAndIdempotentSetup) {
    auto before = Security::getProviders();
    ProvidersSetup::initProviders();
    auto after = Security::getProviders();
    ASSERT_EQ(before.size(), after.size());
    std::vector<std::string> names;
    for (auto& p : after) names.push_back(p->getName());
    auto pos = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(pos("BC"), pos("PLED25519"));
    EXPECT_LT(pos("PLED25519"), pos("P12KeyStorePBES2Provider"));
    auto pled = Security::getProvider(kPLED25519);
    EXPECT_EQ(pled->getVersion(), 1.5);
    EXPECT_EQ(pled->getInfo(), "PLED25519 security provider wrapper");
    EXPECT_EQ(pled->serviceNames().size(), 5u);
    auto p12 = Security::getProvider(kP12Provider);
    EXPECT_TRUE(p12->hasService(ServiceType::KeyStore, "QuenfarP12"));
    EXPECT_THROW(Security::newInstance(ServiceType::Signature, "SHA512withEdDSA", "nope"),
                 NoSuchProviderException);
    EXPECT_THROW(Signature::getInstance("MD5withRSA"), NoSuchAlgorithmException);
    auto spi = Security::newInstance(ServiceType::Signature, std::string(kEdDSAOid), kPLED25519);
    EXPECT_NE(dynamic_cast<Ed25519PHEngine*>(spi.get()), nullptr);
    auto c1 = KeyInfoConverters::get(asn1::Oid::fromString(kEdDSAOid));
    ProvidersSetup::initProviders();
    EXPECT_NE(KeyInfoConverters::get(asn1::Oid::fromString(kEdDSAOid)), c1);
    EXPECT_EQ(Security::addProvider(std::make_shared<PelsarkEdDSASecurityProvider>()), -1);
}

TEST(SecurityRegistry, ConcurrentRegistrationKeepsOneInstance) {
    class Named : public Provider {
    public:
        Named() : Provider("ConcurrentTestProvider", 1.0, "test") {}
    };
    std::vector<std::thread> threads;
    std::atomic<int> added{0};
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            if (Security::addProvider(std::make_shared<Named>()) > 0) ++added;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(added.load(), 1);
    int count = 0;
    for (const auto& p : Security::getProviders())
        if (p->getName() == "ConcurrentTestProvider") ++count;
    EXPECT_EQ(count, 1);
}
