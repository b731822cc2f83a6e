// The ETM operations of the PKI client against the PKI backend double: the version-4 SecOC-IS
// request, the ETM ECU certificate (always over HTTPS, also from a route that replaces the
// overridable request forms), the replacement-package catalogue and the details of one package.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/integration/pki_fixture.hpp"
#include "certificates/integration/pki_json.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "crypto/certificate_crypto_engine.hpp"

namespace mervane::certificates::integration::test {
namespace {

namespace paths = doubles::paths;
namespace script = doubles::script;
using certificates::entity::CertificateNotFoundException;
using certificates::integration::CertificatesUpdateNoSessionException;
using certificates::integration::ETMCertificateNotFound;
namespace base64 = common::control::base64;
using common::control::Level;
namespace CCE = crypto::certificate_crypto;

// A route of its own, as the diagnostic product's is: every overridable request form is
// replaced (here it counts and passes on), and its records carry its own class name.
class CountingRoute : public MervanePublicKeyInfrastructureEsi {
public:
    using MervanePublicKeyInfrastructureEsi::MervanePublicKeyInfrastructureEsi;

    void makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer) override {
        ++replaced;
        MervanePublicKeyInfrastructureEsi::makeRequest(url, method, answer);
    }
    void makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer,
                     const std::string& body) override {
        ++replaced;
        MervanePublicKeyInfrastructureEsi::makeRequest(url, method, answer, body);
    }
    void makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer,
                     const QueryParams& queryParams) override {
        ++replaced;
        MervanePublicKeyInfrastructureEsi::makeRequest(url, method, answer, queryParams);
    }
    void makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer, const std::string& body,
                     std::string_view mediaType) override {
        ++replaced;
        MervanePublicKeyInfrastructureEsi::makeRequest(url, method, answer, body, mediaType);
    }
    void makeRequestETMWithoutSessionRunning(const std::string& url, HttpMethod method, AnswerReader& answer,
                                             const std::string& body, std::string_view mediaType,
                                             std::string_view rootName) override {
        ++replaced;
        MervanePublicKeyInfrastructureEsi::makeRequestETMWithoutSessionRunning(url, method, answer, body,
                                                                               mediaType, rootName);
    }
    void makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method,
                                          AnswerReader& answer) override {
        ++replaced;
        MervanePublicKeyInfrastructureEsi::makeRequestWithoutSessionRunning(url, method, answer);
    }
    void makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method, AnswerReader& answer,
                                          const std::string& body) override {
        ++replaced;
        MervanePublicKeyInfrastructureEsi::makeRequestWithoutSessionRunning(url, method, answer, body);
    }
    void makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method, AnswerReader& answer,
                                          const QueryParams& queryParams) override {
        ++replaced;
        MervanePublicKeyInfrastructureEsi::makeRequestWithoutSessionRunning(url, method, answer, queryParams);
    }
    void makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method, AnswerReader& answer,
                                          const std::string& body, std::string_view mediaType) override {
        ++replaced;
        MervanePublicKeyInfrastructureEsi::makeRequestWithoutSessionRunning(url, method, answer, body,
                                                                            mediaType);
    }

    int replaced = 0;

protected:
    std::string_view simpleClassName() const override { return "CountingRoute"; }
};

class PkiEtmDownloadsTest : public PkiClientFixture {
protected:
    void SetUp() override {
        PkiClientFixture::SetUp();
        settings->setPkiETMEcuCertificatesUrl(url(paths::etmEcuCertificate));
        ecu.x509.storedSubjectKeyIdentifier = std::string("0A-1B");
        ecu.x509.subjectPublicKey = std::string("ECUKEY");
        vsm.x509.storedSubjectKeyIdentifier = std::string("2C-3D");
        vsm.x509.subjectPublicKey = std::string("VSMKEY");
    }

    std::unique_ptr<CountingRoute> route() {
        return std::make_unique<CountingRoute>(
            PkiCollaborators{*http, logger, messages, update, users->session, bus, *cdnHandler, *entities,
                             pause},
            *settings, *statusChanger, certificates->factory, "false");
    }

    std::vector<std::string> codes() const {
        std::vector<std::string> out;
        for (const auto& r : logger.audit())
            if (r.logId != "000718") out.push_back(r.logId);
        return out;
    }

    PkiVSMETMRequest secOcRequest() const {
        PkiVSMETMRequest request;
        request.holderCertificate = "SE9MREVS";
        request.eCUCertificate = "RUNV";
        request.vsmCertificate = "VlNN";
        request.vin = "WVW1234567890ABCD";
        return request;
    }

    entity::MervaneCertificate ecu, vsm;
};

TEST_F(PkiEtmDownloadsTest, VersionFourSecOcIsGoesToItsGenerationAndRaisesRefusals) {
    const std::string v4 = std::string(paths::secocisCertificatesV4);
    backend.http().script({"POST", v4 + "/ETM"},
                          script::answer(doubles::HttpResponse::json(
                              200, R"({"secOcCertForVSM":"VVV","secOcCertForTargetECU":"EEE"})")));
    const auto answer =
        client->downloadSecOCETMCertificatesWithoutRetryNoSession(secOcRequest(), "ETM", ecu, vsm);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->secOcCertForVSM, std::string("VVV"));
    EXPECT_EQ(answer->secOcCertForTargetECU, std::string("EEE"));
    const auto sent = backend.http().requestsTo(v4 + "/ETM");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"holderCertificateVSM":"SE9MREVS","ECUCertificate":"RUNV",)"
                            R"("VSMCertificate":"VlNN","vin":"WVW1234567890ABCD"})");

    backend.http().script({"POST", v4 + "/KAVRO"}, script::emptyBody(200));
    EXPECT_FALSE(
        client->downloadSecOCETMCertificatesWithoutRetryNoSession(secOcRequest(), "KAVRO", ecu, vsm));

    // A refusal: both certificates named, then the error with the status line and the backend's
    // answer as PKI message.
    logger.clear();
    const auto refusal = doubles::pkiError(404, "No holder");
    backend.http().script({"POST", v4 + "/ETM"}, script::answer(refusal));
    try {
        client->downloadSecOCETMCertificatesWithoutRetryNoSession(secOcRequest(), "ETM", ecu, vsm);
        FAIL() << "no error";
    } catch (const CertificatesUpdateNoSessionException& e) {
        EXPECT_STREQ(e.what(), CertificatesUpdateNoSessionException::DEFAULT_MESSAGE);
        EXPECT_EQ(e.getPkiErrorMessage(), "404 Not Found: " + refusal.body);
        EXPECT_EQ(e.getPkiStatusCode(), "404");
    }
    EXPECT_EQ(codes(), (std::vector<std::string>{"000628X", "000646X", "000736", "000737", "000234X"}));
    EXPECT_EQ(logger.withCode("000736").at(0).message,
              "Getting SecOCIS certificate failed for EcuCertificate  with subjectKeyIdentifier : 0A-1B and "
              "Public Key : ECUKEY");
    EXPECT_EQ(logger.withCode("000737").at(0).message,
              "Getting SecOCIS certificate failed for VsmCertificate with subjectKeyIdentifier : 2C-3D and "
              "Public Key : VSMKEY");
    EXPECT_NE(logger.withCode("000234X").at(0).message.find("No holder"), std::string::npos);

    // Without a body the text names the kind and the status.
    logger.clear();
    backend.http().script({"POST", v4 + "/ETM"}, script::emptyBody(503));
    EXPECT_THROW(client->downloadSecOCETMCertificatesWithoutRetryNoSession(secOcRequest(), "ETM", ecu, vsm),
                 CertificatesUpdateNoSessionException);
    EXPECT_EQ(logger.withCode("000234X").at(0).message,
              "Http error in requesting SECOCETM certificates with status: 503 SERVICE_UNAVAILABLE");

    // Unreachable: the access error's message.
    settings->setPkiSecOCISCertificatesUrlV4(unreachableUrl(v4));
    EXPECT_THROW(client->downloadSecOCETMCertificatesWithoutRetryNoSession(secOcRequest(), "ETM", ecu, vsm),
                 CertificateNotFoundException);
}

TEST_F(PkiEtmDownloadsTest, OnlyTheTwoGenerationsBecomeAPathSegment) {
    for (const char* segment : {"", "etm", "../certificates", "ETM/../x", "ETM?x=1"}) {
        SCOPED_TRACE(segment);
        EXPECT_THROW(
            client->downloadSecOCETMCertificatesWithoutRetryNoSession(secOcRequest(), segment, ecu, vsm),
            common::control::InvalidInputException);
    }
    EXPECT_TRUE(backend.http().requests().empty());
}

TEST_F(PkiEtmDownloadsTest, AnEtmEcuRefusalCarriesTheBodyStatusAndCorrelationId) {
    ETMECURequest request;
    request.csr = "Q1NS";
    request.aki = backend.pki().backend().ski();
    const std::string path(paths::etmEcuCertificate);
    backend.http().script({"POST", path}, script::answer(doubles::HttpResponse::json(
                                              200, R"({"id":"7","certificate":"Q0VSVA=="})")));
    const auto issued = client->downloadETMEcuCertificatesWithoutRetryNoSession(request);
    ASSERT_TRUE(issued);
    EXPECT_EQ(issued->id, std::string("7"));
    EXPECT_EQ(issued->certificate, std::string("Q0VSVA=="));
    EXPECT_EQ(backend.http().requestsTo(path).at(0).body,
              R"({"csr":"Q1NS","hardwarePartNumber":"9988776655","aki":")" + *request.aki +
                  R"(","comment":"Created by Mervane"})");

    common::control::MetadataManager::RequestScope scope;
    messages.setCorrelationId("corr-17");
    struct Case {
        const char* why;
        doubles::HttpResponse answer;
        int status;
        std::string pkiMessage;
    };
    const std::string body = R"({"message":"Bad CSR","code":"INVALID_CSR","statusCode":400})";
    const Case cases[] = {
        {"400 with JSON: the body is the PKI message", doubles::HttpResponse::json(400, body), 400, body},
        {"500 without a body: the kind and the status", doubles::HttpResponse::text(500, ""), 500,
         "Http error in requesting ETMECU ETM ECU certificate with status: 500 INTERNAL_SERVER_ERROR"},
        {"902: the received status", doubles::HttpResponse::text(902, ""), 902,
         "Http error in requesting ETMECU ETM ECU certificate with status: 409 CONFLICT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logger.clear();
        backend.http().script({"POST", path}, script::answer(c.answer));
        try {
            client->downloadETMEcuCertificatesWithoutRetryNoSession(request);
            FAIL() << "no error";
        } catch (const ETMCertificateNotFound& e) {
            EXPECT_STREQ(e.what(), "Could not get certificate from PKI.");
            EXPECT_EQ(e.getStatusCode(), c.status);
            EXPECT_EQ(e.getPkiMessage(), c.pkiMessage);
            EXPECT_EQ(e.getCorrelationId(), "corr-17");
        }
        const auto severe = logger.withCode("000234X");
        ASSERT_EQ(severe.size(), 1u);
        EXPECT_EQ(severe[0].message, c.pkiMessage);
        EXPECT_EQ(severe[0].level, Level::SEVERE);
    }

    settings->setPkiETMEcuCertificatesUrl(unreachableUrl(path));
    EXPECT_THROW(client->downloadETMEcuCertificatesWithoutRetryNoSession(request),
                 CertificateNotFoundException);
}

TEST_F(PkiEtmDownloadsTest, TheEtmEcuRequestBypassesARouteThatReplacesTheRequestForms) {
    auto other = route();
    ETMECURequest request;
    request.csr = "Q1NS";
    request.aki = backend.pki().backend().ski();
    backend.http().script(
        {"POST", std::string(paths::etmEcuCertificate)},
        script::answer(doubles::HttpResponse::json(200, R"({"id":"1","certificate":"Qw=="})")));
    EXPECT_TRUE(other->downloadETMEcuCertificatesWithoutRetryNoSession(request));
    EXPECT_EQ(other->replaced, 0);
    const auto sent = backend.http().requestsTo(paths::etmEcuCertificate);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(backend.baseUrl().starts_with("https://"));
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer first-token"));

    // Every other operation follows the route.
    other->downloadRRPList();
    other->downloadTimeCertificatesWithoutRetryNoSession({});
    EXPECT_EQ(other->replaced, 2);

    // Its records carry the route's own class name where the operation says so.
    settings->setPkiEtmRRPUrl(unreachableUrl(std::string(paths::rootReplacementPackages)));
    EXPECT_TRUE(other->downloadRRPList().empty());
    EXPECT_EQ(logger.withCode("000639X").at(0).className, "CountingRoute");
}

TEST_F(PkiEtmDownloadsTest, TheReplacementPackageCatalogueIsEmptyAfterEitherFailure) {
    backend.addRootReplacementPackage(backend.pki().backend(), "pkg-1");
    backend.addRootReplacementPackage(backend.pki().backend(), "pkg-2", false);
    const auto list = client->downloadRRPList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, std::string("pkg-1"));
    EXPECT_TRUE(list[0].active);
    EXPECT_EQ(list[1].id, std::string("pkg-2"));
    EXPECT_FALSE(list[1].active);

    backend.http().script({"GET", std::string(paths::rootReplacementPackages)},
                          script::answer(doubles::pkiError(500, "Catalogue down")));
    EXPECT_TRUE(client->downloadRRPList().empty());
    EXPECT_EQ(logger.withCode("000628X").at(0).message,
              "Error in PKI request on url: " + settings->getPkiEtmRRPUrl() +
                  R"( : with payload: <payload,[Content-Type:"application/json"]>)");
    EXPECT_NE(logger.withCode("000646X").at(0).message.find("Catalogue down"), std::string::npos);

    settings->setPkiEtmRRPUrl(unreachableUrl(std::string(paths::rootReplacementPackages)));
    EXPECT_TRUE(client->downloadRRPList().empty());
    const auto access = logger.withCode("000639X");
    ASSERT_EQ(access.size(), 1u);
    EXPECT_EQ(access[0].level, Level::WARNING);
    EXPECT_EQ(access[0].className, "MervanePublicKeyInfrastructureEsi");
}

TEST_F(PkiEtmDownloadsTest, PackageDetailsComeFromTheDataMemberForAHolderInEitherEncoding) {
    const auto& pki = backend.pki();
    const auto package = backend.addRootReplacementPackage(pki.backend(), "pkg 1/a");
    const auto holder = backend.addEcuCertificate(pki.backend(), "HOLDER", {"H1"});
    const std::string der = base64::encode(holder.der);
    const auto serial = certificates->factory.getCertificateFromBase64(der)->x509.serialNo;
    ASSERT_TRUE(serial);
    for (const std::string& text : {der, CCE::addPEMHeader(der)}) {
        SCOPED_TRACE(text.substr(0, 12));
        logger.clear();
        backend.http().clearRequests();
        const auto details = client->downloadRRPDetails("pkg 1/a", PkiRRPDetailsHolderRequest{text});
        EXPECT_EQ(
            pki_json::write(details).dump(),
            pki_json::write(pki_json::read<entity::RootReplacementPackageDetailsResult>(package.details))
                .dump());
        EXPECT_TRUE(details.ehrCert);
        const auto sent = backend.http().requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].target, std::string(paths::rootReplacementPackages) + "/pkg%201%2Fa")
            << "the id is one path segment";
        const auto received = logger.withCode("000709");
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].message,
                  "Received from PKI the ETM RRP details with package id: pkg 1/a Serial No: " + *serial);
    }
}

TEST_F(PkiEtmDownloadsTest, PackageDetailFailures) {
    const auto& pki = backend.pki();
    backend.addRootReplacementPackage(pki.backend(), "pkg-1");
    const std::string holder = base64::encode(backend.addEcuCertificate(pki.backend(), "HOLDER", {"H1"}).der);

    try {
        client->downloadRRPDetails("unknown", PkiRRPDetailsHolderRequest{holder});
        FAIL() << "no error";
    } catch (const CertificateNotFoundException& e) {
        EXPECT_STREQ(e.what(), "PKI responds with error: No root replacement package with id unknown");
    }
    EXPECT_EQ(logger.withCode("000628X").size(), 1u);
    EXPECT_TRUE(logger.withCode("000709").empty());

    // An answer whose "data" does not fit is a refusal of its own kind, not a crash.
    backend.http().script({"POST", std::string(paths::rootReplacementPackages) + "/*"},
                          script::answer(doubles::HttpResponse::json(200, R"({"data":[1,2]})")));
    EXPECT_THROW(client->downloadRRPDetails("pkg-1", PkiRRPDetailsHolderRequest{holder}),
                 CertificateNotFoundException);

    // A holder the backend cannot read is refused there; one it took that is no Base64 fails
    // reading it here, with the certificate error of the family.
    EXPECT_THROW(client->downloadRRPDetails("pkg-1", PkiRRPDetailsHolderRequest{std::string("bm9wZQ==")}),
                 CertificateNotFoundException);
    backend.http().script({"POST", std::string(paths::rootReplacementPackages) + "/*"},
                          script::answer(doubles::HttpResponse::json(200, R"({"data":{}})")));
    EXPECT_THROW(client->downloadRRPDetails("pkg-1", PkiRRPDetailsHolderRequest{std::string("%%%")}),
                 common::control::KAVROCertificateException);

    // A body that cannot be written is never sent.
    backend.http().clearRequests();
    EXPECT_THROW(client->downloadRRPDetails("pkg-1", PkiRRPDetailsHolderRequest{std::string("\xff")}),
                 common::control::KAVROException);
    EXPECT_TRUE(backend.http().requests().empty());

    // Unreachable: an empty result and 000639X.
    logger.clear();
    settings->setPkiEtmRRPUrl(unreachableUrl(std::string(paths::rootReplacementPackages)));
    const auto empty = client->downloadRRPDetails("pkg-1", PkiRRPDetailsHolderRequest{holder});
    EXPECT_FALSE(empty.ehrCert || empty.targetEtmRootCert || empty.targetEtmRootCertSig ||
                 empty.kavroRrpSignature || empty.rootReplacementPublicKey);
    EXPECT_EQ(logger.withCode("000639X").size(), 1u);
    EXPECT_EQ(logger.withCode("000312X").size(), 1u);
}

}  // namespace
}  // namespace mervane::certificates::integration::test
