#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "certificates/control/chain/delete_events_for_known_pki_backends_listener.hpp"
#include "deletion_fixture.hpp"

namespace mervane::certificates::control::chain::testing {
namespace {

// The session as the bus worker sees it: the user is read in the worker's own transaction,
// once the gate is open.
class GatedSession : public ChainSession {
public:
    GatedSession(users::UserRepository& users, std::string userId)
        : users_(users), userId_(std::move(userId)) {
        opened_ = gate_.get_future().share();
    }
    void open() { gate_.set_value(); }
    UserPtr getCurrentUser() override {
        if (opened_.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            throw std::runtime_error("the gate was never opened");
        thread = std::this_thread::get_id();
        return *users_.findUserById(userId_);
    }
    std::optional<common::control::Secret> getContainerKey() override {
        return common::control::Secret(std::string("0123456789abcdef0123456789abcdef"));
    }
    std::thread::id thread;

private:
    users::UserRepository& users_;
    std::string userId_;
    std::promise<void> gate_;
    std::shared_future<void> opened_;
};

class DeleteUnderBackendsTest : public DeletionFixture {
protected:
    void SetUp() override {
        DeletionFixture::SetUp();
        gated = std::make_unique<GatedSession>(*users, userId);
        gatedSearch = std::make_unique<search::SearchEngine>(
            search::SearchStores{*certificates, *lookups, *identicals, *storeQueries}, *gated, messages);
        gatedEngine = std::make_unique<DeleteCertificatesEngine>(
            DeleteEngineServices{*gated, *certificates, *packages, *gatedSearch, logger, messages, *policy});
        listener = std::make_unique<DeleteEventsForKnownPKIBackendsListener>(*gatedEngine, *gatedSearch,
                                                                             *gated, *transactions);
    }
    entity::ImportResult rowOf(const forge::ForgedCertificate& c, bool withAki = true) {
        auto r = record(c);
        return entity::ImportResult(std::string("file"), r->getSubjectKeyIdentifier(),
                                    withAki ? r->getAuthorityKeyIdentifier() : std::nullopt, std::nullopt,
                                    true);
    }
    DeleteCertsFromKnownBackends event(std::vector<entity::ImportResult> rows) {
        return DeleteCertsFromKnownBackends(source, std::move(rows));
    }

    std::shared_ptr<int> source = std::make_shared<int>(0);
    std::unique_ptr<GatedSession> gated;
    std::unique_ptr<search::SearchEngine> gatedSearch;
    std::unique_ptr<DeleteCertificatesEngine> gatedEngine;
    std::unique_ptr<DeleteEventsForKnownPKIBackendsListener> listener;
};

TEST_F(DeleteUnderBackendsTest, APublishedEventDeletesOnABusWorkerAfterThePublisherReturned) {
    std::vector<std::string> failures;
    common::control::EventBus bus(
        [&](const std::string& address, std::exception_ptr) { failures.push_back(address); });
    auto subscription = listener->subscribe(bus);
    // backend2 is named without authority key identifier: skipped.
    ASSERT_TRUE(
        bus.publish(DeleteCertsFromKnownBackends::ADDRESS, event({rowOf(backend), rowOf(backend2, false)})));
    // Had the delivery run on this thread, the gate would still be shut and the worker's wait fail.
    gated->open();
    bus.drain();
    EXPECT_TRUE(failures.empty());
    EXPECT_NE(gated->thread, std::thread::id());
    EXPECT_NE(gated->thread, std::this_thread::get_id());
    // Signing request and diagnostic certificate with key pairs go, with what is under them; the
    // time certificate, the ECU certificates and the one without key pair stay.
    EXPECT_EQ(storedNames(), without(everything(), {"csr", "diag", "enh", "package"}));
    EXPECT_FALSE(hasKeyPair("diag"));
    EXPECT_TRUE(hasKeyPair("time"));
    EXPECT_TRUE(hasKeyPair("diag2"));
}

TEST_F(DeleteUnderBackendsTest, PayloadsThatDeleteNothingOrSeveralBackends) {
    gated->open();
    auto unknownOptions = forge::forRole(forge::Role::BACKEND_CA, &root);
    unknownOptions.subject = "CN=Unknown Backend";
    const auto unknown = forge::forgeX509(unknownOptions);

    listener->deleteUnderBackend(event({rowOf(unknown)}));
    listener->deleteUnderBackend(event({}));
    EXPECT_EQ(storedNames(), everything());

    // Two backends in one delivery.
    listener->deleteUnderBackend(event({rowOf(backend), rowOf(backend2)}));
    EXPECT_EQ(storedNames(), without(everything(), {"csr", "diag", "enh", "package", "diag2"}));

    // Now every child of the backend stays: the engine is not called, so nothing is reported.
    logger.clear();
    listener->deleteUnderBackend(event({rowOf(backend)}));
    EXPECT_EQ(storedNames(), without(everything(), {"csr", "diag", "enh", "package", "diag2"}));
    EXPECT_TRUE(logger.withCode("000466").empty());
    EXPECT_TRUE(logger.audit().empty());
}

}  // namespace
}  // namespace mervane::certificates::control::chain::testing
