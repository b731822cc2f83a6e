/*
 * Drives the scripted HTTP server through a real curl client and checks what the client gets back
 * against what the server recorded. Each fixture test builds its own TLS server whose model echoes
 * the decoded path, so a reply tells whether a script or the model answered. Tests queue scripts
 * first, then send requests one at a time, which makes the order of the queue and of the recorded
 * requests predictable. The last test checks the URL helpers alone, without a server.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/http_double.hpp"

namespace {

using namespace mervane::testing::doubles;
using namespace std::chrono_literals;
using test::Reply;

// A double whose model answers 200 with the path, over the test TLS certificate.
class HttpDoubleTest : public ::testing::Test {
protected:
    // The ten second default leaves room for the TLS handshake; a test about time-outs passes its
    // own limit. Transport failures come back in Reply::code, so they can be told from an HTTP
    // error status.
    Reply send(const std::string& method, const std::string& target, const std::string& body = "",
               std::vector<std::string> headers = {}, long timeoutMs = 10000) {
        return test::call(method, server.baseUrl() + target, body, headers, trust.get(), timeoutMs);
    }

    mervane::testing::RecordingLogger logger;
    // The order of these members matters: server takes the address of tls, and trust is built from
    // tls, dir and logger. Members are destroyed in reverse, so the server stops before its
    // certificate goes away.
    TestTls tls;
    test::TempDir dir;
    HttpDouble server{{.name = "scripted", .tls = &tls}, [](const HttpRequest& request) {
                          return HttpResponse::json(200, "\"" + request.path + "\"");
                      }};
    std::shared_ptr<mervane::common::control::OutboundTlsContext> trust = test::serverTrust(tls, dir, logger);
};

// Seven scripts are queued on one route before the first request, so the loop also proves first
// in, first out: the first reply must be the 401 and the seventh the model's. An eighth request
// finds the queue empty.
TEST_F(HttpDoubleTest, ScriptedAnswersReplaceTheModelOnceEachInOrder) {
    const Route certificates{"POST", "/api/certificates"};
    struct Case {
        const char* why;
        Scripted answer;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"an expired token", script::invalidToken(), 401,
         R"({"message":"Invalid token","code":"UNAUTHORIZED","statusCode":401})"},
        {"no rights", script::status(403, R"({"message":"Forbidden"})"), 403, R"({"message":"Forbidden"})"},
        {"a server error", script::status(503), 503, ""},
        {"a status of the 9xx family passes as it is", script::status(901, "x"), 901, "x"},
        {"an empty body", script::emptyBody(), 200, ""},
        {"a body that is not JSON", script::malformed(), 200, "{\"certificate\": <not json"},
        {"a delay shorter than the client's time-out, then the model", script::delayed(50ms), 200,
         "\"/api/certificates\""},
    };
    for (const auto& c : cases) server.script(certificates, c.answer);
    EXPECT_EQ(server.pendingScripts(), cases.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Reply reply = send("POST", "/api/certificates", "[]");
        EXPECT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_EQ(send("POST", "/api/certificates", "[]").body, "\"/api/certificates\"")
        << "the queue is used up";
    EXPECT_EQ(server.requests().size(), cases.size() + 1);
}

TEST_F(HttpDoubleTest, RoutesMatchByMethodAndExactPathOrPrefixAndTimesRepeat) {
    // Two answers wait for GET /a. POST /a and GET /a/x must not take one, otherwise the later GET
    // /a requests would see 200 too early.
    server.script({"GET", "/a"}, script::status(500), 2);
    server.script({"*", "/b/*"}, script::status(404));
    EXPECT_EQ(send("POST", "/a").status, 200) << "other method";
    EXPECT_EQ(send("GET", "/a/x").status, 200) << "exact path only";
    EXPECT_EQ(send("GET", "/a").status, 500);
    EXPECT_EQ(send("GET", "/b/anything?x=1").status, 404) << "prefix, query ignored";
    EXPECT_EQ(send("GET", "/a").status, 500) << "second of two";
    EXPECT_EQ(send("GET", "/a").status, 200);
    server.script({"*", "*"}, script::status(418));
    EXPECT_EQ(send("DELETE", "/anywhere").status, 418);
    // This script would match the next request; the 200 after clearScripts shows that it was
    // discarded unused.
    server.script({"*", "*"}, script::status(418));
    server.clearScripts();
    EXPECT_EQ(send("GET", "/a").status, 200);
}

TEST_F(HttpDoubleTest, DelayBeyondTheClientTimeOutAndDroppedConnectionsAreTransportFailures) {
    // The client's time-out covers the handshake as well: under a loaded sanitizer build a short
    // one ran out before the request arrived, and the delay was left for the next request.
    server.script({"*", "*"}, script::delayed(30s));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(send("GET", "/slow", "", {}, 3000).code, CURLE_OPERATION_TIMEDOUT);
    // The limit lies between the client's 3 seconds and the scripted 30, so passing it means that
    // the client gave up and did not sit out the delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ASSERT_EQ(server.requests().size(), 1u) << "the delayed request reached the double";

    server.script({"*", "*"}, script::drop());
    // Curl reports this code when the connection closes before a single byte of a response, which
    // sets a drop apart from a time-out or a refused connection.
    EXPECT_EQ(send("GET", "/gone").code, CURLE_GOT_NOTHING);
    server.script({"*", "*"}, script::drop(100ms));
    EXPECT_EQ(send("GET", "/gone-later").code, CURLE_GOT_NOTHING);
    EXPECT_EQ(send("GET", "/after").status, 200) << "a new connection is served again";
    // Every request is recorded before its answer, also those never answered.
    ASSERT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(server.requests()[1].path, "/gone");
}

// The target must stay as sent while path and query are decoded: "/api/x%20y" is looked up as
// "/api/x y", and "ab%2Dcd" becomes "ab-cd". A repeated name keeps both values, and a name without
// "=" gets an empty one.
TEST_F(HttpDoubleTest, RecordsEveryPartOfTheRequest) {
    const Reply reply = send("POST", "/api/x%20y?caId=ab%2Dcd&caId=second&flag", R"({"k":1})",
                             {"Authorization: Bearer tok-1", "User-Agent: Mervane/1.0 (Linux; local-test)",
                              "x-machine-id: 00ff", "Content-Type: application/json"});
    ASSERT_EQ(reply.status, 200);
    ASSERT_TRUE(server.waitForRequests(1, 1s));
    const auto recorded = server.requestsTo("/api/x y");
    ASSERT_EQ(recorded.size(), 1u);
    const HttpRequest& r = recorded[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/x%20y?caId=ab%2Dcd&caId=second&flag");
    EXPECT_EQ(r.query, (NameValues{{"caId", "ab-cd"}, {"caId", "second"}, {"flag", ""}}));
    EXPECT_EQ(r.queryValue("caId"), "ab-cd");
    EXPECT_EQ(r.header("authorization"), "Bearer tok-1") << "names compare ignoring case";
    EXPECT_EQ(r.bearerToken(), "tok-1");
    EXPECT_EQ(r.header("User-Agent"), "Mervane/1.0 (Linux; local-test)");
    EXPECT_EQ(r.header("X-Machine-Id"), "00ff");
    EXPECT_EQ(r.body, R"({"k":1})");
    EXPECT_FALSE(r.header("Missing"));
    // A body large enough for the client to wait for "100 Continue" arrives whole.
    const std::string large(2 * 1024 * 1024, 'x');
    EXPECT_EQ(send("POST", "/large", large).status, 200);
    ASSERT_EQ(server.requestsTo("/large").size(), 1u);
    EXPECT_EQ(server.requestsTo("/large")[0].header("Expect"), "100-continue");
    EXPECT_EQ(server.requestsTo("/large")[0].body.size(), large.size());
    server.clearRequests();
    EXPECT_TRUE(server.requests().empty());
    // Clearing also resets what waitForRequests counts: the two earlier requests no longer satisfy
    // a wait for one.
    EXPECT_FALSE(server.waitForRequests(1, 10ms));
}

TEST_F(HttpDoubleTest, PlainHttpServesTheSameAndListensOnLoopbackOnly) {
    HttpDouble plain({.name = "plain"}, [](const HttpRequest&) { return HttpResponse::text(200, "plain"); });
    EXPECT_EQ(plain.baseUrl().rfind("http://localhost:", 0), 0u);
    const Reply reply =
        test::call("GET", "http://127.0.0.1:" + std::to_string(plain.port()) + "/x", "", {}, nullptr);
    EXPECT_EQ(reply.body, "plain");
    // The port is still read after the stop, to show that nothing answers there any more. The
    // destructor then stops the server a second time, which is allowed.
    plain.stop();
    EXPECT_NE(
        test::call("GET", "http://127.0.0.1:" + std::to_string(plain.port()) + "/x", "", {}, nullptr).code,
        CURLE_OK);
}

TEST(UrlFormTest, DecodesPercentAndPlusInQueriesAndForms) {
    // "%zz" is no valid escape and stays as it is, while "%2F" and "+" are decoded.
    EXPECT_EQ(urlDecode("a%2Fb+c%zz", true), "a/b c%zz");
    EXPECT_EQ(urlDecode("a+b", false), "a+b");
    // The empty piece between the two "&" yields no pair, but "x" without "=" yields one with an
    // empty value.
    EXPECT_EQ(parseQuery("grant_type=refresh_token&refresh_token=a%2Bb&&x"),
              (NameValues{{"grant_type", "refresh_token"}, {"refresh_token", "a+b"}, {"x", ""}}));
    EXPECT_EQ(urlEncode("a b/c~"), "a%20b%2Fc~");
}

}  // namespace
