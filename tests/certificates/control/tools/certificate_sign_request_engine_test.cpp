/*
 * Drives the sign request engine against a real migrated database, with forged certificates and a
 * session stub in place of a login. The fixture stores a small certificate hierarchy and one
 * sealed key pair, and its helpers build requests, run the engine inside a transaction and read
 * rows back by SQL. Tests then decode the stored PKCS#10 text to check its extensions and verify
 * its signature with libsodium. Others pin the order of refusals, the transaction behaviour, the
 * renewal time and the separate ETM path. Calls that need a user go through a helper that first
 * loads the user into the session.
 */
#include "certificates/control/tools/certificate_sign_request_engine.hpp"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/chain/mervane_certificates_configuration.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/validation/sign_request_checks.hpp"
#include "certificates/entity/certificate_error_answers.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "common/control/base64.hpp"
#include "common/control/error_answers.hpp"
#include "common/control/hex.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/asn1.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "db/entity_manager.hpp"
#include "db/migration.hpp"
#include "testing/certificate_forge.hpp"
#include "testing/crypto_fixtures.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/logs_fixtures.hpp"
#include "users/user_mappings.hpp"
#include "users/user_repository.hpp"

namespace mervane::certificates::control::tools {
namespace {

namespace forge = mervane::testing::forge;
namespace base64 = common::control::base64;
using common::control::Bytes;
namespace hex = common::control::hex;
using entity::CertificateSignRequest;
using entity::CertificateState;
using entity::MervaneCertificate;
using entity::MervaneCertificatePtr;
using users::UserPtr;

class TestSession : public CsrSession {
public:
    UserPtr user;
    bool defaultUser = false;
    int integrityClears = 0;
    // SetUp seals the diagnostic private key with this value and the tests open new key pairs with
    // it, so it has to stay the same within a test.
    std::optional<std::string> containerKey{"0123456789abcdef0123456789abcdef"};
    UserPtr getCurrentUser() override { return user; }
    std::optional<common::control::Secret> getContainerKey() override {
        if (!containerKey) return std::nullopt;
        return common::control::Secret(*containerKey);
    }
    bool isDefaultUser() override { return defaultUser; }
    void clearSystemIntegrityCheckResult() override { ++integrityClears; }
};

// A real encrypted store with two users; the first is the session's user. Its store holds a
// root, a backend under it and a diagnostic certificate (with its key pair row) under the
// backend; the second user owns a backend of its own.
class CsrEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // sodium_init returns 0 on the first call and 1 when the library is already initialised,
        // so both count as success; only -1 is a failure.
        ASSERT_GE(sodium_init(), 0);
        // Each test gets its own database file in a temporary directory under a random key, so
        // rows never carry over from one test to the next.
        database =
            db::openMigrated(dir.path() / "mervane.mv.db", mervane::testing::randomDatabaseKey(), clock);
        transactions = std::make_unique<db::TransactionManager>(database, clock);
        certificates = std::make_unique<repository::CertificateRepository>(*transactions);
        lookups = std::make_unique<repository::CertificateLookups>(*transactions);
        identicals = std::make_unique<repository::IdenticalCertificates>(*transactions);
        storeQueries = std::make_unique<repository::CertificateStoreQueries>(*transactions);
        users = std::make_unique<users::UserRepository>(*transactions);
        // The callback reports a fixed status, so the handler sees no update in progress in these
        // tests.
        pkiKnown = std::make_unique<chain::MervanePkiKnownHandler>(
            session, *certificates, *identicals, [] { return chain::UpdateStatus::NOT_RUNNING; });
        policy = std::make_unique<chain::MervaneCertificatesConfiguration>(session, *identicals, logger,
                                                                           messages, *pkiKnown);
        search = std::make_unique<search::SearchEngine>(
            search::SearchStores{*certificates, *lookups, *identicals, *storeQueries}, session, messages);
        // The engine is built last because its services refer to the objects created above.
        engine = std::make_unique<CertificateSignRequestEngine>(CertificateSignRequestEngine::Services{
            session, *search, *certificates, *policy, logger, messages, userCrypto, *transactions});

        userId = newUser("csr-user");
        otherUserId = newUser("other-user");

        // Each certificate is forged with its issuer passed by address, so the issuer has to be
        // forged before it: root, then backend, then diagnostic.
        auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
        rootOptions.subject = "CN=Test Root";
        root = forge::forgeX509(rootOptions);
        auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &root);
        backendOptions.subject = "CN=Test Backend";
        backend = forge::forgeX509(backendOptions);
        auto diagOptions = forge::forRole(forge::Role::DIAGNOSTIC, &backend);
        diagOptions.subject = "CN=csr-user";
        diag = forge::forgeX509(diagOptions);
        auto otherOptions = forge::forRole(forge::Role::BACKEND_CA, &root);
        otherOptions.subject = "CN=Other Backend";
        otherBackend = forge::forgeX509(otherOptions);

        rootId = store(root, userId);
        backendId = store(backend, userId);
        // Only this row gets a parent link, by the id of the backend row stored just before. The
        // root and the two backends are stored without one.
        diagId = store(diag, userId, backendId);
        otherBackendId = store(otherBackend, otherUserId);
        // Gives the diagnostic certificate its key pair row: the PKCS#8 private key is sealed with
        // the container key and tied to the user and the certificate. Enhanced rights requests are
        // signed with this key, so they fail without the row.
        transactions->run([&] {
            const UserPtr user = *users->findUserById(userId);
            Bytes pkcs8 = forge::pkcs8Of(diag.key);
            auto sealed = userCrypto.encodePrivateKeyUsingContainerKey(*session.containerKey, pkcs8);
            auto row = *certificates->findCertificate(diagId);
            auto pair =
                std::make_shared<users::UserKeyPair>(hex::bytesToHex(diag.key.publicKey), sealed, user, row);
            // Persists through the entity manager of the running transaction, the same one in
            // which the user and certificate were loaded.
            db::EntityManager::of(*transactions->current())
                .persist(pair, db::entityMeta<users::UserKeyPair>());
            return 0;
        });
    }

    // Returns the entity id, which can be read once create has run; the user name is a different
    // value.
    std::string newUser(const std::string& name) {
        auto user = std::make_shared<users::MervaneUser>();
        user->setUserName(name);
        users->create(user);
        return user->getEntityId().value();
    }

    // Stores a forged certificate for the given owner and returns its row id. Owner and optional
    // parent are looked up by id inside the same transaction as the insert.
    std::string store(const forge::ForgedCertificate& forged, const std::string& owner,
                      const std::optional<std::string>& parentId = std::nullopt) {
        return transactions->run([&] {
            auto record = forge::toRecord(forged);
            record->setUser(*users->findUserById(owner));
            if (parentId) record->setParent(*certificates->findCertificate(*parentId));
            certificates->create(record);
            return record->getEntityId().value();
        });
    }

    template <class F>
    auto inTransaction(F&& body) {
        // Reloads the user in each transaction and puts it in the session, so the engine works
        // with an entity of the current transaction and not one left from an earlier one.
        return transactions->run([&] {
            session.user = *users->findUserById(userId);
            return body(session.user);
        });
    }

    MervaneCertificatePtr create(CertificateSignRequest request, bool checkRights = true,
                                 std::optional<std::string> renewal = std::nullopt) {
        // The engine writes into the request it receives, for example the parent id and the user
        // id. Working on this member keeps those changes readable after the call, while the
        // caller's request stays as it was.
        lastRequest = request;
        return inTransaction([&](const UserPtr&) {
            return engine->createCertificateInSignRequestState(
                lastRequest, checkRights, validation::ValidationFailureOutput::outputFailureWithThrow(), true,
                renewal, std::string("enrol-1"));
        });
    }

    // Base request that names its parent by the Base64 of the issuer's key identifier. It meets
    // the rules common to all types but not the per-type ones, so tests add a role or an ECU id
    // where the type needs it.
    CertificateSignRequest request(const std::string& type, const forge::ForgedCertificate& parent) {
        CertificateSignRequest r;
        r.setValid(true);
        r.certificateType = type;
        r.subject = "CN=csr-user";
        r.authorityKeyIdentifier = base64::encode(parent.key.keyIdentifier);
        return r;
    }
    // Adds the role a diagnostic request needs; the refusal tests use the same request without it
    // to trigger the per-type validation.
    CertificateSignRequest diagnosticRequest() {
        auto r = request("Diagnostic Authentication Certificate", backend);
        r.userRole = "After-Sales BASIC";
        return r;
    }

    // Status of the REST answer an error of the engine gets.
    int statusOf(const std::exception& error) {
        // Builds the answer table from the common errors and the certificate errors. Call this
        // only inside a catch block, because the context takes std::current_exception().
        common::control::ErrorAnswers answers;
        common::control::addErrorAnswers(answers);
        entity::addErrorAnswers(answers);
        const common::control::ErrorAnswerContext context(std::current_exception(), nullptr, logger, messages,
                                                          clock, "https://localhost:61000/", answers);
        auto answer = answers.answer(error, context);
        // -1 means that no answer is registered for the error, which no expected status equals.
        return answer ? answer->status : -1;
    }

    // The DER of the stored request: Base64 of the PEM text, whose body is Base64 of the DER.
    static Bytes derOfStored(const std::string& stored) {
        // Two Base64 layers: the outer one gives the PEM text. Lines starting with five dashes are
        // dropped, and the rest is joined and decoded to the DER.
        const auto pemBytes = base64::decode(stored);
        std::string pem(pemBytes.begin(), pemBytes.end());
        std::string body;
        for (const auto& line : split(pem))
            if (line.rfind("-----", 0) != 0) body += line;
        return base64::decode(body);
    }
    // Splits at line feeds and drops carriage returns, so CRLF and LF texts give the same lines. A
    // last line without a line break is kept.
    static std::vector<std::string> split(const std::string& text) {
        std::vector<std::string> lines;
        std::string line;
        for (char c : text) {
            if (c == '\r') continue;
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }

    // Parses the PKCS#10 request and checks its signature as Ed25519ph under the public key.
    static void expectSignedBy(const std::string& stored, const Bytes& publicKey) {
        const Bytes der = derOfStored(stored);
        // d2i_X509_REQ moves the pointer it is given past the parsed bytes, so it gets a copy and
        // not the buffer's own start.
        const unsigned char* p = der.data();
        std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(d2i_X509_REQ(nullptr, &p, long(der.size())),
                                                                &X509_REQ_free);
        ASSERT_TRUE(req) << "not a PKCS#10 request";
        // With a null pointer, OpenSSL allocates the output buffer itself; it has to be released
        // with OPENSSL_free.
        unsigned char* tbs = nullptr;
        // The signature covers the encoded request info and not the whole request, so only that
        // part is encoded again for the check.
        const int tbsLength = i2d_re_X509_REQ_tbs(req.get(), &tbs);
        ASSERT_GT(tbsLength, 0);
        const ASN1_BIT_STRING* signature = nullptr;
        X509_REQ_get0_signature(req.get(), &signature, nullptr);
        // An Ed25519 signature has 64 bytes and a public key 32. libsodium takes both as bare
        // pointers without lengths, so the sizes are checked before the call.
        ASSERT_EQ(ASN1_STRING_length(signature), 64);
        ASSERT_EQ(publicKey.size(), 32u);
        // Ed25519ph signs a SHA-512 hash of the message under its own domain prefix. A plain
        // Ed25519 signature over the same bytes would therefore fail here.
        crypto_sign_ed25519ph_state state;
        crypto_sign_ed25519ph_init(&state);
        crypto_sign_ed25519ph_update(&state, tbs, static_cast<unsigned long long>(tbsLength));
        const int verified = crypto_sign_ed25519ph_final_verify(
            &state, const_cast<unsigned char*>(ASN1_STRING_get0_data(signature)), publicKey.data());
        OPENSSL_free(tbs);
        EXPECT_EQ(verified, 0) << "signature does not verify as Ed25519ph";
    }

    // Returns the first column of the first row, or no value when the query finds no row.
    std::optional<std::string> text(const std::string& sql) {
        auto c = database->acquire();
        auto st = c->prepare(sql);
        if (!st.step()) return std::nullopt;
        return st.getOptionalText(0);
    }
    // Meant for count queries: a missing value reads as 0, and text that is not a number makes
    // std::stol throw.
    long count(const std::string& sql) { return std::stol(text(sql).value_or("0")); }
    // Changes rows directly, past the repositories and the engine, to set up states such as a
    // missing key pair.
    void sqlRun(const std::string& sql) {
        auto c = database->acquire();
        c->prepare(sql).execute();
    }

    // Members are destroyed in reverse order, so the directory goes last, after the database whose
    // file lies in it. Keep the engine below the objects it refers to, for the same reason.
    mervane::testing::TemporaryDirectory dir;
    common::control::SystemClock clock;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<repository::CertificateRepository> certificates;
    std::unique_ptr<repository::CertificateLookups> lookups;
    std::unique_ptr<repository::IdenticalCertificates> identicals;
    std::unique_ptr<repository::CertificateStoreQueries> storeQueries;
    std::unique_ptr<users::UserRepository> users;
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    entity::EntityEnvironment environment{clock};
    crypto::UserCryptoEngine userCrypto;
    TestSession session;
    std::unique_ptr<chain::MervanePkiKnownHandler> pkiKnown;
    std::unique_ptr<chain::MervaneCertificatesConfiguration> policy;
    std::unique_ptr<search::SearchEngine> search;
    std::unique_ptr<CertificateSignRequestEngine> engine;
    std::string userId, otherUserId, rootId, backendId, diagId, otherBackendId;
    forge::ForgedCertificate root, backend, diag, otherBackend;
    // The request as the engine left it after the latest create call.
    CertificateSignRequest lastRequest;
};

TEST_F(CsrEngineTest, DiagnosticCsrIsStoredUnderTheBackendAndSignedWithItsNewKey) {
    const auto row = create(diagnosticRequest());
    ASSERT_TRUE(row);
    // Found by the authority key identifier, the parent id is filled in.
    EXPECT_EQ(lastRequest.parentId, backendId);
    // The engine fills in the user name here, not the entity id of the user row.
    EXPECT_EQ(lastRequest.userId, "csr-user");
    EXPECT_EQ(row->getState(), CertificateState::SIGNING_REQUEST);
    EXPECT_EQ(text("SELECT F_STATUS FROM R_CERTIFICATE WHERE F_ID = '" + *row->getEntityId() + "'"), "0");
    EXPECT_EQ(row->x509.subject, "CN=csr-user");
    EXPECT_EQ(row->store.enrollmentId, "enrol-1");
    EXPECT_FALSE(row->workstation.renewal);
    // The request set no end of validity, so the row gets the last day of the year 9999. The
    // comparison is cut to whole days, and the time of day does not matter.
    ASSERT_TRUE(row->x509.validTo);
    EXPECT_EQ(std::chrono::floor<std::chrono::days>(*row->x509.validTo),
              std::chrono::sys_days(std::chrono::year{9999} / 12 / 31));
    EXPECT_EQ(count("SELECT count(*) FROM R_CERTIFICATE WHERE R_CERTIFICATE_PARENT = '" + backendId +
                    "' AND F_STATE = 'SIGNING_REQUEST'"),
              1);

    // The key pair row holds the sealed key of the row's public key.
    inTransaction([&](const UserPtr& user) {
        // The row is read again in a new transaction, so the checks below see what was stored and
        // not only the object returned by the engine.
        const auto stored = *certificates->findCertificate(*row->getEntityId());
        const auto pair = search->getUserKeyPairForCertificate(user, stored);
        EXPECT_EQ(pair->getPublicKey(), row->x509.subjectPublicKey);
        // The sealed private key is opened with the container key and has to belong to the public
        // key of the row. Comparing the public keys alone would not show that the private half
        // fits.
        EXPECT_TRUE(userCrypto.matchPublicKeys(*session.containerKey, row->x509.subjectPublicKey.value_or(""),
                                               pair->getPrivateKey().value_or("")));
        // A diagnostic request is signed with its own new key, unlike an enhanced rights request,
        // which uses the key of its parent.
        expectSignedBy(stored->store.pkcs10.value_or(""),
                       hex::hexToBytesUnchecked(*row->x509.subjectPublicKey));
        return 0;
    });
    const auto records = logger.records();
    ASSERT_FALSE(records.empty());
    // The creation record has to be the last one written, so a new log call at the end of the
    // engine's path breaks this check.
    EXPECT_EQ(records.back().logId, "000049");
    EXPECT_EQ(records.back().className, "CertificateSignRequestEngine");
}

// The extensions of a stored request in their order: the last arc of each OID and the DER inside
// its extnValue.
std::vector<std::pair<std::string, Bytes>> extensionsOf(const Bytes& der) {
    namespace asn1 = crypto::asn1;
    std::vector<std::pair<std::string, Bytes>> out;
    const auto root = asn1::decode(der);
    // Child 0 of a PKCS#10 request is the request info, which holds version, subject, public key
    // and attributes in that order, hence index 3.
    const auto& attributes = root.child(0).child(3);
    // A request without attributes has no extensions, and the nested lookups below would have
    // nothing to read.
    if (attributes.size() == 0) return out;
    // The path leads through the first attribute, its set of values and the first value, which is
    // the list of extensions. It relies on the extension request being the first attribute.
    for (const auto& extension : attributes.child(0).child(1).child(0).children()) {
        // Child 1 is read as the octet string, which holds only while the extensions carry no
        // critical flag; an encoded flag would stand between the OID and the value.
        const std::string oid = extension.child(0).asOid().toString();
        // Keeps what follows the last dot, so an OID ending in .101 gives "101".
        out.emplace_back(oid.substr(oid.rfind('.') + 1), extension.child(1).asOctetString());
    }
    return out;
}

// What the request says reaches the private extensions: the nonce as its bytes, the target key
// identifier as lower-case text without "-", the roles and the production qualifier as octets.
TEST_F(CsrEngineTest, TheRequestsValuesReachTheExtensions) {
    using mervane::testing::crypto::hex;
    // 32 distinct values from A0 to BF, so a swapped or truncated nonce would show.
    Bytes nonce(32);
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
    // 04 20 is the DER header of an octet string of 32 bytes. In this test hex is the fixture's
    // function from text to bytes, not the namespace alias used elsewhere.
    Bytes nonceValue = hex("0420");
    nonceValue.insert(nonceValue.end(), nonce.begin(), nonce.end());
    const std::string vin = "WDB12345678901234";
    Bytes vinSet = hex("3111 0C0F");
    vinSet.insert(vinSet.end(), vin.begin(), vin.end());
    // Both length bytes are set from the real sizes: the VIN has 17 characters, so the text length
    // is 17 (0x11), and the set around it has 19 (0x13) with the two header bytes.
    vinSet[1] = static_cast<std::uint8_t>(vinSet.size() - 2);
    vinSet[3] = static_cast<std::uint8_t>(vin.size());
    using Extensions = std::vector<std::pair<std::string, Bytes>>;
    const struct {
        const char* name;
        std::function<CertificateSignRequest()> build;
        Extensions expected;
    } cases[] = {
        {"diagnostic: its role, the sorted target ECUs, qualifier 0 for none",
         [&] {
             auto r = request("DIAGNOSTIC_AUTHENTICATION_CERTIFICATE", backend);
             r.userRole = "Supplier";
             // The list is split at the comma, trimmed and sorted, so ECU_A comes first in the
             // expected set. Its length 0E is 14: two entries of 2 header bytes and 5 characters.
             r.targetECU = "ECU_B, ECU_A";
             return r;
         },
         {{"101", hex("040103")},
          {"107", hex("040100")},
          {"102", hex("040101")},
          {"104", hex("310E0C054543555F410C054543555F42")}}},
        {"time: the nonce's bytes, the role, the production qualifier",
         [&] {
             auto r = request("Time Certificate", backend);
             r.userRole = "After-Sales BASIC";
             r.prodQualifier = "Production";
             r.targetVIN = vin;
             r.nonce = base64::encode(nonce);
             return r;
         },
         {{"101", hex("040103")},
          {"107", hex("040101")},
          {"102", hex("040106")},
          {"105", vinSet},
          {"106", nonceValue}}},
        {"ECU: the special ECU as text, the unique id as a set",
         [&] {
             auto r = request("ECU Certificate", backend);
             r.uniqueECUID = "ECU-1";
             // Encoded as the character "1" (byte 0x31) in a UTF-8 string, not as a number.
             r.specialECU = "1";
             r.prodQualifier = "Test";
             return r;
         },
         {{"101", hex("040104")},
          {"107", hex("040100")},
          {"109", hex("0C0131")},
          {"108", hex("31070C054543552D31")}}},
        {"enhanced rights: services as octets, the target key identifier as text, the ECU's key",
         [&] {
             auto r = request("Enhanced Rights Certificate", backend);
             // The parent is named by its row id here, since the base request points to the
             // backend and enhanced rights need a diagnostic certificate as parent.
             r.authorityKeyIdentifier.reset();
             r.parentId = diagId;
             // Each service becomes an octet string in a set. The shorter encoding 04 01 01 comes
             // before 04 02 0A 0B, although the request lists them the other way round.
             r.services = "0A0B, 01";
             r.targetSubjectKeyIdentifier = "AB-CD-EF";
             r.targetECUPubKey = "A1B2";
             return r;
         },
         {{"101", hex("040105")},
          {"107", hex("040100")},
          {"103", hex("3107040101 04020A0B")},
          {"111", hex("0C06616263646566")},
          {"113", hex("0402A1B2")}}},
    };
    for (const auto& c : cases) {
        const auto row = create(c.build());
        ASSERT_TRUE(row) << c.name;
        // Comparing the whole vector also pins the order of the extensions and shows an unexpected
        // extra one, not just wrong values.
        EXPECT_EQ(extensionsOf(derOfStored(row->store.pkcs10.value_or(""))), c.expected) << c.name;
    }
}

TEST_F(CsrEngineTest, EnhancedRightsCsrIsSignedWithTheDiagnosticKeyAndHasNoKeyPairRow) {
    auto r = request("Enhanced Rights Certificate", backend);
    r.authorityKeyIdentifier.reset();
    r.parentId = diagId;
    r.targetSubjectKeyIdentifier = "AB-CD-EF";
    // Counted before the request, since the fixture already holds the pair of the diagnostic
    // certificate.
    const long pairsBefore = count("SELECT count(*) FROM R_KEY_STORE");
    const auto row = create(r);
    ASSERT_TRUE(row);
    // No key is generated for this type, so the public key is an empty string and not an absent
    // value.
    EXPECT_EQ(row->x509.subjectPublicKey, "");
    EXPECT_EQ(count("SELECT count(*) FROM R_KEY_STORE"), pairsBefore);
    // Verifying under the parent's public key shows that the engine opened the stored diagnostic
    // key and signed with it.
    expectSignedBy(row->store.pkcs10.value_or(""), diag.key.publicKey);

    // Without the diagnostic certificate's key pair row the request is refused.
    sqlRun("DELETE FROM R_KEY_STORE");
    try {
        // The same request succeeded above, so the missing key pair row is the only cause of the
        // refusal.
        create(r);
        FAIL() << "created without a key pair";
    } catch (const entity::CertificateSigningException& error) {
        EXPECT_EQ(std::string(error.what()), "No key pair found for certificate with [ID: " + diagId + "].");
        EXPECT_EQ(statusOf(error), 400);
    }
}

// Each refusal in check order: the error, its text, its REST status; every attempt that passed
// the input checks leaves the integrity-check result cleared, the store unchanged.
TEST_F(CsrEngineTest, RefusalsInCheckOrder) {
    // One refused request. The text is compared as a prefix of the message, and a status of -2
    // means that the exception type is checked in place of a REST status.
    struct Case {
        const char* why;
        std::function<CertificateSignRequest()> build;
        bool defaultUser;
        std::string text;
        int status;
    };
    // Requests that break two rules pin the order of checks. The diagnostic request without a role
    // runs as the default user and still gets the validation text, so validation comes before the
    // login check.
    const std::vector<Case> cases{
        {"the valid flag is false at entry",
         [&] {
             auto r = diagnosticRequest();
             r.setValid(false);
             return r;
         },
         false, "Cannot create CSR of requested type: Diagnostic Authentication Certificate.", 400},
        {"a type not offered for CSRs", [&] { return request("SEC_OC_IS", backend); }, false,
         "Cannot create CSR of requested type: SEC_OC_IS.", 400},
        {"the ETM type through the plain form", [&] { return request("ETM_ECU_CERTIFICATE", backend); },
         false, "Cannot create CSR of requested type: ETM_ECU_CERTIFICATE.", 400},
        {"a per-type rule (diagnostic without role), with a type check passed before it",
         [&] { return request("Diagnostic Authentication Certificate", backend); }, true,
         "Certificate Sign Request validation failed:", 400},
        {"the default user with the rights check", [&] { return diagnosticRequest(); }, true,
         "No certificate found. Can not create CSR since no user is logged in.", 400},
        {"no parent for the key identifier",
         [&] {
             auto r = diagnosticRequest();
             // A key identifier of 20 equal bytes that belongs to none of the forged certificates,
             // so the parent lookup finds nothing.
             r.authorityKeyIdentifier = base64::encode(Bytes(20, 0x42));
             return r;
         },
         false, "Backend CA Certificate was not found.", 404},
        {"a root parent",
         [&] {
             auto r = diagnosticRequest();
             // The root is in the user's store, so the lookup succeeds and the refusal comes from
             // the parent's type.
             r.authorityKeyIdentifier = base64::encode(root.key.keyIdentifier);
             return r;
         },
         false,
         "Specified parent type was Root CA Certificate. This parent type is not allowed for requesting the "
         "desired certificate type.",
         406},
        {"another user's backend by id (exists, but not in this store)",
         [&] {
             auto r = diagnosticRequest();
             r.authorityKeyIdentifier.reset();
             // The row exists under the second user. The lookup is bound to the current user's
             // store, and the error differs from the one for an unknown key identifier.
             r.parentId = otherBackendId;
             return r;
         },
         false,
         "The provided certificate as parent does not exist in the current user-specific certificate store.",
         -2},
        {"an ECU CSR under a diagnostic certificate",
         [&] {
             auto r = request("ECU Certificate", diag);
             r.uniqueECUID = "ECU-1";
             return r;
         },
         false, "Diagnostic Authentication certificate can have only enhanced rights CSRs under it.", 412},
        {"enhanced rights under a backend", [&] { return request("Enhanced Rights Certificate", backend); },
         false,
         "Enhanced Rights Certificate exists only in context of Diagnostic Authentication Certificate.", 412},
    };
    const long rowsBefore = count("SELECT count(*) FROM R_CERTIFICATE");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Both session fields are set again for each case, so neither the flag nor the count
        // carries over from the case before.
        session.defaultUser = c.defaultUser;
        session.integrityClears = 0;
        try {
            create(c.build());
            ADD_FAILURE() << "no error";
        } catch (const common::control::KAVROException& error) {
            // Only the start is compared, because the validation error continues with details
            // after its first line of text.
            EXPECT_EQ(std::string(error.what()).substr(0, c.text.size()), c.text);
            if (c.status != -2) {
                EXPECT_EQ(statusOf(error), c.status);
            } else {
                EXPECT_NE(dynamic_cast<const entity::CertificateSigningReqParentNotExistsException*>(&error),
                          nullptr);
            }
        }
        // The result is cleared exactly once in each case, even where the request was already
        // marked invalid at entry.
        EXPECT_EQ(session.integrityClears, 1);
        EXPECT_EQ(count("SELECT count(*) FROM R_CERTIFICATE"), rowsBefore);
    }
}

TEST_F(CsrEngineTest, DefaultUserMayCreateWithoutTheRightsCheck) {
    session.defaultUser = true;
    // With the rights check off, the default-user flag does not stop the request; the same request
    // with the check on is refused above.
    EXPECT_TRUE(create(diagnosticRequest(), false));
}

TEST_F(CsrEngineTest, UpdatesFailureOutputMakesABrokenRequestCreateNothing) {
    auto r = request("Diagnostic Authentication Certificate", backend);  // no role
    // Starts as true, so the check below proves that the failure output called its setter with
    // false.
    bool permissionValid = true;
    const long rowsBefore = count("SELECT count(*) FROM R_CERTIFICATE");
    // Calls the engine directly, because the create helper always passes the throwing output. This
    // output reports the failure through its callback, and the engine returns a null row.
    const auto row = inTransaction([&](const UserPtr&) {
        validation::CSRValidationFailureOutput output(
            r, [&](bool valid) { permissionValid = valid; }, [] { return std::string("permission"); },
            logger);
        return engine->createCertificateInSignRequestState(r, true, output, true, std::nullopt, std::nullopt);
    });
    EXPECT_FALSE(row);
    EXPECT_FALSE(permissionValid);
    EXPECT_EQ(count("SELECT count(*) FROM R_CERTIFICATE"), rowsBefore);
}

TEST_F(CsrEngineTest, NewTransactionFormKeepsTheRowWhenTheCallerRollsBack) {
    auto r = diagnosticRequest();
    const long rowsBefore = count("SELECT count(*) FROM R_CERTIFICATE");
    EXPECT_THROW(inTransaction([&](const UserPtr&) -> int {
                     // This form commits in a transaction of its own. The exception thrown
                     // afterwards rolls back only the caller's transaction, so the new request
                     // survives.
                     engine->createCertificateInSignRequestStateNewTransaction(
                         r, true, validation::ValidationFailureOutput::outputFailureWithThrow(), std::nullopt,
                         std::nullopt);
                     throw std::runtime_error("update failed later");
                 }),
                 std::runtime_error);
    EXPECT_EQ(count("SELECT count(*) FROM R_CERTIFICATE"), rowsBefore + 1);
    // Two rows: the diagnostic pair from SetUp and the pair of the new request. The key is thus
    // kept along with its certificate.
    EXPECT_EQ(count("SELECT count(*) FROM R_KEY_STORE WHERE R_CERTIFICATE IS NOT NULL"), 2);
}

TEST_F(CsrEngineTest, RenewalIsTheValidToLessThePeriodInLocalTime) {
    // Local midnights, whatever the time zone and its daylight-saving changes in between.
    auto localMidnight = [](int year, int month, int day) {
        // tm counts years from 1900 and months from 0. The value -1 for tm_isdst lets mktime
        // decide whether daylight saving applies, and the seconds are scaled to milliseconds.
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_isdst = -1;
        return static_cast<long long>(std::mktime(&tm)) * 1000;
    };
    const db::Timestamp validTo{std::chrono::milliseconds(localMidnight(2031, 4, 10))};
    // 30 calendar days before 10 April is 11 March. Where the clocks change in between, the
    // distance is not 30 times 24 hours, so subtracting a fixed number of milliseconds would miss
    // local midnight.
    EXPECT_EQ(renewalTimeFor(validTo, "P30D"), std::to_string(localMidnight(2031, 3, 11)));

    auto r = diagnosticRequest();
    r.validTo = validTo;
    const auto row = create(r, true, std::string("P30D"));
    ASSERT_TRUE(row);
    // The renewal time is stored as the decimal text of its milliseconds, the same form
    // renewalTimeFor returns.
    EXPECT_EQ(row->workstation.renewal, std::to_string(localMidnight(2031, 3, 11)));
}

TEST_F(CsrEngineTest, EtmCsrUsesPlainEd25519AndKeepsTheCallersUserId) {
    // The ETM request has its own type and engine method; the plain form refuses this certificate
    // type.
    entity::ETMCertificateSigningRequest r;
    r.setValid(true);
    r.certificateType = "ETM_ECU_CERTIFICATE";
    r.subject = "CN=ETM ECU";
    r.uniqueECUID = "ECU-7";
    session.integrityClears = 0;
    const auto row = inTransaction([&](const UserPtr&) {
        return engine->createETMCertificateInSignRequestState(
            r, true, validation::ValidationFailureOutput::outputFailureWithThrow(), true);
    });
    ASSERT_TRUE(row);
    EXPECT_EQ(session.integrityClears, 1);
    // Unlike the diagnostic path, the engine does not write the user name into the request.
    EXPECT_FALSE(r.userId);
    EXPECT_EQ(row->x509.subject, "CN=ETM ECU");
    // No parent was named in the request, and the row is stored without one.
    EXPECT_FALSE(row->getParent());
    // Plain Ed25519 over the request info.
    const Bytes der = derOfStored(row->store.pkcs10.value_or(""));
    const unsigned char* p = der.data();
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(d2i_X509_REQ(nullptr, &p, long(der.size())),
                                                            &X509_REQ_free);
    ASSERT_TRUE(req);
    unsigned char* tbs = nullptr;
    const int tbsLength = i2d_re_X509_REQ_tbs(req.get(), &tbs);
    const ASN1_BIT_STRING* signature = nullptr;
    X509_REQ_get0_signature(req.get(), &signature, nullptr);
    const Bytes publicKey = hex::hexToBytesUnchecked(*row->x509.subjectPublicKey);
    // Verifies over the request info itself without hashing it first, so an Ed25519ph signature
    // would fail here. libsodium returns 0 for a match.
    EXPECT_EQ(
        crypto_sign_ed25519_verify_detached(ASN1_STRING_get0_data(signature), tbs,
                                            static_cast<unsigned long long>(tbsLength), publicKey.data()),
        0);
    OPENSSL_free(tbs);
}

}  // namespace
}  // namespace mervane::certificates::control::tools
