// Time and SecOC-IS certificates end to end: the store service bound to the update's real tasks
// (as the composition root binds them), a registered user logged in with a token, an encrypted
// store holding the PKI backend double's CAs, and the double issuing real time and SecOC-IS
// certificates from the CSRs the service creates. The backend login is switched on and off
// through the session, as the single-sign-on login and logout leave it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "service_pki_fixture.hpp"
#include "testing/certificate_forge.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace forge = mervane::testing::forge;
namespace paths = doubles::paths;
namespace base64 = common::control::base64;
using common::control::Bytes;
namespace hex = common::control::hex;
using entity::CertificateType;
using OptText = std::optional<std::string>;

constexpr const char* kVin = "WVWZZZ1JZXW000001";
constexpr const char* kNoTime =
    "No Time Certificate was found matching the filter criteria. A CSR is available instead.";
constexpr const char* kNoSecocis =
    "No Sec OCIS was found matching the filter criteria. A CSR is available instead.";

class TimeAndSecocisWiredTest : public ServicePkiFixture {
protected:
    void SetUp() override {
        ServicePkiFixture::SetUp();
        backend.http().clearRequests();
        logger.clear();
    }

    // The user's backend login: on as after the single-sign-on login, off as after its logout.
    void backendLoginValid(bool valid) {
        users->session.setBackendAuthenticatedUser(valid ? users->session.getCurrentUser() : nullptr);
    }

    const doubles::CaCertificate& ca() { return first(); }

    // A diagnostic certificate the double issued under the first backend for a CSR of the user,
    // imported with its key pair.
    CertificatePtr storedDiagnostic() {
        entity::CertificateSignRequest request;
        request.certificateType = "Diagnostic Authentication Certificate";
        request.authorityKeyIdentifier = base64::encode(ca().keyIdentifier);
        request.userRole = "After-Sales BASIC";
        request.targetVIN = kVin;
        request.targetECU = "0x1A";
        request.subject = "CN=TESTUSER";
        request.setValid(true);
        const auto csr = transactions->run([&] {
            return csrEngine->createCertificateInSignRequestState(
                request, false, control::validation::ValidationFailureOutput::outputFailureWithThrow(), true,
                std::nullopt, std::nullopt);
        });
        const Bytes der = backend.pki().issue(
            doubles::readSigningRequest(doubles::decodeDerText(request.signature.value_or(""))), ca());
        std::vector<std::string> texts{base64::encode(der)};
        const auto rows = certificates->engine.importCertificatesFromBase64NewTransaction(texts, true, true);
        EXPECT_TRUE(!rows.empty() && rows[0].isSuccess);
        backend.http().clearRequests();
        return transactions->run([&] {
            return certificates->searchEngine.findCertificateById(users->session.getCurrentUser(),
                                                                  csr->getEntityId());
        });
    }
    std::string backendSki() { return hex::bytesToHex(ca().keyIdentifier); }
    static std::string nonce(std::uint8_t fill) { return base64::encode(Bytes(32, fill)); }
    entity::ExtendedCertificateWithSNResult time(std::uint8_t fill) {
        return service->timeCertificates.getTimeCert(backendSki(), nonce(fill), std::string(kVin),
                                                     std::string("0x1A"));
    }

    // An ECU certificate of the double's backend (only its key identifier matters here).
    const forge::ForgedCertificate& ecu(int which = 0) {
        while (ecus.size() <= static_cast<std::size_t>(which)) {
            auto options = forge::forRole(forge::Role::ECU);
            options.subject = "CN=Target ECU " + std::to_string(ecus.size());
            ecus.push_back(forge::forgeX509(options));
        }
        return ecus[static_cast<std::size_t>(which)];
    }
    template <class Input = entity::SecOCISInputV3>
    Input secocisRequest(const entity::Certificate& holder, int whichEcu = 0,
                         OptText vin = std::string(kVin)) {
        Input input;
        input.ecuCertificate = base64::encode(ecu(whichEcu).der);
        input.backendCertSubjKeyId = base64::encode(ca().keyIdentifier);
        input.diagCertSerialNumber = base64::encode(hex::hexToBytesUnchecked(*holder.x509.serialNo));
        input.targetECU = "0x1A";
        input.targetVIN = std::move(vin);
        return input;
    }

    long count(const std::string& sql) {
        auto c = database->acquire();
        auto st = c->prepare(sql);
        if (!st.step()) return 0;
        return st.getInt64(0);
    }
    long rowsOf(CertificateType type, const char* state) {
        return count("SELECT count(*) FROM R_CERTIFICATE WHERE F_STATE = '" + std::string(state) +
                     "' AND F_CERTIFICATE_TYPE = '" + std::string(entity::name(type)) + "'");
    }
    // The members of each request the double received at the path, in order.
    std::vector<nlohmann::json> sent(std::string_view path) {
        std::vector<nlohmann::json> items;
        for (const auto& request : backend.http().requestsTo(path))
            for (const auto& item : nlohmann::json::parse(request.body)) items.push_back(item);
        return items;
    }

    std::vector<forge::ForgedCertificate> ecus;
};

TEST_F(TimeAndSecocisWiredTest, OfflineTimeRequestsShareOneCsrAndTheSameNonceOnlineGetsTheIssuedCertificate) {
    backendLoginValid(false);
    for (int request = 0; request < 3; ++request) {
        SCOPED_TRACE(request);
        const auto answer = time(0x21);
        EXPECT_EQ(answer.getErrorMessage(), kNoTime);
        EXPECT_EQ(answer.getCertificateWithSNResult().getErrorMessage(), kNoTime);
    }
    EXPECT_EQ(rowsOf(CertificateType::TIME_CERTIFICATE, "SIGNING_REQUEST"), 1);
    EXPECT_EQ(logger.withCode("000276").size(), 1u) << "one CSR created";
    EXPECT_EQ(logger.withCode("000356").size(), 3u) << "each request found the user offline";
    EXPECT_TRUE(backend.http().requestsTo(paths::timeCertificates).empty());
    EXPECT_EQ(backupMarks, 3);

    // Online, the same nonce downloads the certificate for the waiting CSR.
    backendLoginValid(true);
    logger.clear();
    const auto issued = time(0x21);
    EXPECT_FALSE(issued.getErrorMessage());
    const auto requests = sent(paths::timeCertificates);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at("caIdentifier"), ca().ski());
    EXPECT_EQ(logger.withCode("000057").size(), 1u) << "the stored CSR was reused";
    EXPECT_EQ(rowsOf(CertificateType::TIME_CERTIFICATE, "SIGNING_REQUEST"), 0);
    EXPECT_EQ(rowsOf(CertificateType::TIME_CERTIFICATE, "ISSUED"), 1) << "the CSR row became the certificate";
    // The answer is the certificate the double issued, with the nonce of the request.
    const auto row = transactions->run([&] {
        return certificates->factory.getCertificateFromBytes(base64::decode(*issued.getCertificateData()));
    });
    EXPECT_EQ(row->extensions.nonce, hex::bytesToHex(Bytes(32, 0x21)));
    EXPECT_EQ(row->getAuthorityKeyIdentifier(), backendSki());
    EXPECT_EQ(issued.getSerialNumber(), base64::encode(hex::hexToBytesUnchecked(*row->x509.serialNo)));
    EXPECT_EQ(logger.withCode("000285").size(), 1u);

    // From now on the store answers it without the backend.
    logger.clear();
    EXPECT_EQ(time(0x21).getCertificateData(), issued.getCertificateData());
    EXPECT_EQ(sent(paths::timeCertificates).size(), 1u);
    EXPECT_TRUE(logger.withCode("000057").empty());
}

TEST_F(TimeAndSecocisWiredTest, SecocisOfEveryVersionIsIssuedForTheHolderAndThenServedFromTheStore) {
    backendLoginValid(true);
    const auto holder = storedDiagnostic();
    struct Case {
        const char* why;
        std::function<entity::ExtendedCertificateWithSNResult()> call;
    };
    const Case cases[] = {
        {"version 1 without VIN",
         [&] {
             return service->secocisCertificates.getSecOCISCert(
                 secocisRequest<entity::SecOCISInputV1>(*holder, 0, std::nullopt));
         }},
        {"version 2",
         [&] {
             return service->secocisCertificates.getSecOCISCert(
                 secocisRequest<entity::SecOCISInputV2>(*holder, 1));
         }},
        {"version 3",
         [&] {
             return service->secocisCertificates.getSecOCISCert(
                 secocisRequest<entity::SecOCISInputV3>(*holder, 2));
         }},
        {"unversioned",
         [&] {
             return service->secocisCertificates.getSecOCISCert(
                 secocisRequest<entity::SecOCISInput>(*holder, 3));
         }},
    };
    const std::string holderDer = base64::encode(certificates->factory.getCertificateBytes(*holder));
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logger.clear();
        const auto issued = c.call();
        EXPECT_FALSE(issued.getErrorMessage());
        const auto requests = sent(paths::secocisCertificates);
        ASSERT_EQ(requests.size(), index + 1);
        EXPECT_EQ(requests[index].at("holderCertificate"), holderDer);
        EXPECT_EQ(requests[index].at("caIdentifier"), ca().ski());
        EXPECT_TRUE(requests[index].value("enrollmentId", nlohmann::json()).is_null()) << "no enrollment id";
        EXPECT_EQ(logger.withCode("000498").size(), 1u);
        // The double's attribute certificate for the holder, aimed at the request's ECU key.
        const auto row = transactions->run([&] {
            return certificates->factory.getCertificateFromBytes(
                base64::decode(*issued.getCertificateData()));
        });
        EXPECT_EQ(row->extensions.targetSubjectKeyIdentifier,
                  hex::bytesToHex(ecu(static_cast<int>(index)).key.keyIdentifier));
        EXPECT_TRUE(row->isSecOCISCert());

        // The same request again: from the store, no CSR, no backend request.
        logger.clear();
        EXPECT_EQ(c.call().getCertificateData(), issued.getCertificateData());
        EXPECT_EQ(logger.withCode("000286").size(), 1u);
        EXPECT_EQ(sent(paths::secocisCertificates).size(), index + 1);
        ++index;
    }
    EXPECT_EQ(rowsOf(CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "SIGNING_REQUEST"), 0);
    EXPECT_EQ(rowsOf(CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "ISSUED"), 4);
}

TEST_F(TimeAndSecocisWiredTest, OfflineSecocisCsrIsReusedAndDownloadedOnceTheUserIsOnline) {
    const auto holder = storedDiagnostic();
    backendLoginValid(false);
    EXPECT_EQ(service->secocisCertificates.getSecOCISCert(secocisRequest(*holder)).getErrorMessage(),
              kNoSecocis);
    EXPECT_EQ(service->secocisCertificates.getSecOCISCert(secocisRequest(*holder)).getErrorMessage(),
              kNoSecocis);
    EXPECT_EQ(rowsOf(CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "SIGNING_REQUEST"), 1);
    EXPECT_EQ(logger.withCode("000057").size(), 1u);
    EXPECT_TRUE(backend.http().requestsTo(paths::secocisCertificates).empty());

    backendLoginValid(true);
    logger.clear();
    const auto issued = service->secocisCertificates.getSecOCISCert(secocisRequest(*holder));
    EXPECT_FALSE(issued.getErrorMessage());
    EXPECT_EQ(logger.withCode("000057").size(), 1u);
    EXPECT_EQ(sent(paths::secocisCertificates).size(), 1u);
    EXPECT_EQ(rowsOf(CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "SIGNING_REQUEST"), 0);
    EXPECT_EQ(rowsOf(CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "ISSUED"), 1);
}

TEST_F(TimeAndSecocisWiredTest, BackendRefusalsKeepTheCsrAndImportNothing) {
    backendLoginValid(true);
    const auto holder = storedDiagnostic();
    struct Case {
        const char* why;
        std::string_view path;
        int status;
        std::function<void()> call;
        std::function<void(const std::exception&)> check;
    };
    const Case cases[] = {
        {"time: no rights", paths::timeCertificates, 403, [&] { time(0x31); },
         [](const std::exception& e) {
             ASSERT_NE(dynamic_cast<const integration::CertificateNotFoundOnDownloadException*>(&e), nullptr)
                 << e.what();
             EXPECT_NE(std::string(e.what()).find("download the Time certificate"), std::string::npos)
                 << e.what();
         }},
        {"SecOC-IS: no rights", paths::secocisCertificates, 403,
         [&] { service->secocisCertificates.getSecOCISCert(secocisRequest(*holder, 0)); },
         [](const std::exception& e) {
             ASSERT_NE(dynamic_cast<const integration::CertificateNotFoundOnDownloadException*>(&e), nullptr)
                 << e.what();
             EXPECT_NE(std::string(e.what()).find("download the Secocis certificate"), std::string::npos)
                 << e.what();
         }},
        {"SecOC-IS: the backend fails", paths::secocisCertificates, 500,
         [&] { service->secocisCertificates.getSecOCISCert(secocisRequest(*holder, 1)); },
         [](const std::exception& e) {
             EXPECT_NE(dynamic_cast<const integration::CertificatesUpdateNoSessionException*>(&e), nullptr)
                 << "the PKI client's own error passes unchanged: " << e.what();
         }},
    };
    long csrs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        backend.http().script({"POST", std::string(c.path)},
                              doubles::script::answer(doubles::pkiError(c.status, "refused")));
        backupMarks = 0;
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            c.check(e);
        }
        ++csrs;
        EXPECT_EQ(rowsOf(CertificateType::TIME_CERTIFICATE, "SIGNING_REQUEST") +
                      rowsOf(CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "SIGNING_REQUEST"),
                  csrs)
            << "the CSR stays for the next request";
        EXPECT_EQ(rowsOf(CertificateType::TIME_CERTIFICATE, "ISSUED") +
                      rowsOf(CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "ISSUED"),
                  0);
        EXPECT_EQ(backupMarks, 0);
        EXPECT_TRUE(logger.withCode("000582").empty() && logger.withCode("000583").empty());
    }
}

TEST_F(TimeAndSecocisWiredTest, ManualSelectionAnswersTheMarkedCertificateWhateverTheRequestAsks) {
    backendLoginValid(true);
    const auto holder = storedDiagnostic();
    const auto time = service->timeCertificates.getTimeCert(backendSki(), nonce(0x41), std::string(kVin),
                                                            std::string("0x1A"));
    const auto secocis = service->secocisCertificates.getSecOCISCert(secocisRequest(*holder, 0));
    ASSERT_FALSE(time.getErrorMessage());
    ASSERT_FALSE(secocis.getErrorMessage());
    transactions->run([&] {
        for (auto& row : users->session.getCurrentUser()->getConfigurations())
            if (row->getConfigKey() == "CERT_SELECTION") row->setConfigValue(std::string("manual"));
    });
    backend.http().clearRequests();

    // Nothing marked: the searches' own errors, nothing created.
    EXPECT_THROW(
        service->timeCertificates.getTimeCert(backendSki(), nonce(0x42), std::string(kVin), std::nullopt),
        entity::CertificateNotFoundException);
    EXPECT_EQ(logger.withCode("000444").size(), 1u);
    try {
        service->secocisCertificates.getSecOCISCert(secocisRequest(*holder, 1));
        ADD_FAILURE() << "no error";
    } catch (const entity::CertificateNotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "Certificate not found.");
    }
    EXPECT_EQ(logger.withCode("000479X").size(), 1u);

    // Marked: answered for another nonce and another ECU, without the backend.
    database->acquire()
        ->prepare(
            "UPDATE R_CERTIFICATE SET F_ACTIVE_FOR_TESTING = 1 WHERE F_STATE = 'ISSUED'"
            " AND F_CERTIFICATE_TYPE IN ('TIME_CERTIFICATE', 'ENHANCED_RIGHTS_CERTIFICATE')")
        .execute();
    EXPECT_EQ(
        service->timeCertificates.getTimeCert(backendSki(), nonce(0x43), std::string(kVin), std::nullopt)
            .getCertificateData(),
        time.getCertificateData());
    EXPECT_EQ(service->secocisCertificates.getSecOCISCert(secocisRequest(*holder, 2)).getCertificateData(),
              secocis.getCertificateData());
    EXPECT_TRUE(backend.http().requests().empty());
    EXPECT_EQ(rowsOf(CertificateType::TIME_CERTIFICATE, "SIGNING_REQUEST") +
                  rowsOf(CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "SIGNING_REQUEST"),
              0);
}

}  // namespace
}  // namespace mervane::certificates::service::testing
