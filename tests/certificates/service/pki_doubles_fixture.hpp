#pragma once

// The store service fixture with the real PKI client talking to the PKI backend double (HTTPS)
// and to the content-server double (plain HTTP, as the built-in address): the fake PKI port of
// ServiceFixture hands the content server's files and the backend's answers to the client. The
// test PKI's root and first backend CA can be stored for a user as the chain the backend issues
// under.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "certificates/integration/fake_update_session.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/integration/status_changer.hpp"
#include "client_pki.hpp"
#include "common/control/cdn_exception_handler.hpp"
#include "common/control/event_bus.hpp"
#include "common/control/http_headers.hpp"
#include "configuration/pki_endpoint_settings.hpp"
#include "service_fixture.hpp"
#include "testing/doubles/content_server_double.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/pki_backend_double.hpp"

namespace mervane::certificates::service::testing {

namespace doubles = mervane::testing::doubles;
using common::control::Bytes;

class WorkstationPlatform : public common::control::HostPlatform {
public:
    std::string localHostName() const override { return "WORKSTATION-7"; }
    std::string operatingSystemName() const override { return "Linux"; }
};

class PkiDoublesFixture : public ServiceFixture {
protected:
    void SetUp() override {
        properties["pki.base.url"] = backend.baseUrl();
        properties["cdn.base.url"] = cdn.baseUrl();
        ServiceFixture::SetUp();
        trust = doubles::test::serverTrust(tls, trustDir, logger);
        http = std::make_unique<integration::HttpClient>(
            integration::HttpClientSettings{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000),
                                            1024 * 1024},
            integration::OutboundConnection{
                [this] { return trust; },
                [](CURL* handle, std::string_view) { curl_easy_setopt(handle, CURLOPT_NOPROXY, "*"); }});
        headers = std::make_unique<common::control::HttpHeaderFactory>(
            common::control::BackendHeaderSources{[] { return std::optional<std::string>("0.1.0"); },
                                                  [] { return std::string("rd"); }, &platform},
            logger);
        entities = std::make_unique<common::control::HttpEntityFactory>(*headers);
        cdnHandler = std::make_unique<common::control::CDNExceptionHandler>(logger, messages);
        pkiSettings = std::make_unique<configuration::MervanePkiAndOidcPropertiesManager>(*configurator);
        statusChanger = std::make_unique<integration::StatusChanger>(*transactions, certificates->repository);
        client = std::make_unique<integration::MervanePublicKeyInfrastructureEsi>(
            integration::PkiCollaborators{*http, logger, messages, updateSession, *session, bus, *cdnHandler,
                                          *entities, pause},
            *pkiSettings, *statusChanger, certificates->factory, "false");
        clientPki = std::make_unique<ClientPki>(*client);
        pki.peer = clientPki.get();
    }

    void TearDown() override {
        pki.peer = nullptr;
        clientPki.reset();
        client.reset();
        statusChanger.reset();
        ServiceFixture::TearDown();
    }

    // Logs the current user out and the named one in (registered when new).
    users::UserPtr switchTo(const std::string& name) {
        if (!session->isDefaultUser()) users::testing::UsersFixture::service->logout(false);
        return loginAs(name);
    }

    // A certificate of the test PKI stored for the owner under the parent and linked into the
    // owner's certificate list, as an import leaves it (the chain of trust walks that list).
    std::string storeDer(const Bytes& der, const users::UserPtr& owner,
                         const std::optional<std::string>& parentId = std::nullopt) {
        return transactions->run([&] {
            auto record = certificates->factory.getCertificateFromBytes(der);
            const auto user = repository->findUserById(owner->getEntityId().value()).value();
            record->setUser(user);
            if (parentId) record->setParent(*certificates->repository.findCertificate(*parentId));
            certificates->repository.create(record);
            user->getCertificates().push_back(record);
            return record->getEntityId().value();
        });
    }
    // The test PKI's root and first backend CA in the owner's store; the backend's id.
    std::string storeTestChain(const users::UserPtr& owner) {
        const std::string root = storeDer(backend.pki().root().der, owner);
        return storeDer(backend.pki().backend().der, owner, root);
    }

    // One value of the first row of a query over committed data.
    std::string column(const std::string& sql, const std::vector<db::Value>& params = {}) {
        return transactions->run([&] {
            std::string value = "<none>";
            db::EntityManager::of(*transactions->current()).select(sql, params, [&](db::Statement& st) {
                value = st.getOptionalText(0).value_or("<null>");
            });
            return value;
        });
    }

    doubles::TestTls tls;
    doubles::PkiBackendDouble backend{tls};
    doubles::ContentServerDouble cdn;
    doubles::test::TempDir trustDir;
    std::shared_ptr<common::control::OutboundTlsContext> trust;
    WorkstationPlatform platform;
    common::control::EventBus bus;
    integration::test::FakeUpdateSession updateSession;
    integration::test::RecordingPause pause;
    std::unique_ptr<integration::HttpClient> http;
    std::unique_ptr<common::control::HttpHeaderFactory> headers;
    std::unique_ptr<common::control::HttpEntityFactory> entities;
    std::unique_ptr<common::control::CDNExceptionHandler> cdnHandler;
    std::unique_ptr<configuration::MervanePkiAndOidcPropertiesManager> pkiSettings;
    std::unique_ptr<integration::StatusChanger> statusChanger;
    std::unique_ptr<integration::MervanePublicKeyInfrastructureEsi> client;
    std::unique_ptr<ClientPki> clientPki;
};

}  // namespace mervane::certificates::service::testing
