// Version 4 of the SecOC-IS search against the PKI backend double, both generations: the
// request the backend receives (members, address, generation), the answers from the backend and
// then from the store, the diagnostic-certificate lookups (KAVRO under the target ECU's issuer,
// ETM by serial alone), the failures and the backup marks.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/service/etm_service_fixture.hpp"
#include "common/control/base64.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace paths = doubles::paths;
namespace base64 = common::control::base64;
using common::control::Bytes;
using entity::Generation;
using nlohmann::json;

// Each test builds one input with `request`, runs it through `getSecOcKAVROCert` or
// `getSecOCETMCert`, and then checks the returned certificates or the exception, along with traces
// such as the requests the backend double received, the stored rows, the log records and the
// backup marks. `SetUp` prepares a stored diagnostic certificate and two backend-known ECU
// certificates that the inputs refer to. The counters are shared between calls, so a test calls
// `reset` before a step whose traces it wants to count alone. Stored certificates survive `reset`,
// which is what lets a second call be answered from the store.
constexpr const char* kVin = "WVWZZZ1JZXW000001";

// Base64 of the bytes of a stored hex text ("0A-1B" or "0a1b").
std::string hexToBase64(std::string hex) {
    // With the hyphens gone, both notations have two digits per byte: "0A-1B" becomes "0A1B", then
    // the bytes 0x0A and 0x1B, then "Chs=".
    std::erase(hex, '-');
    Bytes bytes;
    // Comparing `i + 1` with the size keeps an empty text from underflowing and gives empty bytes
    // for it; a lone last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return base64::encode(bytes);
}

class SecOcV4Test : public EtmServiceFixture {
protected:
    // The base fixture comes first because the later steps use its services. `reset` comes last,
    // so that log records, requests and backup marks left by the preparation do not count in a
    // test.
    void SetUp() override {
        EtmServiceFixture::SetUp();
        importChain();
        diagnostic = storedDiagnostic();
        ecu = backend.addEcuCertificate(backend.pki().backend(), "Target ECU", {"ECU_1"});
        vsm = backend.addEcuCertificate(backend.pki().backend(), "VSM", {"VSM_1"}, std::string(kVin), true);
        reset();
    }
    // Clears only the traces. The certificate table and the double's list of issued certificates
    // stay as they are.
    void reset() {
        logger.clear();
        backend.http().clearRequests();
        backupMarks = 0;
    }

    // Returns Base64 text rather than raw bytes, the form in which the request body carries
    // certificates.
    std::string der(const entity::Certificate& c) {
        return base64::encode(certificates->factory.getCertificateBytes(c));
    }
    // Builds an input that fits the stored data, which a test may then spoil in one place. The
    // target ECU's certificate travels in the VSM part, next to the VSM's own; the ECU part holds
    // just a serial. That serial defaults to an empty text, not to an absent value.
    entity::SecOcKAVROETMInput request(Generation generation,
                                       std::optional<std::string> ecuSerial = std::string()) {
        entity::SecOcKAVROETMInput in;
        in.generation = generation;
        // The row keeps the serial as hex text while the input carries Base64 of its bytes, hence
        // the conversion.
        in.vsm = entity::VSM{base64::encode(ecu.der), hexToBase64(*diagnostic->x509.serialNo),
                             std::string(kVin), base64::encode(vsm.der)};
        in.ecu = entity::ECU{std::move(ecuSerial)};
        return in;
    }
    // The generation is the last segment of the address, so requests for KAVRO and ETM are counted
    // apart.
    std::vector<doubles::HttpRequest> sent(const std::string& generation) {
        return backend.http().requestsTo(std::string(paths::secocisCertificatesV4) + "/" + generation);
    }
    // Selects by current user and certificate type alone, so the result mixes both generations and
    // both sides.
    std::vector<entity::MervaneCertificatePtr> storedSecOc() {
        return transactions->run([&] {
            return certificates->searchEngine.findCertificatesByType<entity::MervaneCertificate>(
                users->session.getCurrentUser(), entity::CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
        });
    }
    // The certificate must parse and carry a subject key identifier, since both results are
    // dereferenced unchecked.
    std::string storedSki(const Bytes& der) {
        return *certificates->factory.getCertificateFromBase64(base64::encode(der))
                    ->getSubjectKeyIdentifier();
    }
    // Runs one statement in a transaction of its own, past the entity classes. The values replace
    // the question marks in order and are bound as text.
    void execute(const std::string& sql, const std::vector<std::string>& values = {}) {
        transactions->run([&] {
            auto statement = transactions->current()->connection().prepare(sql);
            // Statement parameters count from 1 and the vector from 0, so `values[0]` goes to
            // parameter 1.
            for (std::size_t i = 0; i < values.size(); ++i)
                statement.bind(static_cast<int>(i + 1), values[i]);
            statement.execute();
        });
    }
    // A diagnostic certificate of the second backend, stored with its key pair, whose serial
    // number is then made the first one's.
    void storeSameSerialUnderSecondBackend() {
        // The signing request must name the second backend's key, as that backend issues the
        // certificate below.
        auto r = csrRequest("Diagnostic Authentication Certificate", backend.pki().backend(1).keyIdentifier);
        const auto csr = storeCsr(r);
        const Bytes issued = backend.pki().issue(doubles::readSigningRequest(doubles::decodeDerText(csr.csr)),
                                                 backend.pki().backend(1));
        std::vector<std::string> texts{base64::encode(issued)};
        const auto rows = certificates->engine.importCertificatesFromBase64NewTransaction(texts, true, true);
        // A failed assertion leaves only this helper, not the calling test, so the serial is then
        // not changed and the test runs on.
        ASSERT_TRUE(!rows.empty() && rows[0].isSuccess);
        // The row is addressed by the signing request's id, because the import turns that row into
        // the certificate. Afterwards two rows share a serial and differ in issuer.
        execute("UPDATE R_CERTIFICATE SET F_SERIAL_NO = ? WHERE F_ID = ?",
                {*diagnostic->x509.serialNo, *csr.row->getEntityId()});
    }

    entity::MervaneCertificatePtr diagnostic;
    doubles::EcuCertificateEntry ecu, vsm;
};

TEST_F(SecOcV4Test, KavroAsksTheBackendOnceThenAnswersFromTheStore) {
    const auto first = store->secOcKavro.getSecOcKAVROCert(request(Generation::KAVRO), "KAVRO");
    ASSERT_TRUE(first && first->secOcCertForVSM);
    EXPECT_FALSE(first->secOcCertForTargetECU);

    const auto seen = sent("KAVRO");
    ASSERT_EQ(seen.size(), 1u) << "the address ends in \"/KAVRO\"";
    // Whole objects are compared, so a surplus member fails the test just as a missing one does,
    // while the order of members does not matter.
    const json expected{{"holderCertificateVSM", der(*diagnostic)},
                        {"ECUCertificate", base64::encode(ecu.der)},
                        {"VSMCertificate", base64::encode(vsm.der)},
                        {"vin", kVin}};
    EXPECT_EQ(json::parse(seen[0].body), expected) << "no holderCertificateTargetECU member";
    EXPECT_EQ(records("000734"), 1u);
    EXPECT_EQ(records("000735"), 1u);
    // `rfind` with position 0 can match only at the start, so a result of 0 means the message
    // begins with this text; what follows it is left open.
    EXPECT_EQ(
        logger.withCode("000734").at(0).message.rfind("Getting SecOCIS certificate for VsmCertificate", 0),
        0u);
    EXPECT_EQ(storedSecOc().size(), 1u) << "the backend's certificate is imported";
    EXPECT_EQ(backupMarks, 1);

    reset();
    const auto again = store->secOcKavro.getSecOcKAVROCert(request(Generation::KAVRO), "KAVRO");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->secOcCertForVSM, first->secOcCertForVSM);
    EXPECT_FALSE(again->secOcCertForTargetECU);
    EXPECT_TRUE(sent("KAVRO").empty());
    EXPECT_EQ(records("000286"), 1u);
    // The count started again from zero, so this mark belongs to the second call: an answer from
    // the store marks a backup too.
    EXPECT_EQ(backupMarks, 1);
}

TEST_F(SecOcV4Test, EtmAsksForBothUnlessBothAreStored) {
    // An empty serial on the ECU side: the VSM side's diagnostic certificate holds both.
    const auto first = etm->getSecOCETMCert(request(Generation::ETM, std::string()), "ETM");
    ASSERT_TRUE(first && first->secOcCertForVSM && first->secOcCertForTargetECU);
    auto seen = sent("ETM");
    ASSERT_EQ(seen.size(), 1u);
    // Both holder members carry the same certificate, because the empty ECU serial falls back to
    // the VSM side's diagnostic certificate.
    const json expected{{"holderCertificateVSM", der(*diagnostic)},
                        {"ECUCertificate", base64::encode(ecu.der)},
                        {"VSMCertificate", base64::encode(vsm.der)},
                        {"vin", kVin},
                        {"holderCertificateTargetECU", der(*diagnostic)}};
    EXPECT_EQ(json::parse(seen[0].body), expected);
    EXPECT_EQ(storedSecOc().size(), 2u);
    EXPECT_EQ(records("000734") + records("000735") + records("000286"), 0u) << "none of the KAVRO records";
    EXPECT_EQ(backupMarks, 1);

    reset();
    // This time the ECU side names the serial outright; it leads to the same diagnostic
    // certificate and so to the same stored pair.
    const auto stored =
        etm->getSecOCETMCert(request(Generation::ETM, hexToBase64(*diagnostic->x509.serialNo)), "ETM");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->secOcCertForVSM, first->secOcCertForVSM);
    EXPECT_EQ(stored->secOcCertForTargetECU, first->secOcCertForTargetECU);
    EXPECT_TRUE(sent("ETM").empty());
    EXPECT_EQ(backupMarks, 1);

    // Only the for-VSM certificate left: the backend is asked for both, and its answer returned.
    const std::string vsmSki = storedSki(vsm.der);
    for (const auto& c : storedSecOc())
        if (c->extensions.targetSubjectKeyIdentifier == vsmSki)
            execute("DELETE FROM R_CERTIFICATE WHERE F_ID = ?", {*c->getEntityId()});
    // Had the deletion matched none or both, the next call would no longer test a half-filled
    // store.
    ASSERT_EQ(storedSecOc().size(), 1u);
    reset();
    const auto asked = etm->getSecOCETMCert(request(Generation::ETM), "ETM");
    ASSERT_TRUE(asked && asked->secOcCertForTargetECU);
    seen = sent("ETM");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(json::parse(seen[0].body).contains("holderCertificateTargetECU"));
    const auto issued = backend.issued();
    // This relies on the double issuing the target ECU's certificate last of the pair.
    EXPECT_EQ(asked->secOcCertForTargetECU,
              std::optional<std::string>(base64::encode(issued.back().certificate)))
        << "as the backend sent it";
}

// KAVRO keeps to the issuer of the target ECU's certificate; ETM goes by the serial alone.
TEST_F(SecOcV4Test, DiagnosticCertificatesByIssuerOrBySerialAlone) {
    storeSameSerialUnderSecondBackend();
    reset();
    // Two rows now carry the serial, but only one has the issuer of the target ECU's certificate,
    // so the lookup stays unambiguous.
    EXPECT_TRUE(store->secOcKavro.getSecOcKAVROCert(request(Generation::KAVRO), "KAVRO"))
        << "one under the ECU's issuer";
    try {
        etm->getSecOCETMCert(request(Generation::ETM), "ETM");
        // Records a failure without throwing, so the catch clause cannot hide a call that wrongly
        // succeeded.
        ADD_FAILURE() << "no error";
    } catch (const entity::CertificateMoreResultsFoundException& e) {
        EXPECT_EQ(e.getMessage(),
                  "More Diagnostic Authentication certificates were found for this combination of "
                  "'backendCertSubjKeyId' and 'diagCertSerialNumber'.");
    }
    EXPECT_EQ(records("000500X"), 1u);

    // A target ECU under the second backend: no diagnostic certificate of the serial there.
    const auto other = backend.addEcuCertificate(backend.pki().backend(1), "Other ECU", {"ECU_2"});
    auto underOther = request(Generation::KAVRO);
    // Replacing this one certificate moves the lookup to the second backend's issuer; the serial
    // stays the same.
    underOther.vsm->ecuCertificate = base64::encode(other.der);
    // Takes the shared serial away from every row but the first diagnostic certificate. Otherwise
    // the second backend's row would match both issuer and serial, and the lookup would succeed.
    execute("UPDATE R_CERTIFICATE SET F_SERIAL_NO = '01' WHERE F_SERIAL_NO = ? AND F_ID <> ?",
            {*diagnostic->x509.serialNo, *diagnostic->getEntityId()});
    reset();
    try {
        store->secOcKavro.getSecOcKAVROCert(underOther, "KAVRO");
        ADD_FAILURE() << "no error";
    } catch (const entity::CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "Could not find Diagnostic Authentication certificate.");
    }
    EXPECT_EQ(records("000068X"), 1u);
    EXPECT_TRUE(sent("KAVRO").empty());
}

// Every failure raises, asks the backend no more than the case says, stores nothing and marks
// no backup; bad input fails before anything is sent.
TEST_F(SecOcV4Test, Failures) {
    struct Case {
        const char* why;
        Generation generation;
        // A function rather than a finished input, so that it is built inside the loop, after
        // `prepare` has run.
        std::function<entity::SecOcKAVROETMInput()> request;
        std::function<void()> prepare;
        std::string error;  // empty: any
        std::size_t backendRequests;
    };
    // The inner function captures the generation by value because it is called after the outer one
    // has returned.
    auto base = [this](Generation g) { return [this, g] { return request(g); }; };
    const Case cases[] = {
        {"ETM: no diagnostic certificate with the VSM side's serial",
         Generation::ETM,
         [this] {
             auto r = request(Generation::ETM);
             // Valid Base64, so decoding succeeds and the failure comes from the lookup.
             r.vsm->diagCertSerialNumber = base64::encode(Bytes{0x7F, 0x01});
             return r;
         },
         {},
         "Could not find Diagnostic Authentication certificate.",
         0},
        {"ETM: none with the ECU side's serial",
         Generation::ETM,
         [this] {
             // The VSM side keeps its matching serial, so only the ECU side's lookup can fail.
             return request(Generation::ETM, base64::encode(Bytes{0x7F, 0x02}));
         },
         {},
         "Could not find Diagnostic Authentication certificate.",
         0},
        {"a serial that is no Base64",
         Generation::ETM,
         [this] {
             auto r = request(Generation::ETM);
             r.vsm->diagCertSerialNumber = "%%%";
             return r;
         },
         {},
         "The input is not Base64 encoded.",
         0},
        {"a VSM certificate that does not parse",
         Generation::KAVRO,
         [this] {
             auto r = request(Generation::KAVRO);
             // Decodes as Base64 but is no certificate, so parsing is what fails. The message is
             // left open.
             r.vsm->vsmCertificate = base64::encode(Bytes{0x30, 0x03, 0x02, 0x01, 0x01});
             return r;
         },
         {},
         "",
         0},
        {"ETM without backend login", Generation::ETM, base(Generation::ETM),
         [this] { backendOnline(false); }, "User is not online.", 0},
        {"KAVRO without backend login", Generation::KAVRO, base(Generation::KAVRO),
         [this] { backendOnline(false); }, "User is not online.", 0},
        {"the backend refuses", Generation::ETM, base(Generation::ETM),
         [this] {
             // The refusal itself is an answer to a request that was sent, hence the expected
             // count of 1.
             backend.http().script({"POST", std::string(paths::secocisCertificatesV4) + "/ETM"},
                                   doubles::script::status(500, R"({"message":"down"})"));
         },
         "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // An earlier case may have switched the backend off, so each one starts online, before its
        // own `prepare` can change that.
        backendOnline(true);
        reset();
        if (c.prepare) c.prepare();
        const auto r = c.request();
        try {
            if (c.generation == Generation::ETM)
                etm->getSecOCETMCert(r, "ETM");
            else
                store->secOcKavro.getSecOcKAVROCert(r, "KAVRO");
            ADD_FAILURE() << "no error";
        } catch (const common::control::KAVROException& e) {
            if (!c.error.empty()) {
                EXPECT_EQ(e.getMessage(), c.error);
            }
        }
        // Adding both addresses also catches a request sent to the wrong generation.
        EXPECT_EQ(sent("ETM").size() + sent("KAVRO").size(), c.backendRequests);
        EXPECT_TRUE(storedSecOc().empty());
        EXPECT_EQ(backupMarks, 0);
    }
}

// The offline default user with a diagnostic certificate and nothing stored: KAVRO refuses at
// once, ETM has no such check and reaches the download, which refuses without backend login.
TEST_F(SecOcV4Test, TheDefaultUser) {
    // Must be read before the logout, after which the session's current user is the default one.
    const std::string registered = *users->session.getCurrentUser()->getEntityId();
    users->service.logout(false);
    // Hands the registered user's certificates to the default user, so that the diagnostic
    // certificate is found and the refusals below come from later checks.
    execute("UPDATE R_CERTIFICATE SET F_USER_ID = ? WHERE F_USER_ID = ?",
            {*users->session.getCurrentUser()->getEntityId(), registered});
    // Its key pairs stay the registered user's: the key check is off for this user.
    setUserSetting("VALIDATE_CERTS", "false");
    reset();
    try {
        store->secOcKavro.getSecOcKAVROCert(request(Generation::KAVRO), "KAVRO");
        ADD_FAILURE() << "no error";
    } catch (const common::control::KAVROCertificateException& e) {
        EXPECT_EQ(e.getMessage(),
                  "No SecOCIS certificate found. Can not create CSR since no user is logged in.");
    }
    EXPECT_EQ(records("000277X"), 1u);
    try {
        etm->getSecOCETMCert(request(Generation::ETM), "ETM");
        ADD_FAILURE() << "no error";
    } catch (const entity::CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "User is not online.");
    }
    EXPECT_EQ(records("000356"), 1u);
    EXPECT_TRUE(sent("ETM").empty());
    EXPECT_EQ(backupMarks, 0);
}

// A backend CA marked unknown to the PKI stops KAVRO before the backend; ETM does not look.
TEST_F(SecOcV4Test, APkiUnknownBackend) {
    // Every backend CA of the user is marked, so the target ECU's issuer is among them. The flag
    // is set on entities loaded in this transaction, without a separate save call, so the change
    // has to happen inside it.
    transactions->run([&] {
        for (auto& ca : certificates->searchEngine.findCertificatesByType<entity::MervaneCertificate>(
                 users->session.getCurrentUser(), entity::CertificateType::BACKEND_CA_CERTIFICATE))
            ca->workstation.pkiKnown = false;
    });
    try {
        store->secOcKavro.getSecOcKAVROCert(request(Generation::KAVRO), "KAVRO");
        ADD_FAILURE() << "no error";
    } catch (const common::control::KAVROCertificateException& e) {
        EXPECT_EQ(
            e.getMessage(),
            "No CSR is created for a PKI-unknown backend, or certificate for the given backend not found.");
    }
    EXPECT_EQ(records("000679X"), 1u);
    EXPECT_TRUE(sent("KAVRO").empty());
    EXPECT_EQ(backupMarks, 0);

    // The CAs are still marked here, so this success shows that ETM ignores the flag.
    const auto answer = etm->getSecOCETMCert(request(Generation::ETM), "ETM");
    EXPECT_TRUE(answer && answer->secOcCertForVSM && answer->secOcCertForTargetECU);
    EXPECT_EQ(sent("ETM").size(), 1u);
}

}  // namespace
}  // namespace mervane::certificates::service::testing
