/*
 * Connects the client to the double over real TLS, with fixed host data and no proxy, so that
 * requests do not depend on the machine running the tests. The connect step first creates the
 * trust for the double's server certificate, then the HTTP client, the header and entity factories
 * and the remaining helpers, and last the client that is built from them. The fixture owns all of
 * these parts, and a test reaches them through the members.
 */
#pragma once

// The update store with the PKI client the real tasks use, talking HTTPS to the PKI backend
// double. A fixture sets its properties and the backend's token check, runs
// UpdateStoreFixture::SetUp() and then connectPkiClient().

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "certificates/integration/fake_update_session.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/integration/status_changer.hpp"
#include "certificates/update/update_fixture.hpp"
#include "common/control/cdn_exception_handler.hpp"
#include "common/control/http_headers.hpp"
#include "configuration/pki_endpoint_settings.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/pki_backend_double.hpp"

namespace mervane::certificates::update::task::test {

// Fixed names for the request headers, whatever machine the tests run on.
class WorkstationPlatform : public common::control::HostPlatform {
public:
    std::string localHostName() const override { return "WORKSTATION-7"; }
    std::string operatingSystemName() const override { return "Linux"; }
};

class PkiClientFixture : public update::test::UpdateStoreFixture {
protected:
    PkiClientFixture() : backend{tls} {}
    explicit PkiClientFixture(mervane::testing::doubles::PkiBackendDouble::Options options)
        : backend{tls, std::move(options)} {}

    // `chainExchange` is the client's "feature.certificate.chain.exchange" value.
    void connectPkiClient(std::size_t maxAnswerBytes, std::string chainExchange) {
        // The trust is built from the same TLS material the double was created with, so the client
        // accepts its server certificate.
        trust = mervane::testing::doubles::test::serverTrust(tls, trustDir, logger);
        // Both timeouts are five seconds, and the answer limit comes from the caller. The trust is
        // read from the member through a callback, so a later replacement of the member is what
        // the callback returns. The "*" for CURLOPT_NOPROXY makes curl bypass a proxy for all
        // hosts, including one set in the environment.
        http = std::make_unique<integration::HttpClient>(
            integration::HttpClientSettings{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000),
                                            maxAnswerBytes},
            integration::OutboundConnection{
                [this] { return trust; },
                [](CURL* handle, std::string_view) { curl_easy_setopt(handle, CURLOPT_NOPROXY, "*"); }});
        // The header factory gets a pointer to the platform member, which is declared before it
        // and so is destroyed after it.
        headers = std::make_unique<common::control::HttpHeaderFactory>(
            common::control::BackendHeaderSources{[] { return std::optional<std::string>("0.1.0"); },
                                                  [] { return std::string("rd"); }, &platform},
            logger);
        entities = std::make_unique<common::control::HttpEntityFactory>(*headers);
        cdnHandler = std::make_unique<common::control::CDNExceptionHandler>(logger, messages);
        pkiSettings = std::make_unique<configuration::MervanePkiAndOidcPropertiesManager>(*configurator);
        // From here on, objects of the base fixture are dereferenced, which is why its SetUp() has
        // to run first.
        statusChanger = std::make_unique<integration::StatusChanger>(*transactions, certificates->repository);
        client = std::make_unique<integration::MervanePublicKeyInfrastructureEsi>(
            integration::PkiCollaborators{*http, logger, messages, *session, users->session, pushes.bus(),
                                          *cdnHandler, *entities, pause},
            *pkiSettings, *statusChanger, certificates->factory, std::move(chainExchange));
    }

    // Must stay above the backend: members are initialised in declaration order, and both
    // constructors build the backend from this object.
    mervane::testing::doubles::TestTls tls;
    mervane::testing::doubles::PkiBackendDouble backend;
    mervane::testing::doubles::test::TempDir trustDir;
    std::shared_ptr<common::control::OutboundTlsContext> trust;
    WorkstationPlatform platform;
    std::unique_ptr<integration::HttpClient> http;
    std::unique_ptr<common::control::HttpHeaderFactory> headers;
    std::unique_ptr<common::control::HttpEntityFactory> entities;
    std::unique_ptr<common::control::CDNExceptionHandler> cdnHandler;
    std::unique_ptr<configuration::MervanePkiAndOidcPropertiesManager> pkiSettings;
    std::unique_ptr<integration::StatusChanger> statusChanger;
    integration::test::RecordingPause pause;
    // Declared last so that it is destroyed first, while the parts it was built from still exist.
    std::unique_ptr<integration::MervanePublicKeyInfrastructureEsi> client;
};

}  // namespace mervane::certificates::update::task::test
