/*
 * Checks the text forms of certificates and the signing helpers that start from encoded private
 * keys. Text arrives as bare Base64, as PEM or as Base64 of PEM, and checkPEMHeader reduces these
 * to bare Base64. The signing tests pass PKCS#8 bytes in, verify the signatures with the matching
 * public key and watch what happens to the buffer: signDataWithPrivateKey and generatePrivateKey
 * zero it, while signDataWithPrivateKeyByEd25519 leaves it alone.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>

#include "common/control/base64.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/signatures.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "testing/crypto_fixtures.hpp"

using namespace mervane::crypto;
namespace base64 = mervane::common::control::base64;
using mervane::common::control::Bytes;
namespace CCE = certificate_crypto;

namespace {
// A SEQUENCE holding the INTEGER 7, "MAMCAQc=" in Base64. It is valid DER but no certificate, so
// the tests that use it show that the content is not parsed as one.
const std::string kDer = base64::encode(Bytes{0x30, 0x03, 0x02, 0x01, 0x07});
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
    EXPECT_EQ(CCE::checkPEMHeader(base64::encode(pemOf(kDer))), kDer);
    // addPEMHeader returns Base64 of a PEM text, so this is a round trip through the third form.
    EXPECT_EQ(CCE::checkPEMHeader(CCE::addPEMHeader(kDer)), kDer);
    // With several objects in one text the first wins and the rest is dropped without an error.
    std::string two = pemOf(kDer) + pemOf(base64::encode(Bytes{1, 2, 3}));
    EXPECT_EQ(CCE::checkPEMHeader(base64::encode(two)), kDer);
    // The label may be something other than CERTIFICATE, and header lines before the data are
    // skipped.
    std::string withHeaders = "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\n" + kDer + "\n-----END X-----";
    EXPECT_EQ(CCE::checkPEMHeader(withHeaders), kDer);
    std::string longB64 = base64::encode(Bytes(100, 7));
    // 100 bytes make 136 characters. Line breaks are fine between PEM lines, but bare Base64 must
    // be one unbroken line.
    EXPECT_THROW(CCE::checkPEMHeader(longB64.substr(0, 64) + "\n" + longB64.substr(64)), CryptoException);
    // The BEGIN line has to open the text; even a single space before it is refused.
    EXPECT_THROW(CCE::checkPEMHeader(" " + pemOf(kDer)), CryptoException);
    EXPECT_THROW(CCE::checkPEMHeader("-----BEGIN CERTIFICATE-----\n" + kDer),
                 CryptoException);  // no end line
    EXPECT_THROW(CCE::checkPEMHeader("-----BEGIN CERTIFICATE-----\n*\n-----END CERTIFICATE-----"),
                 CryptoException);
}

TEST(CheckPemHeader, PemToDerWithoutObjectHasNoMessage) {
    try {
        // PEMToDER expects Base64 around the PEM text. The decoding works here and no object is
        // found, which gives an exception with an empty message, so a caller cannot log what() and
        // expect a reason.
        CCE::PEMToDER(base64::encode(std::string("no pem here")));
        FAIL();
    } catch (const CryptoException& e) {
        EXPECT_STREQ(e.what(), "");
    }
}

TEST(AddPemHeader, LayoutIsLfWithTheInputOnOneLine) {
    // The data is not wrapped at 64 characters and no line feed follows the end line, unlike in
    // pemOf. The whole text is then Base64 encoded, hence the decode.
    Bytes decoded = base64::decode(CCE::addPEMHeader("ABCD"));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()),
              "-----BEGIN CERTIFICATE-----\nABCD\n-----END CERTIFICATE-----");
}

TEST(AddDashes, PairsInUpperCase) {
    EXPECT_EQ(CCE::addDashesToBase64String("0a1b2c"), "0A-1B-2C");
    // Pairs are counted from the left, so an odd last character stands alone. The input is handled
    // as characters and is not decoded.
    EXPECT_EQ(CCE::addDashesToBase64String("abc"), "AB-C");
    EXPECT_EQ(CCE::addDashesToBase64String("a"), "A");
    EXPECT_EQ(CCE::addDashesToBase64String(""), "");
}

// Holds no state; it just groups the tests below under one name.
class SigningHelpersTest : public ::testing::Test {};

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
    // Raises the outer length from 0x38 to 0x39, so the container claims 57 content bytes where 56
    // follow.
    broken[1] = 0x39;
    EXPECT_THROW(CCE::signDataWithPrivateKey(broken, data), InvalidKeySpecException);
    EXPECT_TRUE(allZero(broken));

    Bytes again = pair.privateKey->getEncoded();
    auto priv = CCE::generatePrivateKey(again);
    EXPECT_TRUE(allZero(again));
    // The cast to a reference throws std::bad_cast if the result is of another class, so it checks
    // the type as well.
    EXPECT_TRUE(
        dynamic_cast<EdDSAPublicKey&>(*CCE::calculateEDDSAFromEdDSAPrivate(priv)).equals(*pair.publicKey));
    Bytes bad{1, 2, 3};
    try {
        CCE::generatePrivateKey(bad);
        FAIL();
    } catch (const CryptoException& e) {
        // rfind with position 0 is a test for the prefix; the text after it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create private key from bytes! ", 0), 0u);
    }
    EXPECT_TRUE(allZero(bad));
    EXPECT_THROW(CCE::calculateEDDSAFromEdDSAPrivate(nullptr), AbsentValueError);
}

TEST_F(SigningHelpersTest, PureEd25519SigningLeavesTheBufferAlone) {
    KeyPair pair = UserCryptoEngine().generateKeyPairUsingEd25519();
    Bytes key = pair.privateKey->getEncoded();
    Bytes copy = key;
    // Takes the same kind of encoded key as signDataWithPrivateKey but does not zero it, so
    // erasing the buffer is left to the caller.
    Bytes sig = CCE::signDataWithPrivateKeyByEd25519(key, Bytes{'d'});
    EXPECT_EQ(key, copy);
    EXPECT_TRUE(ed25519::verify(*pair.publicKey, Bytes{'d'}, sig));
    // The key object is refused for its class, although an encoding of the same kind is accepted
    // by generatePrivateKey, as the next test shows.
    EXPECT_THROW(CCE::calculateEDDSAFromEdDSAPrivate(pair.privateKey), std::bad_cast);
    // an Ed25519ph verification refuses the toolkit key
    EXPECT_THROW(CCE::checkMessageSignature(pair.publicKey, Bytes{'d'}, sig), InvalidKeyException);
}

// A stored Ed25519 key comes under the system's identifier (the system's own key pairs and what
// the PKCS#12 import keeps) or under RFC 8410's (the ETM key pairs; openssl and other PKCS#12
// writers, some with the public key in the v2 form). Both signers and the key reader take every
// form: an imported ETM key signed nothing before ("not an Ed25519 key").
TEST_F(SigningHelpersTest, EverySignerReadsEveryStoredFormOfTheKey) {
    Ed25519Bytes seed{};
    randombytes_buf(seed.data(), seed.size());
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secretKey{};
    // libsodium derives the public key from the seed on its own, giving a reference that does not
    // depend on the key classes.
    crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), seed.data());
    // The outer length 0x51 is 81: 3 bytes of version, 7 of identifier, 36 of seed and 35 of
    // public key. The version is 1 instead of 0 because the public key follows, under tag 0x81
    // with length 0x21, which is one byte for unused bits and 32 for the key.
    Bytes withPublicKey{0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                        0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
    withPublicKey.insert(withPublicKey.end(), seed.begin(), seed.end());
    withPublicKey.insert(withPublicKey.end(), {0x81, 0x21, 0x00});
    withPublicKey.insert(withPublicKey.end(), publicKey.begin(), publicKey.end());
    struct Form {
        const char* name;
        Bytes pkcs8;
    };
    const Form forms[] = {
        {"the system's identifier", eddsa::encodePrivate(seed)},
        {"RFC 8410", Ed25519PrivateKey(seed).getEncoded()},
        {"RFC 8410 with the public key", withPublicKey},
    };
    const Bytes data{'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e'};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        const Bytes pure = CCE::signDataWithPrivateKeyByEd25519(form.pkcs8, data);
        ASSERT_EQ(pure.size(), 64u);
        EXPECT_EQ(crypto_sign_verify_detached(pure.data(), data.data(), data.size(), publicKey.data()), 0);

        // A copy, because the signer zeroes its buffer and the form is needed again below.
        Bytes sealed = form.pkcs8;
        const Bytes prehashed = CCE::signDataWithPrivateKey(sealed, data);
        EXPECT_TRUE(allZero(sealed));
        // libsodium's multi-part interface is Ed25519ph, so it accepts the prehashed signature
        // where crypto_sign_verify_detached would not.
        crypto_sign_state state;
        crypto_sign_init(&state);
        crypto_sign_update(&state, data.data(), data.size());
        EXPECT_EQ(crypto_sign_final_verify(&state, prehashed.data(), publicKey.data()), 0);

        Bytes read = form.pkcs8;
        const auto key = CCE::generatePrivateKey(read);
        const auto derived = CCE::calculateEDDSAFromEdDSAPrivate(key);
        // raw refers into the object that derived owns, so derived must outlive its use.
        const auto& raw = dynamic_cast<EdDSAPublicKey&>(*derived).raw();
        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), publicKey.begin()));
    }
    // Neither form: the signer's own refusal.
    EXPECT_THROW(CCE::signDataWithPrivateKeyByEd25519(Bytes{0x30, 0x00}, data), InvalidKeySpecException);
    // Needs a named buffer because this signer writes zeros into its argument, unlike the call
    // above, which takes a temporary.
    Bytes neither{0x30, 0x00};
    EXPECT_THROW(CCE::signDataWithPrivateKey(neither, data), InvalidKeySpecException);
}
