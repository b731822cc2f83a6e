/*
 * Checks the EdDSA key classes, the curve check and the signature functions against RFC 8032
 * vectors, libsodium and OpenSSL arithmetic. A raw seed enters through pkcs8(), which wraps it in
 * the system's own container; the key classes decode that container, and signing and verifying
 * work on the resulting keys. Many failures are compared by exact message through messageOf(),
 * which tells a refused format from a refused point. The point validation tests skip the container
 * and hand raw bytes to the curve check.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <sodium.h>

#include "crypto/crypto_tools.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/signatures.hpp"
#include "testing/crypto_fixtures.hpp"

using namespace mervane::crypto;
using mervane::common::control::Bytes;
using mervane::testing::crypto::hex;

namespace {

const Bytes kRfcPhSecret = hex("833536428a98040dbef1fa00c60dfccac0b6d05da66217b5d9444327b5023ecd");
const Bytes kRfcPhPublic = hex("ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf");
const Bytes kRfcPhSignature =
    hex("98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae41"
        "31f85042463c2a355a2003d062adf5aaa10b8c61e636062aaad11c2a26083406");

// The copy is bounded by the input, not by the array, so the secret must be exactly 32 bytes: a
// longer one would write past s, a shorter one would leave bytes unset.
Bytes pkcs8(const Bytes& secret) {
    Ed25519Bytes s;
    std::copy(secret.begin(), secret.end(), s.begin());
    return eddsa::encodePrivate(s);
}

// Turns a throw into its message and a missing throw into a fixed text, so that one string
// comparison covers both.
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
    // The 26 header bytes end in 04 22 04 20, an OCTET STRING of 34 bytes holding one of 32. The
    // outer length 0x38 is 56, which is 58 less its own tag and length bytes.
    EXPECT_EQ(Bytes(enc.begin(), enc.begin() + 26),
              hex("3038020100300F060D2B0601040196640306837D056E04220420"));
    EdDSAPrivateKey key(PKCS8EncodedKeySpec{enc});
    EXPECT_EQ(key.getEncoded(), enc);
    EXPECT_EQ(key.getAlgorithm(), "EdDSA");
    EXPECT_EQ(key.getFormat(), "PKCS#8");
    Bytes longer = enc;
    // Bytes after the encoded key are ignored: these 60 bytes decode to the same key as the 58.
    longer.insert(longer.end(), {0xAA, 0xBB});
    EXPECT_TRUE(EdDSAPrivateKey(PKCS8EncodedKeySpec{longer}).equals(key));
}

TEST(EdDSAKeyEncoding, PrivateDecodeFailures) {
    Bytes enc = pkcs8(kRfcPhSecret);
    // The header stays intact with 31 seed bytes behind it. The range failure is kept as the cause
    // of the exception the caller sees.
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
    // Offset 20 falls inside the identifier, which fills bytes 9 to 21, so tags and lengths stay
    // valid and the identifier alone causes the refusal.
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

    // The same key with a NULL after the identifier, which raises the inner length from 0x0F to
    // 0x11 and the outer one from 0x34 to 0x36. It is accepted, but getEncoded() returns the
    // 54-byte form without the NULL, so input and output bytes can differ for one key.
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
    // The key starts at offset 22 (54 - 32). The header is untouched, so the format is accepted
    // and the point is refused, which surfaces as an ArgumentError with its own message.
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
    // Encodings are little-endian y with the sign of x in the top bit. y = 0 has order 4, y = 1 is
    // the neutral element and y = p - 1 has order 2.
    Bytes y0(32, 0), y1(32, 0), pm1 = hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    y1[0] = 1;
    EXPECT_FALSE(valid(y0));
    EXPECT_FALSE(valid(y1));
    EXPECT_FALSE(valid(pm1));
    // Points of order 8. The third differs from the second just in the sign bit (0x7a becomes
    // 0xfa), so small order has to be recognised for both signs of x.
    EXPECT_FALSE(valid(hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05")));
    EXPECT_FALSE(valid(hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")));
    EXPECT_FALSE(valid(hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa")));
    EXPECT_FALSE(valid(hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")));  // y = p
    // A point of mixed order (valid point plus a torsion component) passes: no subgroup check.
    unsigned char torsion[32], mixed[32], base[32];
    crypto_core_ed25519_random(base);
    // The vector from hex() lives until the end of this statement, so reading through its data
    // pointer is valid here.
    std::copy_n(hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a").data(), 32, torsion);
    ASSERT_EQ(crypto_core_ed25519_add(mixed, base, torsion), 0);
    EXPECT_TRUE(valid(Bytes(mixed, mixed + 32)));
    // libsodium's own check does test the subgroup and refuses the same point, which shows that
    // the sum really left it.
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(mixed), 0);
    // A y without a matching x
    int refused = 0;
    // These y are canonical and not of small order, so a refusal means that no x fits. That holds
    // for about half of the field, so more than 5 in 38 is a loose bound.
    for (int i = 2; i < 40; ++i) {
        Bytes y(32, 0);
        y[0] = static_cast<std::uint8_t>(i);
        if (!valid(y)) ++refused;
    }
    EXPECT_GT(refused, 5);
}

// The curve check decides by the Jacobi symbol; Euler's criterion, computed here the slow way,
// must give the same answer for every y that gets that far (canonical, not of small order).
TEST(EdDSAPointValidation, DecidesAsEulersCriterionForManyYs) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *p = BN_new(), *d = nullptr, *y = BN_new(), *y2 = BN_new(), *num = BN_new(), *den = BN_new(),
           *t = BN_new(), *e = BN_new();
    // d is left out because BN_hex2bn allocates it further down.
    ASSERT_TRUE(ctx && p && y && y2 && num && den && t && e);
    BN_set_bit(p, 255);
    BN_sub_word(p, 19);
    BN_hex2bn(&d, "52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3");
    BN_copy(e, p);
    BN_sub_word(e, 1);
    BN_rshift1(e, e);
    // On the curve x^2 = (y^2 - 1) / (d*y^2 + 1). Multiplying by the denominator instead of
    // dividing changes the value by the square den^2, so the product is a square exactly when the
    // quotient is, and no inverse is needed. A nonzero square raised to e = (p - 1) / 2 gives 1.
    // All 256 bits are read as y, so the sign bit must be clear.
    const auto euler = [&](const Bytes& le) {
        BN_lebin2bn(le.data(), 32, y);
        BN_mod_sqr(y2, y, p, ctx);
        BN_copy(num, y2);
        BN_sub_word(num, 1);
        BN_mod_mul(den, d, y2, p, ctx);
        BN_add_word(den, 1);
        BN_mod_mul(t, num, den, p, ctx);
        BN_mod_exp(t, t, e, p, ctx);
        return BN_is_one(t) == 1;
    };
    int accepted = 0, refused = 0;
    for (int i = 0; i < 620; ++i) {
        Bytes y(32, 0);
        if (i >= 600) {  // just below p - 1, where the reductions carry furthest
            // p is ed ff .. ff 7f in little-endian form. i = 600 gives the low byte 0xeb, which is
            // p - 2, and i = 619 gives 0xd8, which is p - 21. Starting there leaves out p - 1,
            // which has small order.
            y = Bytes(32, 0xff);
            y[31] = 0x7f;
            y[0] = static_cast<std::uint8_t>(0xed - (i - 598));
        } else if (i < 300) {
            // Counts up from 2 to leave out the small-order 0 and 1: i = 0 gives 2, i = 249 gives
            // 251, and i = 250 returns the low byte to 2 and sets the next, giving 258.
            y[0] = static_cast<std::uint8_t>(2 + i % 250);
            y[1] = static_cast<std::uint8_t>(i / 250);
        } else {
            randombytes_buf(y.data(), y.size());
            y[31] &= 0x3f;  // below p: canonical
        }
        const bool valid = ed25519::isValidPublicPoint(std::span<const std::uint8_t, 32>(y.data(), 32));
        EXPECT_EQ(valid, euler(y)) << i;
        (valid ? accepted : refused)++;
    }
    // Roughly half of the 620 values should fall on either side; the floors catch a sample that
    // exercises just one of them.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
    for (BIGNUM* b : {p, d, y, y2, num, den, t, e}) BN_free(b);
    BN_CTX_free(ctx);
}

TEST(EdDSASignatures, Rfc8032Ed25519phVector) {
    auto priv = std::make_shared<EdDSAPrivateKey>(PKCS8EncodedKeySpec{pkcs8(kRfcPhSecret)});
    EXPECT_EQ(ed25519ph::sign(*priv, Bytes{'a', 'b', 'c'}), kRfcPhSignature);
    EXPECT_EQ(ed25519ph::Signer(*priv).sign(Bytes{'a', 'b', 'c'}), kRfcPhSignature);
    // The container holds no public key, so this one has to be computed from the seed.
    auto derived = priv->derivePublicKey();
    EXPECT_EQ(Bytes(derived->raw().begin(), derived->raw().end()), kRfcPhPublic);
    EXPECT_TRUE(ed25519ph::verify(*derived, Bytes{'a', 'b', 'c'}, kRfcPhSignature));
    // the certificate's own identifier picks the same verifier
    EXPECT_EQ(verifierFor(kEdDSAOid), &ed25519ph::verify);
    EXPECT_EQ(verifierFor(kEdDSAOid, AcceptedSignatures::SystemOnly), &ed25519ph::verify);
}

TEST(EdDSASignatures, Rfc8032PureEd25519Vector) {
    Bytes secret = hex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
    // The seed travels under the system's identifier, yet the result must be the standard Ed25519
    // signature of the empty message: the identifier does not enter the signature.
    EXPECT_EQ(eddsa::sign(EdDSAPrivateKey(PKCS8EncodedKeySpec{pkcs8(secret)}), Bytes{}),
              hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33"
                  "bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
}

TEST(EdDSASignatures, SignerSignsRepeatedlyAndShortSignaturesFail) {
    KeyPair pair = eddsa::generateKeyPair();
    const ed25519ph::Signer one(*pair.privateKey);
    Bytes s1 = one.sign(Bytes{1, 2, 3});
    Bytes s2 = one.sign(Bytes{4, 5});
    // Equality with a one-shot signature shows that the signer carries nothing over from its first
    // message.
    EXPECT_EQ(s2, ed25519ph::sign(*pair.privateKey, Bytes{4, 5}));

    // A signature of the wrong length gives false, not an exception.
    EXPECT_FALSE(ed25519ph::verify(*pair.publicKey, Bytes{1, 2, 3}, Bytes(63, 0)));
    EXPECT_TRUE(ed25519ph::verify(*pair.publicKey, Bytes{1, 2, 3}, s1));

    // Ed25519ph and pure Ed25519 differ and verify only under their own scheme
    Bytes p = eddsa::sign(*pair.privateKey, Bytes{1, 2, 3});
    EXPECT_NE(p, s1);
    EXPECT_FALSE(eddsa::verify(*pair.publicKey, Bytes{1, 2, 3}, s1));
    EXPECT_TRUE(eddsa::verify(*pair.publicKey, Bytes{1, 2, 3}, p));
    EXPECT_FALSE(eddsa::verify(*pair.publicKey, Bytes{1, 2, 3}, Bytes(63, 0)));
}

TEST(EdDSASignatures, EachSchemeRefusesTheOtherKind) {
    auto standardPair = ed25519::generateKeyPair();
    // A key of the wrong kind is an exception while a bad signature is false, so callers must be
    // ready for both.
    EXPECT_EQ(messageOf([&] { ed25519ph::verify(*standardPair.publicKey, Bytes{1}, Bytes(64, 0)); }),
              "cannot identify EdDSA public key");
    EXPECT_EQ(messageOf([&] { ed25519ph::sign(*standardPair.privateKey, Bytes{1}); }),
              "cannot identify EdDSA public key");
    EXPECT_EQ(messageOf([&] { eddsa::sign(*standardPair.privateKey, Bytes{1}); }),
              "cannot identify EdDSA public key");
    // the same key bytes as the system's key are accepted
    auto* raw = dynamic_cast<Ed25519PublicKey*>(standardPair.publicKey.get());
    Ed25519Bytes bytes = raw->raw();
    EdDSAPublicKey pub(X509EncodedKeySpec{eddsa::encodePublic(bytes)});
    EXPECT_FALSE(ed25519ph::verify(pub, Bytes{1}, Bytes(64, 0)));

    KeyPair system = eddsa::generateKeyPair();
    EXPECT_EQ(messageOf([&] { ed25519::sign(*system.privateKey, Bytes{1}); }),
              "cannot identify Ed25519 private key");
    EXPECT_EQ(messageOf([&] { ed25519::verify(*system.publicKey, Bytes{1}, Bytes(64, 0)); }),
              "cannot identify Ed25519 public key");
    // Signed before destroy(), after which the key fails with the same text as a key of the wrong
    // kind.
    Bytes standard = ed25519::sign(*standardPair.privateKey, Bytes{1});
    EXPECT_TRUE(ed25519::verify(*standardPair.publicKey, Bytes{1}, standard));
    standardPair.privateKey->destroy();
    EXPECT_EQ(messageOf([&] { ed25519::sign(*standardPair.privateKey, Bytes{1}); }),
              "cannot identify Ed25519 private key");
}

// An identifier that is not accepted gives nullptr, so the result must be tested before it is
// called. The standard Ed25519 identifier is accepted by default but not under SystemOnly, and an
// algorithm name in place of the dotted form finds nothing.
TEST(EdDSASignatures, VerifierFollowsTheIdentifierAndTheAcceptedSet) {
    EXPECT_EQ(verifierFor("1.3.101.112"), static_cast<Verifier>(&ed25519::verify));
    EXPECT_EQ(verifierFor("1.3.101.112", AcceptedSignatures::SystemOnly), nullptr);
    EXPECT_EQ(verifierFor("1.2.840.10045.4.3.2"), nullptr);
    EXPECT_EQ(verifierFor("SHA512withEdDSA"), nullptr);
}

TEST(EdDSAKeys, GeneratedPairsDifferAndMatch) {
    Bytes enc = pkcs8(kRfcPhSecret);
    Bytes buffer = enc;
    EdDSAPrivateKey priv(CustomPKCS8EncodedKeySpec{buffer});
    EXPECT_EQ(priv.getEncoded(), enc);
    KeyPair a = eddsa::generateKeyPair(), b = eddsa::generateKeyPair();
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
    // Setting a key again replaces its value but keeps its place: localId stays at index 0, now
    // with the value 3, and the count stays 2.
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
    // true does not mean that the seed is gone: destroy() has just thrown for this same key.
    EXPECT_TRUE(destroyPrivateKey(&bag));
}
