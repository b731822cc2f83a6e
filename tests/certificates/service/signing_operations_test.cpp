// The store service's signing operations over a real encrypted store with the real users
// session: every signature is checked with libsodium (and the payload signature with the openssl
// command), never with the code under test.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <sodium.h>

#include <chrono>
#include <string>
#include <vector>

#include "certificates/control/search/search_session.hpp"
#include "certificates/control/tools/sign_coding_data_engine.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "common/control/openssl_handles.hpp"
#include "service_fixture.hpp"
#include "testing/pkcs12_fixtures.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace base64 = common::control::base64;
using common::control::Bytes;
namespace hex = common::control::hex;
using common::control::Level;
using entity::CertificateNotFoundException;

// Checks a Base64 signature with libsodium's prehashed Ed25519. The message is hashed first, so a
// plain Ed25519 signature over the same bytes does not pass. The public key has to hold 32 bytes;
// its length is not checked here.
bool verifiesEd25519ph(const Bytes& publicKey, const Bytes& message, const std::string& signatureBase64) {
    const Bytes signature = base64::decode(signatureBase64);
    // libsodium reads 64 signature bytes whatever the vector holds, so a shorter signature has to
    // be turned away first, or the call would read past its end.
    if (signature.size() != 64) return false;
    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    crypto_sign_ed25519ph_update(&state, message.data(), message.size());
    return crypto_sign_ed25519ph_final_verify(&state, const_cast<unsigned char*>(signature.data()),
                                              publicKey.data()) == 0;
}

// The first day of the month at midnight UTC: at(2098) is 2098-01-01 00:00:00.
std::chrono::sys_seconds at(int year, unsigned month = 1) {
    using namespace std::chrono;
    return sys_seconds(sys_days(std::chrono::year(year) / std::chrono::month(month) / 1));
}

// Adds a logged-in user "signer" with one certificate tree, and a coding-data engine over that
// user's session. Most signing tests store a signer through addSigner(), call the service, and
// verify the answer with the public key of the forged certificate they got back.
class SigningServiceTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // sodium_init() gives 0 on the first call and 1 when the library is already set up, as in
        // later tests of the same process, so only a negative value is a failure. A failed ASSERT
        // in SetUp also keeps the test body from running.
        ASSERT_GE(sodium_init(), 0);
        searchSession = std::make_unique<control::search::SessionAdapter<users::Session>>(*session);
        engine = std::make_unique<control::tools::MervaneSignCodingDataEngine>(
            control::tools::MervaneSignCodingDataEngine::Services{
                *searchSession, certificates->searchEngine, certificates->factory, logger, messages, crypto});
        // The provider gets a plain pointer while this class keeps owning the engine. It can be
        // set only after the base SetUp, which creates tools, and TearDown takes it back before
        // those tools go.
        tools->signCodingDataEngine = engine.get();
        // The tree first: the login reads the store the chain checks walk.
        tree = storeTree(userNamed("signer"), "Signing");
        // Not loginAs(): userNamed() has registered the name already, and loginAs() would register
        // it once more.
        login("signer", users::testing::kGoodPassword);
        user = session->getCurrentUser();
        transactions->run([&] {
            (*certificates->repository.findCertificate(tree.backendId))->extensions.storedZkNo = "0004711000";
            return 0;
        });
    }
    void TearDown() override {
        tools->signCodingDataEngine = nullptr;
        ServiceFixture::TearDown();
    }

    // A certificate of the role under the backend (or the given issuer) with its key pair row,
    // sealed with the logged-in user's container key.
    std::string addSigner(forge::Role role, forge::ForgedCertificate& forged,
                          const std::function<void(forge::CertificateOptions&)>& adjust = {},
                          const Tree* under = nullptr) {
        const Tree& t = under ? *under : tree;
        auto options = forge::forRole(role, &t.backend);
        // The adjustment runs after the role's defaults, so it wins over them, and before forging,
        // so a changed serial, end date or ECU id becomes part of the signed certificate.
        if (adjust) adjust(options);
        forged = forge::forgeX509(options);
        const auto id = store(forged, user, t.backendId);
        transactions->run([&] {
            auto row = *certificates->repository.findCertificate(id);
            Bytes pkcs8 = forge::pkcs8Of(forged.key);
            // The container key comes from the session, so the user has to be logged in. The
            // forged key is stored as PKCS#8 encrypted with it, which lets the service open and
            // use it, unlike a row made by storeKeyPair().
            const auto key = session->getContainerKey();
            const auto sealed = crypto.encodePrivateKeyUsingContainerKey(common::control::textOf(key), pkcs8);
            auto pair = std::make_shared<users::UserKeyPair>(hex::bytesToHex(forged.key.publicKey), sealed,
                                                             user, row);
            db::EntityManager::of(*transactions->current())
                .persist(pair, db::entityMeta<users::UserKeyPair>());
            return 0;
        });
        return id;
    }

    void setSetting(const std::string& key, const std::string& value) {
        transactions->run([&] {
            // Changes existing rows only: a key for which the user has no configuration row leaves
            // everything as it was, without an error.
            for (auto& row : session->getCurrentUser()->getConfigurations())
                if (row->getConfigKey() == key) row->setConfigValue(value);
            return 0;
        });
    }
    void markActiveForTesting(const std::string& id, entity::TestingUseCaseType useCase) {
        transactions->run([&] {
            auto c = *certificates->repository.findCertificate<entity::MervaneCertificate>(id);
            c->workstation.activeForTesting = true;
            c->workstation.testingType = useCase;
            return 0;
        });
    }

    std::string b64(const Bytes& bytes) { return base64::encode(bytes); }
    std::string backendSkiBase64() { return b64(tree.backend.key.keyIdentifier); }
    std::string backendSkiHex() { return hex::bytesToHex(tree.backend.key.keyIdentifier); }

    std::unique_ptr<control::search::SessionAdapter<users::Session>> searchSession;
    std::unique_ptr<control::tools::MervaneSignCodingDataEngine> engine;
    users::UserPtr user;
    Tree tree;
};

// ---- ECU certificate lookup

TEST_F(SigningServiceTest, EcuLookupMatchesWholeIdsInRequestOrderAndPrefersTheLatestEnd) {
    // Each case stores its certificates under a tree of its own and asks for an id list under that
    // tree's backend. The list is split at commas, and the trimmed pieces are compared whole,
    // ignoring case. The latest end wins, then the position in the request.
    struct Stored {
        std::string uniqueEcuId;
        std::chrono::sys_seconds notAfter;
    };
    struct Case {
        const char* why;
        std::vector<Stored> stored;
        std::string requested;
        int expected;  // index into stored, -1 for none
    };
    const auto later = at(2098), earlier = at(2097);
    // Two cases traced: with "A1,B2" asked and B2 and A1 both ending in 2098, A1 is named first,
    // so its index 1 is expected. With A1 ending in 2097 and B2 in 2098 the end decides, and B2,
    // again index 1, is the answer.
    const std::vector<Case> cases = {
        {"trimmed pieces, letter case ignored", {{"A1", later}}, " a1 ,B2", 0},
        {"the second piece matches too", {{"b2", later}}, " a1 ,B2", 0},
        {"a stored id is compared as a whole text", {{"A1,B2", later}}, "A1,B2", -1},
        {"no substring match", {{"A12", later}}, "A1", -1},
        {"same end: the earlier requested id wins", {{"B2", later}, {"A1", later}}, "A1,B2", 1},
        {"a later end wins over the id order", {{"A1", earlier}, {"B2", later}}, "A1,B2", 1},
        {"an expired certificate is still answered", {{"X9", at(2020)}}, "X9", 0},
    };
    int round = 0;
    for (const auto& c : cases) {
        // The round number gives each case new subjects, such as "CN=Ecu1 Root". The lookup is
        // limited to one backend's key identifier, so certificates of earlier rounds, which also
        // use ids such as A1, cannot answer.
        const Tree t = storeTree(user, "Ecu" + std::to_string(++round));
        std::vector<forge::ForgedCertificate> forged;
        for (const auto& s : c.stored) {
            auto options = forge::forRole(forge::Role::ECU, &t.backend);
            options.privateExtensions.uniqueEcuIds = std::vector<std::string>{s.uniqueEcuId};
            options.notBefore = at(2019);
            options.notAfter = s.notAfter;
            // Certificates of one issuer need different serials: the first of a round gets 0x10,
            // the second 0x11. Positions in forged equal those in c.stored, so expected indexes
            // both.
            options.serial = {static_cast<std::uint8_t>(0x10 + forged.size())};
            forged.push_back(forge::forgeX509(options));
            store(forged.back(), user, t.backendId);
        }
        const std::string aki = hex::bytesToHex(t.backend.key.keyIdentifier);
        if (c.expected < 0) {
            try {
                service->ecuCertificates.getECUCertificate(aki, c.requested);
                ADD_FAILURE() << c.why;
            } catch (const CertificateNotFoundException& e) {
                EXPECT_EQ(e.getMessage(),
                          "No Certificate was found matching the filter criteria. Params: "
                          "[BackendCert-Subject-KeyIdentifier: " +
                              aki + "], [uniqueECUId: " + c.requested + "]")
                    << c.why;
            }
            continue;
        }
        const auto response = service->ecuCertificates.getECUCertificate(aki, c.requested);
        EXPECT_EQ(response.certificateData, b64(forged[c.expected].der)) << c.why;
        EXPECT_EQ(response.serialNumber, b64(forged[c.expected].serial)) << c.why;
        // The answer carries the id as stored, not as asked: the piece " a1 " finds the
        // certificate and gives back "A1".
        EXPECT_EQ(response.ecuId, c.stored[c.expected].uniqueEcuId) << c.why;
    }
    EXPECT_FALSE(logger.withCode("000047").empty());
}

// ---- ownership proof

TEST_F(SigningServiceTest, OwnershipIsProvedWithTheDiagnosticElseTheTimeCertificate) {
    // The first three requests differ only in the serial: 0x21 names the diagnostic certificate,
    // 0x22 the time certificate and 0x23 none. The public key that verifies a proof therefore
    // shows which certificate made it.
    forge::ForgedCertificate diag, time;
    addSigner(forge::Role::DIAGNOSTIC, diag, [](auto& o) { o.serial = {0x21}; });
    addSigner(forge::Role::TIME, time, [](auto& o) { o.serial = {0x22}; });
    const Bytes challenge{0x01, 0x02, 0xFE};

    entity::CheckOwnershipInput byDiag{b64(challenge), backendSkiBase64(), b64(Bytes{0x21})};
    const auto proof = service->signing.checkOwnership(byDiag);
    EXPECT_TRUE(verifiesEd25519ph(diag.key.publicKey, challenge, proof.ecuProofOfOwnership.value()));
    ASSERT_EQ(logger.withCode("000477").size(), 1u);

    entity::CheckOwnershipInput byTime{b64(challenge), backendSkiBase64(), b64(Bytes{0x22})};
    EXPECT_TRUE(verifiesEd25519ph(time.key.publicKey, challenge,
                                  service->signing.checkOwnership(byTime).ecuProofOfOwnership.value()));

    entity::CheckOwnershipInput nobody{b64(challenge), backendSkiBase64(), b64(Bytes{0x23})};
    EXPECT_THROW(service->signing.checkOwnership(nobody), CertificateNotFoundException);
    EXPECT_EQ(logger.withCode("000021X").size(), 1u);

    // Names a certificate that exists; only the challenge is malformed, so the refusal is about
    // the input and not about a missing certificate.
    entity::CheckOwnershipInput garbled{"not*base64", backendSkiBase64(), b64(Bytes{0x21})};
    EXPECT_THROW(service->signing.checkOwnership(garbled), common::control::InvalidInputException);
}

// ---- ECU challenge signing

TEST_F(SigningServiceTest, EcuChallengeIsSignedByTheCertificateTheIdOrSerialNames) {
    // The first certificate is found by id, the second by serial. The id "12" lies inside "A12B"
    // but not in "X", so it leads to one certificate only.
    forge::ForgedCertificate inside, other, bySerial;
    addSigner(forge::Role::ECU, inside, [](auto& o) {
        o.serial = {0x31};
        o.privateExtensions.uniqueEcuIds = std::vector<std::string>{"A12B"};
    });
    addSigner(forge::Role::ECU, other, [](auto& o) {
        o.serial = {0x32};
        o.privateExtensions.uniqueEcuIds = std::vector<std::string>{"X"};
    });
    const Bytes challenge{'e', 'c', 'u'};
    auto request = [&](const std::string& ecuId, std::optional<std::string> serial) {
        return entity::EcuSignRequestInput{b64(challenge), backendSkiBase64(), ecuId, std::move(serial)};
    };

    // The id is looked for inside the stored text.
    const auto signedById =
        service->ecuCertificates.getDataSignedByEcuPrivateKey(request("12", std::nullopt));
    EXPECT_TRUE(verifiesEd25519ph(inside.key.publicKey, challenge, signedById.signature.value()));
    EXPECT_EQ(signedById.ecuCertificate, b64(inside.der));
    EXPECT_EQ(signedById.backendZkNo, "0004711000");
    EXPECT_EQ(logger.withCode("000457").size(), 1u);

    // A LIKE wildcard in the id stays a literal character.
    EXPECT_THROW(service->ecuCertificates.getDataSignedByEcuPrivateKey(request("%", std::nullopt)),
                 CertificateNotFoundException);
    EXPECT_EQ(logger.withCode("000487X").size(), 1u);

    // With a serial the id plays no part.
    const auto signedBySerial =
        service->ecuCertificates.getDataSignedByEcuPrivateKey(request("nothing", b64(Bytes{0x32})));
    // Serial 0x32 selects the second certificate although no stored id contains "nothing". The
    // next request is the reverse: the id "X" is stored but serial 0x33 is not, and the service
    // does not fall back to the id.
    EXPECT_TRUE(verifiesEd25519ph(other.key.publicKey, challenge, signedBySerial.signature.value()));
    EXPECT_THROW(service->ecuCertificates.getDataSignedByEcuPrivateKey(request("X", b64(Bytes{0x33}))),
                 CertificateNotFoundException);
    EXPECT_EQ(logger.withCode("000486X").size(), 1u);

    EXPECT_THROW(service->ecuCertificates.getDataSignedByEcuPrivateKey(
                     entity::EcuSignRequestInput{"*", backendSkiBase64(), std::string("12"), std::nullopt}),
                 common::control::InvalidInputException);
}

// ---- coding-data signatures

TEST_F(SigningServiceTest, CodingDataIsSignedOncePerBackendInBackendOrder) {
    const Bytes coding{'c', 'o', 'd', 'e'};
    // The user has a backend here but no variant coding certificate yet. The service is expected
    // to throw and not to return an empty list, and ADD_FAILURE reports a normal return.
    try {
        service->signing.computeSignatures(entity::MervaneCreateSignatureInput{b64(coding), "", ""});
        ADD_FAILURE() << "signed without certificate";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "No Variant Coding User Certificate found for signing coding data.");
    }
    const Tree second = storeTree(user, "Second");
    const Tree third = storeTree(user, "Third");
    // The first and third trees get a signer, the second gets none. The results have to close the
    // gap, with the "Signing" backend at index 0 and "Third" at index 1.
    forge::ForgedCertificate first, last;
    addSigner(forge::Role::VARIANT_CODING_USER, first);
    addSigner(forge::Role::VARIANT_CODING_USER, last, {}, &third);

    const auto results =
        service->signing.computeSignatures(entity::MervaneCreateSignatureInput{b64(coding), "", ""});
    ASSERT_EQ(results.size(), 2u);  // the second backend has no certificate
    EXPECT_TRUE(verifiesEd25519ph(first.key.publicKey, coding, results[0].signature.value()));
    EXPECT_EQ(results[0].backendSubjectKeyIdentifier, backendSkiBase64());
    EXPECT_TRUE(verifiesEd25519ph(last.key.publicKey, coding, results[1].signature.value()));
    EXPECT_EQ(results[1].backendSubjectKeyIdentifier, b64(third.backend.key.keyIdentifier));
    EXPECT_EQ(results[1].certificateData, b64(last.der));
    (void)second;
    EXPECT_THROW(service->signing.computeSignatures(entity::MervaneCreateSignatureInput{"*", "", ""}),
                 common::control::InvalidInputException);
}

// ---- signature check

TEST_F(SigningServiceTest, SignatureCheckVerifiesOnlyWithinTheUsersChain) {
    forge::ForgedCertificate ecu;
    addSigner(forge::Role::ECU, ecu);
    const Bytes message{'m', 's', 'g'};
    unsigned char expanded[64];
    unsigned char pk[32];
    // The forged secret serves as the Ed25519 seed, from which libsodium derives the 64-byte
    // secret key that signing needs. The signature is made here directly, so the check is not fed
    // by the service's own signing.
    crypto_sign_seed_keypair(pk, expanded, ecu.key.secret.data());
    Bytes signature(64);
    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    crypto_sign_ed25519ph_update(&state, message.data(), message.size());
    crypto_sign_ed25519ph_final_create(&state, signature.data(), nullptr, expanded);
    sodium_memzero(expanded, sizeof expanded);

    // The session's user holds the store list the chain check walks; the rows were stored
    // beside it, so it is filled from the store here.
    transactions->run([&] {
        const auto owner = session->getCurrentUser();
        auto& list = owner->getCertificates();
        for (const auto& c : certificates->searchEngine.findCertificatesByUser(owner, false))
            list.push_back(c);
        return 0;
    });
    EXPECT_TRUE(service->ecuCertificates.signatureCheck({b64(message), b64(signature), b64(ecu.der)}));
    Bytes wrong = signature;
    // One flipped bit has to give a plain false. The loop below reports any 000102X record as a
    // failure, since that code is expected only for the foreign chain further down, not for a
    // wrong signature.
    wrong[10] ^= 0x01;
    EXPECT_FALSE(service->ecuCertificates.signatureCheck({b64(message), b64(wrong), b64(ecu.der)}));
    for (const auto& r : logger.withCode("000102X")) ADD_FAILURE() << r.message;

    // A certificate of a chain the user does not hold.
    const auto foreignRoot = forge::forgeX509(forge::forRole(forge::Role::ROOT_CA));
    const auto foreignBackend = forge::forgeX509(forge::forRole(forge::Role::BACKEND_CA, &foreignRoot));
    auto foreignOptions = forge::forRole(forge::Role::ECU, &foreignBackend);
    // The foreign certificate carries the same subject key as ecu, so the signature by itself
    // would verify. The false can then only stem from the chain, whose root and backend were
    // forged but never stored.
    foreignOptions.subjectKey = ecu.key;
    const auto foreign = forge::forgeX509(foreignOptions);
    EXPECT_FALSE(service->ecuCertificates.signatureCheck({b64(message), b64(signature), b64(foreign.der)}));
    EXPECT_EQ(logger.withCode("000102X").size(), 1u);

    EXPECT_THROW(service->ecuCertificates.signatureCheck({b64(message), "", b64(ecu.der)}),
                 entity::SignatureCheckException);
    EXPECT_THROW(service->ecuCertificates.signatureCheck({"@@", b64(signature), b64(ecu.der)}),
                 common::control::InvalidInputException);
}

// ---- secure variant coding

TEST_F(SigningServiceTest, SecureVariantCodingSignsWithTheLatestFittingCertificate) {
    forge::ForgedCertificate sooner, later;
    // Both certificates fit the backend and end in 2090 and 2095; the one ending later has to
    // sign. Its serial 0x41 makes the choice visible in the answer too.
    addSigner(forge::Role::VARIANT_CODING_USER, sooner, [](auto& o) { o.notAfter = at(2090); });
    addSigner(forge::Role::VARIANT_CODING_USER, later, [](auto& o) {
        o.notAfter = at(2095);
        o.serial = {0x41};
    });
    const Bytes data{'v', 'c'};
    entity::SecureVariantCodingInput input{backendSkiBase64(), b64(data), std::string("ECU1"),
                                           std::string("WDB12345678901234")};
    const auto result = service->signing.secureVariantCoding(input);
    EXPECT_TRUE(verifiesEd25519ph(later.key.publicKey, data, result.signature.value()));
    EXPECT_EQ(result.varCodingCertificate, b64(later.der));
    EXPECT_EQ(result.serialNumber, b64(Bytes{0x41}));
    EXPECT_EQ(result.backendZkNo, "0004711000");
    EXPECT_EQ(result.getVariantCoding().signature, result.signature);
    EXPECT_EQ(result.getVariantCoding().expirationDate, result.expirationDate);
    EXPECT_EQ(logger.withCode("000502").size(), 1u);

    // Under another backend nothing fits, and no dynamic permission could supply one.
    const Tree other = storeTree(user, "Empty");
    input.backendSubjectKeyIdentifier = b64(other.backend.key.keyIdentifier);
    EXPECT_THROW(service->signing.secureVariantCoding(input), entity::SecureVariantCodingException);
    // Still one: the failed request added no 000502 record.
    EXPECT_EQ(logger.withCode("000502").size(), 1u);

    // Manual selection without a marked certificate.
    setSetting("CERT_SELECTION", "manual");
    // Back to the backend with two fitting certificates, so the failure now comes from the manual
    // mode, in which neither is marked active for testing.
    input.backendSubjectKeyIdentifier = backendSkiBase64();
    EXPECT_THROW(service->signing.secureVariantCoding(input), CertificateNotFoundException);
}

// ---- payload signing

// A coupling pair as the coupling store makes it: the toolkit's EC key on the curve written with
// explicit parameters; PKCS#8 DER of the private key and PEM of the public key.
std::pair<Bytes, std::string> explicitCouplingPair() {
    namespace cc = common::control;
    // BN_hex2bn() allocates the number because b starts as null, and the returned handle then owns
    // it. The handles have to live until OSSL_PARAM_BLD_to_param(), since the builder keeps only
    // pointers to the pushed numbers until then.
    auto bn = [](const char* hex) {
        BIGNUM* b = nullptr;
        BN_hex2bn(&b, hex);
        return cc::BignumPtr(b);
    };
    auto p = bn("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
    auto a = bn("2aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa984914a144");
    auto b = bn("7b425ed097b425ed097b425ed097b425ed097b425ed097b4260b5e9c7710c864");
    auto n = bn("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
    auto h = bn("8");
    const Bytes g = hex::hexStringToByteArray(
        "042aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaad245a"
        "20ae19a1b8a086b4e01edd2c7748d14c923d4d7e6d7c61b229e9c5a27eced3d9");
    cc::OsslParamBldPtr build(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_EC_FIELD_TYPE, SN_X9_62_prime_field, 0);
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_EC_P, p.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_EC_A, a.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_EC_B, b.get());
    OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_EC_GENERATOR, g.data(), g.size());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_EC_ORDER, n.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_EC_COFACTOR, h.get());
    // Makes the encoded key carry the curve's parameters themselves and not a curve name.
    OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_EC_ENCODING, OSSL_PKEY_EC_ENCODING_EXPLICIT,
                                    0);
    cc::OsslParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    cc::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    // EXPECT and not ASSERT, because googletest's ASSERT macros work only in functions that return
    // void. A failed step is recorded and the code goes on.
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_params(ctx.get(), params.get()), 1);
    EXPECT_EQ(EVP_PKEY_generate(ctx.get(), &raw), 1);
    cc::EvpPkeyPtr key(raw);
    cc::Pkcs8InfoPtr info(EVP_PKEY2PKCS8(key.get()));
    const Bytes pkcs8 = cc::toDer(i2d_PKCS8_PRIV_KEY_INFO, info.get());
    cc::BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), key.get());
    char* text = nullptr;
    // The text pointer leads into the BIO's own buffer, which has no terminating zero, so the PEM
    // is copied by its length while bio is still alive.
    const long length = BIO_get_mem_data(bio.get(), &text);
    return {pkcs8, std::string(text, static_cast<std::size_t>(length))};
}

TEST_F(SigningServiceTest, PayloadSignatureVerifiesWithOpensslAgainstTheCouplingPublicKey) {
    const auto [pkcs8, publicPem] = explicitCouplingPair();
    ASSERT_FALSE(pkcs8.empty());
    // The service is wired already, but the new key counts because the fake reads its field on
    // each call. Zero bytes in the DER survive, as the string takes its length from the iterators.
    coupling.privateKey = std::string(pkcs8.begin(), pkcs8.end());
    mervane::testing::pkcs12::TempDir dir;
    mervane::testing::pkcs12::writeFile(dir.path() / "coupling.pem",
                                        Bytes(publicPem.begin(), publicPem.end()));
    const std::string payloads[] = {std::string(), std::string("{\"vin\":\"WDB12345678901234\"}")};
    for (const std::string& text : payloads) {
        const std::string signature = service->signing.signPayload(text);
        mervane::testing::pkcs12::writeFile(dir.path() / "payload", Bytes(text.begin(), text.end()));
        mervane::testing::pkcs12::writeFile(dir.path() / "signature", base64::decode(signature));
        const auto d = dir.path().string();
        std::string output;
        // openssl exits with 0 only for a verified signature and expects an ECDSA signature in
        // DER, so this also fixes the format beneath the Base64. The command has to be installed
        // where the test runs.
        EXPECT_EQ(
            mervane::testing::pkcs12::run("openssl dgst -sha256 -verify " + d + "/coupling.pem -signature " +
                                              d + "/signature " + d + "/payload",
                                          &output),
            0)
            << output;
    }

    // An unusable coupling key: the record, then the error (no empty answer).
    coupling.privateKey = "not a key";
    EXPECT_THROW(service->signing.signPayload("x"), entity::CertificateSigningException);
    const auto severe = logger.withCode("000074X");
    ASSERT_EQ(severe.size(), 1u);
    EXPECT_EQ(severe[0].level, Level::SEVERE);
    // The class name in the record is a text of its own and differs from the type thrown, which is
    // CertificateSigningException.
    EXPECT_EQ(severe[0].className, "KAVROException");
}

// ---- certificate by key identifier and serial, or by identifier

TEST_F(SigningServiceTest, CertificateByKeyIdentifierAndSerialCarriesTheBackendZkNumber) {
    forge::ForgedCertificate diag;
    // This lookup takes the key identifier and the serial in hex, while the signing requests above
    // take them in Base64.
    const auto id = addSigner(forge::Role::DIAGNOSTIC, diag, [](auto& o) { o.serial = {0x51}; });
    const auto result =
        service->ecuCertificates.getCertificate(std::optional<std::string>(backendSkiHex()),
                                                std::optional<std::string>(hex::bytesToHex(Bytes{0x51})));
    EXPECT_EQ(result.getCertificateData(), b64(diag.der));
    EXPECT_EQ(result.getZkNo(), "0004711000");
    EXPECT_EQ(logger.withCode("000464").size(), 1u);
    EXPECT_THROW(
        service->ecuCertificates.getCertificate(std::optional<std::string>(backendSkiHex()),
                                                std::optional<std::string>(hex::bytesToHex(Bytes{0x52}))),
        CertificateNotFoundException);

    EXPECT_EQ(service->ecuCertificates.getCertificateFromCSRId(id)->getEntityId(), id);
    // Another user's certificate is not in this store.
    const auto stranger = userNamed("stranger");
    // The tree belongs to a second user while the signer stays logged in. Its ids exist in the
    // database and are still reported as not found, because the lookup covers only the session's
    // user.
    const auto strangerTree = storeTree(stranger, "Stranger");
    EXPECT_THROW(service->ecuCertificates.getCertificateFromCSRId(strangerTree.diagId),
                 entity::MervaneCertificateNotFoundForExportPublicKeyFileException);
    EXPECT_EQ(logger.withCode("000020X").size(), 1u);
}

}  // namespace
}  // namespace mervane::certificates::service::testing
