/*
 * Tests how a coupling manager creates, reopens and reads a store that holds an EC key pair and an
 * X25519 key pair. Private keys are sealed under a container key derived from a stored random
 * password, a salt and the machine name, so opening them needs the same host name and the runtime
 * secret. The fixture keeps the host name, secret, logger and temporary directory, and the tests
 * change these between calls to play a renamed machine, a missing secret or a restart. Store state
 * lives in the repository and its file, so several managers can work on one store. A repository
 * must be open, by connectToStore or open, before keys are generated or read.
 */
#include "system/coupling_keys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/openssl_handles.hpp"
#include "crypto/ec_key.hpp"
#include "system/coupling_cipher.hpp"
#include "system/system_exceptions.hpp"
#include "testing/coupling_fixtures.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::system {
namespace {

namespace base64 = common::control::base64;

using PkeyPtr = common::control::EvpPkeyPtr;

// OpenSSL moves the pointer it is given past the bytes it read, hence the local copy. Input that
// does not parse gives a null handle.
PkeyPtr publicKeyOf(const Bytes& spki) {
    const unsigned char* p = spki.data();
    return PkeyPtr(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
}

// Finds the key type from the DER itself, so the same helper reads the store's key and a generated
// peer's. Unreadable bytes give a null handle, which publicHalfOf relies on.
PkeyPtr privateKeyOf(const Bytes& pkcs8) {
    const unsigned char* p = pkcs8.data();
    return PkeyPtr(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size())));
}

// Computes the shared secret of one side's private key and the other side's public key. The checks
// are EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
Bytes agree(EVP_PKEY* mine, EVP_PKEY* peer) {
    const common::control::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(mine, nullptr));
    EXPECT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), peer), 1);
    std::size_t length = 0;
    // With a null buffer the call reports the largest possible length. The second call writes the
    // secret and sets the real length, to which the buffer is then cut.
    EXPECT_EQ(EVP_PKEY_derive(ctx.get(), nullptr, &length), 1);
    Bytes secret(length);
    EXPECT_EQ(EVP_PKEY_derive(ctx.get(), secret.data(), &length), 1);
    secret.resize(length);
    return secret;
}

// Members are initialised in the order of their declaration: the settings need the directory's
// path, and the configurator needs both settings and secret. The repository is declared last, so
// it is destroyed before the logger it refers to and before the directory with its file.
class CouplingKeysTest : public ::testing::Test {
protected:
    CouplingKeysTest()
        : settings({{"program.data.path", dir.path().string() + "/"}, {"datasource.name", "mervaneE"}}),
          secret(std::make_shared<std::optional<std::string>>("aB3$dE6&gH9(jK2)mN5*pQ8+sT1-vW4.")),
          configurator(settings.configurator(secret)) {}

    // Builds a new manager on the given repository, which must outlive it. The lambda reads the
    // host member at the time of the call, so assigning host renames the machine for managers that
    // already exist.
    std::unique_ptr<SystemCouplingManager> manager(SystemCouplingRepository& repository) {
        return std::make_unique<SystemCouplingManager>(repository, *configurator, logger,
                                                       [this] { return host; });
    }
    std::vector<std::string> auditTexts() const {
        std::vector<std::string> texts;
        for (const auto& r : logger.audit()) texts.push_back(r.logId + " " + r.message);
        return texts;
    }

    testing::TemporaryDirectory dir;
    testing::FixedSettings settings;
    // Shared with the configurator, so emptying the optional in a test takes the secret away from
    // managers already built.
    std::shared_ptr<std::optional<std::string>> secret;
    std::shared_ptr<configuration::AbstractConfigurator> configurator;
    testing::RecordingLogger logger;
    std::string host = "WORKSTATION-17";
    SystemCouplingRepository repository{logger};
};

// Clamping clears the lowest three bits of the first byte and the top bit of the last, and sets
// the bit below it. A first byte of 0xFF becomes 0xF8, a last byte of 0xFF becomes 0x7F and one of
// 0x00 becomes 0x40.
TEST(CouplingKeyMaterialTest, X25519PairIsClampedAndConsistent) {
    const X25519KeyPair pair = generateX25519KeyPair();
    ASSERT_EQ(pair.privateKey.size(), 32u);
    EXPECT_EQ(pair.privateKey[0] & 7, 0);
    EXPECT_EQ(pair.privateKey[31] & 0x80, 0);
    EXPECT_EQ(pair.privateKey[31] & 0x40, 0x40);
    EXPECT_EQ(x25519PublicKey(pair.privateKey), pair.publicKey);
}

TEST(CouplingKeyMaterialTest, ContainerKeys) {
    const std::string ec = SystemCouplingManager::getContainerKey("p", "s", "HOST", 128, 100000);
    // 128 bits are 16 bytes, and 16 bytes make 24 characters of Base64 with padding.
    EXPECT_EQ(ec.size(), 24u);
    // PBKDF2 over salt + machine name, without a separator.
    EXPECT_EQ(ec, coupling_cipher::pkdf("p", "sHOST", 128, 100000));
    EXPECT_NE(SystemCouplingManager::getX25519ContainerKey("p", "s", "HOST"), ec);
    // The X25519 variant encodes password and salt as Base64 first and appends the machine name
    // unencoded. The same three inputs therefore give a different key than the EC variant, and
    // swapping the two would make stored keys unreadable.
    EXPECT_EQ(SystemCouplingManager::getX25519ContainerKey("p", "s", "HOST"),
              coupling_cipher::pkdf(base64::encode(std::string("p")),
                                    base64::encode(std::string("s")) + "HOST", 128, 100000));
}

TEST_F(CouplingKeysTest, FirstStartCreatesTheStoreWithBothPairs) {
    auto keys = manager(repository);
    EXPECT_TRUE(keys->connectToStore());
    EXPECT_THAT(auditTexts(),
                ::testing::ElementsAre("000514 No coupling store found. A new coupling store will be created",
                                       "000515 Generating new coupling key pair",
                                       "000515 Generating new X25519 coupling key pair"));
    EXPECT_EQ(keys->getCouplingStorePath(), dir.path().string() + "/mervaneECoupling.db");
    const auto mi = repository.getCurrentCouplingMetadata();
    ASSERT_TRUE(mi);
    // On first creation both pairs share one metadata record; they part when the EC pair is
    // regenerated.
    EXPECT_EQ(repository.getCouplingMetadata("MI_X25519"), mi);
    EXPECT_EQ(mi->machineName, host);
    EXPECT_EQ(mi->keyLength, 128);
    EXPECT_EQ(mi->hashIterationCount, 100000);
    // The random texts are stored enciphered under the runtime secret and are version-4 UUIDs.
    const std::string password = coupling_cipher::decryptText(**secret, mi->pw);
    EXPECT_EQ(password.size(), 36u);
    // A UUID is 32 hex digits and 4 hyphens. The version digit opens the third group, at index 8 +
    // 1 + 4 + 1 = 14.
    EXPECT_EQ(password[14], '4');

    // The private keys belong to the public keys handed out.
    auto ecPublic = publicKeyOf(*base64::tryDecode(keys->getPublicKey()));
    auto ecPrivate = privateKeyOf(keys->getPrivateKey());
    const crypto::ec::EncodedKeyPair peer = crypto::ec::generateEncoded();
    const Bytes peerPrivate(peer.privateKeyInfo.bytes().begin(), peer.privateKeyInfo.bytes().end());
    // Agreement from both ends gives the same secret only if the store's private key belongs to
    // its public key, so equality proves the pair without comparing key parts.
    EXPECT_EQ(agree(ecPrivate.get(), publicKeyOf(peer.publicKeyInfo).get()),
              agree(privateKeyOf(peerPrivate).get(), ecPublic.get()));
    EXPECT_EQ(base64::encode(x25519PublicKey(*base64::tryDecode(keys->getX25519PrivateKey()))),
              keys->getX25519PublicKey());
    // Nothing private stands in the clear.
    EXPECT_NE(repository.getCurrentCoupling("KI")->privateKeyEncrypted,
              base64::encode(keys->getPrivateKey()));
}

TEST_F(CouplingKeysTest, ReopeningKeepsThePairsAndAnotherHostIsRefused) {
    std::string publicKey;
    {
        SystemCouplingRepository first(logger);
        // Two separate managers are used: the first connects, the second reads through the same
        // open repository. The block ends the repository's life before the next one opens the
        // file.
        publicKey = (manager(first)->connectToStore(), manager(first)->getPublicKey());
    }
    logger.clear();
    {
        SystemCouplingRepository again(logger);
        auto keys = manager(again);
        keys->connectToStore();
        EXPECT_EQ(keys->getPublicKey(), publicKey);
        // The logger was cleared after the first start, so an empty audit shows that reopening
        // generated nothing.
        EXPECT_TRUE(auditTexts().empty());
    }
    host = "OTHER-HOST";
    try {
        manager(repository)->connectToStore();
        FAIL();
    } catch (const SystemCouplingException& e) {
        EXPECT_EQ(e.getMessage(), "The coupling file is from another machine!");
    }
    // A host name that differs only in case is another machine too.
    host = "workstation-17";
    SystemCouplingRepository third(logger);
    EXPECT_THROW(manager(third)->connectToStore(), SystemCouplingException);
}

TEST_F(CouplingKeysTest, StoreWithoutX25519PairIsCompleted) {
    std::string ecPublic;
    {
        SystemCouplingRepository old(logger);
        // Opening the repository directly bypasses connectToStore, which would add the missing
        // X25519 pair. The store then holds an EC pair with its metadata and nothing else.
        old.open(manager(old)->getCouplingStorePath(), **secret);
        ecPublic = manager(old)->generateCouplingKeyPair();
    }
    logger.clear();
    auto keys = manager(repository);
    keys->connectToStore();
    EXPECT_THAT(auditTexts(),
                ::testing::ElementsAre(
                    "000514 No X25519 coupling key found. A new X25519 coupling key will be created",
                    "000515 Generating new X25519 coupling key pair"));
    EXPECT_EQ(keys->getPublicKey(), ecPublic);
    EXPECT_NO_THROW(keys->getX25519PrivateKey());
}

TEST_F(CouplingKeysTest, RegeneratingTheEcPairKeepsTheX25519KeyReadable) {
    auto keys = manager(repository);
    keys->connectToStore();
    const std::string x25519Private = keys->getX25519PrivateKey();
    const std::string first = keys->generateCouplingKeyPair();
    const std::string second = keys->generateCouplingKeyPair();
    EXPECT_NE(first, second);
    EXPECT_EQ(keys->getPublicKey(), second);
    // Regeneration replaces the current metadata but leaves the record the X25519 pair was sealed
    // with. If that one were replaced too, the container key derived from it would no longer open
    // the X25519 private key.
    EXPECT_NE(repository.getCurrentCouplingMetadata(), repository.getCouplingMetadata("MI_X25519"));
    EXPECT_EQ(keys->getX25519PrivateKey(), x25519Private);
    EXPECT_EQ(base64::encode(x25519PublicKey(*base64::tryDecode(keys->getX25519PrivateKey()))),
              keys->getX25519PublicKey());
}

// The pair is sealed with AES-CBC, so about one wrong container key in 256 deciphers with a padding
// that checks out: those bytes are no key and must be refused like any other wrong key. Over 200
// host names the store's random key meets such a one in more than half of the runs.
TEST_F(CouplingKeysTest, AWrongContainerKeyNeverGivesBytesThatAreNoKey) {
    auto keys = manager(repository);
    keys->connectToStore();
    // The chance that no host name hits a valid padding is (255/256)^200, about 0.46. A break in
    // this rule can therefore pass in one run and fail in the next.
    for (int i = 0; i < 200; ++i) {
        host = "RENAMED-" + std::to_string(i);
        EXPECT_THROW(keys->getPrivateKey(), SystemCouplingException) << host;
    }
}

// The public half of a PKCS#8 private key, as the store writes it (Base64 of the SPKI).
std::string publicHalfOf(const Bytes& pkcs8) {
    auto key = privateKeyOf(pkcs8);
    // The text cannot equal a real public key, so bytes that are no key fail the caller's
    // comparison with a readable value.
    if (!key) return "unreadable";
    return base64::encode(common::control::toDer(i2d_PUBKEY, key.get()));
}

// The container key is derived once and kept; every use must still open the pair the store
// holds now: after a regeneration here or by another manager of the same store, on another host
// name, and never without the runtime secret.
TEST_F(CouplingKeysTest, TheKeptContainerKeyAlwaysOpensThePairTheStoreHoldsNow) {
    auto keys = manager(repository);
    keys->connectToStore();
    const Bytes first = keys->getPrivateKey();
    EXPECT_EQ(keys->getPrivateKey(), first);
    EXPECT_EQ(publicHalfOf(first), keys->getPublicKey());

    keys->generateCouplingKeyPair();
    const Bytes second = keys->getPrivateKey();
    EXPECT_NE(second, first);
    EXPECT_EQ(publicHalfOf(second), keys->getPublicKey());

    // Another manager over the same store replaces the pair behind this one's back.
    manager(repository)->generateCouplingKeyPair();
    // This manager is not told of the change, so it has to notice that the stored pair no longer
    // matches the container key it kept.
    EXPECT_EQ(publicHalfOf(keys->getPrivateKey()), keys->getPublicKey());

    host = "RENAMED";
    // The machine name is part of the derivation, so a key kept for the old name must not be used.
    // Going back to that name must open the pair again.
    EXPECT_THROW(keys->getPrivateKey(), SystemCouplingException);
    host = "WORKSTATION-17";
    EXPECT_EQ(publicHalfOf(keys->getPrivateKey()), keys->getPublicKey());

    const auto runtimeSecret = *secret;
    *secret = std::nullopt;
    try {
        // The kept container key would still open the pair, so the secret has to be checked on a
        // read even when no derivation is due.
        keys->getPrivateKey();
        FAIL();
    } catch (const SystemCouplingException& e) {
        EXPECT_EQ(e.getMessage(), "No encryption key found.");
    }
    *secret = runtimeSecret;
    EXPECT_EQ(publicHalfOf(keys->getPrivateKey()), keys->getPublicKey());
}

TEST_F(CouplingKeysTest, MissingRecordsAndForeignKeysGiveTheirErrors) {
    repository.open(manager(repository)->getCouplingStorePath(), **secret);
    auto keys = manager(repository);
    try {
        keys->getPublicKey();
        FAIL();
    } catch (const SysCouplingKeyNotFound& e) {
        EXPECT_EQ(e.getMessage(), "Public key not found. Please generate");
    }
    EXPECT_THROW(keys->getX25519PublicKey(), SysCouplingKeyNotFound);
    // The X25519 pair is sealed with metadata that generating the EC pair creates, so on an empty
    // store this order fails and the EC pair has to come first.
    EXPECT_THROW(keys->generateX25519CouplingKeyPair(), SysCouplingMetadataNotFoundException);

    keys->generateCouplingKeyPair();
    keys->generateX25519CouplingKeyPair();
    host = "RENAMED";
    try {
        keys->getPrivateKey();
        FAIL();
    } catch (const SystemCouplingException& e) {
        EXPECT_EQ(e.getMessage(), "Private key cannot be decrypted");
    }
    EXPECT_THROW(keys->getX25519PrivateKey(), SystemCouplingException);
}

TEST_F(CouplingKeysTest, StoreWithoutMetadataIsCorrupted) {
    {
        SystemCouplingRepository plain(logger);
        plain.open(manager(plain)->getCouplingStorePath(), **secret);
        // Files a key record with its metadata under another id, so the store is not empty yet the
        // lookup of the current metadata finds nothing. That must be reported as corruption and
        // not be taken for a first start.
        plain.add({"p", "k"}, SystemCouplingMetadata{}, "KI", "other");
    }
    try {
        manager(repository)->connectToStore();
        FAIL();
    } catch (const SysCouplingMetadataNotFoundException& e) {
        EXPECT_EQ(e.getMessage(),
                  "System coupling store exists but no metadata was found in it. It is corrupted");
    }
}

TEST_F(CouplingKeysTest, NoRuntimeSecretNoStore) {
    *secret = std::nullopt;
    EXPECT_THROW(manager(repository)->connectToStore(), SystemCouplingException);
    // The refusal has to come before the file is created, or a store would be left behind that was
    // made without a secret.
    EXPECT_FALSE(std::filesystem::exists(manager(repository)->getCouplingStorePath()));
}

}  // namespace
}  // namespace mervane::system
