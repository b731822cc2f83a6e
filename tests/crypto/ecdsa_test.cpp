// ECDSA on the communication key's curve, checked by the openssl command against a public key
// written with explicit domain parameters (the form other systems hold of this server's key).

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "common/control/openssl_handles.hpp"
#include "crypto/asn1.hpp"
#include "crypto/crypto_exception.hpp"
#include "crypto/ec_key.hpp"
#include "testing/crypto_fixtures.hpp"
#include "testing/pkcs12_fixtures.hpp"

using namespace mervane::crypto;
namespace cc = mervane::common::control;
namespace p12 = mervane::testing::pkcs12;
using cc::Bytes;
using mervane::testing::crypto::hex;

namespace {

// The curve as the coupling store writes it: short Weierstrass form of Curve25519.
cc::BignumPtr bn(const char* hexText) {
    // BN_hex2bn allocates the number itself because the pointer starts out null; the returned
    // handle then owns it.
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, hexText);
    return cc::BignumPtr(b);
}

// A public key with explicit parameters, built by the toolkit from the point alone, so nothing of
// the code under test shapes the key the verifier reads.
cc::EvpPkeyPtr explicitPublicKey(const Bytes& uncompressedPoint) {
    // 65 bytes: the prefix 04 for an uncompressed point, then x and y at 32 bytes each.
    const Bytes generator =
        hex("042aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaad245a"
            "20ae19a1b8a086b4e01edd2c7748d14c923d4d7e6d7c61b229e9c5a27eced3d9");
    // The field prime is 2^255 - 19. The generator has the prime order n given below, and the
    // cofactor 8 means the whole curve has 8n points.
    auto p = bn("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
    auto a = bn("2aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa984914a144");
    auto b = bn("7b425ed097b425ed097b425ed097b425ed097b425ed097b4260b5e9c7710c864");
    auto n = bn("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
    auto h = bn("8");
    // The builder keeps references to the pushed numbers and strings, so p, a, b, n, h, the
    // generator and the caller's point must all outlive the OSSL_PARAM_BLD_to_param call.
    cc::OsslParamBldPtr build(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_EC_FIELD_TYPE, SN_X9_62_prime_field, 0);
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_EC_P, p.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_EC_A, a.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_EC_B, b.get());
    OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_EC_GENERATOR, generator.data(),
                                     generator.size());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_EC_ORDER, n.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_EC_COFACTOR, h.get());
    // Asks the encoder to write the full domain parameters into the key instead of a curve name.
    // The byte comparison in the EncodedPair test depends on this.
    OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_EC_ENCODING, OSSL_PKEY_EC_ENCODING_EXPLICIT,
                                    0);
    OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, uncompressedPoint.data(),
                                     uncompressedPoint.size());
    cc::OsslParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    cc::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    // ASSERT macros need a void function, so a failure here is recorded, the test goes on and the
    // returned handle may be null.
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()), 1);
    return cc::EvpPkeyPtr(raw);
}

std::string explicitPublicKeyPem(const Bytes& uncompressedPoint) {
    const cc::EvpPkeyPtr key = explicitPublicKey(uncompressedPoint);
    cc::BioPtr bio(BIO_new(BIO_s_mem()));
    EXPECT_EQ(PEM_write_bio_PUBKEY(bio.get(), key.get()), 1);
    char* text = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating zero and goes away
    // with the BIO. The text is therefore copied by length before returning.
    const long length = BIO_get_mem_data(bio.get(), &text);
    return std::string(text, static_cast<std::size_t>(length));
}

// Every test gets a new fixture, hence its own key pair and its own public.pem. The private key
// signs through the code under test, while the command sees just the files in dir.
class EcdsaTest : public ::testing::Test {
protected:
    void SetUp() override {
        pair = ec::generate();
        // KeyPair holds its keys by base type, and signSha256 needs the EC type. A failed cast
        // ends SetUp, and the test body is then skipped.
        key = std::dynamic_pointer_cast<ECPrivateKey>(pair.privateKey);
        ASSERT_TRUE(key);
        const auto pub = std::dynamic_pointer_cast<ECPublicKey>(pair.publicKey);
        const std::string pem = explicitPublicKeyPem(pub->uncompressedPoint());
        ASSERT_NE(pem.find("BEGIN PUBLIC KEY"), std::string::npos);
        p12::writeFile(dir.path() / "public.pem", Bytes(pem.begin(), pem.end()));
    }

    // Exit code of `openssl dgst -sha256 -verify` over the message and the DER signature.
    int opensslVerifies(const Bytes& message, const Bytes& signature, std::string* output = nullptr) {
        // Both files are rewritten on each call, so one test can check several messages and
        // signatures in turn against the same public.pem.
        p12::writeFile(dir.path() / "message.bin", message);
        p12::writeFile(dir.path() / "signature.der", signature);
        const auto d = dir.path().string();
        // The command hashes the message file itself, so signSha256 has to be given the raw
        // message and not a digest.
        return p12::run("openssl dgst -sha256 -verify " + d + "/public.pem -signature " + d +
                            "/signature.der " + d + "/message.bin",
                        output);
    }

    p12::TempDir dir;
    KeyPair pair;
    // The same object as pair.privateKey, held under its EC type.
    std::shared_ptr<ECPrivateKey> key;
};

}  // namespace

TEST_F(EcdsaTest, SignaturesVerifyWithOpensslAgainstTheExplicitCurveKey) {
    // The payloads a caller sends: an empty text, ASCII, multi-byte UTF-8 and a long one.
    const std::string longText(5000, 'x');
    // The UTF-8 text has 6 characters but 9 bytes, so signing has to work on bytes. The long text
    // fills 78 whole 64-byte SHA-256 blocks and part of another.
    for (const std::string& text :
         {std::string(), std::string("payload"), std::string("K\xc3\xa4se \xe2\x82\xac"), longText}) {
        const Bytes message(text.begin(), text.end());
        const Bytes signature = ec::signSha256(*key, message);
        std::string output;
        EXPECT_EQ(opensslVerifies(message, signature, &output), 0) << text.size() << ": " << output;
        EXPECT_NE(output.find("Verified OK"), std::string::npos) << output;
    }
}

TEST_F(EcdsaTest, SignatureIsDerOfTwoIntegersAndFreshEachTime) {
    const Bytes message{'a', 'b', 'c'};
    // Key and message are the same for both calls, so the nonce is the one input that can make the
    // signatures differ.
    const Bytes first = ec::signSha256(*key, message);
    const Bytes second = ec::signSha256(*key, message);
    EXPECT_NE(first, second);                   // a random nonce per signature
    const auto sequence = asn1::decode(first);  // strict DER
    ASSERT_TRUE(sequence.isSequence());
    // Fatal, because the child lookups below need both elements. They are r and s, each below the
    // 253-bit order n, so each takes at most 32 content bytes and the whole signature at most 70.
    ASSERT_EQ(sequence.size(), 2u);
    EXPECT_TRUE(sequence.child(0).isUniversal(asn1::tag::Integer));
    EXPECT_TRUE(sequence.child(1).isUniversal(asn1::tag::Integer));
}

TEST_F(EcdsaTest, OpensslRejectsAnAlteredMessageOrAnotherKeysSignature) {
    const Bytes message{'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    const Bytes signature = ec::signSha256(*key, message);
    Bytes altered = message;
    // Flips the lowest bit of the last byte: 'e' (0x65) becomes 'd' (0x64), and the length stays
    // the same.
    altered.back() ^= 0x01;
    EXPECT_NE(opensslVerifies(altered, signature), 0);

    const auto other = ec::generate();
    // A well-formed signature over the very same message, so the key is all that is wrong with it.
    const Bytes foreign = ec::signSha256(dynamic_cast<const ECPrivateKey&>(*other.privateKey), message);
    EXPECT_NE(opensslVerifies(message, foreign), 0);
    // The control: the untouched pair still verifies after the two refusals, so those came from
    // the changed input and not from a broken key file or command.
    EXPECT_EQ(opensslVerifies(message, signature), 0);
}

namespace {

// The parser moves the pointer it is given, so it gets a local cursor. Input it can't read gives a
// null handle, which callers must check.
cc::EvpPkeyPtr toolkitPrivateKey(const cc::Secret& pkcs8) {
    const unsigned char* cursor = pkcs8.bytes().data();
    return cc::EvpPkeyPtr(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(pkcs8.size())));
}

// Plain ECDH through the toolkit. The first derive call, without a buffer, asks for the size
// needed; the second writes the secret and sets the length actually used. Any failure gives an
// empty result.
Bytes derive(EVP_PKEY* own, EVP_PKEY* peer) {
    const cc::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1)
        return {};
    Bytes secret(length);
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1) return {};
    secret.resize(length);
    return secret;
}

}  // namespace

// The coupling store keeps these encodings: a public key that carries the curve written out (the
// same bytes the toolkit writes for the point from the curve's own parameters) and a PKCS#8 key the
// toolkit reads, whose pairs agree and whose private key signs.
TEST(EcKeyGeneration, EncodedPairCarriesTheCurveWrittenOutAgreesAndSigns) {
    const ec::EncodedKeyPair pair = ec::generateEncoded();
    const auto point = ec::decodePublicKey(pair.publicKeyInfo)->uncompressedPoint();
    // Fatal, since the next line reads the first byte; 65 is the prefix plus two 32-byte
    // coordinates.
    ASSERT_EQ(point.size(), 65u);
    EXPECT_EQ(point[0], 0x04);
    // Compares the whole encoding byte for byte, so a different field order, optional field or
    // point form would show up here even if the key still decoded.
    EXPECT_EQ(pair.publicKeyInfo, cc::toDer(i2d_PUBKEY, explicitPublicKey(point).get()));

    const auto privateKey = toolkitPrivateKey(pair.privateKeyInfo);
    ASSERT_TRUE(privateKey);
    // Zeroed so that a failed lookup leaves an empty string, which the comparison below then
    // reports.
    char encoding[32] = {};
    EVP_PKEY_get_utf8_string_param(privateKey.get(), OSSL_PKEY_PARAM_EC_ENCODING, encoding, sizeof encoding,
                                   nullptr);
    EXPECT_STREQ(encoding, OSSL_PKEY_EC_ENCODING_EXPLICIT);

    const ec::EncodedKeyPair peer = ec::generateEncoded();
    EXPECT_NE(peer.publicKeyInfo, pair.publicKeyInfo);
    const auto peerPrivate = toolkitPrivateKey(peer.privateKeyInfo);
    const auto peerPoint = ec::decodePublicKey(peer.publicKeyInfo)->uncompressedPoint();
    const Bytes shared = derive(privateKey.get(), explicitPublicKey(peerPoint).get());
    // Needed before the comparison: derive returns empty on failure, and two failed derivations
    // would compare equal.
    EXPECT_FALSE(shared.empty());
    EXPECT_EQ(shared, derive(peerPrivate.get(), explicitPublicKey(point).get()));

    p12::TempDir dir;
    const std::string pem = explicitPublicKeyPem(point);
    p12::writeFile(dir.path() / "public.pem", Bytes(pem.begin(), pem.end()));
    const Bytes message{'p', 'a', 'y', 'l', 'o', 'a', 'd'};
    // Decodes the same PKCS#8 bytes the toolkit read above, so one encoding is shown to serve both
    // readers.
    const auto key = ec::decodePrivateKey(pair.privateKeyInfo.bytes());
    p12::writeFile(dir.path() / "message.bin", message);
    p12::writeFile(dir.path() / "signature.der", ec::signSha256(*key, message));
    const auto d = dir.path().string();
    std::string output;
    EXPECT_EQ(p12::run("openssl dgst -sha256 -verify " + d + "/public.pem -signature " + d +
                           "/signature.der " + d + "/message.bin",
                       &output),
              0)
        << output;
}
