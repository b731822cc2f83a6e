#include <gtest/gtest.h>

#include "common/control/base64.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/providers.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "testing/crypto_fixtures.hpp"

using namespace mervane::crypto;
using mervane::common::control::Base64;
using mervane::common::control::Bytes;
using CCE = CertificateCryptoEngine;

namespace {
const std::string kDer = Base64::encode(Bytes{0x30, 0x03, 0x02, 0x01, 0x07});
std::string pemOf(const std::string& b64, const std::string& type = "CERTIFICATE") {
    return "-----BEGIN " + type + "-----\n" + b64 + "\n-----END " + type + "-----\n";
}
bool allZero(const Bytes& b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}
}  // namespace

TEST(CheckPemHeader, NormalisesTheThreeForms) {
    EXPECT_EQ(CCE::checkPEMHeader(std::nullopt), "");
    EXPECT_EQ(CCE::checkPEMHeader(""), "");
    EXPECT_EQ(CCE::checkPEMHeader(kDer), kDer);
    EXPECT_EQ(CCE::checkPEMHeader("QUJD"), "QUJD");  // not a certificate, still Base64 DER
    EXPECT_EQ(CCE::checkPEMHeader(pemOf(kDer)), kDer);
    EXPECT_EQ(CCE::checkPEMHeader(Base64::encode(pemOf(kDer))), kDer);
    EXPECT_EQ(CCE::checkPEMHeader(CCE::addPEMHeader(kDer)), kDer);
    std::string two = pemOf(kDer) + pemOf(Base64::encode(Bytes{1, 2, 3}));
    EXPECT_EQ(CCE::checkPEMHeader(Base64::encode(two)), kDer);
    std::string withHeaders = "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\n" + kDer + "\n-----END X-----";
    EXPECT_EQ(CCE::checkPEMHeader(withHeaders), kDer);
    std::string longB64 = Base64::encode(Bytes(100, 7));
    EXPECT_THROW(CCE::checkPEMHeader(longB64.substr(0, 64) + "\n" + longB64.substr(64)), CryptoException);
    EXPECT_THROW(CCE::checkPEMHeader(" " + pemOf(kDer)), CryptoException);
    EXPECT_THROW(CCE::checkPEMHeader("-----BEGIN CERTIFICATE-----\n" + kDer),
                 CryptoException);  // no end line
    EXPECT_THROW(CCE::checkPEMHeader("-----BEGIN CERTIFICATE-----\n*\n-----END CERTIFICATE-----"),
                 CryptoException);
}

TEST(CheckPemHeader, PemToDerWithoutObjectHasNoMessage) {
    try {
        CCE::PEMToDER(Base64::encode(std::string("no pem here")));
        FAIL();
    } catch (const CryptoException& e) {
        EXPECT_STREQ(e.what(), "");
    }
}

TEST(AddPemHeader, LayoutIsLfWithTheInputOnOneLine) {
    Bytes decoded = Base64::decode(CCE::addPEMHeader("ABCD"));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()),
              "-----BEGIN CERTIFICATE-----\nABCD\n-----END CERTIFICATE-----");
}

TEST(AddDashes, PairsInUpperCase) {
    EXPECT_EQ(CCE::addDashesToBase64String("0a1b2c"), "0A-1B-2C");
    EXPECT_EQ(CCE::addDashesToBase64String("abc"), "AB-C");
    EXPECT_EQ(CCE::addDashesToBase64String("a"), "A");
    EXPECT_EQ(CCE::addDashesToBase64String(""), "");
}

class SigningHelpersTest : public ::testing::Test {
protected:
    void SetUp() override { ProvidersSetup::initProviders(); }
};

TEST_F(SigningHelpersTest, Ed25519phSigningZeroesTheKeyBufferEvenOnFailure) {
    KeyPair pair = UserCryptoEngine().generateKeyPair();
    Bytes key = pair.privateKey->getEncoded();
    Bytes data{'p', 'a', 'y'};
    Bytes sig = CCE::signDataWithPrivateKey(key, data);
    EXPECT_EQ(sig.size(), 64u);
    EXPECT_TRUE(allZero(key));
    EXPECT_TRUE(CCE::checkMessageSignature(pair.publicKey, data, sig));
    EXPECT_FALSE(CCE::checkMessageSignature(pair.publicKey, Bytes{'x'}, sig));

    Bytes broken = pair.privateKey->getEncoded();
    broken[1] = 0x39;
    EXPECT_THROW(CCE::signDataWithPrivateKey(broken, data), InvalidKeySpecException);
    EXPECT_TRUE(allZero(broken));

    Bytes again = pair.privateKey->getEncoded();
    auto priv = CCE::generatePrivateKey(again);
    EXPECT_TRUE(allZero(again));
    EXPECT_TRUE(
        dynamic_cast<EdDSAPublicKey&>(*CCE::calculateEDDSAFromEdDSAPrivate(priv)).equals(*pair.publicKey));
    Bytes bad{1, 2, 3};
    try {
        CCE::generatePrivateKey(bad);
        FAIL();
    } catch (const CryptoException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create private key from bytes! ", 0), 0u);
    }
    EXPECT_TRUE(allZero(bad));
    EXPECT_THROW(CCE::calculateEDDSAFromEdDSAPrivate(nullptr), AbsentValueError);
}

TEST_F(SigningHelpersTest, PureEd25519SigningLeavesTheBufferAlone) {
    KeyPair pair = UserCryptoEngine().generateKeyPairUsingEd25519();
    Bytes key = pair.privateKey->getEncoded();
    Bytes copy = key;
    Bytes sig = CCE::signDataWithPrivateKeyByEd25519(key, Bytes{'d'});
    EXPECT_EQ(key, copy);
    auto verifier = Signature::getInstance("Ed25519", kToolkitProvider);
    verifier->initVerify(pair.publicKey);
    verifier->update(Bytes{'d'});
    EXPECT_TRUE(verifier->verify(sig));
    EXPECT_THROW(CCE::calculateEDDSAFromEdDSAPrivate(pair.privateKey), std::bad_cast);
    // an Ed25519ph verification refuses the toolkit key
    EXPECT_THROW(CCE::checkMessageSignature(pair.publicKey, Bytes{'d'}, sig), InvalidKeyException);
}
