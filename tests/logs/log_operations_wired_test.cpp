// The log operations over HTTPS on loopback, as a client (curl) sees them.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "common/boundary/exception_mapper.hpp"
#include "common/boundary/https_server.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/openssl_handles.hpp"
#include "testing/https_client.hpp"
#include "testing/logs_fixtures.hpp"
#include "wired_logs_fixture.hpp"

namespace mervane::logs {

using common::control::Level;
namespace {

common::boundary::TlsIdentity selfSigned() {
    mervane::common::control::EvpPkeyPtr key(EVP_EC_gen("P-256"));
    mervane::common::control::X509Ptr certificate(X509_new());
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    return {std::move(key), std::move(certificate), {}};
}

using Reply = mervane::testing::HttpsReply;

Reply request(std::uint16_t port, const std::string& method, const std::string& path,
              const std::vector<std::string>& headers = {}) {
    return mervane::testing::httpsCall(port, method, path, headers);
}

TEST_F(WiredLogs, OperationsOverHttps) {
    auto logs = wire();
    logs->startLogStore();
    for (int i = 0; i < 24; ++i) logger->log(Level::INFO, "000001", "record", "Test");
    auto dispatcher = std::make_shared<common::boundary::RequestDispatcher>();
    logs->registerRoutes(dispatcher->router());
    testing::RecordingLogger mapperLog;
    common::boundary::installErrorHandling(
        *dispatcher, std::make_shared<common::boundary::MervaneExceptionMapper>(mapperLog, messages,
                                                                                "https://localhost:61000/"));
    common::boundary::HttpsServerOptions options;
    options.port = 0;
    common::boundary::HttpsServer server(options, selfSigned(), dispatcher);
    server.start();
    const auto port = server.port();

    const auto page = request(port, "GET", "/logs/filter", {"Range: items=10-19"});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers.find("Content-Range: items 10-20/25"), std::string::npos) << page.headers;
    EXPECT_NE(page.headers.find("Cache-Control: no-cache, no-store"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(page.body).size(), 10u);

    const auto german = request(port, "POST", "/logs/logLevel?LogLevel=WARNING", {"Locale: de"});
    EXPECT_EQ(german.status, 400);
    EXPECT_NE(german.body.find("Der konfigurierte Log-Level ist ung"), std::string::npos) << german.body;

    const auto zip = request(port, "GET", "/logs/archive");
    EXPECT_EQ(zip.status, 200);
    EXPECT_NE(zip.headers.find("Content-Disposition: attachment; filename=\"mervane-logs.zip\""),
              std::string::npos);
    EXPECT_EQ(zip.body.rfind("PK", 0), 0u);

    const auto xml = request(port, "GET", "/v3/logs/getLogFile");
    EXPECT_NE(xml.headers.find("Content-Disposition: attachment; filename=\"mervane-database-logs.xml\""),
              std::string::npos);
    EXPECT_NE(xml.body.find("<consistent>true</consistent>"), std::string::npos);
    server.stop();
}

}  // namespace
}  // namespace mervane::logs
