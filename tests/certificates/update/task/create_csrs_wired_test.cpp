// The signing-request steps of the update over a temporary encrypted database whose store the
// certificate forge builds: a root, two backends known to the PKI and one that is not, diagnostic
// certificates under them; the real signing-request engine stores every CSR.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>

#include "certificates/integration/pki_errors.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "certificates/repository/pre_supply_configuration_repository.hpp"
#include "certificates/update/task/collect_time_and_secocis_csrs_task.hpp"
#include "certificates/update/task/create_csrs_under_backend_task.hpp"
#include "certificates/update/task/create_enhanced_csrs_task.hpp"
#include "certificates/update/task/replaced_certificates.hpp"
#include "certificates/update/update_fixture.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "crypto/asn1.hpp"
#include "crypto/x500_name.hpp"
#include "db/transaction.hpp"
#include "testing/certificate_forge.hpp"
#include "users/user.hpp"

namespace mervane::certificates::update::task::test {
namespace {

namespace forge = mervane::testing::forge;
namespace base64 = common::control::base64;
using common::control::Bytes;
namespace hex = common::control::hex;
using entity::CertificateState;
using entity::CertificateType;
using update::test::UpdateStoreFixture;

// What a stored CSR says about itself when its PKCS#10 is read back.
struct ParsedCsr {
    std::string subject;
    std::string algorithm;
    bool signatureVerifies = false;
    // The value byte of the production-qualifier extension among the requested ones.
    std::optional<std::uint8_t> prodQualifier;
};

// Searches the tree depth first for a sequence that starts with the wanted OID. The result points
// into the decoded tree, so that tree has to outlive it. Null means the extension is not there.
const crypto::asn1::Element* extensionValue(const crypto::asn1::Element& element, const std::string& oid) {
    if (element.isSequence() && element.size() >= 2 &&
        element.child(0).isUniversal(crypto::asn1::tag::ObjectIdentifier) &&
        element.child(0).asOid().toString() == oid)
        return &element.child(element.size() - 1);
    for (const auto& child : element.children())
        if (const auto* found = extensionValue(child, oid)) return found;
    return nullptr;
}

// The stored text is the Base64 of the PEM text, whose body is the Base64 of the DER.
ParsedCsr parseStoredCsr(const std::string& stored, const Bytes& publicKey) {
    // The first of two Base64 layers. What comes out is the PEM text, whose body is decoded again
    // below.
    const Bytes pemBytes = base64::decode(stored);
    const std::string pem(pemBytes.begin(), pemBytes.end());
    std::string body;
    std::size_t start = 0;
    // Collects the lines between the PEM markers into one string. If the last line has no newline,
    // end becomes the text's length, start moves past it and the loop ends.
    while (start < pem.size()) {
        std::size_t end = pem.find('\n', start);
        if (end == std::string::npos) end = pem.size();
        std::string line = pem.substr(start, end - start);
        // Removes the carriage return that a CRLF line end leaves behind, so it does not get into
        // the Base64 body.
        std::erase(line, '\r');
        if (line.rfind("-----", 0) != 0) body += line;
        start = end + 1;
    }
    // A PKCS#10 request is a sequence of three: the request info, the signature algorithm and the
    // signature. Within the info, child 0 is the version and child 1 the subject.
    const auto request = crypto::asn1::decode(base64::decode(body));
    const auto& info = request.child(0);
    ParsedCsr parsed;
    parsed.subject = crypto::X500Name::fromElement(info.child(1)).toString();
    parsed.algorithm = request.child(1).child(0).asOid().toString();
    if (const auto* value = extensionValue(info, forge::privateArc(107))) {
        // The extension value holds the DER of an OCTET STRING with the one value byte.
        const Bytes content = crypto::asn1::decode(value->asOctetString()).asOctetString();
        if (!content.empty()) parsed.prodQualifier = content.back();
    }
    const auto signature = request.child(2).asBitString();
    // The signature covers the encoded request info, so these exact bytes are what must be
    // verified.
    const auto tbs = info.encoded();
    // This is the prehashed variant of Ed25519, which libsodium offers through its init, update
    // and final calls. A plain Ed25519 check would reject such a signature.
    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    crypto_sign_ed25519ph_update(&state, tbs.data(), tbs.size());
    // The lengths are compared first because libsodium reads a fixed number of bytes from both
    // buffers. A row without a public key thus yields false instead of a read past the end.
    parsed.signatureVerifies =
        publicKey.size() == crypto_sign_PUBLICKEYBYTES && signature.bytes.size() == crypto_sign_BYTES &&
        crypto_sign_ed25519ph_final_verify(&state, const_cast<unsigned char*>(signature.bytes.data()),
                                           publicKey.data()) == 0;
    return parsed;
}

// Gives the tests a store with one root and three backends below it, the steps' wiring and a
// logged-in user. Helpers add certificates, signing requests and permissions. Others read rows
// back by id, so that a test checks what was stored and not just what a step returned.
class CsrStepsTest : public UpdateStoreFixture {
protected:
    void SetUp() override {
        // The base fixture creates the transactions, session, users and certificates which the
        // repositories and the wiring below refer to.
        UpdateStoreFixture::SetUp();
        permissionRepository = std::make_unique<repository::PermissionRepository>(*transactions);
        enhancedRepository = std::make_unique<repository::EnhanceRightsPermissionRepository>(*transactions);
        preSupply = std::make_unique<repository::PreSupplyConfigurationRepository>(*transactions);
        wiring = std::make_unique<TaskWiring>(
            TaskWiring{*transactions, logger, messages, *session, users->session, *certificates, *tools,
                       *permissionRepository, *enhancedRepository, *preSupply,
                       []() -> integration::MervanePublicKeyInfrastructureEsi& {
                           // A step that asks for the backend gets this error, so an unexpected
                           // call shows up as a failure instead of passing unnoticed.
                           throw std::logic_error("the signing-request steps never call the PKI backend");
                       },
                       [this](std::string_view key) {
                           // The settings are looked up at the time of the call, so a test may
                           // change them after SetUp. An unknown key reads as empty text.
                           const auto it = settings.find(std::string(key));
                           return it == settings.end() ? std::string() : it->second;
                       }});
        // Needed before the first store() call, since each row is given the session's current user
        // as its owner.
        loginAs("TESTUSER");

        auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
        rootOptions.subject = "CN=Root";
        root = forge::forgeX509(rootOptions);
        rootId = store(root, std::nullopt, true);
        // Creates "CN=Backend 1" to "CN=Backend 3" with serial numbers 0x10 to 0x12, all issued by
        // the root. Indexes 0 and 1 are marked as known to the PKI, index 2 as unknown.
        for (int i = 0; i < 3; ++i) {
            auto options = forge::forRole(forge::Role::BACKEND_CA, &root);
            options.subject = "CN=Backend " + std::to_string(i + 1);
            options.serial = Bytes{static_cast<std::uint8_t>(0x10 + i)};
            backends.push_back(forge::forgeX509(options));
            // The third backend is one the PKI no longer knows.
            backendIds.push_back(store(backends.back(), rootId, i < 2));
        }
        // The list the steps receive holds the root and all three backends, so the steps
        // themselves have to leave out the root and the unknown one.
        imports.push_back(importResultOf(rootId));
        for (const auto& id : backendIds) imports.push_back(importResultOf(id));
    }

    void TearDown() override {
        // The wiring refers to objects of the base fixture and therefore goes first.
        wiring.reset();
        UpdateStoreFixture::TearDown();
    }

    // Starts the session and puts the number of that run into the UpdateRun. Steps compare it with
    // the session, so a run made without this call counts as not running.
    UpdateRun open(UpdateType type) { return UpdateRun{type, session->run(UpdateSession::RUNNING_MESSAGE)}; }

    // Stores a forged certificate as a row of the current user and returns its new id. Without a
    // parent it becomes a top row, as the root does. Passing a state turns an ordinary certificate
    // into, for example, an open signing request.
    std::string store(const forge::ForgedCertificate& forged, const std::optional<std::string>& parent,
                      std::optional<bool> pkiKnown = std::nullopt,
                      std::optional<CertificateState> state = std::nullopt,
                      const std::optional<std::string>& subject = std::nullopt) {
        return transactions->run([&] {
            auto record = forge::toRecord(forged);
            record->setUser(users->session.getCurrentUser());
            // The parent has to be stored already, because the result of the lookup is
            // dereferenced without a check.
            if (parent) record->setParent(*certificates->repository.findCertificate(*parent));
            record->workstation.pkiKnown = pkiKnown;
            if (state) record->store.storedState = state;
            if (subject) record->x509.subject = subject;
            certificates->repository.create(record);
            // The id is read after create() and copied out, so the caller can use it once the
            // transaction has ended.
            return *record->getEntityId();
        });
    }
    // The same for attribute certificates, which need a parent and a state here: their parent is
    // the diagnostic certificate of the holder.
    std::string storeAttribute(const forge::ForgedAttributeCertificate& forged, const std::string& parent,
                               CertificateState state,
                               const std::optional<std::string>& subject = std::nullopt) {
        return transactions->run([&] {
            auto record = forge::toRecord(forged);
            record->setUser(users->session.getCurrentUser());
            record->setParent(*certificates->repository.findCertificate(parent));
            record->store.storedState = state;
            // The subject separates the two kinds of request below a diagnostic certificate. With
            // kSecOcIsSubject the row counts as a SecOC-IS request, without it as one for enhanced
            // rights.
            if (subject) record->x509.subject = subject;
            certificates->repository.create(record);
            return *record->getEntityId();
        });
    }
    // A diagnostic certificate of the user under the backend, with its key pair in the store (the
    // enhanced-rights signing requests under it are signed with that key).
    std::string diagnostic(std::size_t backend, int validDays, const std::vector<std::string>& vins,
                           std::uint8_t serial) {
        auto options = forge::forRole(forge::Role::DIAGNOSTIC, &backends[backend]);
        options.subject = "CN=TESTUSER";
        options.serial = Bytes{serial};
        // The validity decides about renewal. Against the 30 days of the test permissions, 365
        // days are far from due, while 10 days are due.
        options.notAfter = forge::daysFromNow(validDays);
        // Role 6 and ECU1 match what diagnosticPermission() asks for, so the VINs and the validity
        // are what a test varies.
        options.privateExtensions.userRole = 6;
        options.privateExtensions.targetVins = vins;
        options.privateExtensions.targetEcus = std::vector<std::string>{"ECU1"};
        // Kept in the fixture so that tests can reach the key and the encoded certificate of the
        // holder through diagnostics.back().
        diagnostics.push_back(forge::forgeX509(options));
        const auto& forged = diagnostics.back();
        const std::string id = store(forged, backendIds[backend]);
        transactions->run([&] {
            Bytes pkcs8 = forge::pkcs8Of(forged.key);
            // The private key is sealed with the session's container key, just as the signing step
            // will expect when it opens the key again.
            const auto key = users->session.getContainerKey();
            auto sealed = users->crypto.encodePrivateKeyUsingContainerKey(
                key ? std::optional<std::string_view>(key->text()) : std::nullopt, pkcs8);
            // The pair is tied both to the user and to the stored certificate, so the certificate
            // row has to exist before this point.
            auto pair = std::make_shared<users::UserKeyPair>(hex::bytesToHex(forged.key.publicKey), sealed,
                                                             users->session.getCurrentUser(),
                                                             *certificates->repository.findCertificate(id));
            // Persisted through the entity manager of the running transaction, as no repository
            // for key pairs is at hand here.
            db::EntityManager::of(*transactions->current())
                .persist(pair, db::entityMeta<users::UserKeyPair>());
            return 0;
        });
        return id;
    }
    // Takes the identifiers from the stored row, so the import list agrees with the store exactly.
    std::shared_ptr<entity::ImportResult> importResultOf(const std::string& id) {
        const auto row = load(id);
        return std::make_shared<entity::ImportResult>(row->x509.subject, row->getSubjectKeyIdentifier(),
                                                      row->getAuthorityKeyIdentifier(), std::nullopt, true);
    }
    // Returns null when the row is gone, which is what stored() relies on to test for deletions.
    entity::CertificatePtr load(const std::string& id) {
        return transactions->run([&]() -> entity::CertificatePtr {
            auto found = certificates->repository.findCertificate(id);
            return found ? *found : nullptr;
        });
    }
    bool stored(const std::string& id) { return load(id) != nullptr; }
    // Expects the row to exist and gives an empty optional for a row without a parent.
    std::optional<std::string> parentOf(const std::string& id) {
        return transactions->run([&]() -> std::optional<std::string> {
            const auto parent = (*certificates->repository.findCertificate(id))->getParent();
            return parent ? parent->getEntityId() : std::nullopt;
        });
    }
    // The stored identifier in the form the requests use, without separators and in lower case,
    // ready to be compared with caIdentifier.
    std::string skiOf(const std::string& id) { return caIdentifierOf(*load(id)->getSubjectKeyIdentifier()); }

    // A permission for the diagnostic role (0x03) and the user role After-Sales BASIC (0x06), with
    // a renewal period of 30 days. A dynamic one names targetVIN as specified by the CSR, and its
    // VINs come from the pre-supply configurations instead.
    static Permission diagnosticPermission(std::string enrollment,
                                           std::optional<std::vector<std::string>> vins,
                                           bool dynamic = false) {
        Permission p;
        p.enrollmentId = std::move(enrollment);
        p.pkiRole = "0x03";
        p.userRole = "0x06";
        p.targetECU = std::vector<std::string>{"ECU1"};
        p.targetVIN = std::move(vins);
        p.renewal = "P30D";
        if (dynamic) p.specifiedByCSR = std::vector<std::string>{"targetVIN"};
        return p;
    }
    // Adds a pending pre-supply configuration for the current user. Dynamic permissions take their
    // VINs from these rows.
    void addVin(const std::string& vin) {
        transactions->run([&] {
            return preSupply->create({"", *users->session.getCurrentUser()->getEntityId(), vin,
                                      entity::PreSupplyConfigurationStatus::PENDING});
        });
    }
    // Every stored CSR of a request: under the backend it names, a PKCS#10 request of the user
    // signed with the key of its row (or, for enhanced rights, of its holder).
    void expectStoredCsr(const PKICertificateRequest& request, const Bytes* holderKey = nullptr) {
        // The trace names the request in each failure below, which matters because the tests call
        // this helper in loops.
        SCOPED_TRACE(request.toString());
        // A fatal failure here ends the helper alone. The caller goes on and may then dereference
        // the missing id itself.
        ASSERT_TRUE(request.internalCSRId);
        const auto row = load(*request.internalCSRId);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->getState(), CertificateState::SIGNING_REQUEST);
        EXPECT_EQ(request.csr, row->store.pkcs10);
        // Enhanced-rights requests are signed with the holder's key, so their callers pass it. For
        // the others the public key is in the row, and a row without one fails the signature
        // check.
        const Bytes key =
            holderKey ? *holderKey : hex::hexStringToByteArray(row->x509.subjectPublicKey.value_or(""));
        const auto parsed = parseStoredCsr(row->store.pkcs10.value_or(""), key);
        EXPECT_EQ(parsed.subject, "CN=TESTUSER");
        EXPECT_EQ(parsed.algorithm, kCsrAlgorithm);
        EXPECT_TRUE(parsed.signatureVerifies);
    }
    // The messages recorded under one code, in the order they were logged. Tests use the count as
    // well as the text.
    std::vector<std::string> codes(const std::string& code) const {
        std::vector<std::string> out;
        for (const auto& r : logger.records())
            if (r.logId == code) out.push_back(r.message);
        return out;
    }

    std::map<std::string, std::string> settings{{"qualifier", "Production"}};
    std::unique_ptr<repository::PermissionRepository> permissionRepository;
    std::unique_ptr<repository::EnhanceRightsPermissionRepository> enhancedRepository;
    std::unique_ptr<repository::PreSupplyConfigurationRepository> preSupply;
    std::unique_ptr<TaskWiring> wiring;
    forge::ForgedCertificate root;
    std::string rootId;
    std::vector<forge::ForgedCertificate> backends;
    std::vector<std::string> backendIds;
    // A deque, because references to its elements stay valid when more are appended. Tests hold on
    // to diagnostics.back() while diagnostic() may add others.
    std::deque<forge::ForgedCertificate> diagnostics;
    std::vector<std::shared_ptr<entity::ImportResult>> imports;
};

// Follows one full update from the clean-up over the new requests to the deletion of the replaced
// certificate. The leftovers are placed under the first backend alone, so the second one shows the
// same requests with nothing to replace.
TEST_F(CsrStepsTest, FullUpdateCleansUpThenRequestsStaticAndDynamicPermissionsVinByVinUnderKnownBackends) {
    // Left from an earlier run under the first backend: an ECU and a time CSR, and under its
    // diagnostic certificate an enhanced-rights and a SecOC-IS CSR.
    auto ecuOptions = forge::forRole(forge::Role::ECU, &backends[0]);
    const std::string oldEcuCsr =
        store(forge::forgeX509(ecuOptions), backendIds[0], std::nullopt, CertificateState::SIGNING_REQUEST);
    const std::string oldTimeCsr = store(forge::forgeX509(forge::forRole(forge::Role::TIME, &backends[0])),
                                         backendIds[0], std::nullopt, CertificateState::SIGNING_REQUEST);
    // Valid for a year and with the same VINs, ECU and role as the static permission. A full
    // update still asks for a new certificate in its place.
    const std::string replaced = diagnostic(0, 365, {"WDD00000000000001", "WDD00000000000002"}, 0x21);
    const std::string oldEnhancedCsr =
        storeAttribute(forge::forgeAttribute(forge::forEnhancedRights(&backends[0], diagnostics.back())),
                       replaced, CertificateState::SIGNING_REQUEST);
    const std::string oldSecocisCsr = storeAttribute(
        forge::forgeAttribute(forge::forEnhancedRights(&backends[0], diagnostics.back())), replaced,
        CertificateState::SIGNING_REQUEST, std::string(entity::Certificate::kSecOcIsSubject));
    // Two VINs and two dynamic permissions make four dynamic requests under each known backend.
    addVin("WDB11111111111111");
    addVin("WDB22222222222222");

    std::vector<Permission> permissions{
        diagnosticPermission("static", std::vector<std::string>{"WDD00000000000001", "WDD00000000000002"}),
        diagnosticPermission("dyn-1", std::nullopt, true), diagnosticPermission("dyn-2", std::nullopt, true)};
    FullUpdateCreateCSRsUnderBackendTask task(*wiring);
    const auto run = open(UpdateType::FULL);
    const auto requests = task.execute(run, imports, permissions);

    // The clean-up: everything but time CSRs under the backend, and the enhanced-rights CSRs of its
    // diagnostic certificates except the SecOC-IS ones.
    EXPECT_FALSE(stored(oldEcuCsr));
    EXPECT_TRUE(stored(oldTimeCsr));
    EXPECT_FALSE(stored(oldEnhancedCsr));
    EXPECT_TRUE(stored(oldSecocisCsr));
    // Three records for each of the two known backends. Index 0 is the start of the first backend,
    // 1 its clean-up report and 2 its creation report.
    const auto cleanups = codes("000229");
    ASSERT_EQ(cleanups.size(), 6u) << "start, report and creation report per known backend";
    // The count of 1 is the ECU request. The time request is kept, and the enhanced-rights request
    // below the diagnostic certificate is not part of this number.
    EXPECT_EQ(cleanups[1], "CSRs cleanup (Excluding Time) report under backend CN=Backend 1: 1");
    // One static request plus two dynamic permissions times two VINs make 5.
    EXPECT_EQ(cleanups[2], "CSR creation report under backend CN=Backend 1: 5");

    // Per known backend the static permission, then both dynamic ones for the first VIN, then for
    // the second; the root and the backend the PKI does not know get nothing.
    struct Expected {
        std::size_t backend;
        const char* enrollment;
        const char* vin;
    };
    // The order is part of the expectation: backend first, then the static permission, then VIN by
    // VIN with both dynamic permissions for each VIN.
    const Expected expected[] = {
        {0, "static", "WDD00000000000001, WDD00000000000002"},
        {0, "dyn-1", "WDB11111111111111"},
        {0, "dyn-2", "WDB11111111111111"},
        {0, "dyn-1", "WDB22222222222222"},
        {0, "dyn-2", "WDB22222222222222"},
        {1, "static", "WDD00000000000001, WDD00000000000002"},
        {1, "dyn-1", "WDB11111111111111"},
        {1, "dyn-2", "WDB11111111111111"},
        {1, "dyn-1", "WDB22222222222222"},
        {1, "dyn-2", "WDB22222222222222"},
    };
    // Fatal on purpose, since the loop indexes expected by the position in requests.
    ASSERT_EQ(requests.size(), std::size(expected));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& request = *requests[i];
        EXPECT_EQ(request.enrollmentId, expected[i].enrollment);
        EXPECT_EQ(request.caIdentifier, skiOf(backendIds[expected[i].backend]));
        EXPECT_EQ(request.certificateType, "DIAGNOSTIC_AUTHENTICATION_CERTIFICATE");
        EXPECT_FALSE(request.notBasedOnPermission);
        expectStoredCsr(request);
        const auto row = load(*request.internalCSRId);
        EXPECT_EQ(parentOf(*request.internalCSRId), backendIds[expected[i].backend]);
        // Several VINs are stored as one text joined by a comma and a space, while a dynamic
        // request carries the single VIN it was made for.
        EXPECT_EQ(row->extensions.targetVIN, expected[i].vin);
        EXPECT_EQ(row->extensions.userRole, "After-Sales BASIC");
    }
    // The received permissions keep their own lists: the VIN went into the copies only.
    EXPECT_FALSE(permissions[1].targetVIN);
    // The session holds the same request objects in the same order, so whoever works through the
    // pending requests later sees exactly this list.
    EXPECT_EQ(session->pendingRequests(), requests);

    // The valid certificate to replace stays until the new one is imported; every request under
    // its backend names it.
    EXPECT_TRUE(stored(replaced));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        // The diagnostic certificate hangs under backend 0, so the five requests there name it and
        // the five under backend 1 name nothing.
        const auto expectedIds =
            expected[i].backend == 0 ? std::vector<std::string>{replaced} : std::vector<std::string>{};
        EXPECT_EQ(requests[i]->replacedCertificateIds.pending(), expectedIds);
    }
    EXPECT_TRUE(codes("000259").empty());

    // Once a request's certificate is imported: the replaced one goes (with what hangs below it),
    // and a second request naming it finds nothing more to do.
    deleteReplacedCertificates(*wiring, UpdateType::FULL, *requests[0]);
    EXPECT_FALSE(stored(replaced));
    // The SecOC-IS request outlived the clean-up but is a child of the replaced certificate, so it
    // goes together with it.
    EXPECT_FALSE(stored(oldSecocisCsr));
    EXPECT_TRUE(requests[0]->replacedCertificateIds.empty());
    deleteReplacedCertificates(*wiring, UpdateType::FULL, *requests[1]);
    // The start record and the end record appear twice: the second call runs through as well,
    // although the first has already removed the certificate both requests named.
    EXPECT_EQ(codes("000259"),
              (std::vector<std::string>(2,
                                        "FULL Update - Start deleting certificates which have "
                                        "not been replaced.")));
    EXPECT_EQ(codes("000260").size(), 2u);
}

// A differential update weighs each permission against the certificates already stored under each
// known backend. Just one of the two backends has something to renew here.
TEST_F(CsrStepsTest, DifferentialUpdateRenewsOnlyWhatIsDueAndDeletesNothing) {
    const std::vector<std::string> vins{"WDD00000000000001", "WDD00000000000002"};
    // Under the first backend a matching certificate valid far beyond the renewal period, under
    // the second one that expires within it, and one that does not match (other VINs).
    const std::string stillValid = diagnostic(0, 365, vins, 0x31);
    // With 10 days left it lies inside the 30 days and calls for a request.
    const std::string due = diagnostic(1, 10, vins, 0x32);
    // Valid for long enough, but for another VIN. It must not be mistaken for a certificate that
    // covers the permission under the second backend.
    const std::string otherVins = diagnostic(1, 365, {"WDD00000000000003"}, 0x33);
    std::vector<Permission> permissions{diagnosticPermission("static", vins),
                                        diagnosticPermission("dyn-1", std::nullopt, true)};
    DifferentialUpdateCreateCSRsUnderBackendTask task(*wiring);
    const auto requests = task.execute(open(UpdateType::DIFFERENTIAL), imports, permissions);

    // The first backend is covered by stillValid and the dynamic permission has no VINs, which
    // leaves the renewal of due under the second backend.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->caIdentifier, skiOf(backendIds[1]));
    // A differential update does not mark the old certificate for replacement, even though it is
    // about to expire.
    EXPECT_TRUE(requests[0]->replacedCertificateIds.empty());
    expectStoredCsr(*requests[0]);
    const auto stillValidRecords = codes("000278");
    ASSERT_EQ(stillValidRecords.size(), 1u);
    // The record identifies the kept certificate by its serial number, so the check proves that it
    // speaks of stillValid and not of otherVins.
    EXPECT_NE(stillValidRecords[0].find(*load(stillValid)->x509.serialNo), std::string::npos);
    for (const auto& id : {stillValid, due, otherVins}) EXPECT_TRUE(stored(id));
    // No pre-supply VIN: the dynamic permission is skipped under each known backend.
    EXPECT_EQ(codes("000330"),
              (std::vector<std::string>(2,
                                        "Dynamic Vins are not available in DB. Please add in pre-supply "
                                        "configurations.")));
    const auto skipped = codes("000742");
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(
        skipped[0],
        "Skipping csr creation for dynamic permission with enrollment-id: dyn-1 under backend with ski: " +
            *load(backendIds[0])->getSubjectKeyIdentifier() + ".");
}

// Puts the bad permission first in the list, so that stopping at it would leave the good one
// without requests.
TEST_F(CsrStepsTest, APermissionWhoseRoleNamesNoTypeIsSkippedOnceAndTheOthersGoOn) {
    Permission unknown = diagnosticPermission("role-6", std::vector<std::string>{"WDD00000000000001"});
    // The code can be read, but 6 names no certificate type. The same number is fine as a user
    // role, which is why only pkiRole is changed.
    unknown.pkiRole = "0x06";
    std::vector<Permission> permissions{
        unknown, diagnosticPermission("fine", std::vector<std::string>{"WDD00000000000001"})};
    FullUpdateCreateCSRsUnderBackendTask task(*wiring);
    const auto requests = task.execute(open(UpdateType::FULL), imports, permissions);

    ASSERT_EQ(requests.size(), 2u) << "one per known backend for the valid permission";
    for (const auto& request : requests) EXPECT_EQ(request->enrollmentId, "fine");
    const auto warnings = codes("000317X");
    // Two known backends but one warning: after the first backend the permission is marked
    // invalid, and the second backend passes over it in silence.
    ASSERT_EQ(warnings.size(), 1u) << "the permission is invalid for the rest of the update";
    EXPECT_NE(warnings[0].find("Invalid PKI role code: 0x06"), std::string::npos);
    // The mark is set on the caller's own object, so the later steps of the update that receive
    // this list see it too.
    EXPECT_FALSE(permissions[0].isValid());
    EXPECT_TRUE(permissions[1].isValid());
}

// Three diagnostic certificates are stored, and each of the other two fails for one reason: an
// unknown backend or other targets. The permission carries three enhanced rights that differ in
// being static, dynamic or without an enrollment id.
TEST_F(CsrStepsTest, EnhancedRightsRequestsGoUnderDiagnosticCertificatesOfKnownBackendsOnly) {
    // The candidates' targets are compared with the permission's, sorted.
    const std::vector<std::string> vins{"WDD00000000000001", "WDD00000000000002"};
    const std::string known = diagnostic(0, 365, vins, 0x41);
    // The forged certificate is copied because the next two calls change what diagnostics.back()
    // refers to.
    const forge::ForgedCertificate holder = diagnostics.back();
    diagnostic(2, 365, vins, 0x42);  // under the backend the PKI does not know
    // Different targets: not a candidate.
    diagnostic(1, 365, {"WDD00000000000003"}, 0x43);

    // The VINs are given in the reverse order of those in the certificate, so a comparison without
    // sorting would find no candidate.
    Permission permission =
        diagnosticPermission("diag", std::vector<std::string>{"WDD00000000000002", "WDD00000000000001"});
    integration::EnhancedRightsPermission rights;
    rights.enrollmentId = "rights-1";
    rights.serviceIds = std::vector<std::string>{"0x1A", "0x2b"};
    rights.targetECU = std::vector<std::string>{"E1", "E2"};
    rights.targetECUPubKey = "0xABCD";
    // Naming targetECU as specified by the CSR makes this one dynamic. The step does not request
    // such rights but removes them.
    integration::EnhancedRightsPermission dynamic = rights;
    dynamic.enrollmentId = "rights-dyn";
    dynamic.specifiedByCSR = std::vector<std::string>{"targetECU"};
    // Without an enrollment id the rights are still requested; a warning is logged instead, and
    // the request's id stays empty.
    integration::EnhancedRightsPermission anonymous = rights;
    anonymous.enrollmentId.reset();
    permission.services = std::vector<integration::EnhancedRightsPermission>{rights, dynamic, anonymous};
    // The second permission matches the same certificate but has no services, so it must add no
    // request.
    std::vector<Permission> permissions{permission, diagnosticPermission("no-services", vins)};

    FullUpdateCreateEnhancedCSRsTask task(*wiring);
    const auto requests = task.execute(open(UpdateType::FULL), imports, permissions);

    EXPECT_EQ(codes("000741"),
              std::vector<std::string>{"Skipping csr creation for dynamic enhanced rights permission with "
                                       "enrollment-id: rights-dyn"});
    ASSERT_TRUE(permissions[0].services);
    // Three rights less the dynamic one leave two, and the change is made in the caller's list.
    EXPECT_EQ(permissions[0].services->size(), 2u) << "the dynamic one is gone for the rest of the update";
    // One matching certificate times the two remaining rights.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]->enrollmentId, "rights-1");
    EXPECT_FALSE(requests[1]->enrollmentId);
    // The warning describes the rights by their targets and services because there is no id to
    // name them by. The services appear without the 0x prefix and with their letter case kept:
    // "0x1A" becomes "1A" and "0x2b" stays "2b".
    EXPECT_EQ(codes("000299X"),
              std::vector<std::string>{"enrollmentId field is missing from Enhanced Rights "
                                       "permission with ecu: [E1, E2], vin: [] and services: "
                                       "[1A, 2b]"});
    for (const auto& request : requests) {
        EXPECT_EQ(request->caIdentifier, skiOf(backendIds[0]));
        EXPECT_EQ(request->certificateType, "ENHANCED_RIGHTS_CERTIFICATE");
        EXPECT_EQ(request->holderCertificate, base64::encode(holder.der));
        // The row of an enhanced-rights request has no key of its own to check against, so the
        // holder's public key is passed in.
        expectStoredCsr(*request, &holder.key.publicKey);
        const auto row = load(*request->internalCSRId);
        // The request hangs below the diagnostic certificate, not below the backend, while
        // caIdentifier above still names the backend that is to issue it.
        EXPECT_EQ(parentOf(*request->internalCSRId), known);
        EXPECT_EQ(row->extensions.services, "1A, 2b");
        EXPECT_EQ(row->extensions.targetECU, "E1, E2");
    }
    // The step returns a list of a more specific request type than the session keeps, so it is
    // converted before the two are compared.
    EXPECT_EQ(session->pendingRequests(), PkiRequests(requests.begin(), requests.end()));
}

// The diagnostic certificates are read once for all permissions; each permission still gets
// only those of its own targets, in the order a lookup of its own gives them, and one without
// enhanced rights gets nothing.
TEST_F(CsrStepsTest, EachEnhancedRightsPermissionFindsTheDiagnosticCertificatesOfItsOwnTargets) {
    // The first and the third certificate share a VIN and a backend and differ in their serial
    // numbers. The second has another VIN and lies under the other backend.
    const std::string first = diagnostic(0, 365, {"WDD00000000000001"}, 0x51);
    const std::string second = diagnostic(1, 365, {"WDD00000000000003"}, 0x52);
    const std::string third = diagnostic(0, 365, {"WDD00000000000001"}, 0x53);
    // Builds a diagnostic permission for one VIN with a single enhanced right, whose id is the
    // permission's id with "-rights" added. The test can then tell from a request which permission
    // it came from.
    auto withRights = [](std::string enrollment, std::string vin) {
        Permission permission = diagnosticPermission(enrollment, std::vector<std::string>{std::move(vin)});
        integration::EnhancedRightsPermission rights;
        rights.enrollmentId = enrollment + "-rights";
        rights.serviceIds = std::vector<std::string>{"0x31"};
        permission.services = std::vector<integration::EnhancedRightsPermission>{rights};
        return permission;
    };
    // The order differs on purpose from the order in which the certificates were stored, and a
    // permission without rights stands in the middle.
    std::vector<Permission> permissions{
        withRights("p3", "WDD00000000000003"),
        diagnosticPermission("none", std::vector<std::string>{"WDD00000000000001"}),
        withRights("p1", "WDD00000000000001")};

    DifferentialUpdateCreateEnhancedCSRsTask task(*wiring);
    const auto requests = task.execute(open(UpdateType::DIFFERENTIAL), imports, permissions);

    std::vector<std::pair<std::string, std::string>> made;
    for (const auto& request : requests)
        made.emplace_back(request->enrollmentId.value_or("?"),
                          parentOf(*request->internalCSRId).value_or(""));
    // The requests follow the permissions first and the certificates second: p3 finds second, then
    // p1 finds first and third. An order by certificate alone would start with first.
    EXPECT_EQ(made, (std::vector<std::pair<std::string, std::string>>{
                        {"p3-rights", second}, {"p1-rights", first}, {"p1-rights", third}}));
}

// These requests were left open by earlier work and are not based on a permission, so the update
// has to pick them up from the store.
TEST_F(CsrStepsTest, OpenTimeAndSecocisCsrsAreCollectedUnderKnownBackendsSecocisFirst) {
    const std::string holder = diagnostic(0, 365, {"WDD00000000000001"}, 0x51);
    const auto& holderForged = diagnostics.back();
    // A time request is a direct child of the backend, whereas the SecOC-IS request below is a
    // child of the diagnostic certificate.
    const std::string time = store(forge::forgeX509(forge::forRole(forge::Role::TIME, &backends[0])),
                                   backendIds[0], std::nullopt, CertificateState::SIGNING_REQUEST);
    const std::string secocis =
        storeAttribute(forge::forgeAttribute(forge::forEnhancedRights(&backends[0], holderForged)), holder,
                       CertificateState::SIGNING_REQUEST, std::string(entity::Certificate::kSecOcIsSubject));
    // Not collected: an enhanced-rights CSR that is no SecOC-IS one, a time CSR under the backend
    // the PKI does not know.
    storeAttribute(forge::forgeAttribute(forge::forEnhancedRights(&backends[0], holderForged)), holder,
                   CertificateState::SIGNING_REQUEST);
    store(forge::forgeX509(forge::forRole(forge::Role::TIME, &backends[2])), backendIds[2], std::nullopt,
          CertificateState::SIGNING_REQUEST);

    MervaneCollectTimeAndSecocisCSRsTask task(*wiring);
    const auto collected = task.execute(open(UpdateType::DIFFERENTIAL), imports);

    ASSERT_EQ(collected.timeRequests.size(), 1u);
    ASSERT_EQ(collected.secocisRequests.size(), 1u);
    // The ids are those of the rows stored above, which shows that the existing requests were
    // taken up and no new ones were made.
    EXPECT_EQ(collected.timeRequests[0]->internalCSRId, time);
    EXPECT_EQ(collected.secocisRequests[0]->internalCSRId, secocis);
    EXPECT_EQ(collected.secocisRequests[0]->caIdentifier, skiOf(backendIds[0]));
    // A SecOC-IS request goes out with its holder's certificate, given as the Base64 of its DER
    // encoding.
    EXPECT_EQ(collected.secocisRequests[0]->holderCertificate, base64::encode(holderForged.der));
    EXPECT_TRUE(collected.timeRequests[0]->notBasedOnPermission);
    // The SecOC-IS request comes first although the time request was stored before it.
    EXPECT_EQ(session->pendingRequests(),
              (PkiRequests{collected.secocisRequests[0], collected.timeRequests[0]}));
    EXPECT_EQ(codes("000355").size(), 1u);
}

// Calls the request builders directly with permission entities instead of going through an update
// step. The two builders write the same ECU list in different forms, and the test fixes both.
TEST_F(CsrStepsTest, TheSharedBuildersJoinTargetsTheirOwnWayAndCarryTheQualifier) {
    const std::string holderId = diagnostic(0, 365, {"WDD00000000000001"}, 0x61);
    const forge::ForgedCertificate holder = diagnostics.back();
    MervaneCreateCSRsTask builders(*wiring);
    // The value comes from the "qualifier" entry of the settings by way of the wiring.
    EXPECT_EQ(builders.prodQualifierValue(), "Production");

    entity::PermissionEntity dynamic;
    dynamic.enrollmentId = std::string("dyn-entity");
    dynamic.pkiRole = std::string("0x03");
    dynamic.userRole = std::string("0x06");
    dynamic.renewal = std::string("P30D");
    const std::optional<std::vector<std::string>> ecus = std::vector<std::string>{"A", "B"};
    const std::optional<std::vector<std::string>> vins = std::vector<std::string>{"WDD00000000000001"};
    // No step opens a transaction here, so the test does. The backend row is read and the new
    // request is stored within the same one.
    const auto request = transactions->run([&] {
        return builders.createPKICertificateRequestForDynamicPermission(*load(backendIds[0]), dynamic, ecus,
                                                                        vins);
    });
    EXPECT_EQ(request->enrollmentId, "dyn-entity");
    EXPECT_EQ(request->caIdentifier, skiOf(backendIds[0]));
    expectStoredCsr(*request);
    const auto dynamicRow = load(*request->internalCSRId);
    // The list is joined with a comma and a space here, while the enhanced-rights row further down
    // has "A,B" for the same two ECUs.
    EXPECT_EQ(dynamicRow->extensions.targetECU, "A, B");
    EXPECT_EQ(dynamicRow->getType(), CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);

    entity::EnhanceRightsPermissionEntity rights;
    rights.enrollmentId = std::string("rights-entity");
    rights.serviceIds = entity::TextList{"0x31", "0x22"};
    rights.targetECU = entity::TextList{"A", "B"};
    // The holder is looked up inside this transaction, and the builder then reads its certificate
    // and signs with its key.
    const auto enhanced = transactions->run([&] {
        const auto stored = *certificates->repository.findCertificate(holderId);
        return builders.createEnhancedCSRRequest(rights, *stored, "CAFE");
    });
    EXPECT_EQ(enhanced->enrollmentId, "rights-entity");
    EXPECT_EQ(enhanced->caIdentifier, skiOf(backendIds[0]));
    EXPECT_EQ(enhanced->holderCertificate, base64::encode(holder.der));
    expectStoredCsr(*enhanced, &holder.key.publicKey);
    const auto enhancedRow = load(*enhanced->internalCSRId);
    EXPECT_EQ(enhancedRow->extensions.targetECU, "A,B");
    // The 0x prefix is dropped and the order of the list is kept; the services are not sorted.
    EXPECT_EQ(enhancedRow->extensions.services, "31, 22");
    // "Production" becomes the qualifier value 1 in both requests.
    for (const auto& row : {dynamicRow, enhancedRow}) {
        // The two rows are checked with different keys, as in expectStoredCsr(): the holder's for
        // enhanced rights and the row's own for the diagnostic request.
        const Bytes key = row == enhancedRow
                              ? holder.key.publicKey
                              : hex::hexStringToByteArray(row->x509.subjectPublicKey.value_or(""));
        // The qualifier is read from the stored PKCS#10 request itself, so this shows what the
        // backend would receive. A request without the extension gives an empty optional and
        // fails.
        EXPECT_EQ(parseStoredCsr(row->store.pkcs10.value_or(""), key).prodQualifier, 1);
    }
}

// Covers a backend that was in the import list but is no longer in the store when its turn comes.
TEST_F(CsrStepsTest, ABackendThatVanishedEndsTheStepWithItsOwnError) {
    std::vector<Permission> permissions{
        diagnosticPermission("static", std::vector<std::string>{"WDD00000000000001"})};
    FullUpdateCreateCSRsUnderBackendTask task(*wiring);
    const auto run = open(UpdateType::FULL);
    // None of the stored certificates has these key identifiers, so the lookup finds nothing.
    const entity::ImportResult gone(std::string("gone"), std::string("AA-BB"), std::string("CC-DD"),
                                    std::nullopt, true);
    EXPECT_FALSE(task.isBackendPresent(gone));
    // Written as try and catch rather than EXPECT_THROW because the message key of the caught
    // error is checked too. FAIL() reports the case in which nothing was thrown.
    try {
        task.processBackendUpdate(run, permissions, gone);
        FAIL() << "no error";
    } catch (const integration::CertificatesUpdateException& error) {
        EXPECT_EQ(error.getMessageKey(), std::optional<std::string>("backendNotFound"));
    }
    const auto records = logger.records();
    // Calling back() on an empty list would be undefined, so this check has to be fatal.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().logId, "000585");
    // The record carries the name of the concrete task, even where the work is shared between the
    // full and the differential variant.
    EXPECT_EQ(records.back().className, "FullUpdateCreateCSRsUnderBackendTask");
    EXPECT_EQ(records.back().message, "Backend CA Certificate was not found.");
}

// An update that was ended or replaced must not go on writing. Each step therefore checks its run
// against the session before it does anything, including logging.
TEST_F(CsrStepsTest, StepsOfARunThatIsNotRunningDoNothing) {
    std::vector<Permission> permissions{
        diagnosticPermission("static", std::vector<std::string>{"WDD00000000000001"})};
    // The run is built by hand with the number 0 and the session is not started, so no running
    // update belongs to it.
    const UpdateRun stale{UpdateType::FULL, 0};
    FullUpdateCreateCSRsUnderBackendTask csrs(*wiring);
    FullUpdateCreateEnhancedCSRsTask enhanced(*wiring);
    MervaneCollectTimeAndSecocisCSRsTask collect(*wiring);
    // Drops whatever SetUp has logged, so the empty log at the end speaks for the three steps
    // alone.
    logger.clear();
    EXPECT_TRUE(csrs.execute(stale, imports, permissions).empty());
    EXPECT_TRUE(enhanced.execute(stale, imports, permissions).empty());
    const auto collected = collect.execute(stale, imports);
    EXPECT_TRUE(collected.timeRequests.empty() && collected.secocisRequests.empty());
    EXPECT_TRUE(logger.records().empty());
    // Nothing was registered with the session either, so a later update does not inherit requests
    // from the stale run.
    EXPECT_TRUE(session->pendingRequests().empty());
}

}  // namespace
}  // namespace mervane::certificates::update::task::test
