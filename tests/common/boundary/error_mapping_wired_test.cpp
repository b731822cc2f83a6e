// Over HTTPS: the router's 404 and 405 and the errors of operations go through the mapping.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/boundary/exception_mapper.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/loopback_https_server.hpp"

namespace mervane::common::boundary {
namespace {

using namespace mervane::common::control;
using nlohmann::json;

json kavro(const std::string& message) { return json{{"errorMessage", message}}; }
json badRequest(int status, const std::string& error, const std::string& message, const std::string& path) {
    return json{{"status", status}, {"error", error}, {"message", message}, {"path", path}};
}

using Reply = mervane::testing::HttpsReply;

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
        server = std::make_unique<mervane::testing::LoopbackHttpsServer>(dispatcher);
    }

    MetadataManager messages;
    testing::RecordingLogger logger;
    std::shared_ptr<MervaneExceptionMapper> mapper;
    std::unique_ptr<mervane::testing::LoopbackHttpsServer> server;
};

TEST_F(ErrorMappingOverHttps, UnknownPathRedirectsToTheErrorPage) {
    const Reply reply = server->call("GET", "/no/such/path?x=1");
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
        const Reply reply = server->call("DELETE", "/v3/certificates", {std::string("Locale: ") + language});
        EXPECT_EQ(reply.status, 405);
        json body = json::parse(reply.body);
        body.erase("timeStamp");
        EXPECT_EQ(body,
                  badRequest(405, "Method Not Allowed", "No resource method found", "/v3/certificates"));
    }
}

TEST_F(ErrorMappingOverHttps, ErrorsOfOperationsUseTheRequestLanguage) {
    Reply reply = server->call("GET", "/v3/lang", {"Locale: de"});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json::parse(reply.body), kavro("JSON konnte nicht geparsed werden."));
    reply = server->call("GET", "/v3/lang");
    EXPECT_EQ(json::parse(reply.body), kavro("Unable to parse input JSON."));
    reply = server->call("GET", "/v3/lang", {"Locale: d<"});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json::parse(reply.body), kavro("Invalid locale"));
}

}  // namespace
}  // namespace mervane::common::boundary
