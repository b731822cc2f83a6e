// The downloads for the signing requests of an update against the PKI backend double, which
// issues real certificates from the CSRs it receives: the certificates under the backends and
// the enhanced-rights certificates.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "certificates/control/search/certificate_util.hpp"
#include "certificates/control/tools/certificate_sign_request_engine.hpp"
#include "certificates/control/validation/validation_failure_output.hpp"
#include "certificates/update/certificates_updater_factory.hpp"
#include "certificates/update/task/download_certificates_under_backend_task.hpp"
#include "certificates/update/task/download_enhanced_certificates_task.hpp"
#include "certificates/update/task/download_task_fixture.hpp"
#include "common/control/base64.hpp"

namespace mervane::certificates::update::task::test {
namespace {

using entity::CertificateState;
using entity::CertificateType;

class DownloadCertificatesTasksTest : public TaskFixture {
protected:
    void SetUp() override {
        TaskFixture::SetUp();
        prepareStore();
    }

    const doubles::CaCertificate& first() { return backend.pki().backend(0); }

    // A stored signing request of the type under the first backend (or under `parentId`).
    entity::MervaneCertificatePtr csr(const std::string& type, std::optional<std::string> parentId = {},
                                      const std::string& subject = "CN=TESTUSER",
                                      const std::string& service = "31") {
        entity::CertificateSignRequest r;
        r.setValid(true);
        r.certificateType = type;
        r.subject = subject;
        if (parentId)
            r.parentId = parentId;
        else
            r.authorityKeyIdentifier = common::control::base64::encode(first().keyIdentifier);
        if (type == "Diagnostic Authentication Certificate") r.userRole = "After-Sales BASIC";
        if (type == "Enhanced Rights Certificate")
            r.services = control::search::certificate_util::getServicesFromEnhRightsPermission(
                std::vector<std::string>{service});
        return csrEngine->createCertificateInSignRequestStateNewTransaction(
            r, false, control::validation::ValidationFailureOutput::outputFailureWithThrow(), std::nullopt,
            std::nullopt);
    }
    // The update's request for a stored CSR, read with its parent, on the pending list.
    std::shared_ptr<PKICertificateRequest> pending(const entity::Certificate& signingRequest) {
        auto request = transactions->run([&] {
            const auto row = *certificates->repository.findCertificate(*signingRequest.getEntityId());
            return certificates_updater_factory::getSimplePKIRequest(*row);
        });
        session->addPendingRequests({request});
        return request;
    }
    entity::CertificatePtr load(const std::string& id) {
        return transactions->run(
            [&] { return certificates->repository.findCertificate(id).value_or(nullptr); });
    }
    bool exists(const std::string& id) {
        return transactions->run([&] { return certificates->repository.findCertificate(id).has_value(); });
    }
    // The stored certificate an issued CSR became: issued, under the backend.
    void expectIssuedUnderBackend(const std::string& id) {
        const auto row = load(id);
        ASSERT_TRUE(row) << id << " is gone";
        EXPECT_EQ(row->getState(), CertificateState::ISSUED) << id;
        ASSERT_TRUE(row->getAuthorityKeyIdentifier());
        EXPECT_EQ(*row->getAuthorityKeyIdentifier(), *storedCa(first())->getSubjectKeyIdentifier());
    }
    std::vector<std::string> codesOf(const std::string& className) {
        std::vector<std::string> out;
        for (const auto& r : logger.audit())
            if (r.className == className) out.push_back(r.logId);
        return out;
    }
    std::size_t sent(std::string_view path) { return backend.http().requestsTo(path).size(); }
};

TEST_F(DownloadCertificatesTasksTest, EachAnswerIsImportedAtOnceAndReplacesItsSigningRequest) {
    const UpdateRun run = open(UpdateType::DIFFERENTIAL);
    // Distinct subjects: the import lets a newer certificate of the same subject replace an older one.
    const auto d1 = csr("Diagnostic Authentication Certificate", std::nullopt, "CN=DIAG ONE");
    const auto d2 = csr("Diagnostic Authentication Certificate", std::nullopt, "CN=DIAG TWO");
    const auto other = csr("Variant Coding User Certificate");
    const PkiRequests requests = {pending(*other), pending(*d1), pending(*d2)};
    session->retry("https://pki/certificates");
    pushes.clear();
    logger.clear();
    backend.http().clearRequests();

    MervaneDownloadCertificatesUnderBackendTask task(*wiring);
    const auto result = task.execute(run, requests);

    ASSERT_EQ(result.size(), 2u) << "one entry per diagnostic request";
    for (const auto& entry : result) {
        ASSERT_EQ(entry.size(), 1u);
        EXPECT_EQ(entry[0]->getType(), CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    }
    for (const auto& row : {d1, d2, other}) expectIssuedUnderBackend(*row->getEntityId());
    const auto posted = backend.http().requestsTo(doubles::paths::certificates);
    ASSERT_EQ(posted.size(), 3u);
    for (const auto& p : posted) EXPECT_EQ(nlohmann::json::parse(p.body).size(), 1u) << "one request each";
    EXPECT_EQ(steps(),
              (std::vector<std::string>{"DOWNLOAD_DIAGNOSTIC_CERTIFICATES updateStartDownloadCertificates",
                                        "DOWNLOAD_DIAGNOSTIC_CERTIFICATES updateRequestingDiagnosticCert",
                                        "DOWNLOAD_DIAGNOSTIC_CERTIFICATES updateReceiveDiagnosticCert",
                                        "DOWNLOAD_OTHER_CERTIFICATES updateRequestingRemainingCert",
                                        "DOWNLOAD_OTHER_CERTIFICATES updateStopDownloadCertificates",
                                        "DOWNLOAD_OTHER_CERTIFICATES updateStopDownloadCertificates"}));
    EXPECT_EQ(codesOf(MervaneDownloadCertificatesUnderBackendTask::CLASS_NAME),
              (std::vector<std::string>{"000239", "000247", "000248", "000250", "000248", "000250", "000249",
                                        "000251", "000252", "000254", "000253", "000240"}));
    EXPECT_EQ(logger.withCode("000239").at(0).message,
              "DIFFERENTIAL Update - Start Download certificates process.");
    EXPECT_NE(logger.withCode("000250").at(0).message.find("PKICertificateResponse{certificate='"),
              std::string::npos);
    EXPECT_EQ(session->state().currentRetry, 0);
    EXPECT_EQ(session->state().endpoint, std::optional<std::string>(""));
    EXPECT_TRUE(session->pendingRequests().empty()) << "answered requests leave the pending list";
    session->setNotRunning(run);
}

TEST_F(DownloadCertificatesTasksTest, ARefusedRequestKeepsItsSigningRequestAndWhatItWasToReplace) {
    const UpdateRun run = open();
    // Two older diagnostic certificates, each to be replaced by one of the new requests.
    const auto oldOne = csr("Diagnostic Authentication Certificate", std::nullopt, "CN=OLDONE");
    const auto oldTwo = csr("Diagnostic Authentication Certificate", std::nullopt, "CN=OLDTWO");
    MervaneDownloadCertificatesUnderBackendTask task(*wiring);
    task.execute(run, {pending(*oldOne), pending(*oldTwo)});
    const auto refused = csr("Diagnostic Authentication Certificate", std::nullopt, "CN=REFUSED");
    const auto issued = csr("Diagnostic Authentication Certificate", std::nullopt, "CN=ISSUED");
    auto refusedRequest = pending(*refused);
    auto issuedRequest = pending(*issued);
    refusedRequest->replacedCertificateIds = integration::ReplacedCertificates({*oldOne->getEntityId()});
    issuedRequest->replacedCertificateIds = integration::ReplacedCertificates({*oldTwo->getEntityId()});
    backend.http().script({"POST", std::string(doubles::paths::certificates)},
                          doubles::script::status(403, R"({"message":"not for you"})"));
    logger.clear();
    backend.http().clearRequests();

    const auto result = task.execute(run, {refusedRequest, issuedRequest});
    ASSERT_EQ(result.size(), 2u);
    EXPECT_TRUE(result[0].empty());
    EXPECT_EQ(result[1].size(), 1u);
    EXPECT_EQ(sent(doubles::paths::certificates), 2u) << "the next request is still sent";
    const auto kept = load(*refused->getEntityId());
    EXPECT_EQ(kept->getState(), CertificateState::SIGNING_REQUEST);
    EXPECT_EQ(kept->workstation.storedStatus, std::optional<std::string>("3"));
    expectIssuedUnderBackend(*issued->getEntityId());
    EXPECT_TRUE(exists(*oldOne->getEntityId())) << "the refused request replaces nothing";
    EXPECT_FALSE(exists(*oldTwo->getEntityId())) << "replaced once its successor is in";
    EXPECT_EQ(count("000259"), 1u);
    EXPECT_EQ(count("000260"), 1u);
    session->setNotRunning(run);
}

TEST_F(DownloadCertificatesTasksTest, EmptyListsCancelsAndUnreadableAnswers) {
    MervaneDownloadCertificatesUnderBackendTask task(*wiring);
    {
        SCOPED_TRACE("an empty list");
        const UpdateRun run = open();
        session->retry("x");
        pushes.clear();
        logger.clear();
        EXPECT_TRUE(task.execute(run, {}).empty());
        EXPECT_EQ(steps(), (std::vector<std::string>{
                               "DOWNLOAD_DIAGNOSTIC_CERTIFICATES updateStartDownloadCertificates",
                               "DOWNLOAD_OTHER_CERTIFICATES updateStopDownloadCertificates"}));
        EXPECT_EQ(codesOf(MervaneDownloadCertificatesUnderBackendTask::CLASS_NAME),
                  (std::vector<std::string>{"000239", "000240"}));
        EXPECT_EQ(session->state().currentRetry, 0);
        session->setNotRunning(run);
    }
    {
        SCOPED_TRACE("cancelled after the first of three diagnostic requests");
        const UpdateRun run = open();
        PkiRequests requests;
        std::vector<std::string> ids;
        for (int i = 0; i < 3; ++i) {
            const auto row =
                csr("Diagnostic Authentication Certificate", std::nullopt, "CN=DIAG " + std::to_string(i));
            ids.push_back(*row->getEntityId());
            requests.push_back(pending(*row));
        }
        backend.http().clearRequests();
        logger.clear();
        backend.http().script({"POST", std::string(doubles::paths::certificates)},
                              doubles::script::delayed(std::chrono::milliseconds(600)));
        std::thread cancel([&] {
            ASSERT_TRUE(backend.http().waitForRequests(1, std::chrono::seconds(20)));
            session->cancel();
        });
        const auto result = task.execute(run, requests);
        cancel.join();
        ASSERT_EQ(result.size(), 3u);
        EXPECT_EQ(result[0].size(), 1u) << "a request already sent runs to its end";
        EXPECT_TRUE(result[1].empty());
        EXPECT_TRUE(result[2].empty());
        EXPECT_EQ(sent(doubles::paths::certificates), 1u);
        expectIssuedUnderBackend(ids[0]);
        EXPECT_EQ(load(ids[1])->getState(), CertificateState::SIGNING_REQUEST);
        EXPECT_EQ(count("000249"), 1u);
        EXPECT_EQ(count("000240"), 1u);

        logger.clear();
        EXPECT_TRUE(task.execute(run, requests).empty()) << "not running: nothing at all";
        EXPECT_TRUE(logger.audit().empty());
    }
    {
        SCOPED_TRACE("an answer that is no certificate");
        const UpdateRun run = open();
        const auto row = csr("Diagnostic Authentication Certificate");
        backend.http().script(
            {"POST", std::string(doubles::paths::certificates)},
            doubles::script::answer(doubles::HttpResponse::json(200, R"([{"certificate":"AAAA"}])")));
        EXPECT_ANY_THROW(task.execute(run, {pending(*row)}));
        EXPECT_EQ(load(*row->getEntityId())->getState(), CertificateState::SIGNING_REQUEST);
        session->setNotRunning(run);
    }
}

TEST_F(DownloadCertificatesTasksTest, EnhancedRightsRequestsReachTheBackendOneByOneAndAreImportedTogether) {
    const UpdateRun run = open(UpdateType::FULL);
    const auto holderCsr = csr("Diagnostic Authentication Certificate");
    MervaneDownloadCertificatesUnderBackendTask diagnostic(*wiring);
    ASSERT_EQ(diagnostic.execute(run, {pending(*holderCsr)}).at(0).size(), 1u);
    const auto holder = load(*holderCsr->getEntityId());
    const auto oldRights = csr("Enhanced Rights Certificate", holder->getEntityId());
    const auto e1 = csr("Enhanced Rights Certificate", holder->getEntityId());
    const auto e2 = csr("Enhanced Rights Certificate", holder->getEntityId(), "CN=TESTUSER", "32");
    PkiEnhancedRequests requests;
    for (const auto& row : {e1, e2}) {
        auto request = transactions->run([&] {
            const auto csrRow = *certificates->repository.findCertificate(*row->getEntityId());
            const auto holderRow = *certificates->repository.findCertificate(*holder->getEntityId());
            return certificates_updater_factory::getEhhRightSimpleRequest(*csrRow, *holderRow, logger);
        });
        session->addPendingRequests({request});
        requests.push_back(request);
    }
    requests[1]->replacedCertificateIds = integration::ReplacedCertificates({*oldRights->getEntityId()});
    session->retry("x");
    pushes.clear();
    logger.clear();
    backend.http().clearRequests();

    MervaneDownloadEnhancedCertificatesTask task(*wiring);
    task.execute(run, requests);
    const auto posted = backend.http().requestsTo(doubles::paths::enhancedRights);
    ASSERT_EQ(posted.size(), 2u);
    for (const auto& p : posted) EXPECT_EQ(nlohmann::json::parse(p.body).size(), 1u) << "never batched";
    EXPECT_EQ(stored(CertificateType::ENHANCED_RIGHTS_CERTIFICATE).size(), 2u) << "both imported";
    EXPECT_FALSE(exists(*oldRights->getEntityId())) << "replaced once its successor is in";
    EXPECT_EQ(steps(), (std::vector<std::string>{
                           "DOWNLOAD_ENHANCED_CERTIFICATES updateStartDownloadEnhancedCSR",
                           "DOWNLOAD_ENHANCED_CERTIFICATES updateStopDownloadEnhancedRightsCert"}));
    EXPECT_EQ(codesOf(MervaneDownloadEnhancedCertificatesTask::CLASS_NAME),
              (std::vector<std::string>{"000263", "000264", "000265", "000266", "000267", "000268"}));
    EXPECT_EQ(
        logger.withCode("000265").at(0).message.rfind("FULL Update - Request Enhanced Rights certificates "
                                                      "for following CSRs: [PKIEnhancedCertificateRequest{",
                                                      0),
        0u);
    EXPECT_EQ(std::any_cast<std::vector<integration::PKICertificateResponse>>(
                  session->stepResult(UpdateSteps::DOWNLOAD_ENHANCED_CERTIFICATES))
                  .size(),
              2u);
    EXPECT_EQ(session->state().currentRetry, 0);

    // An empty list still reports and imports (nothing), with an empty step result.
    pushes.clear();
    logger.clear();
    task.execute(run, {});
    EXPECT_EQ(steps().size(), 2u);
    EXPECT_EQ(codesOf(MervaneDownloadEnhancedCertificatesTask::CLASS_NAME),
              (std::vector<std::string>{"000263", "000264", "000265", "000266", "000267", "000268"}));
    EXPECT_TRUE(std::any_cast<std::vector<integration::PKICertificateResponse>>(
                    session->stepResult(UpdateSteps::DOWNLOAD_ENHANCED_CERTIFICATES))
                    .empty());

    // Cancelled before the step: nothing.
    session->cancel();
    logger.clear();
    backend.http().clearRequests();
    task.execute(run, requests);
    EXPECT_TRUE(logger.audit().empty());
    EXPECT_EQ(sent(doubles::paths::enhancedRights), 0u);
}

}  // namespace
}  // namespace mervane::certificates::update::task::test
