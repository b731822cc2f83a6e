// The link certificate download against the PKI backend double, over a store that holds the
// double's root and two backend CAs.

#include <gtest/gtest.h>

#include "certificates/update/task/download_link_certificates_task.hpp"
#include "certificates/update/task/download_task_fixture.hpp"
#include "common/control/hex_util.hpp"

namespace mervane::certificates::update::task::test {
namespace {

using entity::CertificatePKIState;
using entity::CertificateType;

class DownloadLinkCertificatesTaskTest : public TaskFixture {
protected:
    void SetUp() override {
        TaskFixture::SetUp();
        prepareStore();
        // Another key of the root and of the first backend, each vouching for the stored one.
        newRoot = backend.pki().makeCa("CN=Test Root CA 2", doubles::role::ROOT_CA, nullptr);
        newBackend =
            backend.pki().makeCa("CN=Test Backend 3", doubles::role::BACKEND_CA, &backend.pki().root());
        backend.addLinkCertificate(newRoot, backend.pki().root());
        backend.addLinkCertificate(newBackend, backend.pki().backend(0));
        // A link is stored only when both keys' CAs are: the root link under the root it names,
        // the backend link under the backend it names, each issued by the other key.
        const UpdateRun run = open();
        transactions->run([&] {
            std::vector<std::string> texts = {newRoot.base64(), newBackend.base64()};
            for (const auto& r :
                 certificates->engine.importCertificatesFromBase64SameTransaction(texts, true, true))
                ASSERT_TRUE(r.isSuccess) << r.message.value_or("");
            for (auto& ca : cas()) ca->store.pkiState = CertificatePKIState::ACTIVE;
        });
        session->setNotRunning(run);
        logger.clear();
        pushes.clear();
    }

    // Key identifiers as the client sends them: the stored form without "-".
    static std::string sent(const doubles::CaCertificate& ca) {
        std::string hex = ca.ski();
        for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return hex;
    }

    UpdateRootAndBackendsResult listed(std::initializer_list<const doubles::CaCertificate*> list) {
        UpdateRootAndBackendsResult result;
        for (const auto* ca : list) result.certificates.push_back(storedCa(*ca));
        return result;
    }
    std::vector<std::string> ids(CertificateType type) {
        std::vector<std::string> out;
        for (const auto& c : stored(type)) out.push_back(*c->getEntityId());
        return out;
    }
    // The query of each link request, in order.
    std::vector<std::string> linkQueries() {
        std::vector<std::string> out;
        for (const auto& r : backend.http().requestsTo(doubles::paths::linkCertificates))
            out.push_back(r.target.substr(r.target.find('?') + 1));
        return out;
    }

    doubles::CaCertificate newRoot, newBackend;
};

TEST_F(DownloadLinkCertificatesTaskTest, DownloadsPerActiveCaThenReplacesAndImports) {
    MervaneDownloadLinkCertificatesTask task(*wiring);
    const auto& root = backend.pki().root();
    const auto& first = backend.pki().backend(0);
    const UpdateRun run = open(UpdateType::DIFFERENTIAL);
    session->retry("https://pki/link");
    pushes.clear();
    logger.clear();
    task.execute(run, listed({&root}), listed({&first}));

    EXPECT_EQ(linkQueries(),
              (std::vector<std::string>{"targetCa=" + sent(root), "sourceCa=" + sent(root),
                                        "targetCa=" + sent(first), "sourceCa=" + sent(first)}));
    const auto rootLinks = ids(CertificateType::ROOT_CA_LINK_CERTIFICATE);
    const auto backendLinks = ids(CertificateType::BACKEND_CA_LINK_CERTIFICATE);
    ASSERT_EQ(rootLinks.size(), 1u);
    ASSERT_EQ(backendLinks.size(), 1u);
    EXPECT_EQ(steps(),
              (std::vector<std::string>{"DOWNLOAD_LINK_CERTIFICATES updateStartDownloadLinkCertificates",
                                        "DOWNLOAD_LINK_CERTIFICATES updateStopDownloadLinkCertificates"}));
    EXPECT_EQ(logger.withCode("000558").at(0).message,
              "DIFFERENTIAL Update - Start Download Link certificates process.");
    EXPECT_EQ(count("000560"), 1u);
    EXPECT_EQ(count("000564"), 0u);
    EXPECT_EQ(session->state().currentRetry, 0);

    // The next run replaces the stored links by the ones it receives.
    task.execute(run, listed({&root}), listed({&first}));
    const auto again = ids(CertificateType::ROOT_CA_LINK_CERTIFICATE);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again, rootLinks) << "deleted and imported anew";
    ASSERT_EQ(ids(CertificateType::BACKEND_CA_LINK_CERTIFICATE).size(), 1u);
    EXPECT_NE(ids(CertificateType::BACKEND_CA_LINK_CERTIFICATE), backendLinks);
    session->setNotRunning(run);
}

TEST_F(DownloadLinkCertificatesTaskTest, ACaWhoseRequestFailedKeepsItsLinks) {
    MervaneDownloadLinkCertificatesTask task(*wiring);
    const auto& root = backend.pki().root();
    const auto& first = backend.pki().backend(0);
    const UpdateRun run = open();
    task.execute(run, listed({&root}), listed({&first}));
    const auto rootLinks = ids(CertificateType::ROOT_CA_LINK_CERTIFICATE);
    const auto backendLinks = ids(CertificateType::BACKEND_CA_LINK_CERTIFICATE);

    struct Failure {
        const char* why;
        doubles::Scripted answer;
    };
    const std::vector<Failure> failures = {
        {"status error", doubles::script::status(500, R"({"message":"link store down"})")},
        {"unreachable", doubles::script::drop()},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.why);
        // The root's source request fails; the backend's requests are answered.
        backend.http().clearRequests();
        backend.http().script({"GET", std::string(doubles::paths::linkCertificates)},
                              doubles::script::answer(doubles::HttpResponse::json(200, "[]")));
        backend.http().script({"GET", std::string(doubles::paths::linkCertificates)}, f.answer);
        task.execute(run, listed({&root}), listed({&first}));
        EXPECT_EQ(linkQueries().size(), 4u) << "every CA is still asked";
        EXPECT_EQ(ids(CertificateType::ROOT_CA_LINK_CERTIFICATE), rootLinks)
            << "nothing deleted for the root";
        const auto now = ids(CertificateType::BACKEND_CA_LINK_CERTIFICATE);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_NE(now, backendLinks) << "the answered backend is replaced";
        EXPECT_TRUE(session->linkCertificatesFailed());
    }
    session->setNotRunning(run);
}

TEST_F(DownloadLinkCertificatesTaskTest, SelectionTable) {
    MervaneDownloadLinkCertificatesTask task(*wiring);
    const auto& root = backend.pki().root();
    const auto& first = backend.pki().backend(0);
    // Not stored: a CA named by the other key of the root, whose stored link names it as issuer.
    auto otherRootKey = std::make_shared<entity::MervaneCertificate>();
    otherRootKey->x509.storedSubjectKeyIdentifier =
        common::control::hex::hexStringToSeparatedHexString(newRoot.ski());
    otherRootKey->store.pkiState = CertificatePKIState::ACTIVE;
    const UpdateRun run = open();
    task.execute(run, listed({&root}), listed({&first}));
    const auto rootLinks = ids(CertificateType::ROOT_CA_LINK_CERTIFICATE);
    const auto backendLinks = ids(CertificateType::BACKEND_CA_LINK_CERTIFICATE);
    ASSERT_EQ(rootLinks.size(), 1u);

    struct Row {
        const char* why;
        std::function<void()> arrange;
        std::vector<entity::CertificatePtr> roots;
        std::vector<const doubles::CaCertificate*> backends;
        std::size_t requests;
        bool rootReplaced, backendReplaced;
        bool noneFound = false;
    };
    const std::vector<Row> rows = {
        {"a PREACTIVE CA is neither cleaned nor downloaded for",
         [&] {
             transactions->run([&] { storedCa(first)->store.pkiState = CertificatePKIState::PREACTIVE; });
         },
         {nullptr},
         {&first},
         2,
         true,
         false},
        {"a CA in state NONE neither",
         [&] { transactions->run([&] { storedCa(root)->store.pkiState = CertificatePKIState::NONE; }); },
         {nullptr},
         {&first},
         2,
         false,
         true},
        {"a backend link under a backend the PKI does not know is kept",
         [&] {
             transactions->run([&] { storedCa(first)->workstation.pkiKnown = false; });
             // Nothing comes back to import (the import would replace the link on its own).
             backend.http().script({"GET", std::string(doubles::paths::linkCertificates)},
                                   doubles::script::answer(doubles::HttpResponse::json(200, "[]")), 2);
         },
         {},
         {&first},
         2,
         false,
         false,
         true},
        {"a link is found by its authority key identifier too", [&] {}, {otherRootKey}, {}, 2, true, false},
        {"empty lists: start and stop, nothing found", [&] {}, {}, {}, 0, false, false, true},
    };
    auto current = std::make_pair(rootLinks, backendLinks);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        transactions->run([&] {
            for (auto& ca : cas()) {
                ca->store.pkiState = CertificatePKIState::ACTIVE;
                ca->workstation.pkiKnown = ca->getType() == CertificateType::BACKEND_CA_CERTIFICATE
                                               ? std::optional(true)
                                               : std::nullopt;
            }
        });
        row.arrange();
        backend.http().clearRequests();
        logger.clear();
        pushes.clear();
        UpdateRootAndBackendsResult roots, backends;
        // nullptr: the stored root.
        for (const auto& ca : row.roots) roots.certificates.push_back(ca ? ca : storedCa(root));
        for (const auto* ca : row.backends) backends.certificates.push_back(storedCa(*ca));
        task.execute(run, roots, backends);
        EXPECT_EQ(linkQueries().size(), row.requests);
        const auto nowRoot = ids(CertificateType::ROOT_CA_LINK_CERTIFICATE);
        const auto nowBackend = ids(CertificateType::BACKEND_CA_LINK_CERTIFICATE);
        EXPECT_EQ(nowRoot.size(), 1u);
        EXPECT_EQ(nowBackend.size(), 1u);
        EXPECT_EQ(nowRoot != current.first, row.rootReplaced);
        EXPECT_EQ(nowBackend != current.second, row.backendReplaced);
        EXPECT_EQ(count("000564"), row.noneFound ? 1u : 0u);
        EXPECT_EQ(steps().size(), 2u);
        current = {nowRoot, nowBackend};
    }
    session->setNotRunning(run);
}

TEST_F(DownloadLinkCertificatesTaskTest, ACancelStopsTheRequestsOfTheLaterCas) {
    MervaneDownloadLinkCertificatesTask task(*wiring);
    const auto& root = backend.pki().root();
    const auto& first = backend.pki().backend(0);
    const UpdateRun run = open();
    // The root's first request is answered after the user cancelled.
    backend.http().script({"GET", std::string(doubles::paths::linkCertificates)},
                          doubles::script::delayed(std::chrono::milliseconds(600)));
    std::thread cancel([&] {
        ASSERT_TRUE(backend.http().waitForRequests(1, std::chrono::seconds(20)));
        session->cancel();
    });
    task.execute(run, listed({&root}), listed({&first}));
    cancel.join();
    EXPECT_EQ(linkQueries().size(), 2u) << "the backend is not asked";
    EXPECT_EQ(ids(CertificateType::ROOT_CA_LINK_CERTIFICATE).size(), 1u) << "what was received is imported";
    EXPECT_TRUE(ids(CertificateType::BACKEND_CA_LINK_CERTIFICATE).empty());

    logger.clear();
    backend.http().clearRequests();
    task.execute(run, listed({&root}), listed({&first}));
    EXPECT_TRUE(linkQueries().empty());
    EXPECT_TRUE(logger.audit().empty()) << "a run that is over does nothing";
}

}  // namespace
}  // namespace mervane::certificates::update::task::test
