/*
 * Checks how secrets are derived, sealed, opened and erased, first with the plain AES, PBKDF2 and
 * erasure functions and then through UserCryptoEngine, which builds on text keys. A password and
 * salt become a container key, that key seals names, salts, passwords and private keys, and the
 * same key opens them again. Sealing is deterministic, so results can be compared as text. Several
 * calls zero the buffer they are given, also when they fail, so the tests keep a copy wherever
 * they need the bytes afterwards.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "common/control/base64.hpp"
#include "crypto/crypto_tools.hpp"
#include "crypto/ec_key.hpp"
#include "crypto/eddsa_key.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "testing/crypto_fixtures.hpp"

using namespace mervane::crypto;
namespace base64 = mervane::common::control::base64;
using mervane::common::control::Bytes;
using mervane::testing::crypto::hex;

namespace {
// An empty buffer counts as zeroed too, so the check proves something just for inputs that held
// nonzero bytes.
bool allZero(const Bytes& b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

// A minimal key whose destroy() succeeds or throws as the constructor flag says, which lets both
// results of destroyPrivateKey be provoked.
class WipeableKey : public PrivateKey {
public:
    explicit WipeableKey(bool refuse) : refuse_(refuse) {}
    std::string getAlgorithm() const override { return "X"; }
    std::string getFormat() const override { return ""; }
    Bytes getEncoded() const override { return {}; }
    void destroy() override {
        // Throws before the flag is set, so a refused key goes on reporting that it is not
        // destroyed.
        if (refuse_) throw DestroyFailedException("no");
        destroyed_ = true;
    }
    bool isDestroyed() const override { return destroyed_; }

private:
    bool refuse_;
    bool destroyed_ = false;
};
}  // namespace

TEST(CryptoToolsAes, SizesDeterminismAndWiping) {
    Bytes key(16, 7);
    // PKCS#7 adds 1 to 16 bytes, so a full block grows by another: 0 and 15 bytes give 16, 16 give
    // 32 and 33 give 48.
    for (auto [n, expected] : {std::pair{0u, 16u}, {15u, 16u}, {16u, 32u}, {33u, 48u}}) {
        Bytes data(n, 0x41);
        // Taken before the call because encryptAES zeroes its input; the second encryption below
        // needs a fresh copy for the same reason.
        Bytes copy = data;
        Bytes c = encryptAES(key, data);
        EXPECT_EQ(c.size(), expected);
        EXPECT_TRUE(allZero(data));
        EXPECT_EQ(decryptAES(key, c), copy);
        Bytes again = copy;
        EXPECT_EQ(encryptAES(key, again), c);  // fixed IV: equal inputs give equal output
    }
    // AES-128-CBC, zero IV, PKCS#7, against an independently computed value (openssl enc)
    Bytes plain{'a', 'b', 'c'};
    EXPECT_EQ(encryptAES(Bytes(16, 0), plain), hex("976a995f94cf4c1e24b6e2fb067e7a69"));
    Bytes data{1, 2, 3};
    // AES keys have 16, 24 or 32 bytes, so 20 is refused. The plaintext is zeroed even though
    // nothing was encrypted.
    EXPECT_THROW(encryptAES(Bytes(20, 1), data), InvalidKeyException);
    EXPECT_TRUE(allZero(data));
    EXPECT_THROW(decryptAES(Bytes(20, 1), Bytes(16, 0)), InvalidKeyException);
    // CBC ciphertext comes in whole blocks of 16 bytes, so 15 is refused for its length.
    EXPECT_THROW(decryptAES(key, Bytes(15, 0)), IllegalBlockSizeException);
    Bytes secret{'s', 'e', 'c', 'r', 'e', 't'};
    Bytes sealed = encryptAES(Bytes(32, 9), secret);
    // CBC carries no authentication, so a wrong key shows up through broken padding alone. A wrong
    // key can by chance leave valid padding; the fixed keys and text here make the outcome
    // repeatable.
    EXPECT_THROW(decryptAES(Bytes(32, 8), sealed), BadPaddingException);
}

TEST(CryptoToolsPbkdf2, Rfc7914VectorAndTextForm) {
    // RFC 7914 section 11: PBKDF2-HMAC-SHA256("passwd", "salt", 1), first 16 bytes
    EXPECT_EQ(base64::decode(pkdf("passwd", "salt", 128, 1)), hex("554dd37fe6a9693b2cee02541a3cf978"));
    // The length is in bits: 128 bits are 16 bytes, or five groups of three and one byte left
    // over, which Base64 writes as 24 characters ending in "==".
    std::string k = pkdf("pw", "salt", 128, 100000);
    EXPECT_EQ(k.size(), 24u);
    EXPECT_EQ(k.substr(22), "==");
    EXPECT_EQ(k, pkdf("pw", "salt", 128, 100000));
    EXPECT_THROW(pkdf("pw", "salt", 0, 1), InvalidKeySpecException);
    EXPECT_THROW(pkdf("pw", "salt", 128, 0), InvalidKeySpecException);
}

TEST(CryptoToolsDestroy, ResultsPerKeyKind) {
    // No key at all counts as success, so callers need no null check first.
    EXPECT_TRUE(destroyPrivateKey(std::shared_ptr<PrivateKey>{}));
    auto ed = std::make_shared<EdDSAPrivateKey>(Ed25519Bytes{});
    EXPECT_TRUE(destroyPrivateKey(ed));
    // The true above does not mean erased: this kind of key is skipped and still encodes in full.
    EXPECT_EQ(ed->getEncoded().size(), 58u);  // still usable
    WipeableKey ok(false), refusing(true);
    EXPECT_TRUE(destroyPrivateKey(&ok));
    EXPECT_TRUE(ok.isDestroyed());
    // The exception from destroy() is turned into false and does not reach the caller.
    EXPECT_FALSE(destroyPrivateKey(&refusing));
}

TEST(UserCryptoEngineSealing, DeterministicTextsAndFailures) {
    UserCryptoEngine engine;
    std::string containerKey = engine.generateContainerKey("salt", "password", "alice", "mervane");
    ASSERT_EQ(containerKey.size(), 24u);
    std::string sealed = engine.encryptMachineName(containerKey, "WS-0815");
    EXPECT_EQ(sealed, engine.encryptMachineName(containerKey, "WS-0815"));
    EXPECT_EQ(engine.decryptMachineName(containerKey, sealed), "WS-0815");
    std::string otherKey = engine.generateContainerKey("salt", "other", "alice", "mervane");
    // A key from another password fails as the engine's own exception type, while text that is not
    // Base64 comes out as std::invalid_argument. Callers that open stored text have to handle
    // both.
    EXPECT_THROW(engine.decryptMachineName(otherKey, sealed), UserCryptoException);
    EXPECT_THROW(engine.decryptMachineName(containerKey, "not base64!"), std::invalid_argument);
    EXPECT_EQ(engine.getAESDecryptedSalt(containerKey, engine.getAESEncryptedSalt(containerKey, "s1")), "s1");
    EXPECT_EQ(engine.getAESDecryptedUserPassword(containerKey,
                                                 engine.getAESEncryptedUserPassword(containerKey, "p")),
              "p");

    Bytes data{1, 2, 3};
    EXPECT_THROW(engine.encryptAES("", data), UserCryptoException);
    EXPECT_TRUE(allZero(data));
    // A fresh buffer, since the failed call above has already zeroed data.
    Bytes data2{1};
    EXPECT_THROW(engine.encryptAES(std::nullopt, data2), UserCryptoException);
    EXPECT_THROW(engine.decryptAES(std::string(20, 'k'), Bytes(16, 0)), UserCryptoException);

    // The lower count applies when the two names match exactly. A difference in case or an absent
    // name gives 100000.
    EXPECT_EQ(engine.getHashIterationCount("mervane", "mervane"), 10000);
    EXPECT_EQ(engine.getHashIterationCount("Mervane", "mervane"), 100000);
    EXPECT_EQ(engine.getHashIterationCount(std::nullopt, "mervane"), 100000);
    // The two functions take salt and password in opposite order. The names match here, so the
    // container key equals the password hash at 10000 rounds.
    EXPECT_EQ(engine.generateContainerKey("s", "p", "mervane", "mervane"),
              engine.hashPassword("p", "s", 10000));
}

TEST(UserCryptoEngineSealing, PasswordVerifierIsRecomputable) {
    UserCryptoEngine engine;
    std::string secret(32, 'r');
    std::string sealedSalt = engine.getAESEncryptedSalt(secret, "user-salt");
    // The password is passed in Base64, while hashPassword further down takes it in clear.
    std::string pw = base64::encode(std::string("hunter2"));
    std::string v1 =
        engine.encryptMachineNameUsingPasswordHash(secret, "HOST", "bob", "mervane", pw, sealedSalt);
    std::string v2 =
        engine.encryptMachineNameUsingPasswordHash(secret, "HOST", "bob", "mervane", pw, sealedSalt);
    EXPECT_EQ(v1, v2);
    std::string wrong = base64::encode(std::string("hunter3"));
    EXPECT_NE(
        v1, engine.encryptMachineNameUsingPasswordHash(secret, "HOST", "bob", "mervane", wrong, sealedSalt));
    // Redoes by hand what the call does: open the salt with the secret, decode the password, hash
    // both with 100000 rounds because "bob" is not "mervane", and use the hash as the key. That
    // this key opens v1 shows that secret protects the salt and not the name itself.
    std::string hash = engine.hashPassword("hunter2", "user-salt", 100000);
    EXPECT_EQ(engine.decryptMachineName(hash, v1), "HOST");
}

TEST(UserCryptoEngineKeys, SealedPrivateKeysAndMatching) {
    UserCryptoEngine engine;
    std::string containerKey = engine.generateContainerKey("salt", "pw", "alice", "mervane");
    KeyPair pair = engine.generateKeyPair();
    Bytes pkcs8 = pair.privateKey->getEncoded();
    ASSERT_EQ(pkcs8.size(), 58u);
    std::string sealed = engine.encodePrivateKeyUsingContainerKey(containerKey, pkcs8);
    // 58 bytes are padded to 64, and Base64 turns 64 bytes into 22 groups of 4 characters, which
    // makes 88.
    EXPECT_EQ(sealed.size(), 88u);
    EXPECT_TRUE(allZero(pkcs8));
    // Sealing zeroed the caller's buffer but not the key object, which can still supply the
    // expected bytes.
    EXPECT_EQ(engine.decodePrivateKeyAndDecryptToByteArray(containerKey, sealed),
              pair.privateKey->getEncoded());

    std::string hexKey = engine.getPublicKeyDataInHex(*pair.publicKey);
    // 32 bytes give 64 hex digits and 31 dashes between them, 95 characters in all.
    EXPECT_EQ(hexKey.size(), 95u);
    EXPECT_TRUE(engine.matchPublicKeys(containerKey, hexKey, sealed));
    std::string lower = hexKey;
    // The cast matters because std::tolower is undefined for negative char values.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The comparison is on the text, case included, so stored hex must keep its upper case.
    EXPECT_FALSE(engine.matchPublicKeys(containerKey, lower, sealed));
    EXPECT_FALSE(engine.matchPublicKeys(
        containerKey, engine.getPublicKeyDataInHex(*engine.generateKeyPair().publicKey), sealed));
    // A sealed key that cannot be opened is an exception, not a mismatch, so false means that the
    // key was read and differs.
    EXPECT_THROW(engine.matchPublicKeys(engine.generateContainerKey("x", "y", "z", "m"), hexKey, sealed),
                 UserCryptoException);

    EXPECT_EQ(engine.bytesToHex(Bytes{0x0A, 0xFF}), "0A-FF");
    EXPECT_EQ(engine.bytesToHex(Bytes{0x05}), "05");
    EXPECT_EQ(engine.bytesToHex(Bytes{}), "");
}

TEST(UserCryptoEngineKeys, X25519Rfc7748AndHkdf) {
    UserCryptoEngine engine;
    Bytes alicePriv = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    Bytes alicePub = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    Bytes bobPriv = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    Bytes bobPub = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    Bytes shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // RFC 5869 extract/expand over the RFC 7748 shared secret (value computed independently)
    Bytes a = engine.calculateDerivedEncryptionKey(alicePriv, bobPub, 32);
    EXPECT_EQ(a, hex("ea1d8a20f476d1e1ec952ca42708b8f7161ce7c81eadf97e520e2b40333decd5"));
    // The other side's view: Bob's private key with Alice's public key must lead to the same
    // result.
    Bytes b = engine.calculateDerivedEncryptionKey(bobPriv, alicePriv, alicePub, 32);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, engine.calculateDerivedEncryptionKey(alicePriv, bobPub, 32));
    EXPECT_EQ(a.size(), 32u);
    // HKDF output is a stream cut to size, so the shorter key is the start of the longer one. The
    // two must not be used as independent keys.
    EXPECT_EQ(engine.calculateDerivedEncryptionKey(alicePriv, bobPub, 16), Bytes(a.begin(), a.begin() + 16));
    // RFC 7748 section 5.2 single-step vector, seen through HKDF of the raw X25519 value
    Bytes scalar = hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
    Bytes u = hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
    Bytes expectedX = hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    unsigned char out[32];
    // Calls libsodium directly, so a failure can be placed in the X25519 step or in the HKDF step.
    // X25519 clamps the scalar itself: the first byte 0xa5 counts as 0xa0 and the last, 0xc4, as
    // 0x44.
    ASSERT_EQ(crypto_scalarmult_curve25519(out, scalar.data(), u.data()), 0);
    EXPECT_EQ(Bytes(out, out + 32), expectedX);
    unsigned char ab[32];
    ASSERT_EQ(crypto_scalarmult_curve25519(ab, alicePriv.data(), bobPub.data()), 0);
    EXPECT_EQ(Bytes(ab, ab + 32), shared);
    // small-order peer points give the all-zero agreement: refused, whichever own key
    for (const char* point : {"0000000000000000000000000000000000000000000000000000000000000000",
                              "0100000000000000000000000000000000000000000000000000000000000000",
                              "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
                              "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
                              "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
        SCOPED_TRACE(point);
        EXPECT_THROW(engine.calculateDerivedEncryptionKey(alicePriv, hex(point), 32), UserCryptoException);
        EXPECT_THROW(engine.calculateDerivedEncryptionKey(bobPriv, bobPub, hex(point), 32),
                     UserCryptoException);
    }
    // A private key one byte short is refused with the same exception type as a bad peer point.
    EXPECT_THROW(engine.calculateDerivedEncryptionKey(Bytes(31, 1), bobPub, 32), UserCryptoException);
}

TEST(UserCryptoEngineKeys, CommunicationKeyFromBytesZeroesTheBuffer) {
    UserCryptoEngine engine;
    KeyPair pair = ec::generate();
    Bytes pkcs8 = pair.privateKey->getEncoded();
    Bytes copy = pkcs8;
    auto key = engine.getCommunicationPrivateKeyFromBytes(pkcs8);
    EXPECT_TRUE(allZero(pkcs8));
    EXPECT_EQ(key->getEncoded(), copy);  // refused erasure: the key stays usable
    // A SEQUENCE whose single content byte is no complete element, so parsing fails; the buffer
    // must be zeroed on this path as well.
    Bytes garbage{0x30, 0x01, 0x00};
    EXPECT_THROW(engine.getCommunicationPrivateKeyFromBytes(garbage), UserCryptoException);
    EXPECT_TRUE(allZero(garbage));
}
