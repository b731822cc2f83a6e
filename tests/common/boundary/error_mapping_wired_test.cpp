// Over HTTPS: the router's 404 and 405 and the errors of operations go through the mapping.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "common/boundary/exception_mapper.hpp"
#include "common/boundary/https_server.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/openssl_handles.hpp"
#include "testing/https_client.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::common::boundary {
namespace {

using namespace mervane::common::control;
using nlohmann::json;

json kavro(const std::string& message) { return json{{"errorMessage", message}}; }
json badRequest(int status, const std::string& error, const std::string& message, const std::string& path) {
    return json{{"status", status}, {"error", error}, {"message", message}, {"path", path}};
}

TlsIdentity selfSignedIdentity() {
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
    return TlsIdentity{std::move(key), std::move(certificate), {}};
}

using Reply = mervane::testing::HttpsReply;

Reply call(std::uint16_t port, const std::string& method, const std::string& path,
           const std::vector<std::string>& headers = {}) {
    return mervane::testing::httpsCall(port, method, path, headers);
}

class ErrorMappingOverHttps : public ::testing::Test {
protected:
    void SetUp() override {
        auto dispatcher = std::make_shared<RequestDispatcher>();
        dispatcher->router().get("/v3/certificates",
                                 [](const HttpRequest&) { return HttpResponse::json(200, "[]"); });
        dispatcher->router().get("/v3/fail", [this](const HttpRequest&) -> HttpResponse {
            throw InvalidInputException(messages.getMessage("jsonInputParseError"));
        });
        dispatcher->router().get("/v3/lang", [this](const HttpRequest& request) -> HttpResponse {
            messages.setLocale(request.header("Locale").value_or("en"));
            throw InvalidInputException(messages.getMessage("jsonInputParseError"));
        });
        mapper = std::make_shared<MervaneExceptionMapper>(logger, messages, "https://localhost:61000/");
        installErrorHandling(*dispatcher, mapper);
        HttpsServerOptions options;
        options.port = 0;
        server = std::make_unique<HttpsServer>(options, selfSignedIdentity(), dispatcher);
        server->start();
    }
    void TearDown() override { server->stop(); }

    MetadataManager messages;
    testing::RecordingLogger logger;
    std::shared_ptr<MervaneExceptionMapper> mapper;
    std::unique_ptr<HttpsServer> server;
};

TEST_F(ErrorMappingOverHttps, UnknownPathRedirectsToTheErrorPage) {
    const Reply reply = call(server->port(), "GET", "/no/such/path?x=1");
    EXPECT_EQ(reply.status, 404);
    EXPECT_THAT(reply.headers,
                ::testing::HasSubstr("Location: https://localhost:61000/#/mervane/ui/error/404"));
    EXPECT_EQ(reply.body, "");
    bool logged = false;
    for (const auto& record : logger.audit()) {
        logged |= record.logId == "000626X" && record.message ==
                                                   "A generic exception occurred while requesting "
                                                   "/no/such/path. For details please check the log file.";
    }
    EXPECT_TRUE(logged);
}

TEST_F(ErrorMappingOverHttps, WrongMethodAnswers405InEveryLanguage) {
    for (const char* language : {"en", "de"}) {
        const Reply reply =
            call(server->port(), "DELETE", "/v3/certificates", {std::string("Locale: ") + language});
        EXPECT_EQ(reply.status, 405);
        json body = json::parse(reply.body);
        body.erase("timeStamp");
        EXPECT_EQ(body,
                  badRequest(405, "Method Not Allowed", "No resource method found", "/v3/certificates"));
    }
}

TEST_F(ErrorMappingOverHttps, ErrorsOfOperationsUseTheRequestLanguage) {
    Reply reply = call(server->port(), "GET", "/v3/lang", {"Locale: de"});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json::parse(reply.body), kavro("JSON konnte nicht geparsed werden."));
    reply = call(server->port(), "GET", "/v3/lang");
    EXPECT_EQ(json::parse(reply.body), kavro("Unable to parse input JSON."));
    reply = call(server->port(), "GET", "/v3/lang", {"Locale: d<"});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json::parse(reply.body), kavro("Invalid locale"));
}

}  // namespace
}  // namespace mervane::common::boundary
