// POST /v3/signpayload against the whole composition: the coupling store keeps the key it opened
// for signing, so these tests check that a signature always belongs to the pair the store holds
// now, whichever way that pair was written, and that bytes that are no key are refused.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <optional>
#include <string>
#include <vector>

#include "common/control/base64.hpp"
#include "common/control/openssl_handles.hpp"
#include "system/coupling_cipher.hpp"
#include "system/coupling_keys.hpp"
#include "system/coupling_store.hpp"
#include "system/mervane_components.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

namespace base64 = common::control::base64;
using common::control::Bytes;

class PayloadSigning : public wired::WiredComposition {
protected:
    // The payload as a tool sends it: a plain-text body.
    mervane::testing::HttpsReply sign(const std::string& payload) {
        return mervane::testing::httpsCall(application->port(), "POST", "/v3/signpayload",
                                           {"Content-Type: text/plain"}, payload);
    }
    std::string publicKey() {
        const auto answer = call("GET", "/system/publicKey");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.body;
    }
    SystemCouplingRepository& store() { return components->couplingStore(); }
    SystemCoupling storedPair() {
        auto pair = store().getCurrentCoupling(std::string(SystemCouplingRepository::KEY_ID));
        EXPECT_TRUE(pair.has_value());
        return pair.value_or(SystemCoupling{});
    }
    SystemCouplingMetadata storedMetadata() {
        auto metadata = store().getCurrentCouplingMetadata();
        EXPECT_TRUE(metadata.has_value());
        return metadata.value_or(SystemCouplingMetadata{});
    }
    // Whether the Base64 DER signature is ECDSA SHA-256 over the payload under the Base64 SPKI.
    static bool verifies(const std::string& publicKeyBase64, const std::string& payload,
                         const std::string& signatureBase64) {
        const auto spki = base64::tryDecode(publicKeyBase64);
        const auto signature = base64::tryDecode(signatureBase64);
        if (!spki || !signature) return false;
        const unsigned char* cursor = spki->data();
        const common::control::EvpPkeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki->size())));
        if (!key) return false;
        const common::control::EvpMdCtxPtr md(EVP_MD_CTX_new());
        return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
               EVP_DigestVerify(md.get(), signature->data(), signature->size(),
                                reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
    }
    // Signs the payload and tells whether the signature verifies under the key.
    bool signsFor(const std::string& publicKeyBase64, const std::string& payload) {
        const auto answer = sign(payload);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return verifies(publicKeyBase64, payload, answer.body);
    }
};

TEST_F(PayloadSigning, EverySignatureBelongsToThePairTheStoreHoldsNow) {
    const std::string first = publicKey();
    EXPECT_TRUE(signsFor(first, "{\"vin\":\"WDD00000000000001\"}"));
    EXPECT_TRUE(signsFor(first, ""));
    const SystemCoupling firstPair = storedPair();
    const SystemCouplingMetadata firstMetadata = storedMetadata();

    // A regeneration over the system resource.
    const auto regenerated = call("GET", "/system/generateKeyPair");
    ASSERT_EQ(regenerated.status, 200) << regenerated.body;
    const std::string second = regenerated.body;
    ASSERT_NE(second, first);
    const auto answer = sign("after the regeneration");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(verifies(second, "after the regeneration", answer.body));
    EXPECT_FALSE(verifies(first, "after the regeneration", answer.body));

    // The first pair written back into the store, as a restored store holds it: the manager did
    // not write it, and still signs with it at once.
    store().add(firstPair, firstMetadata);
    EXPECT_EQ(publicKey(), first);
    EXPECT_TRUE(signsFor(first, "after the restore"));

    // A new X25519 pair is a write of the store too; the EC pair it leaves alone still signs.
    components->coupling().generateX25519CouplingKeyPair();
    EXPECT_TRUE(signsFor(first, "after the X25519 pair"));
}

// The pair is sealed with AES-CBC, which checks nothing but the padding: a record that
// deciphers under the right container key into bytes that are no PKCS#8 key must be refused as a
// key that cannot be decrypted, also after a sound key of an earlier record was kept for signing.
struct UnusableKey {
    const char* name;
    // The bytes the record's cipher text deciphers into, made from the sound key's PKCS#8.
    Bytes (*content)(const Bytes& soundKey);
};

class PayloadSigningRefusal : public PayloadSigning, public ::testing::WithParamInterface<UnusableKey> {};

TEST_P(PayloadSigningRefusal, BytesThatAreNoKeyAreRefusedAsUndecryptable) {
    ASSERT_EQ(sign("kept once").status, 200);
    const SystemCoupling pair = storedPair();
    const SystemCouplingMetadata metadata = storedMetadata();
    const std::string secret(secrets.getSecret()->text());
    const std::string containerKey = SystemCouplingManager::getContainerKey(
        coupling_cipher::decryptText(secret, metadata.pw),
        coupling_cipher::decryptText(secret, metadata.salt), metadata.machineName, metadata.keyLength,
        metadata.hashIterationCount);
    const Bytes soundKey = decryptCouplingPrivateKey(containerKey, pair);
    const Bytes content = GetParam().content(soundKey);

    SystemCoupling unusable = pair;
    unusable.privateKeyEncrypted = base64::encode(coupling_cipher::encryptAES(utf8(containerKey), content));
    store().add(unusable, metadata);

    const auto refused = sign("refused");
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(refused.body.find("Private key cannot be decrypted"), std::string::npos) << refused.body;

    // The sound record again: signing works as before.
    store().add(pair, metadata);
    EXPECT_TRUE(signsFor(pair.publicKey, "sound again"));
}

INSTANTIATE_TEST_SUITE_P(
    Contents, PayloadSigningRefusal,
    ::testing::Values(
        UnusableKey{"Text", [](const Bytes&) { return Bytes{'n', 'o', 't', ' ', 'a', ' ', 'k', 'e', 'y'}; }},
        UnusableKey{"TruncatedKey", [](const Bytes& key) { return Bytes(key.begin(), key.begin() + 40); }},
        // What a wrong container key gives when the padding happens to check out: bytes of the
        // same length without structure.
        UnusableKey{"ScrambledKey",
                    [](const Bytes& key) {
                        Bytes scrambled = key;
                        for (std::size_t i = 0; i < scrambled.size(); ++i)
                            scrambled[i] = static_cast<std::uint8_t>(scrambled[i] ^ (0x5A + 7 * i));
                        return scrambled;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mervane::system
