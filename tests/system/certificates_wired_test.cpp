/*
 * Runs the composed certificate system end to end: certificates forged in memory are imported
 * through the composed engine, then read back through the repository, the listing service and the
 * update's tools. GoogleTest builds the fixture anew for each test, so an import in one test is
 * not seen by the next. Besides results, the tests compare addresses, because the parts must share
 * one environment, one search engine and one importer instead of equal copies. The last two tests
 * start threads to check behaviour under concurrent use.
 */
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <string>
#include <vector>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/entity/entity_environment.hpp"
#include "certificates/service/store_components.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/system_properties.hpp"
#include "db/transaction.hpp"
#include "system/application.hpp"
#include "system/mervane_components.hpp"
#include "system/runtime_secret.hpp"
#include "system/system_resource.hpp"
#include "testing/certificate_forge.hpp"
#include "testing/db_fixtures.hpp"
#include "users/session.hpp"
#include "users/user_repository.hpp"
#include "users/users_components.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using configuration::SystemProperties;
namespace forge = mervane::testing::forge;
using certificates::entity::CertificateType;
using certificates::entity::EntityEnvironment;

// The whole composition over a temporary data directory, started like the server.
class CertificatesWiring : public wired::WiredComposition {
protected:
    void SetUp() override { WiredComposition::SetUp(); }

    // The current user's stored tree, loaded in a transaction of its own.
    std::vector<certificates::entity::CertificatePtr> storedTops() {
        // The session supplies just the id; the user is then looked up again through the
        // repository, so assertions see what it returns and not the object the session holds. Both
        // dereferences need a current user that has been stored.
        return components->transactions().run([&] {
            auto user = components->users().session.getCurrentUser();
            auto reloaded = components->users().repository.findUserById(*user->getEntityId());
            return (*reloaded)->getCertificates();
        });
    }
};

TEST_F(CertificatesWiring, ModelHooksPointAtTheRunningSystem) {
    const EntityEnvironment& environment = components->modelEnvironment();
    // Compares addresses, so a second environment with the same contents would fail.
    EXPECT_EQ(&components->certificates().environment, &environment);
    EXPECT_EQ(environment.activeProfile().value_or(""), application->configurator().settings().profile());
    EXPECT_TRUE(environment.loadProperty("application.properties", "PKCS12_PACKAGE_PASSWORD").has_value());
    EXPECT_FALSE(environment.loadProperty("no-such.properties", "x").has_value());
    // Raised through the model's hook and read back from the composition's alert list, which shows
    // that the two are connected. The id is passed on letter for letter, so its spelling must stay
    // the same on both sides.
    environment.raiseAlert("SYSTEM_CLOCK_IS_NOT_SYNCRONOUS_WITH_PKI");
    const auto alerts = components->alerts().messageIds();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "SYSTEM_CLOCK_IS_NOT_SYNCRONOUS_WITH_PKI");
}

TEST_F(CertificatesWiring, ImportThroughTheWiredEngineLandsInTheDatabase) {
    auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
    rootOptions.subject = "CN=Wired Root";
    const auto root = forge::forgeX509(rootOptions);
    // The backend is forged with a pointer to the root as its issuer, so the root has to be
    // finished first.
    auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &root);
    backendOptions.subject = "CN=Wired Backend";
    const auto backend = forge::forgeX509(backendOptions);

    auto& certificates = components->certificates();
    // Issuer last: the import orders the list itself.
    std::vector<std::string> list{common::control::base64::encode(backend.der),
                                  common::control::base64::encode(root.der)};
    const auto rows = certificates.engine.importCertificatesFromBase64SameTransaction(list, false, true);
    // One result row per list entry: two certificates in, two rows out.
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) EXPECT_TRUE(row.isSuccess) << row.message.value_or("");

    const auto tops = storedTops();
    // Two imported certificates give a single top, because the backend is stored as the child of
    // its issuer.
    ASSERT_EQ(tops.size(), 1u);
    EXPECT_EQ(tops[0]->getType(), CertificateType::ROOT_CA_CERTIFICATE);
    EXPECT_EQ(tops[0]->x509.subject.value_or(""), "CN=Wired Root");
    ASSERT_EQ(tops[0]->getChildren().size(), 1u);
    EXPECT_EQ(tops[0]->getChildren()[0]->x509.subject.value_or(""), "CN=Wired Backend");

    // The same root again is refused and the store keeps one root.
    std::vector<std::string> again{common::control::base64::encode(root.der)};
    const auto second = certificates.engine.importCertificatesFromBase64SameTransaction(again, false, true);
    // A refusal comes back as a row with isSuccess false, not as an exception.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_FALSE(second[0].isSuccess);
    EXPECT_EQ(storedTops().size(), 1u);

    // The update's tools search the same store through the one engine the chain uses.
    auto& tools = components->certificateTools();
    EXPECT_EQ(&tools.searchEngine, &certificates.searchEngine);
    EXPECT_EQ(&tools.importer, &certificates.engine);
    EXPECT_NE(tools.certificateSignRequestEngine, nullptr);
    // ASSERT_EQ returns from the function it stands in, so here it leaves just the lambda, which
    // must therefore return void.
    components->transactions().run([&] {
        const auto user = components->users().session.getCurrentUser();
        const auto backends = tools.searchEngine.findAllBackends(user);
        ASSERT_EQ(backends.size(), 1u);
        EXPECT_EQ(backends[0]->x509.subject.value_or(""), "CN=Wired Backend");
        EXPECT_TRUE(tools.validityFilters.isExtendedValidation()) << "the default user's VALIDATE_CERTS";
    });
}

TEST_F(CertificatesWiring, TheStoreServiceListsTheImportedStoreAndInstalledTheZkNumberPattern) {
    // The built-in zk.no.regexp: ten digits, no leading "A", for every ZK-number test.
    EXPECT_TRUE(components->certificates().zkNumbers.isZkNo("1234567890"));
    // The same ten digits after an "A" must fail, so finding ten digits somewhere in the text is
    // not enough.
    EXPECT_FALSE(components->certificates().zkNumbers.isZkNo("A1234567890"));

    auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
    rootOptions.subject = "CN=Listed Root";
    const auto root = forge::forgeX509(rootOptions);
    std::vector<std::string> list{common::control::base64::encode(root.der)};
    const auto rows =
        components->certificates().engine.importCertificatesFromBase64SameTransaction(list, false, true);
    ASSERT_EQ(rows.size(), 1u);
    auto& service = components->storeServices().listing;
    const auto listed = service.getFilteredCertificates({}, std::nullopt, std::nullopt);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->x509.subject.value_or(""), "CN=Listed Root");
    // Asks again with the id taken from the listing, so the listed id must be one that the lookup
    // accepts.
    EXPECT_EQ(service.getCertificate(listed[0]->getEntityId())->x509.subject.value_or(""), "CN=Listed Root");
    EXPECT_EQ(service.countRootCertificatesCurrentUser(), 1);
}

TEST_F(CertificatesWiring, MoreListingsAtOnceThanTheDatabaseHasConnectionsAllGetTheirRows) {
    // Each listing reads in a transaction and opens its cursor before the transaction ends, so it
    // holds one connection while it takes a second. Twice the pool's size of them at once must
    // not wait for each other until the pool's time-out.
    auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
    rootOptions.subject = "CN=Listed Root";
    std::vector<std::string> list{common::control::base64::encode(forge::forgeX509(rootOptions).der)};
    ASSERT_EQ(components->certificates()
                  .engine.importCertificatesFromBase64SameTransaction(list, false, true)
                  .size(),
              1u);
    auto& service = components->storeServices().listing;
    // Must stay at twice the pool's size: with fewer listings than connections, none would have to
    // wait and the test would show nothing.
    constexpr int kListings = 20;
    // Holds the threads until the last one has arrived. Its count must equal the number of
    // threads, or they wait for ever. Declared before the futures, it is destroyed after them, and
    // their destructors wait for the threads that still use it.
    std::latch start(kListings);
    std::vector<std::future<std::size_t>> listings;
    for (int i = 0; i < kListings; ++i) {
        // The async policy is needed: a deferred task would run inside get(), and the first would
        // block at the latch with nobody to release it.
        listings.push_back(std::async(std::launch::async, [&] {
            start.arrive_and_wait();
            auto next = service.readCertificatesCurrentUser();
            std::size_t rows = 0;
            // An empty batch marks the end; with one stored certificate the sum is 1.
            for (auto batch = next(); !batch.empty(); batch = next()) rows += batch.size();
            return rows;
        }));
    }
    // get() rethrows what a listing threw, so a time-out in a thread fails the test here.
    for (auto& listing : listings) EXPECT_EQ(listing.get(), 1u);
}

TEST_F(CertificatesWiring, OneInteractiveImportAtATime) {
    auto& session = components->certificates().importSession;
    session.run();
    // Both outcomes come back as text, so a wrongly admitted import shows up as "admitted" in the
    // failure message.
    auto other = std::async(std::launch::async, [&] {
        try {
            session.run();
            return std::string("admitted");
        } catch (const common::control::StoreModificationNotAllowed& e) {
            return e.getMessage();
        }
    });
    EXPECT_EQ(other.get(), "Operation not allowed. Import is running");
    // The refused attempt must leave the first import's mark in place; it goes away with
    // setNotRunning.
    EXPECT_TRUE(session.isRunning());
    session.setNotRunning();
    EXPECT_FALSE(session.isRunning());
}

}  // namespace
}  // namespace mervane::system
