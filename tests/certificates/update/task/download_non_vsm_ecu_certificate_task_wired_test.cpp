// The non-VSM ECU certificate download against the PKI backend double, which lists and issues
// real ECU certificates under its backend CAs.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "certificates/update/task/download_non_vsm_ecu_certificate_task.hpp"
#include "certificates/update/task/download_task_fixture.hpp"

namespace mervane::certificates::update::task::test {
namespace {

using entity::CertificateType;

// Runs the non-VSM ECU certificate download against a backend double and checks three things: what
// the store holds afterwards, which requests went out and which records were logged. seed()
// changes just the backend's model, so a certificate reaches the store when a task runs. The store
// lasts for a whole test, so a second run meets what the first one imported. runTask() clears the
// recorders before executing, so downloads(), count() and importedPerChunk() then speak of that
// run alone.
class DownloadNonVsmTaskTest : public TaskFixture {
protected:
    void SetUp() override {
        TaskFixture::SetUp();
        prepareStore();
    }

    const doubles::CaCertificate& first() { return backend.pki().backend(0); }
    // Names and ids follow the index: seed(2) adds "ECU 0" with ID0B and ID0A, then "ECU 1" with
    // ID1B and ID1A, both under the first backend CA.
    void seed(int count, const std::string& prefix = "ECU ") {
        for (int i = 0; i < count; ++i)
            backend.addEcuCertificate(first(), prefix + std::to_string(i),
                                      {"ID" + std::to_string(i) + "B", "ID" + std::to_string(i) + "A"});
    }
    // Looks the CA up again on each call, so a change saved to its row, such as a cleared
    // pkiKnown, is what the next run gets. The second backend CA is left out.
    UpdateRootAndBackendsResult firstBackend() { return {{storedCa(first())}}; }
    std::vector<std::string> storedEcus() {
        std::vector<std::string> subjects;
        for (const auto& c : stored(CertificateType::ECU_CERTIFICATE)) subjects.push_back(*c->x509.subject);
        // Sorted so that the expected lists do not depend on the order in which the store returns
        // rows.
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }
    std::size_t downloads() { return backend.http().requestsTo(doubles::paths::nonVsmCertificates).size(); }
    // Runs the task in a run of its own.
    void runTask(MervaneDownloadNonVsmECUCertificateTask& task) {
        const UpdateRun run = open();
        // Cleared after the run is opened, so whatever opening it pushes or logs does not count
        // towards the task.
        pushes.clear();
        logger.clear();
        backend.http().clearRequests();
        task.execute(run, firstBackend());
        session->setNotRunning(run);
    }
    // Reads the sizes out of the 000637 records: the text after the last " : " is a JSON array
    // with one element per imported certificate. Three certificates with a limit of 2 give {2, 1}.
    std::vector<std::size_t> importedPerChunk() {
        std::vector<std::size_t> sizes;
        for (const auto& r : logger.withCode("000637"))
            sizes.push_back(nlohmann::json::parse(r.message.substr(r.message.rfind(" : ") + 3)).size());
        return sizes;
    }
};

TEST_F(DownloadNonVsmTaskTest, DownloadsInChunksThenOnlyWhatIsMissingAndDeletesWhatTheBackendDropped) {
    seed(3);
    taskSettings["non_vsm.chunk.limit"] = "2";
    MervaneDownloadNonVsmECUCertificateTask task(*wiring);
    const UpdateRun run = open(UpdateType::DIFFERENTIAL);
    // Puts a retry on the session first, so that the zero expected of currentRetry at the end
    // shows a reset and not just an untouched counter.
    session->retry("https://pki/ecus");
    pushes.clear();
    logger.clear();
    task.execute(run, firstBackend());
    EXPECT_EQ(storedEcus(), (std::vector<std::string>{"CN=ECU 0", "CN=ECU 1", "CN=ECU 2"}));
    // The chunk limit shapes the imports and not the requests: three identifiers take three
    // requests even though they are imported as 2 and 1.
    EXPECT_EQ(downloads(), 3u) << "one request per identifier";
    EXPECT_EQ(importedPerChunk(), (std::vector<std::size_t>{2, 1})) << "one import per chunk";
    EXPECT_EQ(steps(),
              (std::vector<std::string>{"UPDATE_NON_VSM_CERTIFICATES startNonVsmCertificatesDownload",
                                        "UPDATE_NON_VSM_CERTIFICATES stopNonVsmCertificatesDownload"}));
    EXPECT_EQ(logger.withCode("000631").at(0).message,
              "DIFFERENTIAL Update - Updating NON-VSM ECU certificates for 1 backends");
    const auto received = std::any_cast<std::vector<std::string>>(
        session->stepResult(UpdateSteps::UPDATE_NON_VSM_CERTIFICATES));
    ASSERT_EQ(received.size(), 3u);
    const std::string backendSki = *storedCa(first())->getSubjectKeyIdentifier();
    // Each entry of the step result has to end with the backend's subject key identifier, so the
    // tail of that length is compared.
    for (const auto& r : received) EXPECT_EQ(r.substr(r.size() - backendSki.size()), backendSki) << r;
    EXPECT_EQ(session->state().currentRetry, 0);
    session->setNotRunning(run);

    // Everything stored: nothing requested, nothing deleted.
    runTask(task);
    EXPECT_EQ(downloads(), 0u);
    EXPECT_EQ(count("000634") + count("000635") + count("000637"), 0u);
    EXPECT_EQ(storedEcus().size(), 3u);

    // The backend no longer lists ECU 1.
    backend.withModel([](doubles::PkiModel& model) {
        // Removes the certificate from the backend's list alone; the stored copy stays until the
        // next run compares the two.
        std::erase_if(model.ecuCertificates, [](const auto& e) { return e.cn == "ECU 1"; });
    });
    runTask(task);
    EXPECT_EQ(storedEcus(), (std::vector<std::string>{"CN=ECU 0", "CN=ECU 2"}));
    ASSERT_EQ(count("000634"), 1u);
    EXPECT_NE(
        logger.withCode("000634")[0].message.find("NON VSM Certificate deleted: subject key identifier: "),
        std::string::npos);
    EXPECT_EQ(downloads(), 0u);
}

TEST_F(DownloadNonVsmTaskTest, AFailedIdentifiersRequestDeletesNothing) {
    seed(2);
    MervaneDownloadNonVsmECUCertificateTask task(*wiring);
    runTask(task);
    // Both certificates must be stored before the backend is emptied, or the checks that nothing
    // is deleted would hold for an empty store too.
    ASSERT_EQ(storedEcus().size(), 2u);
    backend.withModel([](doubles::PkiModel& model) { model.ecuCertificates.clear(); });

    struct Row {
        const char* why;
        doubles::Scripted answer;
    };
    const std::vector<Row> rows = {
        {"unreachable", doubles::script::drop()},
        {"status error", doubles::script::status(500, R"({"message":"ECU registry down"})")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // The scripted answer replaces the identifiers list for this run. The model is already
        // empty, so a task that took the failure for an empty list would delete both certificates.
        backend.http().script({"GET", std::string(doubles::paths::nonVsmIdentifiers)}, row.answer);
        runTask(task);
        EXPECT_EQ(storedEcus().size(), 2u) << "an unknown answer is no empty list";
        EXPECT_EQ(count("000632"), 1u);
        EXPECT_EQ(count("000636"), 1u);
        EXPECT_EQ(count("000634") + count("000635"), 0u);
        EXPECT_TRUE(session->nonVsmIdentifiersFailed());
    }
    // Answered with an empty list, the known backend loses them.
    runTask(task);
    EXPECT_TRUE(storedEcus().empty());
    EXPECT_EQ(count("000634"), 2u);
}

TEST_F(DownloadNonVsmTaskTest, ABackendUnknownToThePkiKeepsItsCertificates) {
    seed(1);
    MervaneDownloadNonVsmECUCertificateTask task(*wiring);
    runTask(task);
    // Clears the mark that prepareStore() left on the backend. The same empty list that costs a
    // known backend its certificates must then delete nothing.
    transactions->run([&] { storedCa(first())->workstation.pkiKnown = std::nullopt; });
    backend.withModel([](doubles::PkiModel& model) { model.ecuCertificates.clear(); });
    runTask(task);
    EXPECT_EQ(storedEcus().size(), 1u);
    EXPECT_EQ(count("000634") + count("000635"), 0u);
}

TEST_F(DownloadNonVsmTaskTest, ChunkLimitTable) {
    // One more than 20, so a limit of 20 shows as {20, 1} while "21" takes all in one chunk. "0"
    // and "ten" are no usable limits: the task works with 20 and logs one 000638X.
    seed(21);
    struct Row {
        const char* setting;
        std::vector<std::size_t> chunks;
        bool warned;
    };
    const std::vector<Row> rows = {
        {"20", {20, 1}, false}, {"21", {21}, false}, {"0", {20, 1}, true},
        {"ten", {20, 1}, true}, {"", {20, 1}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        // A fresh store for every row: all 21 are missing.
        transactions->run([&] {
            std::vector<std::string> ids;
            for (const auto& c : certificates->searchEngine.findCertificatesByType(
                     users->session.getCurrentUser(), CertificateType::ECU_CERTIFICATE))
                ids.push_back(*c->getEntityId());
            // On the first row nothing has been imported yet, so there are no ids to delete.
            if (!ids.empty()) certificates->deleteEngine.deleteCertificates(ids);
        });
        taskSettings["non_vsm.chunk.limit"] = row.setting;
        MervaneDownloadNonVsmECUCertificateTask task(*wiring);
        runTask(task);
        EXPECT_EQ(importedPerChunk(), row.chunks);
        EXPECT_EQ(count("000638X"), row.warned ? 1u : 0u);
        EXPECT_EQ(storedEcus().size(), 21u);
    }
}

TEST_F(DownloadNonVsmTaskTest, BackendsWithoutAuthorityKeyAreCountedButSkippedAndACancelStopsEverything) {
    seed(2);
    MervaneDownloadNonVsmECUCertificateTask task(*wiring);
    // Has a subject key identifier but no authority key. It stands first in the list, so the run
    // must pass over it and still ask for the second backend: two are counted in the message, one
    // identifiers request is sent.
    auto noAki = std::make_shared<entity::MervaneCertificate>();
    noAki->x509.storedSubjectKeyIdentifier = std::string("AA-BB");
    const UpdateRun run = open();
    logger.clear();
    backend.http().clearRequests();
    task.execute(run, {{noAki, storedCa(first())}});
    EXPECT_EQ(logger.withCode("000631").at(0).message,
              "FULL Update - Updating NON-VSM ECU certificates for 2 backends");
    EXPECT_EQ(backend.http().requestsTo(doubles::paths::nonVsmIdentifiers).size(), 1u);
    session->cancel();

    // With the list emptied, a run that ignored the cancel would delete both stored certificates,
    // so the two left at the end prove that it stopped.
    backend.withModel([](doubles::PkiModel& model) { model.ecuCertificates.clear(); });
    logger.clear();
    backend.http().clearRequests();
    task.execute(run, firstBackend());
    EXPECT_TRUE(backend.http().requests().empty());
    EXPECT_TRUE(logger.audit().empty());
    EXPECT_EQ(storedEcus().size(), 2u);
}

}  // namespace
}  // namespace mervane::certificates::update::task::test
