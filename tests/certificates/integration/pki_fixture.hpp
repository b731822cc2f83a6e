/*
 * Builds everything a PKI client works with afresh for each test and takes it down in reverse.
 * StoreFixture lays the base: a migrated database in a temporary directory, then the settings, the
 * users with a logged-in session, and the certificate components on top. PkiClientFixture writes
 * the addresses of its two server doubles into the shared settings table before it runs that base
 * setup, then adds the HTTP side and finally the client. Tests call the client and observe its
 * effects through the refresh counter, the recorded offline events, the audit codes and the status
 * stored in the database.
 */
#pragma once

// The PKI client over the real pieces: an encrypted database with the users and certificate
// features, the login session holding an access token (its refresh answered by a counter), the
// HTTP client with the server's outbound trust of the test CA, and the test doubles of the PKI
// backend and of the content server. The update session is a fake the test drives; the retry
// pause records its delays instead of waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/integration/fake_update_session.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/integration/status_changer.hpp"
#include "common/control/cdn_exception_handler.hpp"
#include "common/control/event_bus.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/pki_endpoint_settings.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "db/migration.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/doubles/content_server_double.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/pki_backend_double.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/settings_sources.hpp"
#include "users/users_components.hpp"

namespace mervane::certificates::integration::test {

namespace doubles = mervane::testing::doubles;

// The text form of a diagnostic signing request of ALICE under a fresh key, as the backend gets it.
inline std::string diagnosticCsrText() {
    namespace CCE = crypto::certificate_crypto;
    // A new key pair on every call means that two calls give two different requests, even though
    // the subject and the roles are fixed. The pair goes in as a whole because a PKCS#10 request
    // carries the public key and is signed with the private one.
    const auto pair = crypto::UserCryptoEngine().generateKeyPair();
    return CCE::convertSignedCSRToBase64EncodedPemFormat(CCE::createCertificateSignRequestAsPKCS10(
        {.subject = "CN=ALICE",
         .type = crypto::CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
         .pkiRole = 3,
         .userRole = 5,
         .prodQualifier = 1},
        pair));
}

// Gives the header factory a host and system name that do not depend on the machine running the
// tests. PkiClientFixture hands over its address, so the object has to outlive the factory.
class FixedPlatform : public common::control::HostPlatform {
public:
    // The same name that StoreFixture gives to the users components, so both sources agree on the
    // host.
    std::string localHostName() const override { return "WORKSTATION-7"; }
    std::string operatingSystemName() const override { return "Linux"; }
};

// The database, the settings and the users and certificate features.
class StoreFixture : public ::testing::Test {
protected:
    // Each step needs the ones above it: the transactions need the open database, the users need
    // the transactions and the configurator, and the certificate components need the user session.
    // Entries a test or a derived fixture wants in the settings table must be there before this
    // runs, because try_emplace fills in just the names that are still missing.
    void SetUp() override {
        // Endpoints nobody reaches unless a test says otherwise.
        properties.try_emplace("pki.base.url", "https://localhost:1");
        properties.try_emplace("REVOKE_TOKEN_URI", "https://localhost:1/revoke");
        db::Database::Options options;
        options.connection.busyTimeout = std::chrono::milliseconds(2000);
        // A random key and a file in this fixture's own directory keep tests from seeing each
        // other's rows.
        database = db::openMigrated(dir.path() / "mervane.mv.db", mervane::testing::randomDatabaseKey(),
                                    clock, options);
        transactions = std::make_unique<db::TransactionManager>(database, clock);

        configurator = std::make_unique<configuration::MervaneConfigurator>(
            std::make_shared<configuration::LayeredSettings>(
                mervane::testing::settingsSources(mervane::testing::lookupIn(properties), dir.path())));
        configurator->setSecretSource([] {
            return std::optional(common::control::Secret(std::string("0123456789abcdef0123456789abcdef")));
        });

        users::UsersOptions usersOptions;
        usersOptions.hostName = [] { return std::string("WORKSTATION-7"); };
        // Plays the identity provider. The counter goes up before the refusal is decided, so a
        // refused refresh counts as well. A granted one answers with "second-token", which the
        // backend double of PkiClientFixture accepts just like "first-token". The lambda captures
        // the fixture, so the users components must not outlive it.
        usersOptions.peers.requestNewTokens = [this](const std::string&) -> std::string {
            ++refreshes;
            if (refuseRefresh) throw std::runtime_error("The identity provider refused the refresh token");
            return R"({"access_token":"second-token","refresh_token":"refresh-2"})";
        };
        users = std::make_unique<users::UsersComponents>(*transactions, *configurator, logger, messages,
                                                         clock, std::move(usersOptions));
        users->session.setApplicationStarted(true);
        users::startDefaultUser(users->session, users->factory, users->repository, users->settings);
        // The token a test starts with; a client that sends "second-token" has therefore gone
        // through the refresh above.
        users->session.setToken(std::string("first-token"));
        certificates = std::make_unique<control::importing::CertificatesComponents>(
            control::importing::CertificatesWiring{*transactions, messages, logger, users->session,
                                                   users->repository, users->crypto, *configurator});
        statusChanger = std::make_unique<StatusChanger>(*transactions, certificates->repository);
    }

    // Releases the users of an object before the object itself. GoogleTest runs this even when
    // SetUp failed halfway, so the database pointer can be null here, while resetting an empty
    // smart pointer does nothing. The database is closed outright instead of relying on the last
    // shared owner to go.
    void TearDown() override {
        statusChanger.reset();
        certificates.reset();
        users.reset();
        configurator.reset();
        transactions.reset();
        if (database) database->close();
        database.reset();
    }

    // A committed signing request of the current user with status "0".
    std::string storeSigningRequest(const std::string& subject = "CN=csr") {
        // The row belongs to the session's current user, so SetUp must have started one. The id is
        // read after the transaction has run, once create has been given the record.
        auto csr = std::make_shared<entity::MervaneCertificate>();
        csr->setUser(users->session.getCurrentUser());
        csr->store.storedType = entity::CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE;
        csr->store.storedState = entity::CertificateState::SIGNING_REQUEST;
        csr->x509.subject = subject;
        csr->workstation.storedStatus = std::string("0");
        transactions->run([&] { certificates->repository.create(csr); });
        return csr->getEntityId().value();
    }

    // The stored status, read on a fresh connection (committed rows only).
    std::optional<std::string> storedStatus(const std::string& id) {
        // A missing row gives std::nullopt, so a test that expects a particular status also proves
        // that the row exists.
        auto lease = database->acquire();
        auto statement = lease->prepare("SELECT F_STATUS FROM R_CERTIFICATE WHERE F_ID = ?1");
        statement.bind(1, id);
        if (!statement.step()) return std::nullopt;
        return statement.getOptionalText(0);
    }

    // Declared first and so destroyed last: the database file lies in this directory.
    mervane::testing::TemporaryDirectory dir;
    mervane::testing::SettingsTable properties;
    std::atomic<int> refreshes{0};
    // A plain flag, unlike the atomic counter: set it before starting anything that may refresh on
    // another thread.
    bool refuseRefresh = false;

    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    common::control::SystemClock clock;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<configuration::MervaneConfigurator> configurator;
    std::unique_ptr<users::UsersComponents> users;
    std::unique_ptr<control::importing::CertificatesComponents> certificates;
    std::unique_ptr<StatusChanger> statusChanger;
};

// The client against the PKI backend and content-server doubles (plain HTTP, as the built-in
// content-server address).
class PkiClientFixture : public StoreFixture {
protected:
    // The addresses must be in the table before the base setup, which would otherwise fill in an
    // endpoint where nothing answers. The HTTP objects come after it, because they need the
    // configurator, the session and the certificate components.
    void SetUp() override {
        properties["pki.base.url"] = backend.baseUrl();
        properties["cdn.base.url"] = cdn.baseUrl();
        // Knows the token before and the token after a refresh and maps both to one user; any
        // other token gets no user. A test can replace this check to have the first token turned
        // down.
        backend.setTokenCheck([](const std::string& token) -> std::optional<std::string> {
            if (token == "first-token" || token == "second-token") return std::string("TESTUSER");
            return std::nullopt;
        });
        StoreFixture::SetUp();
        trust = doubles::test::serverTrust(tls, trustDir, logger);
        // The trust is handed over as a function that reads the member when called, so a test can
        // exchange it after the client is built. The no-proxy pattern "*" matches every host:
        // libcurl would otherwise follow proxy variables of the environment and miss the local
        // doubles.
        http = std::make_unique<HttpClient>(
            clientSettings, OutboundConnection{[this] { return trust; },
                                               [](CURL* handle, std::string_view) {
                                                   curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
                                               }});
        headers = std::make_unique<common::control::HttpHeaderFactory>(
            common::control::BackendHeaderSources{[] { return std::optional<std::string>("0.1.0"); },
                                                  [] { return std::string("rd"); }, &platform},
            logger);
        entities = std::make_unique<common::control::HttpEntityFactory>(*headers);
        cdnHandler = std::make_unique<common::control::CDNExceptionHandler>(logger, messages);
        settings = std::make_unique<configuration::MervanePkiAndOidcPropertiesManager>(*configurator);
        // Subscribed before the client exists, so no event the client publishes can be missed. The
        // events are kept in the order of arrival.
        invalidState = bus.consumer<std::string>(
            "applicationInvalidState",
            [this](const std::string& message) { offlineEvents.push_back(message); });
        client = std::make_unique<MervanePublicKeyInfrastructureEsi>(
            PkiCollaborators{*http, logger, messages, update, users->session, bus, *cdnHandler, *entities,
                             pause},
            *settings, *statusChanger, certificates->factory, "false");
    }

    // The client goes first because it refers to the session and the status changer that the base
    // teardown destroys. The subscription follows, ending the callback that captures this fixture.
    void TearDown() override {
        client.reset();
        invalidState.reset();
        StoreFixture::TearDown();
    }

    // An address where nothing listens.
    static std::string unreachableUrl(const std::string& path) {
        // Starts a server just to be given a free port, notes the port while the server is
        // running, and stops it again.
        doubles::HttpDouble closed({.name = "closed"},
                                   [](const doubles::HttpRequest&) { return doubles::HttpResponse{}; });
        const std::string base = "http://localhost:" + std::to_string(closed.port());
        closed.stop();
        return base + path;
    }

    std::string url(std::string_view path) const { return backend.baseUrl() + std::string(path); }

    std::vector<std::string> codes() const {
        std::vector<std::string> out;
        for (const auto& r : logger.audit()) out.push_back(r.logId);
        return out;
    }

    // Must stay ahead of the backend double, which is constructed from it; members are initialised
    // in the order of their declaration.
    doubles::TestTls tls;
    doubles::PkiBackendDouble backend{tls};
    doubles::ContentServerDouble cdn;
    doubles::test::TempDir trustDir;
    std::shared_ptr<common::control::OutboundTlsContext> trust;
    FixedPlatform platform;
    HttpClientSettings clientSettings{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000),
                                      64 * 1024};
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<common::control::HttpHeaderFactory> headers;
    std::unique_ptr<common::control::HttpEntityFactory> entities;
    std::unique_ptr<common::control::CDNExceptionHandler> cdnHandler;
    std::unique_ptr<configuration::MervanePkiAndOidcPropertiesManager> settings;
    // Declared before the subscription and the client, so that it outlives both.
    common::control::EventBus bus;
    common::control::EventBus::Subscription invalidState;
    std::vector<std::string> offlineEvents;
    FakeUpdateSession update;
    RecordingPause pause;
    std::unique_ptr<MervanePublicKeyInfrastructureEsi> client;
};

}  // namespace mervane::certificates::integration::test
