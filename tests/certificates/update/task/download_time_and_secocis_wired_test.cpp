// The time and SecOC-IS downloads and update step 10 against the PKI backend double: real
// signing requests, certificates the double issues, imported into a temporary encrypted store.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/update/task/download_time_and_secocis_certificate_tasks.hpp"
#include "certificates/update/task/download_time_and_secocis_task.hpp"
#include "certificates/update/task/task_fixture.hpp"
#include "testing/certificate_forge.hpp"

namespace mervane::certificates::update::task::test {
namespace {

namespace paths = doubles::paths;
namespace script = doubles::script;
namespace forge = mervane::testing::forge;
namespace base64 = common::control::base64;

// Drives the time and SecOC-IS download tasks, alone and through the update step that calls both,
// against a backend double that issues certificates for real signing requests. A test imports the
// CA chain, builds requests whose signing requests are stored, and then checks the rows, requests,
// pushes and log records that result. Scripted answers stand in for the backend where a failure or
// an odd reply is needed, and are used up in the order they were added. The last test sends no
// signing requests and looks up forged certificates placed straight in the store.
class TimeAndSecocisTest : public PkiTaskFixture {
protected:
    void SetUp() override {
        // The base fixture comes first, because the wiring below dereferences the transactions,
        // users and certificates it sets up.
        PkiTaskFixture::SetUp();
        CertificateDownloadWiring wiring{*transactions,
                                         logger,
                                         messages,
                                         users->session,
                                         certificates->engine,
                                         certificates->searchEngine,
                                         certificates->environment,
                                         pki()};
        time = std::make_unique<DownloadTimeCertificateTask>(wiring);
        secocis = std::make_unique<DownloadSecOCISCertificateTask>(wiring);
        // The step works through the two tasks it is handed here, so both must exist before it.
        step =
            std::make_unique<MervaneDownloadTimeAndSecocisTask>(*session, logger, messages, *time, *secocis);
        loginAs("TESTUSER");
    }
    void TearDown() override {
        // Taken down in reverse order of building: the step before the tasks it uses, and the
        // tasks before the fixture whose parts they were wired to.
        step.reset();
        secocis.reset();
        time.reset();
        PkiTaskFixture::TearDown();
    }

    // A SecOC-IS request stored under a diagnostic certificate of the double's backend.
    std::shared_ptr<integration::PKIEnhancedCertificateRequest> secocisRequest() {
        const auto holder = storedDiagnostic();
        // The holder's subject key identifier goes into the signing request, and its certificate
        // travels along as Base64 in the finished request, so both point to the same diagnostic
        // certificate.
        auto r =
            csrRequest("Enhanced Rights Certificate", *entity::raw_fields::subjectKeyIdentifier(*holder));
        // The request names services and a target key instead of a user role.
        r.userRole.reset();
        r.services = "31";
        r.targetSubjectKeyIdentifier = "0102030405060708090A0B0C0D0E0F1011121314";
        const auto stored = storeCsr(r);
        auto request = std::make_shared<integration::PKIEnhancedCertificateRequest>(
            stored.csr, backend.pki().backend().ski(), std::string("SECOCIS_CERTIFICATE"),
            base64::encode(certificates->factory.getCertificateBytes(*holder)));
        // Ties the request to the row of its stored signing request, which is the row an issued
        // certificate takes over on import.
        request->internalCSRId = stored.row->getEntityId();
        return request;
    }
    std::size_t storedOf(entity::CertificateType type) {
        return transactions->run([&] {
            return certificates->searchEngine
                .findCertificatesByType<entity::MervaneCertificate>(users->session.getCurrentUser(), type)
                .size();
        });
    }
    // Keeps just the messages of the update step topic, in the order pushed, so that other pushes
    // do not disturb the comparison.
    std::vector<std::string> stepPushes() {
        std::vector<std::string> out;
        for (const auto& p : pushes.pushed())
            if (p.address == "/topic/newCertsUpdateStep")
                out.push_back(p.payload["details"]["message"].get<std::string>());
        return out;
    }

    std::unique_ptr<DownloadTimeCertificateTask> time;
    std::unique_ptr<DownloadSecOCISCertificateTask> secocis;
    std::unique_ptr<MervaneDownloadTimeAndSecocisTask> step;
};

TEST_F(TimeAndSecocisTest, StepTenImportsTheCollectedTimeAndSecocisCertificates) {
    importChain();
    // Two time requests against one SecOC-IS request: the counts differ, so a mix-up of the two
    // lists would show in the stored types and in the requests per path.
    const PkiRequests timeRequests{timeRequest(), timeRequest()};
    const PkiEnhancedRequests secocisRequests{secocisRequest()};
    const UpdateRun run{UpdateType::DIFFERENTIAL, session->run("test")};
    // Building the requests and opening the run may leave pushes and records behind; clearing here
    // leaves just those of the step.
    pushes.clear();
    logger.clear();

    step->execute(run, timeRequests, secocisRequests);

    EXPECT_EQ(storedOf(entity::CertificateType::TIME_CERTIFICATE), 2u);
    EXPECT_EQ(storedOf(entity::CertificateType::ENHANCED_RIGHTS_CERTIFICATE), 1u);
    EXPECT_EQ(backend.http().requestsTo(paths::timeCertificates).size(), 2u) << "one request each";
    EXPECT_EQ(backend.http().requestsTo(paths::secocisCertificates).size(), 1u);
    const std::vector<std::string> expectedSteps{
        "dowloadingTimeCertificateUsingCSRsNotCreateBasedOnPermissionsStep",
        "dowloadingSecocisCertificateUsingCSRsNotCreateBasedOnPermissionsStep"};
    EXPECT_EQ(stepPushes(), expectedSteps);
    const auto steps = logger.withCode("000355");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].message,
              "DIFFERENTIAL Update - Dowloading Time Certificates using CSRs created during getTime call.");
    // The step logs under this class name, which is not the name of the class under test.
    EXPECT_EQ(steps[0].className, "CollectTimeAndSecocisCSRsTask");
    EXPECT_EQ(
        steps[1].message,
        "DIFFERENTIAL Update - Downloading SecOCIS Certificates using CSRs created during getSecOCIS call.");
    // Four records per download, in order.
    std::vector<std::string> timeCodes, secocisCodes;
    // The audit log mixes the records of several classes. Splitting them by class name keeps the
    // order within each download task.
    for (const auto& r : logger.audit()) {
        if (r.className == DownloadTimeCertificateTask::CLASS_NAME) timeCodes.push_back(r.logId);
        if (r.className == DownloadSecOCISCertificateTask::CLASS_NAME) secocisCodes.push_back(r.logId);
    }
    const std::vector<std::string> oneTime{"000280", "000060", "000281", "000062"};
    std::vector<std::string> twoTimes = oneTime;
    // The full sequence of four codes appears twice in a row, which shows that the second time
    // download starts after the first has finished and that the two do not interleave.
    twoTimes.insert(twoTimes.end(), oneTime.begin(), oneTime.end());
    EXPECT_EQ(timeCodes, twoTimes);
    // All four SecOC-IS records share one code, so the code tells nothing about which stage a
    // record belongs to.
    EXPECT_EQ(secocisCodes, std::vector<std::string>(4, "000359"));
    EXPECT_EQ(session->state().currentRetry, 0);
    session->setNotRunning(run);
}

TEST_F(TimeAndSecocisTest, StepTenDoesNothingWhenNotRunningOrWithNothingCollected) {
    importChain();
    // A real request is at hand for the ended run, so the silence expected there comes from the
    // state of the run and not from a lack of work.
    const PkiRequests timeRequests{timeRequest()};
    struct Case {
        const char* why;
        bool running;
        PkiRequests time;
    };
    const Case cases[] = {{"a run that has ended", false, timeRequests}, {"both lists empty", true, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const UpdateRun run{UpdateType::FULL, session->run("test")};
        // Ends the run before the step gets it, so the step is handed a run that was valid once
        // but is no longer running.
        if (!c.running) session->setNotRunning(run);
        pushes.clear();
        logger.clear();
        step->execute(run, c.time, {});
        EXPECT_TRUE(stepPushes().empty());
        EXPECT_TRUE(logger.withCode("000355").empty());
        EXPECT_TRUE(backend.http().requestsTo(paths::timeCertificates).empty());
        // The other case has already ended its run above.
        if (c.running) session->setNotRunning(run);
    }
}

TEST_F(TimeAndSecocisTest, ARefusedRequestImportsNothingAndTheNextStillGoesWithAFreshRetryBudget) {
    importChain();
    // Unreachable once (a retry is counted), then refused, then issued.
    backend.http().script({"POST", std::string(paths::timeCertificates)}, script::drop());
    // Queued behind the dropped connection. The first request uses up both answers, so the second
    // request reaches the double itself and is issued a certificate.
    backend.http().script({"POST", std::string(paths::timeCertificates)},
                          script::answer(doubles::pkiError(400, "CSR rejected")));
    const PkiRequests requests{timeRequest(), timeRequest()};
    const UpdateRun run{UpdateType::FULL, session->run("test")};

    // The dropped connection is tried again and counts as one retry. The 400 that follows is an
    // answer, so it ends the attempt with an empty result, and the count stays at 1.
    EXPECT_FALSE(time->executeWithRetry(requests[0]).has_value()) << "refused: an empty result";
    EXPECT_EQ(session->state().currentRetry, 1) << "the retry is still counted";
    EXPECT_EQ(storedOf(entity::CertificateType::TIME_CERTIFICATE), 0u);

    // Clears the retry left by the refused request, so the second request starts from zero.
    session->resetRetries();
    step->execute(run, {requests[1]}, {});
    EXPECT_EQ(storedOf(entity::CertificateType::TIME_CERTIFICATE), 1u);
    EXPECT_EQ(session->state().currentRetry, 0);
    session->setNotRunning(run);
}

TEST_F(TimeAndSecocisTest, WithoutRetryAnAnswerWithoutCertificatesIsACorruptedImport) {
    importChain();
    struct Case {
        const char* why;
        std::string_view path;
        std::function<void()> call;
    };
    // A blank certificate is enough as the second argument here, since the call is expected to
    // fail on the empty answer.
    auto secocisCsr = std::make_shared<entity::MervaneCertificate>();
    const Case cases[] = {
        {"time", paths::timeCertificates, [&] { time->executeWithoutRetry(timeRequest()); }},
        {"SecOC-IS", paths::secocisCertificates,
         [&] { secocis->executeWithoutRetry(secocisRequest(), *secocisCsr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Status 200 with valid JSON, so the error can come just from the list being empty and not
        // from the transport or the parsing.
        backend.http().script({"POST", std::string(c.path)},
                              script::answer(doubles::HttpResponse::json(200, "[]")));
        try {
            c.call();
            // Without this a call that returns normally would let the case pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const common::control::KAVROCertificateException& e) {
            EXPECT_STREQ(e.what(), "Import result is corrupted, it should not have been empty");
        }
    }
    // And with a certificate it gives the import's row.
    const auto row = time->executeWithoutRetry(timeRequest());
    EXPECT_TRUE(row.isSuccess) << row.message.value_or("");
}

TEST_F(TimeAndSecocisTest, VersionFourPairImportsTheVsmCertificateFirstAndReturnsTheAnswerAsItCame) {
    importChain();
    struct Case {
        const char* why;
        bool vsm, ecu;  // which of the pair the backend sends (the other empty)
    };
    const Case cases[] = {
        {"both", true, true},
        {"an empty target ECU certificate", true, false},
        {"both empty", false, false},
    };
    // Handed to each call of the loop and shared by the cases; the checks look at the answer, the
    // store and the log instead.
    entity::MervaneCertificate ecuCertificate, vsmCertificate;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Certificates of signing requests in the store, so the import takes them.
        const auto [vsmDer, vsmRow] = issuedDiagnostic();
        const auto [ecuDer, ecuRow] = issuedDiagnostic();
        const auto vsm = base64::encode(vsmDer);
        const auto ecu = base64::encode(ecuDer);
        const nlohmann::json body{{"secOcCertForVSM", c.vsm ? vsm : ""},
                                  {"secOcCertForTargetECU", c.ecu ? ecu : ""}};
        // The last path segment has to match the "ETM" passed to the call below, or the scripted
        // answer would not be the one fetched.
        backend.http().script({"POST", std::string(paths::secocisCertificatesV4) + "/ETM"},
                              script::answer(doubles::HttpResponse::json(200, body.dump())));
        logger.clear();
        integration::PkiVSMETMRequest request;
        request.holderCertificate = vsm;
        request.eCUCertificate = ecu;
        request.vsmCertificate = vsm;
        request.vin = "WVWZZZ1JZXW000001";
        const auto answer = secocis->executeETMWithoutRetry(request, "ETM", ecuCertificate, vsmCertificate);
        ASSERT_TRUE(answer.has_value());
        // The answer comes back unchanged whether or not the certificate in it was imported.
        EXPECT_EQ(answer->secOcCertForVSM, body["secOcCertForVSM"].get<std::string>()) << "as it came";
        // An imported certificate takes its signing request's row.
        auto issued = [&](const entity::MervaneCertificatePtr& row) {
            return transactions->run([&] {
                return certificates->searchEngine.findCertificateById(users->session.getCurrentUser(),
                                                                      row->getEntityId()) != nullptr;
            });
        };
        EXPECT_EQ(issued(vsmRow), c.vsm);
        EXPECT_EQ(issued(ecuRow), c.ecu);
        const auto records = logger.withCode("000359");
        // Four records are expected even when both halves are empty, so the logging does not
        // depend on anything being imported.
        ASSERT_EQ(records.size(), 4u);
        // rfind with position 0 can match just at the start, so a result of 0 means that the
        // message begins with this text.
        EXPECT_EQ(records[0].message.rfind(
                      "Request SecOCIS Certificate from PKI for following CSR:PkiVSMETMRequest(", 0),
                  0u);
        // The two records differ in their opening words. With each one's own prefix cut off, the
        // rest must be the same request text.
        EXPECT_EQ(records[2].message.substr(std::string("Received SecOCIS Certificate from PKI:").size()),
                  records[0].message.substr(
                      std::string("Request SecOCIS Certificate from PKI for following CSR:").size()))
            << "the stop record carries the request";
    }
}

// The lookups over a forged store: a vanished certificate, and the chain check only when the
// user's VALIDATE_CERTS reads "true" in any letter case.
TEST_F(TimeAndSecocisTest, LookupsOfDownloadedCertificates) {
    // Each certificate is signed by the one before it, root, then backend CA, then the two time
    // certificates, so the good one has a complete chain to check.
    const auto root = forge::forgeX509(forge::forRole(forge::Role::ROOT_CA));
    const auto backendCa = forge::forgeX509(forge::forRole(forge::Role::BACKEND_CA, &root));
    auto goodOptions = forge::forRole(forge::Role::TIME, &backendCa);
    goodOptions.subject = "CN=Good Time";
    const auto good = forge::forgeX509(goodOptions);
    auto badOptions = forge::forRole(forge::Role::TIME, &backendCa);
    badOptions.subject = "CN=Bad Time";
    badOptions.serial = {0x02};
    // Subject and serial merely tell this certificate from the good one. The missing nonce is what
    // makes it fail the extended validation.
    badOptions.privateExtensions.nonce.reset();
    const auto bad = forge::forgeX509(badOptions);
    // Stored as they are, without the import's checks.
    auto store = [&](const forge::ForgedCertificate& forged, const entity::CertificatePtr& parent) {
        return transactions->run([&] {
            auto record = forge::toRecord(forged, users->session.getCurrentUser());
            // The root is stored without a parent. The others need their issuer's row, so the rows
            // have to be stored from the root downwards.
            if (parent) record->setParent(parent);
            certificates->repository.create(record);
            return entity::CertificatePtr(record);
        });
    };
    const auto rootRow = store(root, nullptr);
    const auto backendRow = store(backendCa, rootRow);
    store(good, backendRow);
    store(bad, backendRow);
    // Reads the row back as a MervaneCertificate, since store() returns the base type, and gives
    // null when no time certificate has that subject.
    auto storedBySubject = [&](const std::string& subject) {
        return transactions->run([&] {
            for (auto& c : certificates->searchEngine.findCertificatesByType<entity::MervaneCertificate>(
                     users->session.getCurrentUser(), entity::CertificateType::TIME_CERTIFICATE))
                if (c->x509.subject == subject) return c;
            return entity::MervaneCertificatePtr();
        });
    };
    const auto goodStored = storedBySubject("CN=Good Time");
    const auto badStored = storedBySubject("CN=Bad Time");
    // The table below takes raw pointers from both, so the test stops here if either is absent.
    ASSERT_TRUE(goodStored && badStored);
    entity::MervaneCertificate vanished;
    // Carries an id under which this test stores nothing, like a certificate that was deleted
    // after its download.
    vanished.setEntityId(std::string("00000000-0000-4000-8000-000000000000"));

    // Changes the user's existing VALIDATE_CERTS row and adds none. It runs in a transaction, so
    // the lookups that follow read the new value.
    auto setValidateCerts = [&](const std::string& value) {
        transactions->run([&] {
            for (auto& row : users->session.getCurrentUser()->getConfigurations())
                if (row->getConfigKey() == "VALIDATE_CERTS") row->setConfigValue(value);
        });
    };
    struct Case {
        const char* why;
        const entity::Certificate* downloaded;
        std::string validateCerts;
        // The reason after "Reason: ", or empty when the stored certificate is returned.
        std::string timeReason, secocisReason;
    };
    // The last two rows use the same failing certificate and differ just in the setting, so the
    // setting alone decides between an error and a returned certificate.
    const Case cases[] = {
        {"vanished", &vanished, "false",
         "Already downloaded TIME certificate does not exist anymore in user's store",
         "Already downloaded SECOCIS certificate does not exist anymore in user's store"},
        {"valid, checked", goodStored.get(), "TrUe", "", ""},
        {"failing the chain check, checked", badStored.get(), "TRUE",
         "Already Time downloaded and imported certificate does not pass extended validation",
         "Already downloaded and imported SECOCIS certificate does not pass extended validation"},
        {"failing the chain check, not checked", badStored.get(), "false", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        setValidateCerts(c.validateCerts);
        struct Lookup {
            std::function<entity::CertificatePtr()> find;
            std::string prefix, reason;
        };
        // Both lookups get the same certificate, and it is a time certificate each time. The
        // SecOC-IS lookup is expected to return it too, so it goes by the id and does not sort by
        // type.
        const Lookup lookups[] = {
            {[&] { return time->findDownloadedTime(*c.downloaded); },
             "No Time certificate was found matching the filter criteria.", c.timeReason},
            {[&] { return secocis->findDownloadedSecocis(*c.downloaded); },
             "No SecOCIS certificate was found matching the filter criteria.", c.secocisReason},
        };
        for (const auto& lookup : lookups) {
            // Cleared for each lookup, so the single 000425X record expected below belongs to this
            // one.
            logger.clear();
            if (lookup.reason.empty()) {
                const auto found = lookup.find();
                ASSERT_TRUE(found);
                // Ids are compared and not pointers, because the lookup may hand back another
                // object for the same row.
                EXPECT_EQ(found->getEntityId(), c.downloaded->getEntityId());
                continue;
            }
            const std::string expected = lookup.prefix + "Reason: " + lookup.reason;
            try {
                lookup.find();
                ADD_FAILURE() << "no error";
            } catch (const entity::CertificateNotFoundException& e) {
                EXPECT_EQ(e.what(), expected) << "no blank before \"Reason: \"";
            }
            const auto records = logger.withCode("000425X");
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].message, expected);
            // The record is logged under the exception's name and not the task's, with the same
            // text that the exception carries.
            EXPECT_EQ(records[0].className, "CertificateNotFoundException");
        }
    }
}

}  // namespace
}  // namespace mervane::certificates::update::task::test
