// The update's pending signing requests shared by the update thread and REST workers: while the
// update keeps adding requests, workers download certificates for requests of their own through
// the PKI client against the backend double, and each answered request leaves the list, by
// identity, without losing any other.

#include <gtest/gtest.h>

#include <thread>

#include "certificates/integration/pki_fixture.hpp"
#include "certificates/update/update_session.hpp"

namespace mervane::certificates::update::test {
namespace {

namespace integration = certificates::integration;
namespace doubles = mervane::testing::doubles;
using integration::PKICertificateRequest;
using integration::PkiRequests;

class PendingRequestsTest : public integration::test::PkiClientFixture {
protected:
    void SetUp() override {
        PkiClientFixture::SetUp();
        session = std::make_unique<UpdateSession>(logger, messages, clock, UpdateSessionSettings{});
        sessionClient = std::make_unique<integration::MervanePublicKeyInfrastructureEsi>(
            integration::PkiCollaborators{*http, logger, messages, *session, users->session, bus, *cdnHandler,
                                          *entities, pause},
            *settings, *statusChanger, certificates->factory, "false");
    }

    void TearDown() override {
        sessionClient.reset();
        session.reset();
        PkiClientFixture::TearDown();
    }

    static std::shared_ptr<PKICertificateRequest> request() {
        auto r = std::make_shared<PKICertificateRequest>(
            std::string("Q1NS"), std::string("ca"), std::string("DIAGNOSTIC_AUTHENTICATION_CERTIFICATE"));
        return r;
    }

    std::unique_ptr<UpdateSession> session;
    std::unique_ptr<integration::MervanePublicKeyInfrastructureEsi> sessionClient;
};

TEST_F(PendingRequestsTest, WorkersRemoveTheirAnsweredRequestsWhileTheUpdateAddsMore) {
    constexpr int workers = 4;
    constexpr int downloadsPerWorker = 6;
    session->run("test");
    backend.http().script({"POST", std::string(doubles::paths::certificates)},
                          doubles::script::answer(doubles::HttpResponse::json(200, "[]")),
                          workers * downloadsPerWorker);

    // Every worker's requests are pending before it asks for them, as the update adds them.
    std::vector<PkiRequests> answered(workers);
    for (auto& own : answered)
        for (int i = 0; i < downloadsPerWorker; ++i) own.push_back(request());
    for (const auto& own : answered) session->addPendingRequests(own);

    PkiRequests added;
    std::thread updateThread([&] {
        for (int i = 0; i < 200; ++i) {
            PkiRequests more{request()};
            session->addPendingRequests(more);
            added.push_back(more[0]);
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (const auto& r : answered[w]) sessionClient->downloadCertificates({r});
        });
    for (auto& t : threads) t.join();
    updateThread.join();

    const auto pending = session->pendingRequests();
    EXPECT_EQ(pending, added) << "only the update's own requests stay, in the order added";
    EXPECT_EQ(backend.http().requestsTo(doubles::paths::certificates).size(),
              static_cast<std::size_t>(workers * downloadsPerWorker));
    session->setNotRunning();
}

}  // namespace
}  // namespace mervane::certificates::update::test
