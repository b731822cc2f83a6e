/*
 * Checks ECIES decryption and the key decoding it relies on. Most tests seal a package for a fresh
 * recipient key with the fixture helpers, change one thing about the package, key or IV, and
 * expect either the plaintext or a particular exception. A package is the ephemeral point, the
 * ciphertext and a 32-byte tag, in that order, and the byte offsets in the tests follow from that.
 * The exception types also pin the order of checks: point and minimum length, then tag, then block
 * length, then padding. The last two tests cover key agreement, point decoding and keys written
 * with explicit curve parameters.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <algorithm>

#include "common/control/openssl_handles.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/crypto_tools.hpp"
#include "crypto/ec_key.hpp"
#include "crypto/eddsa_key.hpp"
#include "testing/crypto_fixtures.hpp"

using namespace mervane::crypto;
namespace fx = mervane::testing::crypto;
using fx::hex;
using mervane::common::control::Bytes;
namespace CCE = certificate_crypto;

namespace {
// Supplies a new recipient key for each test, with a plaintext and IV that are the same every
// time.
class EciesTest : public ::testing::Test {
protected:
    void SetUp() override {
        recipient = ec::generate();
        // 1000 bytes are 62 blocks of 16 and 8 bytes over, so the last block needs padding. The
        // values run 0, 7, 14 and wrap at 256, which makes neighbouring blocks differ.
        plaintext = Bytes(1000);
        for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<std::uint8_t>(i * 7);
    }
    const PrivateKey& key() const { return *recipient.privateKey; }
    KeyPair recipient;
    Bytes plaintext;
    Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
};
}  // namespace

TEST_F(EciesTest, RoundTripWithUncompressedAndCompressedEphemeralPoints) {
    Bytes package = fx::encryptPackage(*recipient.publicKey, plaintext, iv);
    EXPECT_EQ(package[0], 0x04);
    EXPECT_EQ(CCE::decryptECIES(package, key(), iv), plaintext);
    // The compressed form is 33 bytes, and its prefix gives the parity of y. The ephemeral key
    // decides which of the two prefixes appears, so both are accepted.
    Bytes compressed = fx::encryptPackage(*recipient.publicKey, plaintext, iv, true);
    EXPECT_TRUE(compressed[0] == 0x02 || compressed[0] == 0x03);
    EXPECT_EQ(CCE::decryptECIES(compressed, key(), iv), plaintext);
    // An empty plaintext still yields a padding block, so it decrypts to nothing; a package with
    // no ciphertext at all is refused in a later test.
    EXPECT_EQ(CCE::decryptECIES(fx::encryptPackage(*recipient.publicKey, Bytes{}, iv), key(), iv), Bytes{});
}

TEST_F(EciesTest, TamperingFailsAtTheTagBeforeAnyPlaintext) {
    Bytes package = fx::encryptPackage(*recipient.publicKey, plaintext, iv);
    // With a 65-byte point these hit the first ciphertext byte, one 500 bytes further on, one 8
    // bytes before the tag, and the last byte of the tag.
    for (std::size_t pos :
         {std::size_t{65}, std::size_t{65 + 500}, package.size() - 40, package.size() - 1}) {
        Bytes bad = package;
        bad[pos] ^= 0x01;
        // Bad padding raises the same exception type, so the message has to be read as well to
        // prove that the tag check stopped it.
        try {
            CCE::decryptECIES(bad, key(), iv);
            FAIL() << pos;
        } catch (const BadPaddingException& e) {
            EXPECT_STREQ(e.what(), "invalid MAC") << pos;
        }
    }
    Bytes badV = package;
    // Byte 10 lies in the x coordinate (bytes 1 to 32) of the ephemeral point. Only the base type
    // is expected, so the test doesn't fix which step refuses it.
    badV[10] ^= 0x01;
    EXPECT_THROW(CCE::decryptECIES(badV, key(), iv), GeneralSecurityException);
    KeyPair other = ec::generate();
    // The point is valid here, but another private key gives another shared secret, so the failure
    // comes as late as the tag.
    EXPECT_THROW(CCE::decryptECIES(package, *other.privateKey, iv), BadPaddingException);
}

TEST_F(EciesTest, StructuralFailures) {
    Bytes package = fx::encryptPackage(*recipient.publicKey, plaintext, iv);
    // The prefix 04 is valid, but 10 bytes can't hold the 65-byte point it announces.
    EXPECT_THROW(CCE::decryptECIES(Bytes(10, 0x04), key(), iv), InvalidKeySpecException);
    EXPECT_THROW(CCE::decryptECIES(Bytes{}, key(), iv), InvalidKeySpecException);
    // Every prefix other than 02, 03 and 04 must be refused, here with values on both sides of
    // that range.
    for (std::uint8_t first : {0x00, 0x01, 0x05, 0xFF}) {
        Bytes bad = package;
        bad[0] = first;
        EXPECT_THROW(CCE::decryptECIES(bad, key(), iv), InvalidKeySpecException) << int(first);
    }
    // 96 bytes, one short of a point and a full tag. At 97 bytes the package gets past this check,
    // as the next test shows.
    Bytes vOnly(package.begin(), package.begin() + 65 + 31);
    EXPECT_THROW(CCE::decryptECIES(vOnly, key(), iv), InvalidKeySpecException);
    auto ed = std::make_shared<EdDSAPrivateKey>(Ed25519Bytes{});
    // The package is good; the key is refused for being of another kind.
    EXPECT_THROW(CCE::decryptECIES(package, *ed, iv), InvalidKeyException);
    EXPECT_THROW(CCE::decryptECIES(package, key(), Bytes(8, 0)), InvalidAlgorithmParameterException);
}

TEST_F(EciesTest, CipherTextOfBadLengthOrPaddingFailsAfterTheTag) {
    Bytes empty;
    // The helper tags the given ciphertext as it stands, here no bytes at all, so the tag matches
    // and the block length is what fails.
    Bytes onlyTag = fx::sealPackage(*recipient.publicKey, iv, nullptr, &empty, false);
    ASSERT_EQ(onlyTag.size(), 65u + 32u);
    EXPECT_THROW(CCE::decryptECIES(onlyTag, key(), iv), IllegalBlockSizeException);
    // One byte more than a 16-byte block.
    Bytes odd(17, 0x11);
    EXPECT_THROW(
        CCE::decryptECIES(fx::sealPackage(*recipient.publicKey, iv, nullptr, &odd, false), key(), iv),
        IllegalBlockSizeException);
    // the tag matches, the last plaintext byte 0 is never valid padding
    Bytes badlyPadded(32, 0x5A);
    // 32 bytes are two whole blocks, so the length check passes and just the padding is left to
    // fail.
    badlyPadded.back() = 0x00;
    EXPECT_THROW(
        CCE::decryptECIES(fx::sealPackage(*recipient.publicKey, iv, &badlyPadded, nullptr, true, false),
                          key(), iv),
        BadPaddingException);
}

TEST_F(EciesTest, WrongIvPassesTheTagButCorruptsTheFirstBlock) {
    Bytes package = fx::encryptPackage(*recipient.publicKey, plaintext, iv);
    Bytes otherIv(16, 0xEE);
    // The tag doesn't cover the IV. In CBC the IV is XORed into the first block alone, so byte 0
    // comes out as 00 ^ 00 ^ EE = EE, while later blocks and the padding at the end are
    // unaffected.
    Bytes out = CCE::decryptECIES(package, key(), otherIv);
    ASSERT_EQ(out.size(), plaintext.size());
    EXPECT_NE(Bytes(out.begin(), out.begin() + 16), Bytes(plaintext.begin(), plaintext.begin() + 16));
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(plaintext.begin() + 16, plaintext.end()));
}

TEST_F(EciesTest, ConfiguredIvAndKeyEncodings) {
    Bytes package = fx::encryptPackage(*recipient.publicKey, plaintext, iv);
    EXPECT_EQ(
        CCE::decryptECIES(package, key(), CCE::hexStringToByteArray("000102030405060708090A0B0C0D0E0F")),
        plaintext);
    // Valid hex, but it gives 2 bytes where the cipher needs a 16-byte IV.
    EXPECT_THROW(CCE::decryptECIES(package, key(), CCE::hexStringToByteArray("0001")),
                 InvalidAlgorithmParameterException);
    // the key survives its PKCS#8 and X.509 encodings through their decoders
    auto priv = ec::decodePrivateKey(recipient.privateKey->getEncoded());
    auto pub = ec::decodePublicKey(recipient.publicKey->getEncoded());
    EXPECT_EQ(CCE::decryptECIES(fx::encryptPackage(*pub, plaintext, iv), *priv, iv), plaintext);
    EXPECT_FALSE(destroyPrivateKey(priv));  // these keys refuse erasure
}

TEST(EcCurve25519, CofactorAgreementMatchesBothSides) {
    KeyPair a = ec::generate(), b = ec::generate();
    auto& ap = dynamic_cast<ECPrivateKey&>(*a.privateKey);
    auto& bp = dynamic_cast<ECPrivateKey&>(*b.privateKey);
    // Each side joins its own private key with the other's public point and must reach the same
    // value, 32 bytes long like a field element.
    Bytes z1 = ec::agree(ap, dynamic_cast<ECPublicKey&>(*b.publicKey).uncompressedPoint());
    Bytes z2 = ec::agree(bp, dynamic_cast<ECPublicKey&>(*a.publicKey).uncompressedPoint());
    EXPECT_EQ(z1, z2);
    EXPECT_EQ(z1.size(), 32u);
    // the generator maps to Montgomery u = 9: x - A/3 == 9
    Bytes g =
        ec::decodePoint(hex("042aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaad245a"
                            "20ae19a1b8a086b4e01edd2c7748d14c923d4d7e6d7c61b229e9c5a27eced3d9"));
    EXPECT_EQ(g.size(), 65u);
    Bytes offCurve = g;
    // Turns the last byte of y from d9 into d8. The only other y on the curve for this x is p - y,
    // which ends in ed - d9 = 14, so the point must be refused.
    offCurve[64] ^= 1;
    EXPECT_THROW(ec::decodePoint(offCurve), InvalidKeySpecException);
}

// A generic toolkit writes curve25519 (Weierstrass) keys with explicit ECParameters; the "ECDH"
// factory must take those encodings as well as the named-curve form.
TEST(EcCurve25519, AcceptsExplicitParametersFromAGenericToolkit) {
    using namespace mervane::common::control;
    auto bn = [](const char* hexText) {
        BIGNUM* b = nullptr;
        // BN_hex2bn returns the number of digits it read, or 0 on failure.
        EXPECT_NE(BN_hex2bn(&b, hexText), 0);
        return BignumPtr(b);
    };
    const BignumPtr p = bn("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
    const BignumPtr a = bn("2aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa984914a144");
    const BignumPtr b = bn("7b425ed097b425ed097b425ed097b425ed097b425ed097b4260b5e9c7710c864");
    const BignumPtr n = bn("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
    const BignumPtr h = bn("8");
    Bytes g =
        hex("042aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaad245a"
            "20ae19a1b8a086b4e01edd2c7748d14c923d4d7e6d7c61b229e9c5a27eced3d9");
    const OsslParamBldPtr owner(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD* bld = owner.get();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_EC_FIELD_TYPE, SN_X9_62_prime_field, 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_P, p.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_A, a.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_B, b.get());
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_EC_GENERATOR, g.data(), g.size());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_ORDER, n.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_COFACTOR, h.get());
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_EC_ENCODING, OSSL_PKEY_EC_ENCODING_EXPLICIT, 0);
    const OsslParamPtr params(OSSL_PARAM_BLD_to_param(bld));
    const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    // The context must be set up for key generation before it takes the curve parameters, and it
    // needs both before it can generate.
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_params(ctx.get(), params.get()), 1);
    EVP_PKEY* generated = nullptr;
    ASSERT_EQ(EVP_PKEY_generate(ctx.get(), &generated), 1);
    const EvpPkeyPtr key(generated);
    ASSERT_FALSE(toDer(i2d_PrivateKey, key.get()).empty());  // an RFC 5915 key; wrap it as PKCS#8
    // i2d_PrivateKey writes the bare EC structure, while decodePrivateKey takes PKCS#8, hence this
    // wrapping step.
    const Pkcs8InfoPtr p8(EVP_PKEY2PKCS8(key.get()));
    const Bytes pkcs8 = toDer(i2d_PKCS8_PRIV_KEY_INFO, p8.get());
    const Bytes spki = toDer(i2d_PUBKEY, key.get());

    auto priv = ec::decodePrivateKey(pkcs8);
    auto pub = ec::decodePublicKey(spki);
    Bytes iv(16, 3), plaintext{'p', '1', '2'};
    EXPECT_EQ(CCE::decryptECIES(fx::encryptPackage(*pub, plaintext, iv), *priv, iv), plaintext);
    // a different explicit curve is refused
    Bytes tampered = spki;
    // Looks for the 32 bytes of the generator's x, without the prefix byte. The curve parameters
    // come before the key's own point in the encoding, so the first match is the generator.
    auto at = std::search(tampered.begin(), tampered.end(), g.begin() + 1, g.begin() + 33);
    ASSERT_NE(at, tampered.end());
    *(at + 31) ^= 0x01;
    // The last byte of the generator's x is now 5b instead of 5a, while p, a, b and the key's own
    // point are unchanged. The decoder must therefore compare the generator too.
    EXPECT_THROW(ec::decodePublicKey(tampered), InvalidKeySpecException);
}
