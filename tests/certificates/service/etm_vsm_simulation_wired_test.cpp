// The VSM simulation certificate against the PKI backend double: issued once for a plain-Ed25519
// CSR and then served from the store, the request the ETM backend receives, what a failure leaves
// behind (nothing), a stored certificate outside its validity, and the signatures by entity id.

#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/service/etm_service_fixture.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "crypto/x509_certificate.hpp"
#include "testing/certificate_forge.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace paths = doubles::paths;
namespace forge = mervane::testing::forge;
namespace base64 = common::control::base64;
using common::control::Bytes;
namespace hex = common::control::hex;

// "AB-CD-..." from the double's lower-case hex.
std::string storedForm(const std::string& lowerHex) {
    // Used below only to spell the CA's identifier in another way than etmAki() does, so a call
    // with it shows that the service normalises its argument.
    return hex::hexStringToSeparatedHexString(std::optional<std::string_view>(lowerHex));
}

// The 32 key bytes of an Ed25519 certificate.
Bytes publicKeyOf(const Bytes& der) {
    // For Ed25519 the subject public key bits are the raw key with no inner encoding, so they can
    // go straight to libsodium as a public key.
    return crypto::X509Certificate::fromDer(der)->getSubjectPublicKeyBits().bytes;
}

class VsmSimulationTest : public EtmServiceFixture {
protected:
    // The double's own spelling, lower case without separators. It is also the spelling the
    // request body must carry, whichever form the caller used.
    std::string etmAki() { return backend.pki().etm().ski(); }
    // A registered user's next login, with a token.
    void loginAgain(const std::string& name) {
        // The password goes in as Base64 text. This login is for a name that is already
        // registered; the tests use loginAs for a user's first one.
        users->service.login(
            users::UserLoginRequest{name, base64::encode(std::string_view(update::test::kPassword))});
        // The token is put into the session by hand, after the login and before the backend is
        // switched online.
        users->session.setToken(std::string("first-token"));
        backendOnline(true);
    }
    // Requests to other backend paths are left out, so the counts below speak of ETM issuing
    // alone.
    std::vector<doubles::HttpRequest> etmRequests() {
        return backend.http().requestsTo(paths::etmEcuCertificate);
    }
    // Counts for whoever is logged in at the moment of the call, so a change of user between two
    // calls makes their results incomparable.
    std::int64_t etmEcuRows() {
        return transactions->run([&] {
            // The size is cast to a signed type so that comparing it with plain literals such as 1
            // does not mix signedness.
            return static_cast<std::int64_t>(
                certificates->searchEngine
                    .findCertificatesByType<entity::MervaneCertificate>(
                        users->session.getCurrentUser(), entity::CertificateType::ETM_ECU_CERTIFICATE)
                    .size());
        });
    }
    // A VSM simulation certificate of the current user under the ETM CA, stored as issued.
    std::string storeForged(forge::Seconds notBefore, forge::Seconds notAfter) {
        // Issuing CA and ECU id are the ones a really issued certificate has. The validity dates
        // are therefore what should keep the lookup from serving this one.
        auto options = forge::forRole(forge::Role::ETM_ECU);
        options.subject = "CN=VSM_SIMU";
        options.authorityKeyIdentifier = backend.pki().etm().keyIdentifier;
        options.privateExtensions.uniqueEcuIds = std::vector<std::string>{"VSM_SIMU"};
        options.notBefore = notBefore;
        options.notAfter = notAfter;
        const auto forged = forge::forgeX509(options);
        return transactions->run([&] {
            auto record = forge::toRecord(forged);
            // Owner and stored type are set before create, because etmEcuRows selects by exactly
            // these two.
            record->setUser(users->session.getCurrentUser());
            record->store.storedType = entity::CertificateType::ETM_ECU_CERTIFICATE;
            certificates->repository.create(record);
            // The id is read only after create; value() throws if the record still has none, which
            // ends the test instead of comparing with an empty id.
            return record->getEntityId().value();
        });
    }
};

// The steps build on each other: the first call fills the store, and the later ones must find what
// it left. Moving a call or clearing the requests in between changes what the counts mean.
TEST_F(VsmSimulationTest, IssuedOnceForAPlainEd25519CsrThenServedFromTheStore) {
    // Asked with the separated spelling, so the lower-case identifier expected in the body proves
    // a conversion on the way.
    const auto answer = store->etmVsmSimulation.getETMEcuVsmSimuCertificate(storedForm(etmAki()));

    const auto sent = etmRequests();
    // An assertion and not an expectation, since sent[0] is read next and would be out of range on
    // an empty list.
    ASSERT_EQ(sent.size(), 1u);
    const auto body = nlohmann::json::parse(sent[0].body);
    // Four fields are checked one by one below; the size makes sure that nothing else is sent with
    // them.
    EXPECT_EQ(body.size(), 4u) << body.dump();
    EXPECT_EQ(body.value("aki", ""), etmAki()) << "lower case without \"-\"";
    EXPECT_EQ(body.value("hardwarePartNumber", ""), "9988776655");
    EXPECT_EQ(body.value("comment", ""), "Created by Mervane");
    const Bytes pem = base64::decode(body.value("csr", ""));
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    EXPECT_EQ(std::string(pem.begin(), pem.end()).rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u)
        << "the CSR row's text (Base64 of the PEM)";

    const auto issued = backend.issued();
    ASSERT_EQ(issued.size(), 1u);
    // The answer carries the Base64 of the very bytes the double issued, not a re-encoded
    // certificate.
    EXPECT_EQ(answer.certificate, std::optional<std::string>(base64::encode(issued[0].certificate)));
    // The import turned the CSR row into the certificate: one row, issued, with the CSR's key pair.
    EXPECT_EQ(etmEcuRows(), 1);
    // A second key pair row would mean that the import stored its own pair beside the one made for
    // the CSR.
    EXPECT_EQ(rows("R_KEY_STORE"), 1);
    const auto stored = transactions->run([&] {
        return certificates->searchEngine.findETMVSMSimuCertByUUID(users->session.getCurrentUser(),
                                                                   answer.id.value_or(""));
    });
    ASSERT_TRUE(stored) << "the answer's id is the stored certificate's";
    EXPECT_EQ(stored->getState(), std::optional(entity::CertificateState::ISSUED));
    EXPECT_EQ(stored->extensions.uniqueECUID, std::optional<std::string>("VSM_SIMU"));

    // The same CA in the other spelling is found in the store, without the backend.
    for (const std::string& aki : {etmAki(), " " + storedForm(etmAki())}) {
        // The second spelling also has a leading blank, so trimming is covered along with the
        // letter case and the separators.
        SCOPED_TRACE(aki);
        // Cleared in each round so that the single 000729 record counted below belongs to this
        // lookup.
        logger.clear();
        const auto again = store->etmVsmSimulation.getETMEcuVsmSimuCertificate(aki);
        EXPECT_EQ(again.id, answer.id);
        EXPECT_EQ(again.certificate, answer.certificate);
        EXPECT_EQ(records("000729"), 1u);
    }
    // The requests were not cleared since the first call, so 1 is that call's request and the two
    // lookups added none.
    EXPECT_EQ(etmRequests().size(), 1u);

    // Also for the default user and without a backend login.
    backendOnline(false);
    // A request without a backend login ends in "Certificate is not available." (see the failure
    // cases), so getting the same id means the store answered.
    EXPECT_EQ(store->etmVsmSimulation.getETMEcuVsmSimuCertificate(etmAki()).id, answer.id);

    // The challenge signed with its key verifies as pure Ed25519, not as Ed25519ph.
    const Bytes challenge{0x27, 0x01, 0x00, 0xFE, 0x42};
    // The challenge has a zero byte in the middle; code that took it for a C string would sign
    // only two of the five bytes, and the verification would fail.
    const auto signed_ = store->etmVsmSimulation.getVSMSimuCertrSignedByEcuPrivateKey(
        entity::SignETMVSMSimuRequest{base64::encode(challenge)}, *answer.id);
    const Bytes signature = base64::decode(signed_.signature.value_or(""));
    const Bytes key = publicKeyOf(issued[0].certificate);
    // libsodium reads 64 signature bytes without being told a length, so a missing or short
    // signature has to stop the test here.
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), challenge.data(), challenge.size(), key.data()),
              0);
    // Ed25519ph signs a SHA-512 prehash under its own domain prefix, so a signature of one variant
    // does not verify as the other. This negative check pins down which one the service used.
    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    crypto_sign_ed25519ph_update(&state, challenge.data(), challenge.size());
    EXPECT_NE(crypto_sign_ed25519ph_final_verify(&state, signature.data(), key.data()), 0);
    const auto signedRecords = logger.withCode("000457");
    ASSERT_EQ(signedRecords.size(), 1u);
    // The text is compared exactly, including the two blanks after "The".
    EXPECT_EQ(signedRecords[0].message, "The  ECU with Id " + *answer.id + " was signed successfully.");
}

// Each failure raises its error and leaves the store as it was: no CSR row, no key pair row,
// no import; bad identifiers fail before anything is stored or sent.
TEST_F(VsmSimulationTest, AFailureLeavesNothingBehind) {
    // prepare and aki are functions because they must run inside the loop, after login, backend
    // and logger have been reset; evaluated in the table they would act before the first case.
    struct Case {
        const char* why;
        std::function<void()> prepare;
        std::function<std::string()> aki;
        // Left empty where only the raising of an error is checked and not its text.
        std::string error;  // the error's message
        std::size_t backendRequests;
        // Null means that no log record is checked for the case.
        const char* record;  // a record the failure writes
        std::size_t recordCount;
    };
    // The second message names ABXY for the input AB-XY: the separators are removed before the
    // digits are checked.
    const Case cases[] = {
        {"an odd number of hex digits",
         {},
         [] { return std::string("ABC"); },
         "The string ABC is not a valid hex string and can not be converted.",
         0,
         nullptr,
         0},
        {"not hex",
         {},
         [] { return std::string("AB-XY"); },
         "The string ABXY is not a valid hex string and can not be converted.",
         0,
         nullptr,
         0},
        {"the default user", [this] { users->service.logout(false); }, [this] { return etmAki(); },
         "No certificate found. Can not create CSR since no user is logged in.", 0, "000010X", 1},
        {"no backend login", [this] { backendOnline(false); }, [this] { return etmAki(); },
         "Certificate is not available.", 0, "000356", 1},
        {"a CA the ETM backend does not know",
         {},
         [this] { return backend.pki().root().ski(); },
         "",
         1,
         "000234X",
         1},
        {"an answer without a certificate: the second lookup misses",
         [this] {
             // The backend answers with success but sends no certificate, so nothing can be
             // imported. Record 000730 is expected twice, for the lookup before the request and
             // for the one after it.
             backend.http().script(
                 {"POST", std::string(paths::etmEcuCertificate)},
                 doubles::script::answer(doubles::HttpResponse::json(200, R"({"id":"etm-1"})")));
         },
         [this] { return etmAki(); }, "Certificate is not available.", 1, "000730", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The default-user case logs out and leaves the session that way, so the case after it
        // needs a new login.
        if (users->session.isDefaultUser()) loginAgain("TESTUSER");
        // Undoes the case that switches the backend off; prepare runs later and can switch it off
        // again.
        backendOnline(true);
        backend.http().clearRequests();
        logger.clear();
        if (c.prepare) c.prepare();
        const std::string aki = c.aki();
        // Counted after prepare, so that rows touched by a login or logout cannot be taken for
        // traces of the failed call.
        const auto certificatesBefore = rows("R_CERTIFICATE");
        const auto keyPairsBefore = rows("R_KEY_STORE");
        try {
            store->etmVsmSimulation.getETMEcuVsmSimuCertificate(aki);
            // ADD_FAILURE neither returns nor throws here, so the row and request counts are still
            // checked when the error is missing.
            ADD_FAILURE() << "no error";
        } catch (const common::control::KAVROException& e) {
            if (!c.error.empty()) {
                EXPECT_EQ(e.getMessage(), c.error);
            }
        }
        EXPECT_EQ(rows("R_CERTIFICATE"), certificatesBefore);
        EXPECT_EQ(rows("R_KEY_STORE"), keyPairsBefore);
        EXPECT_EQ(etmRequests().size(), c.backendRequests);
        if (c.record) {
            EXPECT_EQ(records(c.record), c.recordCount) << c.record;
        }
    }
}

TEST_F(VsmSimulationTest, AStoredCertificateOutsideItsValidityIsReplacedAndKept) {
    struct Case {
        const char* why;
        forge::Seconds notBefore, notAfter;
    };
    // Each window breaks one bound only: the first began 30 days ago and ended yesterday, the
    // second begins in two days and would still run until day 30.
    const Case cases[] = {
        {"valid-to passed", forge::daysFromNow(-30), forge::daysFromNow(-1)},
        {"valid-from in the future", forge::daysFromNow(2), forge::daysFromNow(30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The first round leaves a valid certificate behind. Without this clean-up the second
        // round would be served from the store and send no request.
        transactions->run([&] {
            auto& connection = transactions->current()->connection();
            connection.execute("DELETE FROM R_KEY_STORE");
            connection.execute("DELETE FROM R_CERTIFICATE WHERE F_CERTIFICATE_TYPE = 'ETM_ECU_CERTIFICATE'");
        });
        const std::string old = storeForged(c.notBefore, c.notAfter);
        const auto before = etmEcuRows();
        backend.http().clearRequests();
        const auto answer = store->etmVsmSimulation.getETMEcuVsmSimuCertificate(etmAki());
        EXPECT_NE(answer.id, std::optional<std::string>(old));
        EXPECT_EQ(etmRequests().size(), 1u);
        // With one forged row before the call, two are expected after it: the outdated one and its
        // replacement.
        EXPECT_EQ(etmEcuRows(), before + 1) << "the old one stays";
        EXPECT_EQ(before, 1);
    }
}

TEST_F(VsmSimulationTest, SigningByEntityId) {
    // Issued while TESTUSER is logged in; the cases below use its id as the certificate the user
    // may sign with.
    const auto own = store->etmVsmSimulation.getETMEcuVsmSimuCertificate(etmAki());
    importChain();
    const auto diagnostic = storedDiagnostic();
    // The round trip through Base64 leaves the bytes unchanged and yields the type that
    // publicKeyOf takes.
    const auto diagnosticKey =
        publicKeyOf(base64::decode(base64::encode(certificates->factory.getCertificateBytes(*diagnostic))));
    // The imported root stands for a certificate the user owns without a key pair. front() needs
    // at least one root row, so importChain has to come first.
    const std::string rootId = transactions->run([&] {
        return certificates->searchEngine
            .findCertificatesByType<entity::MervaneCertificate>(users->session.getCurrentUser(),
                                                                entity::CertificateType::ROOT_CA_CERTIFICATE)
            .front()
            ->getEntityId()
            .value();
    });
    // Another user's VSM simulation certificate.
    users->service.logout(false);
    loginAs("OTHERUSER");
    backendOnline(true);
    // Same CA as for the first user, yet a certificate of its own: its id must later be unknown to
    // TESTUSER.
    const auto others = store->etmVsmSimulation.getETMEcuVsmSimuCertificate(etmAki());
    users->service.logout(false);
    loginAgain("TESTUSER");

    const Bytes challenge{1, 2, 3};
    const std::string encoded = base64::encode(challenge);
    using Request = std::optional<entity::SignETMVSMSimuRequest>;
    struct Case {
        const char* why;
        Request request;
        std::string id;
        std::string error;  // empty: signs
    };
    // A well-formed UUID. Paired with a missing or empty challenge it shows that the challenge is
    // checked before the certificate is looked up.
    const std::string unknown = "0b7d3f52-1c7e-4f36-9a55-3f6f2f6a9c01";
    const Case cases[] = {
        {"no request, even for an unknown id", std::nullopt, unknown, "Challenge is mandatory."},
        {"an empty challenge", entity::SignETMVSMSimuRequest{std::string()}, unknown,
         "Challenge is mandatory."},
        {"a challenge of blanks", entity::SignETMVSMSimuRequest{std::string("  ")}, *own.id,
         "Challenge is mandatory."},
        {"an unknown id", entity::SignETMVSMSimuRequest{encoded}, unknown,
         "The requested etm vsm certificate is not found for the given id."},
        {"another user's certificate", entity::SignETMVSMSimuRequest{encoded}, *others.id,
         "The requested etm vsm certificate is not found for the given id."},
        {"a challenge that is no Base64", entity::SignETMVSMSimuRequest{std::string("###")}, *own.id,
         "The input is not Base64 encoded."},
        {"one of the user's certificates without key pair", entity::SignETMVSMSimuRequest{encoded}, rootId,
         "No key pair found for certificate with [ID: " + rootId + "]."},
        {"the user's diagnostic certificate: its own algorithm", entity::SignETMVSMSimuRequest{encoded},
         *diagnostic->getEntityId(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logger.clear();
        if (c.error.empty()) {
            const auto result = store->etmVsmSimulation.getVSMSimuCertrSignedByEcuPrivateKey(c.request, c.id);
            const Bytes signature = base64::decode(result.signature.value_or(""));
            // The verification below reads 64 bytes from the buffer, so the length has to be right
            // first.
            ASSERT_EQ(signature.size(), 64u);
            crypto_sign_ed25519ph_state state;
            crypto_sign_ed25519ph_init(&state);
            crypto_sign_ed25519ph_update(&state, challenge.data(), challenge.size());
            // The opposite of the simulation certificate: the diagnostic key signs as Ed25519ph,
            // so the algorithm follows the certificate and not the method called.
            EXPECT_EQ(crypto_sign_ed25519ph_final_verify(&state, signature.data(), diagnosticKey.data()), 0);
            continue;
        }
        try {
            store->etmVsmSimulation.getVSMSimuCertrSignedByEcuPrivateKey(c.request, c.id);
            ADD_FAILURE() << "no error";
        } catch (const common::control::KAVROException& e) {
            EXPECT_EQ(e.getMessage(), c.error);
        }
        // The expected records are derived from the error text: the three blank-challenge cases
        // write 000275X once, the other failures do not write it.
        const bool blank = c.error == "Challenge is mandatory.";
        EXPECT_EQ(records("000275X"), blank ? 1u : 0u);
        // One record for the unknown id and one for the other user's certificate, which are
        // indistinguishable to the caller. A bad Base64 text or a missing key pair writes none.
        EXPECT_EQ(records("ETM_VSM_SIMU_NOT_FOUND"),
                  c.error == "The requested etm vsm certificate is not found for the given id." ? 1u : 0u)
            << "no lookup for a blank challenge";
    }
}

}  // namespace
}  // namespace mervane::certificates::service::testing
