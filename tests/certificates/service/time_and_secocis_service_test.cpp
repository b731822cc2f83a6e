// The store service's time and SecOC-IS certificates over a forged store, the real signing-request
// engine and a port whose downloads each test sets: input checks before the store, manual
// selection, the offline and PKI-unknown refusals, the diagnostic holder lookup, CSR reuse while
// the backend login is not valid, and the failures of the steps on the pool with the rows they leave.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "certificates/control/tools/certificate_sign_request_engine.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "common/control/base64.hpp"
#include "service_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace base64 = common::control::base64;
using common::control::Bytes;
namespace hex = common::control::hex;
using common::control::KAVROException;
using entity::CertificateType;
using OptText = std::optional<std::string>;

// Seventeen characters, the length of a VIN. The refusal cases use shorter texts, and the test for
// another vehicle changes just the last digit.
constexpr const char* kVin = "WVWZZZ1JZXW000001";
// This text comes back inside a normal result, not as an exception: the caller gets no
// certificate, but a CSR has been kept for it.
constexpr const char* kNoTime =
    "No Time Certificate was found matching the filter criteria. A CSR is available instead.";
constexpr const char* kNoSecocis =
    "No Sec OCIS was found matching the filter criteria. A CSR is available instead.";

// Adds the real CSR engine to the service fixture and the helpers that build a user with a usable
// tree. A test logs in with user() or calls useTree() for the default user, sends requests through
// time() or secocisRequest(), and then compares row counts, log codes and backupMarks.
class TimeAndSecocisServiceTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // The adapter is created before the engine because the engine's services refer to it. The
        // engine also refers to objects of the base fixture, so the base SetUp has to come first.
        csrSession = std::make_unique<control::tools::CsrSessionAdapter<users::Session>>(*session);
        csrEngine = std::make_unique<control::tools::CertificateSignRequestEngine>(
            control::tools::CertificateSignRequestEngine::Services{
                *csrSession, certificates->searchEngine, certificates->repository, certificates->policy,
                logger, messages, crypto, *transactions});
        // The tools get a plain pointer and do not own the engine; csrEngine keeps it alive until
        // TearDown.
        tools->certificateSignRequestEngine = csrEngine.get();
    }
    void TearDown() override {
        // Takes SetUp apart in reverse. unwire() runs while the engine still exists, the engine
        // goes before the adapter it refers to, and the base fixture with the remaining services
        // goes last.
        unwire();
        csrEngine.reset();
        csrSession.reset();
        ServiceFixture::TearDown();
    }

    // A fresh case of a table: the default user current again, the marks counted from zero.
    void nextCase() {
        // The qualified name picks the user service of the base fixture; plain `service` is the
        // certificate service in this class. The logout is skipped when the default user is
        // already current.
        if (!session->isDefaultUser()) users::testing::UsersFixture::service->logout(false);
        updateTasks.timeDownload = nullptr;
        updateTasks.secocisDownload = nullptr;
        // An emptied certificate makes secocisRequest() forge a new one. Without this, a later
        // case would send an ECU certificate issued by the backend of an earlier case's tree.
        ecu = {};
        backupMarks = 0;
        logger.clear();
    }
    // A logged-in user with the tree (the diagnostic certificate with its key pair); `online`
    // also logs the user in at the backend.
    void user(bool online = false, const std::string& name = "TESTUSER") {
        owner = loginAs(name);
        // Without this login at the backend a request ends with a stored CSR and the "is available
        // instead" text; with it the request goes on to the download.
        if (online) session->setBackendAuthenticatedUser(owner);
        useTree(owner);
    }
    // `who` has to be the current user already: the key is sealed with the session's container
    // key, and setSetting() changes the settings of the session's user.
    void useTree(const users::UserPtr& who) {
        owner = who;
        tree = storeTree(who, "Time");
        // The holder's key signs its SecOC-IS CSRs: sealed with the user's container key.
        transactions->run([&] {
            auto row = *certificates->repository.findCertificate(tree.diagId);
            Bytes pkcs8 = forge::pkcs8Of(tree.diag.key);
            // The pair ties together the public key in hex, the sealed private key, the user and
            // the certificate row. The row is loaded in this same transaction, so the new pair
            // refers to a managed record.
            auto pair = std::make_shared<users::UserKeyPair>(
                hex::bytesToHex(tree.diag.key.publicKey),
                crypto.encodePrivateKeyUsingContainerKey(common::control::textOf(session->getContainerKey()),
                                                         pkcs8),
                who, row);
            db::EntityManager::of(*transactions->current())
                .persist(pair, db::entityMeta<users::UserKeyPair>());
            return 0;
        });
        setSetting("VALIDATE_CERTS", "false");
        transactions->run([&] {
            (*certificates->repository.findCertificate(tree.backendId))->extensions.storedZkNo = "0001112223";
            return 0;
        });
    }
    // Changes the value of an existing row and adds none. A key the user has no row for leaves the
    // settings as they were, without an error.
    void setSetting(const std::string& key, const std::string& value) {
        transactions->run([&] {
            for (auto& row : session->getCurrentUser()->getConfigurations())
                if (row->getConfigKey() == key) row->setConfigValue(value);
            return 0;
        });
    }
    // The mark has three states: known, unknown and not set. Passing no value clears it, which
    // matters because an unset mark is not treated like false.
    void markBackendPkiKnown(std::optional<bool> known) {
        transactions->run([&] {
            auto row = *certificates->repository.findCertificate(tree.backendId);
            row->workstation.pkiKnown = known;
            return 0;
        });
    }

    // Hex with "-" between the bytes, the form in which getTimeCert() takes a key identifier.
    // SecOC-IS requests carry the same bytes in Base64 instead.
    std::string backendSki() { return hex::bytesToHex(tree.backend.key.keyIdentifier); }
    // The backend's key identifier as the PKI requests carry it: lower case, no "-".
    std::string caIdentifier() {
        std::string ca;
        // For example "AB-0C" becomes "ab0c". The cast to unsigned char is needed because
        // std::tolower is undefined for negative values other than EOF.
        for (char ch : backendSki())
            if (ch != '-') ca.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        return ca;
    }
    // The fill byte makes nonces differ, so nonce(9) and nonce(10) stand for two requests, while
    // calling nonce(9) again repeats the first. The size defaults to the accepted 32 bytes.
    static std::string nonce(std::uint8_t fill = 7, std::size_t size = 32) {
        return base64::encode(Bytes(size, fill));
    }
    // A missing key identifier is replaced by that of the tree's backend, so a request without one
    // cannot be made through this helper. The parameter `ecu` is the target ECU's text and hides
    // the member of the same name.
    entity::ExtendedCertificateWithSNResult time(const std::string& nonceText, OptText ski = std::nullopt,
                                                 OptText vin = std::string(kVin),
                                                 OptText ecu = std::string("0x1A")) {
        return service->timeCertificates.getTimeCert(ski ? ski : OptText(backendSki()), nonceText, vin, ecu);
    }

    // A SecOC-IS request of the tree's diagnostic certificate for a forged ECU certificate.
    template <class Input = entity::SecOCISInputV3>
    Input secocisRequest() {
        // The ECU certificate is forged once and then kept, so repeated requests name the same
        // target and can be matched to the CSR of the first. An empty DER is the sign that none
        // has been forged yet.
        if (ecu.der.empty()) {
            auto options = forge::forRole(forge::Role::ECU, &tree.backend);
            options.subject = "CN=Target ECU";
            ecu = forge::forgeX509(options);
        }
        Input input;
        input.ecuCertificate = base64::encode(ecu.der);
        // The three binary fields are Base64 of the raw bytes. Together with the serial, the
        // backend's key identifier selects the diagnostic certificate that acts as holder.
        input.backendCertSubjKeyId = base64::encode(tree.backend.key.keyIdentifier);
        input.diagCertSerialNumber = base64::encode(tree.diag.serial);
        input.targetECU = "0x1A";
        input.targetVIN = kVin;
        return input;
    }

    // Returns the first column of the first row, or 0 when the query gives no row. The lease ends
    // with the call, so no connection is held between checks.
    long count(const std::string& sql) {
        auto c = database->acquire();
        auto st = c->prepare(sql);
        if (!st.step()) return 0;
        return st.getInt64(0);
    }
    // Writes to the tables directly, past the entities and their checks, to bring about a state
    // that the service itself would not store.
    void sql(const std::string& statement) {
        auto c = database->acquire();
        c->prepare(statement).execute();
    }
    // Counts over the rows of all users. Tests that change users from case to case therefore
    // compare with a count taken beforehand, not with a fixed number.
    long signingRequests(CertificateType type) {
        return count(
            "SELECT count(*) FROM R_CERTIFICATE WHERE F_STATE = 'SIGNING_REQUEST' AND F_CERTIFICATE_TYPE = "
            "'" +
            std::string(entity::name(type)) + "'");
    }
    long keyPairs() { return count("SELECT count(*) FROM R_KEY_STORE"); }
    long certificateRows() { return count("SELECT count(*) FROM R_CERTIFICATE"); }
    // The one signing request of the type, and its parent's identifier (read while loaded).
    struct SigningRequest {
        entity::MervaneCertificatePtr row;
        // Copied out as text inside the transaction, so a test can compare it afterwards without
        // following the parent link of a record whose transaction has ended.
        std::string parentId;
        entity::MervaneCertificate* operator->() const { return row.get(); }
        explicit operator bool() const { return row != nullptr; }
    };
    // Reads the owner's certificates and picks by type and state in the loop. No match gives an
    // empty result, which callers assert on; a second match is reported as a failure and replaces
    // the first.
    SigningRequest onlySigningRequest(CertificateType type) {
        return transactions->run([&] {
            SigningRequest found;
            for (auto& row : certificates->repository.findWithQuery<entity::MervaneCertificate>(
                     db::AttributeMap().equal("user", db::Value(*owner->getEntityId())), 0)) {
                if (row->getType() == type && row->getState() == entity::CertificateState::SIGNING_REQUEST) {
                    EXPECT_FALSE(found) << "more than one signing request";
                    found.row = row;
                    if (const auto parent = row->getParent())
                        found.parentId = parent->getEntityId().value_or("");
                }
            }
            return found;
        });
    }

    // Declared before the engine, so that it is also destroyed after it should TearDown not have
    // released them.
    std::unique_ptr<control::tools::CsrSessionAdapter<users::Session>> csrSession;
    std::unique_ptr<control::tools::CertificateSignRequestEngine> csrEngine;
    users::UserPtr owner;
    Tree tree;
    forge::ForgedCertificate ecu;
    // Gives each case of a table a user name of its own, USER1, USER2 and so on, and with it a
    // fresh tree and no CSR left by an earlier case.
    int userCount = 0;
};

// ---- time certificates

TEST_F(TimeAndSecocisServiceTest, TimeInputIsRefusedBeforeTheStoreIsTouched) {
    user();
    // A case spoils one of the four inputs and leaves the others acceptable, so the refusal can be
    // traced to that input. Where `code` is null, just the exception and the untouched store are
    // checked.
    struct Case {
        const char* why;
        OptText ski, nonce, vin, ecu;
        const char* code;  // the record that names the refusal, when there is one
    };
    const std::string ski = backendSki();
    const Case cases[] = {
        {"a key identifier of the wrong length", std::string("01-02"), nonce(), kVin, std::nullopt, nullptr},
        {"a nonce that is no Base64", ski, std::string("not base64!"), kVin, std::nullopt, "000195X"},
        {"a nonce of 31 bytes", ski, nonce(7, 31), kVin, std::nullopt, nullptr},
        {"no nonce", ski, std::nullopt, kVin, std::nullopt, "000195X"},
        {"an empty target VIN", ski, nonce(), std::string(), std::nullopt, "000192X"},
        {"no target VIN", ski, nonce(), std::nullopt, std::nullopt, "000192X"},
        {"a VIN of the wrong length", ski, nonce(), std::string("WVWZZZ"), std::nullopt, nullptr},
        {"a target ECU far too long", ski, nonce(), kVin, std::string(200, 'E'), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logger.clear();
        // Taken before the call, since the tree's rows are already there. An equal count
        // afterwards shows that the refusal came before anything was stored.
        const long rows = certificateRows();
        EXPECT_THROW(service->timeCertificates.getTimeCert(c.ski, c.nonce, c.vin, c.ecu), KAVROException);
        if (c.code) {
            EXPECT_EQ(logger.withCode(c.code).size(), 1u);
        }
        EXPECT_EQ(certificateRows(), rows);
        EXPECT_EQ(backupMarks, 0);
        EXPECT_TRUE(logger.withCode("000276").empty()) << "no CSR was started";
    }
    // An empty target ECU is accepted.
    EXPECT_EQ(time(nonce(), std::nullopt, std::string(kVin), std::string()).getErrorMessage(), kNoTime);
}

TEST_F(TimeAndSecocisServiceTest, OfflineTimeRequestKeepsOneCsrThatRepeatsReuse) {
    user();
    const auto first = time(nonce(9));
    EXPECT_EQ(first.getErrorMessage(), kNoTime);
    // The text stands both in the outer result and in the nested one, so callers that read either
    // of them get the same answer.
    EXPECT_EQ(first.getCertificateWithSNResult().getErrorMessage(), kNoTime);
    EXPECT_EQ(first.getCertificateData().value_or(""), "");
    // A backup mark is set per answered request, even when no new row is stored: the first call
    // and the two repeats below add up to 3.
    EXPECT_EQ(backupMarks, 1);
    ASSERT_EQ(logger.withCode("000276").size(), 1u);
    EXPECT_EQ(logger.withCode("000057").at(0).message, "Stop Create Time CSR process.");
    EXPECT_EQ(logger.withCode("000356").size(), 1u) << "user not online";

    const auto csr = onlySigningRequest(CertificateType::TIME_CERTIFICATE);
    ASSERT_TRUE(csr);
    // A time CSR hangs under the backend, while a SecOC-IS CSR hangs under the diagnostic
    // certificate.
    EXPECT_EQ(csr.parentId, tree.backendId);
    EXPECT_EQ(csr->extensions.userRole, "After-Sales BASIC");
    EXPECT_EQ(csr->extensions.targetVIN, kVin);
    EXPECT_EQ(csr->extensions.targetECU, "0x1A");
    // The nonce arrives as Base64 and is stored as the hex text of its 32 bytes.
    EXPECT_EQ(csr->extensions.nonce, hex::bytesToHex(Bytes(32, 9)));
    EXPECT_EQ(csr->extensions.prodQualifier, "Test");
    // Counted after the first request, so that the comparison below shows the repeats adding no
    // further key pair.
    const long pairs = keyPairs();

    for (int again = 0; again < 2; ++again) {
        logger.clear();
        EXPECT_EQ(time(nonce(9)).getErrorMessage(), kNoTime);
        ASSERT_EQ(logger.withCode("000057").size(), 1u);
        // The message lists what makes a time CSR the same: backend, VIN, ECU and nonce. The
        // internal id at its end proves that the stored CSR was found again, not replaced.
        EXPECT_EQ(logger.withCode("000057")[0].message,
                  "Time CSR already exists:  Backend SKI:" + backendSki() + " Target VIN: " + kVin +
                      " Target ECU: 0x1A Nonce: " + hex::bytesToHex(Bytes(32, 9)) +
                      " Internal Id: " + *csr->getEntityId());
        EXPECT_TRUE(logger.withCode("000276").empty());
    }
    EXPECT_EQ(signingRequests(CertificateType::TIME_CERTIFICATE), 1);
    EXPECT_EQ(keyPairs(), pairs);
    EXPECT_EQ(backupMarks, 3);

    // A new nonce needs a CSR of its own.
    time(nonce(10));
    // Backend, VIN and ECU are unchanged here, so the nonce alone leads to the second CSR.
    EXPECT_EQ(signingRequests(CertificateType::TIME_CERTIFICATE), 2);
}

TEST_F(TimeAndSecocisServiceTest, TimeCsrIsRefusedForTheDefaultUserAndAPkiUnknownBackend) {
    struct Case {
        const char* why;
        bool defaultUser;
        bool knownBackend;             // the SKI names the stored backend
        std::optional<bool> pkiKnown;  // its mark
        const char* code;
        std::string message;
    };
    // The first case has two reasons to fail, no logged-in user and an unknown backend. It must
    // report 000277X and not 000055X, which fixes the order of the two checks.
    const Case cases[] = {
        {"the default user, before any CA lookup", true, false, std::nullopt, "000277X",
         "No Time certificate found. Can not create CSR since no user is logged in."},
        {"the default user with a stored backend", true, true, std::nullopt, "000277X",
         "No Time certificate found. Can not create CSR since no user is logged in."},
        {"a backend marked PKI-unknown", false, true, false, "000670X",
         "No CSR is created for a PKI-unknown backend, or certificate for the given backend not found."},
        {"no backend CA with that key identifier", false, false, std::nullopt, "000055X",
         "Backend CA certificate does not exist. Cannot find certificate or create CSR."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Has to come before useTree(defaultUser): it logs out the user of the previous case, and
        // useTree() needs its user to be the current one.
        nextCase();
        if (c.defaultUser)
            useTree(defaultUser);
        else
            user(false, "USER" + std::to_string(++userCount));
        markBackendPkiKnown(c.pkiKnown);
        logger.clear();
        const long rows = certificateRows();
        // Twenty bytes have the right length for a key identifier, so this one passes the input
        // check and fails in the lookup of the backend, where the case wants it.
        const OptText ski =
            c.knownBackend ? OptText(backendSki()) : OptText(hex::bytesToHex(Bytes(20, 0xEE)));
        try {
            time(nonce(), ski);
            ADD_FAILURE() << "no error";
        } catch (const KAVROException& e) {
            EXPECT_EQ(e.getMessage(), c.message);
        }
        EXPECT_EQ(logger.withCode(c.code).size(), 1u);
        EXPECT_EQ(certificateRows(), rows);
        EXPECT_EQ(backupMarks, 0);
    }
}

TEST_F(TimeAndSecocisServiceTest, TimeDownloadOutcomes) {
    user(true);
    struct Case {
        // `answer` plays the backend's part for one case: it returns an import result or throws.
        // The last argument of the result says whether the import worked, the one before it
        // carries the reason for a failure.
        const char* why;
        std::function<entity::ImportResult()> answer;
        const char* error;  // the text raised; none: the certificate is answered
        const char* code;   // a record written on the way, when there is one
    };
    const Case cases[] = {
        {"the import took the certificate",
         [] { return entity::ImportResult(std::nullopt, std::nullopt, std::nullopt, std::nullopt, true); },
         nullptr, "000285"},
        {"the import refused the certificate",
         [] {
             return entity::ImportResult(std::nullopt, std::nullopt, std::nullopt,
                                         std::string("chain broken"), false);
         },
         "Could not import the certificate downloaded from PKI. Reason: chain broken", nullptr},
        {"the backend refused for missing rights",
         []() -> entity::ImportResult {
             // The exception's own text "forbidden" does not reach the caller; the expected
             // message is a fixed sentence about missing permissions.
             throw integration::DownloadRightsException(std::string("forbidden"), 403);
         },
         "No Time certificate was found matching the filter criteria.Reason: The user does not have "
         "permissions to "
         "download the Time certificate.",
         nullptr},
        {"a failure that is none of the system's",
         []() -> entity::ImportResult { throw std::runtime_error("socket closed"); }, "socket closed",
         "000583"},
    };
    // What the download "stored": the tree's diagnostic certificate stands in for it.
    updateTasks.findDownloaded = [&](const entity::Certificate&) {
        // Answering with a certificate that is already in the tree gives the test known DER bytes
        // and a known serial to compare with the result.
        return transactions->run([&] { return *certificates->repository.findCertificate(tree.diagId); });
    };
    std::vector<std::shared_ptr<integration::PKICertificateRequest>> sent;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logger.clear();
        backupMarks = 0;
        // Set anew for each case, because it refers to the loop's current `c`. It also keeps the
        // request, so what was sent can be checked even when the download throws.
        updateTasks.timeDownload = [&](const std::shared_ptr<integration::PKICertificateRequest>& request) {
            sent.push_back(request);
            return c.answer();
        };
        try {
            // The index is raised before the call and so counts failing cases too. It gives each
            // request a new nonce, 1 to 4, and thereby a CSR of its own, which is why the number
            // of CSRs equals the index afterwards.
            const auto result = time(nonce(static_cast<std::uint8_t>(++index)));
            EXPECT_FALSE(c.error) << "no error";
            EXPECT_EQ(result.getCertificateData(), base64::encode(tree.diag.der));
            EXPECT_EQ(result.getSerialNumber(), base64::encode(tree.diag.serial));
            EXPECT_EQ(result.getBackendZkNo(), "0001112223");
            EXPECT_FALSE(result.getErrorMessage());
            EXPECT_EQ(backupMarks, 1);
        } catch (const KAVROException& e) {
            ASSERT_TRUE(c.error) << e.what();
            EXPECT_EQ(e.getMessage(), c.error);
            // A failed download leaves the committed CSR in the store but sets no backup mark.
            EXPECT_EQ(backupMarks, 0);
        }
        if (c.code) {
            EXPECT_EQ(logger.withCode(c.code).size(), 1u);
        }
        // The CSR was committed on the worker before the download, whatever it gave.
        EXPECT_EQ(signingRequests(CertificateType::TIME_CERTIFICATE), index);
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(index));
        EXPECT_EQ(sent.back()->caIdentifier, caIdentifier());
        EXPECT_EQ(sent.back()->certificateType, "TIME_CERTIFICATE");
        EXPECT_FALSE(sent.back()->internalCSRId.value_or("").empty());
    }
}

TEST_F(TimeAndSecocisServiceTest, ManualTimeSelectionUsesTheMarkedRecordOnly) {
    user();
    setSetting("CERT_SELECTION", "manual");
    // No record has been marked, so the manual setting ends in an exception, where the automatic
    // selection would have kept a CSR and answered with a text.
    EXPECT_THROW(time(nonce()), entity::CertificateNotFoundException);
    EXPECT_EQ(logger.withCode("000444").size(), 1u);
    EXPECT_EQ(backupMarks, 0);
    EXPECT_EQ(signingRequests(CertificateType::TIME_CERTIFICATE), 0) << "manual selection creates nothing";
}

// ---- SecOC-IS certificates

TEST_F(TimeAndSecocisServiceTest, SecocisMandatoryFieldsPerVersion) {
    user();
    struct Case {
        const char* why;
        // The input versions are different types, so a case holds a ready call and not a request.
        // Version 1 is the one that may go without a VIN; the other fields tried here are
        // mandatory in the versions they are tried with.
        std::function<void()> call;
        bool refused;  // 000501X
    };
    // Takes the request by value and blanks one field through a pointer to a member of the common
    // base, which works for the four input types alike. The field becomes an empty string, not an
    // absent value.
    auto without = [](auto input, OptText entity::AbstractSecOCISInput::*field) {
        input.*field = std::string();
        return input;
    };
    using I = entity::AbstractSecOCISInput;
    const Case cases[] = {
        {"version 1 without VIN",
         [&] {
             service->secocisCertificates.getSecOCISCert(
                 without(secocisRequest<entity::SecOCISInputV1>(), &I::targetVIN));
         },
         false},
        {"version 2 without VIN",
         [&] {
             service->secocisCertificates.getSecOCISCert(
                 without(secocisRequest<entity::SecOCISInputV2>(), &I::targetVIN));
         },
         true},
        {"version 3 without VIN",
         [&] {
             service->secocisCertificates.getSecOCISCert(
                 without(secocisRequest<entity::SecOCISInputV3>(), &I::targetVIN));
         },
         true},
        {"unversioned without VIN",
         [&] {
             service->secocisCertificates.getSecOCISCert(
                 without(secocisRequest<entity::SecOCISInput>(), &I::targetVIN));
         },
         true},
        {"version 1 without ECU certificate",
         [&] {
             service->secocisCertificates.getSecOCISCert(
                 without(secocisRequest<entity::SecOCISInputV1>(), &I::ecuCertificate));
         },
         true},
        {"version 3 without target ECU",
         [&] {
             service->secocisCertificates.getSecOCISCert(
                 without(secocisRequest<entity::SecOCISInputV3>(), &I::targetECU));
         },
         true},
        {"version 3 without serial",
         [&] {
             service->secocisCertificates.getSecOCISCert(
                 without(secocisRequest<entity::SecOCISInputV3>(), &I::diagCertSerialNumber));
         },
         true},
        {"version 2 without backend key",
         [&] {
             service->secocisCertificates.getSecOCISCert(
                 without(secocisRequest<entity::SecOCISInputV2>(), &I::backendCertSubjKeyId));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logger.clear();
        try {
            // There is no failure after this call, as version 1 is meant to return. A call that
            // should be refused but returns is caught by the count of 000501X below.
            c.call();
        } catch (const entity::SecOCISException& e) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(e.getMessage(),
                      "Wrong input! Please check the mandatory fields. They cannot be empty!");
        }
        EXPECT_EQ(logger.withCode("000501X").size(), c.refused ? 1u : 0u);
    }
    // Version 1 without VIN went on and created its CSR (for no VIN).
    EXPECT_EQ(signingRequests(CertificateType::ENHANCED_RIGHTS_CERTIFICATE), 1);
}

TEST_F(TimeAndSecocisServiceTest, SecocisInputIsRefusedBeforeTheStoreIsTouched) {
    user();
    struct Case {
        const char* why;
        // Receives a valid request and damages one field, so a refusal cannot come from another
        // part of it.
        std::function<void(entity::SecOCISInputV3&)> spoil;
    };
    const Case cases[] = {
        {"a backend key that is no Base64", [](auto& r) { r.backendCertSubjKeyId = "%%%%"; }},
        {"a backend key of 4 bytes",
         [](auto& r) {
             r.backendCertSubjKeyId = base64::encode(Bytes{1, 2, 3, 4});
         }},
        {"a serial that is no Base64", [](auto& r) { r.diagCertSerialNumber = "not*base64"; }},
        {"a serial of 40 bytes", [](auto& r) { r.diagCertSerialNumber = base64::encode(Bytes(40, 1)); }},
        {"a VIN of the wrong length", [](auto& r) { r.targetVIN = "WVW"; }},
        {"an ECU certificate that is no Base64", [](auto& r) { r.ecuCertificate = "***"; }},
        {"an ECU certificate that is no certificate",
         [](auto& r) { r.ecuCertificate = base64::encode(Bytes(40, 3)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto request = secocisRequest();
        c.spoil(request);
        const long rows = certificateRows();
        EXPECT_THROW(service->secocisCertificates.getSecOCISCert(request), KAVROException);
        EXPECT_EQ(certificateRows(), rows);
        EXPECT_EQ(backupMarks, 0);
    }
}

TEST_F(TimeAndSecocisServiceTest, SecocisNeedsExactlyOneValidDiagnosticCertificate) {
    user();
    auto request = secocisRequest();
    // A well-formed serial that no stored certificate has passes the input checks, so the lookup
    // is what fails.
    request.diagCertSerialNumber = base64::encode(Bytes{0x42, 0x42});
    try {
        service->secocisCertificates.getSecOCISCert(request);
        ADD_FAILURE() << "no error";
    } catch (const entity::CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "Could not find Diagnostic Authentication certificate.");
    }
    EXPECT_EQ(logger.withCode("000068X").size(), 1u);

    // A second valid one with the same serial under the same backend.
    auto options = forge::forRole(forge::Role::DIAGNOSTIC, &tree.backend);
    options.subject = "CN=Time Diag Twin";
    // Issuer and serial are the two values the request selects by, so copying the serial makes
    // both certificates match it. The subject differs but plays no part in the lookup.
    options.serial = tree.diag.serial;
    const auto twin = forge::forgeX509(options);
    // The twin gets its key pair just as the tree's own certificate did, so both are equal
    // candidates for the holder.
    storeKeyPair(store(twin, owner, tree.backendId), owner, twin);
    try {
        service->secocisCertificates.getSecOCISCert(secocisRequest());
        ADD_FAILURE() << "no error";
    } catch (const entity::CertificateMoreResultsFoundException& e) {
        EXPECT_EQ(e.getMessage(),
                  "More Diagnostic Authentication certificates were found for this combination of "
                  "'backendCertSubjKeyId' and 'diagCertSerialNumber'.");
    }
    EXPECT_EQ(logger.withCode("000500X").size(), 1u);
    // An ambiguous holder must not lead to a CSR signed by one of the two at random.
    EXPECT_EQ(signingRequests(CertificateType::ENHANCED_RIGHTS_CERTIFICATE), 0);
    EXPECT_EQ(backupMarks, 0);
}

TEST_F(TimeAndSecocisServiceTest, OfflineSecocisRequestKeepsOneCsrThatRepeatsReuse) {
    user();
    const auto first = service->secocisCertificates.getSecOCISCert(secocisRequest());
    EXPECT_EQ(first.getErrorMessage(), kNoSecocis);
    EXPECT_EQ(first.getCertificateWithSNResult().getErrorMessage(), kNoSecocis);
    EXPECT_EQ(logger.withCode("000356").size(), 1u);
    const auto csr = onlySigningRequest(CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    ASSERT_TRUE(csr);
    EXPECT_EQ(csr.parentId, tree.diagId);
    // The identifier is taken from the ECU certificate in the request and stored as hex. The
    // comparison can use the member `ecu` because the helper keeps the certificate it sent.
    EXPECT_EQ(csr->extensions.targetSubjectKeyIdentifier, hex::bytesToHex(ecu.key.keyIdentifier));
    EXPECT_EQ(csr->extensions.targetVIN, kVin);
    EXPECT_EQ(csr->extensions.targetECU, "0x1A");

    logger.clear();
    // The second request is built anew, but from the same kept ECU certificate. Reuse goes by the
    // holder's key identifier, VIN and ECU; unlike for time certificates, there is no nonce.
    EXPECT_EQ(service->secocisCertificates.getSecOCISCert(secocisRequest()).getErrorMessage(), kNoSecocis);
    ASSERT_EQ(logger.withCode("000057").size(), 1u);
    EXPECT_EQ(logger.withCode("000057")[0].message,
              "Secocis CSR already exists:  Diagnostic SKI:" + hex::bytesToHex(tree.diag.key.keyIdentifier) +
                  " Target VIN: " + kVin + " Target ECU: 0x1A Internal Id: " + *csr->getEntityId());
    EXPECT_EQ(signingRequests(CertificateType::ENHANCED_RIGHTS_CERTIFICATE), 1);
    EXPECT_EQ(backupMarks, 2);

    // Another vehicle is another CSR.
    auto other = secocisRequest();
    other.targetVIN = "WVWZZZ1JZXW000002";
    service->secocisCertificates.getSecOCISCert(other);
    EXPECT_EQ(signingRequests(CertificateType::ENHANCED_RIGHTS_CERTIFICATE), 2);
}

TEST_F(TimeAndSecocisServiceTest, SecocisCsrIsRefusedForTheDefaultUserAndAPkiUnknownBackend) {
    struct Case {
        const char* why;
        bool defaultUser;
        // No mark and a true mark both allow the CSR; false alone refuses it.
        std::optional<bool> pkiKnown;
        const char* code;  // none: a CSR is created
    };
    const Case cases[] = {
        {"the default user", true, std::nullopt, "000277X"},
        {"an issuer marked PKI-unknown", false, false, "000679X"},
        {"an issuer without any mark", false, std::nullopt, nullptr},
        {"an issuer marked PKI-known", false, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        nextCase();
        if (c.defaultUser)
            useTree(defaultUser);
        else
            user(false, "USER" + std::to_string(++userCount));
        markBackendPkiKnown(c.pkiKnown);
        logger.clear();
        // Taken per case, since the count spans users: the two refused cases leave it at 0, the
        // third raises it from 0 to 1 and the fourth from 1 to 2.
        const long csrs = signingRequests(CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
        if (c.code) {
            EXPECT_THROW(service->secocisCertificates.getSecOCISCert(secocisRequest()),
                         common::control::KAVROCertificateException);
            EXPECT_EQ(logger.withCode(c.code).size(), 1u);
            EXPECT_EQ(backupMarks, 0);
        } else {
            EXPECT_EQ(service->secocisCertificates.getSecOCISCert(secocisRequest()).getErrorMessage(),
                      kNoSecocis);
        }
        EXPECT_EQ(signingRequests(CertificateType::ENHANCED_RIGHTS_CERTIFICATE), csrs + (c.code ? 0 : 1));
    }
}

TEST_F(TimeAndSecocisServiceTest, SecocisStepFailuresOnThePoolLeaveNothingHalfStored) {
    struct Case {
        const char* why;
        // Runs after the login and the tree are in place, because one case changes the stored key
        // of that tree and nextCase() would clear a download set earlier.
        std::function<void()> arrange;
        const char* code;  // the INFO record of the failure; none: no record
        long csrRows;      // signing requests left
        bool updateError;  // raised as CertificatesUpdateException (else passed on unchanged)
    };
    const Case cases[] = {
        {"the CSR creation fails with a foreign error (the holder's key cannot be unsealed)",
         [&] {
             // Replacing the stored private key lets the holder still be found, while signing the
             // CSR with it fails, so the failure falls into the creation step.
             sql("UPDATE R_KEY_STORE SET F_PRIVATE_KEY = 'c2VhbGVk' WHERE R_CERTIFICATE = '" + tree.diagId +
                 "'");
         },
         "000580", 0, true},
        {"the download fails with a foreign error",
         [&] {
             // The download comes after the CSR is committed, which is why one CSR row is left
             // here and none when the creation itself fails.
             updateTasks.secocisDownload = [](const auto&, const auto&) -> entity::ImportResult {
                 throw std::runtime_error("connection reset");
             };
         },
         "000582", 1, true},
        {"the download fails with the system's own error",
         [&] {
             updateTasks.secocisDownload = [](const auto&, const auto&) -> entity::ImportResult {
                 // An error of the system's own type is passed on as it is and writes none of the
                 // three records; a foreign one is recorded and raised as
                 // CertificatesUpdateException.
                 throw KAVROException(std::string("PKI answered 500"));
             };
         },
         nullptr, 1, false},
        // Last: the pool stays shut down.
        {"the pool is gone before the CSR creation", [&] { pool->stop(); }, "000581", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        nextCase();
        user(true, "USER" + std::to_string(++userCount));
        c.arrange();
        logger.clear();
        // Counted after arrange(), so the rows of the new tree and its key pair are part of the
        // starting value.
        const long pairs = keyPairs();
        const long csrs = signingRequests(CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
        try {
            service->secocisCertificates.getSecOCISCert(secocisRequest());
            ADD_FAILURE() << "no error";
        } catch (const integration::CertificatesUpdateException&) {
            EXPECT_TRUE(c.updateError);
        } catch (const KAVROException& e) {
            EXPECT_FALSE(c.updateError) << e.what();
        }
        // At most one of the three codes may appear, once, and the other two must be absent. With
        // no expected code the three counts have to be zero.
        for (const char* code : {"000580", "000581", "000582"})
            EXPECT_EQ(logger.withCode(code).size(), c.code && std::string(c.code) == code ? 1u : 0u) << code;
        // A CSR committed on the worker stays (signed with its holder's key, no key pair of its
        // own); nothing else came in.
        EXPECT_EQ(signingRequests(CertificateType::ENHANCED_RIGHTS_CERTIFICATE), csrs + c.csrRows);
        EXPECT_EQ(keyPairs(), pairs);
        EXPECT_EQ(backupMarks, 0);
    }
}

TEST_F(TimeAndSecocisServiceTest, SecocisDownloadSendsTheHolderAndAnswersTheStoredCertificate) {
    user(true);
    std::shared_ptr<integration::PKIEnhancedCertificateRequest> sent;
    std::string csrId;
    // The CSR is passed by reference for the length of the call, so its id is copied out here. It
    // is compared later with the id the request carried.
    updateTasks.secocisDownload = [&](const auto& request, const entity::Certificate& csr) {
        sent = request;
        csrId = csr.getEntityId().value_or("");
        return entity::ImportResult(std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
    };
    updateTasks.findDownloaded = [&](const entity::Certificate&) {
        return transactions->run([&] { return *certificates->repository.findCertificate(tree.diagId); });
    };
    const auto result = service->secocisCertificates.getSecOCISCert(secocisRequest());
    EXPECT_EQ(result.getCertificateData(), base64::encode(tree.diag.der));
    EXPECT_EQ(result.getBackendZkNo(), "0001112223");
    EXPECT_EQ(logger.withCode("000498").size(), 1u);
    EXPECT_EQ(backupMarks, 1);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->internalCSRId, csrId);
    // The holder's whole certificate goes along with the request. The CA identifier below is still
    // that of the backend, although the CSR's parent is the diagnostic certificate.
    EXPECT_EQ(sent->holderCertificate, base64::encode(tree.diag.der));
    EXPECT_EQ(sent->certificateType, "ENHANCED_RIGHTS_CERTIFICATE");
    EXPECT_EQ(sent->caIdentifier, caIdentifier());
    EXPECT_FALSE(sent->notBasedOnPermission);

    // An import failure is raised in English.
    updateTasks.secocisDownload = [](const auto&, const auto&) {
        return entity::ImportResult(std::nullopt, std::nullopt, std::nullopt, std::string("no issuer"),
                                    false);
    };
    auto other = secocisRequest();
    // Another target ECU sets this request apart from the first one, whose CSR is still in the
    // store because the download was only played.
    other.targetECU = "0x2B";
    try {
        service->secocisCertificates.getSecOCISCert(other);
        ADD_FAILURE() << "no error";
    } catch (const entity::SecOCISException& e) {
        // The reason from the import result is appended to the same sentence as for time
        // certificates, but it is raised here as a SecOCISException.
        EXPECT_EQ(e.getMessage(), "Could not import the certificate downloaded from PKI. Reason: no issuer");
    }
}

}  // namespace
}  // namespace mervane::certificates::service::testing
