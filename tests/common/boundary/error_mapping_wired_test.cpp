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
#include "testing/raw_clients.hpp"

namespace mervane::common::boundary {
namespace {

using namespace mervane::common::control;
using nlohmann::json;

json kavro(const std::string& message) { return json{{"errorMessage", message}}; }
// Leaves out timeStamp, which differs from call to call; the tests erase it from the answer before
// comparing.
json badRequest(int status, const std::string& error, const std::string& message, const std::string& path) {
    return json{{"status", status}, {"error", error}, {"message", message}, {"path", path}};
}

using Reply = mervane::testing::HttpsReply;

// Sends real requests to a loopback server whose dispatcher has the error mapping installed: a
// route throws, the mapper turns the exception into the answer, and its records land in the logger
// the tests read.
class ErrorMappingOverHttps : public ::testing::Test {
protected:
    void SetUp() override {
        auto dispatcher = std::make_shared<RequestDispatcher>();
        dispatcher->router().get("/v3/certificates",
                                 [](const HttpRequest&) { return HttpResponse::json(200, "[]"); });
        dispatcher->router().get("/v3/fail", [this](const HttpRequest&) -> HttpResponse {
            throw InvalidInputException(messages.getMessage("jsonInputParseError"));
        });
        // The locale is set before the lookup because the lookup fixes the language of the text. A
        // rejected Locale throws from setLocale itself, so the second statement is not reached.
        dispatcher->router().get("/v3/lang", [this](const HttpRequest& request) -> HttpResponse {
            messages.setLocale(request.header("Locale").value_or("en"));
            throw InvalidInputException(messages.getMessage("jsonInputParseError"));
        });
        dispatcher->router().post(
            "/v3/small", [](const HttpRequest& request) { return HttpResponse::text(200, request.body); },
            RouteOptions{.maxBodyBytes = 16});
        // The base address ends with a slash here, yet the redirect checked below must hold a
        // single slash before the #.
        mapper =
            std::make_shared<MervaneExceptionMapper>(logger, messages, clock, "https://localhost:61000/");
        installErrorHandling(*dispatcher, mapper);
        server = std::make_unique<mervane::testing::LoopbackHttpsServer>(dispatcher);
    }

    MetadataManager messages;
    common::control::SystemClock clock;
    testing::RecordingLogger logger;
    std::shared_ptr<MervaneExceptionMapper> mapper;
    // Declared last so that it is destroyed first: its routes and mapper use the members above.
    std::unique_ptr<mervane::testing::LoopbackHttpsServer> server;
};

TEST_F(ErrorMappingOverHttps, UnknownPathRedirectsToTheErrorPage) {
    // The query is sent to show that it stays out of the logged path.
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
    // The Locale header changes nothing here: the text is the same English in both rounds, unlike
    // the errors of operations.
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
    // Follows a German request, so a language left over from the previous call would show here.
    reply = server->call("GET", "/v3/lang");
    EXPECT_EQ(json::parse(reply.body), kavro("Unable to parse input JSON."));
    // setLocale refuses this value, and that refusal is itself mapped to a 400.
    reply = server->call("GET", "/v3/lang", {"Locale: d<"});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json::parse(reply.body), kavro("Invalid locale"));
}

// What the listener refuses before a route sees the request gets the bad-request body too: the
// status's name, the text in the request's language (English when not even the head could be
// read) and the request's path (empty then). Clients may repeat such requests at will, so none
// leaves a record.
TEST_F(ErrorMappingOverHttps, TheListenersOwnRefusalsCarryTheErrorBody) {
    // 70 KiB is more than the listener allows for a head; it serves as a header and as a trailer.
    const std::string big(70 * 1024, 'x');
    // With chunks no length is known up front, so the limit can be noticed only while the body is
    // read.
    const std::string chunkedHead =
        "POST /v3/small HTTP/1.1\r\nHost: a\r\nLocale: de\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* why;
        std::string request;
        json body;
    };
    // The first two rows send 17 bytes against a limit of 16; the chunk size 11 is hexadecimal, 1
    // x 16 + 1 = 17. The first three rows expect German text and the path, as their head was read.
    // The last three expect English and an empty path, although two of them send Locale: de.
    const Case cases[] = {
        {"a declared length over the route's limit",
         "POST /v3/small HTTP/1.1\r\nHost: a\r\nLocale: de\r\nContent-Length: 17\r\n\r\n" +
             std::string(17, 'b'),
         badRequest(413, "PAYLOAD_TOO_LARGE", "Der Inhalt der Anfrage ist gr\u00f6\u00dfer als erlaubt.",
                    "/v3/small")},
        {"a chunked body over the route's limit",
         chunkedHead + "11\r\n" + std::string(17, 'b') + "\r\n0\r\n\r\n",
         badRequest(413, "PAYLOAD_TOO_LARGE", "Der Inhalt der Anfrage ist gr\u00f6\u00dfer als erlaubt.",
                    "/v3/small")},
        {"a trailer that takes the head over its limit",
         chunkedHead + "3\r\nabc\r\n0\r\nX-Big: " + big + "\r\n\r\n",
         badRequest(431, "REQUEST_HEADER_FIELDS_TOO_LARGE",
                    "Die Kopfzeilen der Anfrage sind gr\u00f6\u00dfer als erlaubt.", "/v3/small")},
        {"a head over its limit",
         "GET /v3/certificates HTTP/1.1\r\nHost: a\r\nLocale: de\r\nX-Big: " + big + "\r\n\r\n",
         badRequest(431, "REQUEST_HEADER_FIELDS_TOO_LARGE",
                    "The header fields of the request are larger than allowed.", "")},
        {"no HTTP at all", "HELLO THERE\r\n\r\n",
         badRequest(400, "BAD_REQUEST", "The request is malformed.", "")},
        {"a malformed percent-encoding", "GET /v3/a%zz HTTP/1.1\r\nHost: a\r\nLocale: de\r\n\r\n",
         badRequest(400, "BAD_REQUEST", "The address of the request holds a malformed percent-encoding.",
                    "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Raw bytes are needed because an ordinary client would not send such requests; a new
        // connection keeps the cases independent of each other.
        mervane::testing::TlsConnection connection(server->port());
        ASSERT_TRUE(connection.send(c.request));
        const auto answer = connection.readResponse();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.body["status"].get<int>());
        EXPECT_THAT(answer->header("Content-Type").value_or(""), ::testing::StartsWith("application/json"));
        // With exceptions off, unparsable text gives a discarded value; the assertion then fails
        // and prints the body, which a thrown parse error would hide.
        json body = json::parse(answer->body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << answer->body;
        EXPECT_TRUE(body["timeStamp"].is_number_integer());
        body.erase("timeStamp");
        EXPECT_EQ(body, c.body);
    }
    // Checked after the whole table, so a record left by any of the refusals fails the test.
    EXPECT_TRUE(logger.audit().empty());
}

}  // namespace
}  // namespace mervane::common::boundary
