#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "certificates/integration/http_client.hpp"
#include "common/control/http_client_exception.hpp"
#include "testing/doubles/doubles_test_support.hpp"
#include "testing/doubles/http_double.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::integration {
namespace {

using namespace std::chrono_literals;
namespace doubles = mervane::testing::doubles;
using common::control::HttpHeaders;
using common::control::HttpStatusCodeException;
using common::control::ResourceAccessException;

// A TLS double that answers every request with a fixed 200 unless a script says otherwise.
class HttpClientTest : public ::testing::Test {
protected:
    HttpClientTest() {
        trust = doubles::test::serverTrust(tls, dir, logger);
        connection.trust = [this] { return trust; };
        connection.proxy = [this](CURL* handle, std::string_view url) {
            // Concurrent calls ask for their proxy at the same time.
            std::lock_guard lock(proxiedMutex);
            proxied.emplace_back(url);
            curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
        };
    }

    HttpClient client(HttpClientSettings settings = {2000ms, 2000ms, 1024}) const {
        return HttpClient(settings, connection);
    }
    HttpCall get(std::string path = "/resource") const {
        return HttpCall{HttpMethod::GET, server.baseUrl() + path, {}, std::nullopt};
    }

    mervane::testing::RecordingLogger logger;
    doubles::TestTls tls;
    doubles::test::TempDir dir;
    doubles::HttpDouble server{{.name = "peer", .tls = &tls}, [](const doubles::HttpRequest& request) {
                                   auto answer = doubles::HttpResponse::json(
                                       200, R"({"path":")" + request.path + "\"}");
                                   answer.headers.push_back({"x-velmora-correlation-id", "c-1"});
                                   answer.headers.push_back({"x-velmora-correlation-id", "c-2"});
                                   return answer;
                               }};
    std::shared_ptr<common::control::OutboundTlsContext> trust;
    OutboundConnection connection;
    std::mutex proxiedMutex;
    mutable std::vector<std::string> proxied;
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndKeepsTheAnswersHeaders) {
    HttpHeaders headers;
    headers.add("Authorization", "Bearer t");
    headers.add("Content-Type", "application/json");
    const auto answer = client().exchange(
        HttpCall{HttpMethod::POST, server.baseUrl() + "/submit", headers, std::string(R"([{"b":1,"a":2}])")});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"path":"/submit"})");
    ASSERT_NE(answer.headers.get("X-Velmora-Correlation-Id"), nullptr);
    EXPECT_EQ(*answer.headers.get("x-velmora-correlation-id"), (std::vector<std::string>{"c-1", "c-2"}));

    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, R"([{"b":1,"a":2}])");
    EXPECT_EQ(seen.header("Authorization"), "Bearer t");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    // The proxy choice is asked for every call, with the URL it goes to.
    EXPECT_EQ(proxied, std::vector<std::string>{server.baseUrl() + "/submit"});
}

// Which statuses are answers and which are errors, and what an error keeps of the answer.
TEST_F(HttpClientTest, StatusesFrom400To599AreErrorsEverythingElseIsAnAnswer) {
    struct Case {
        int status;
        bool error;
        const char* why;
    };
    const Case cases[] = {
        {204, false, "no content is an answer"},
        {302, false, "redirects are not followed, the redirect is the answer"},
        {399, false, "below the error range"},
        {400, true, "first client error"},
        {401, true, "the token check needs it as an error"},
        {503, true, "server error"},
        {599, true, "last of the range"},
        {600, false, "above the range"},
        {901, false, "the PKI frame turns 9xx into its own error, the client does not"},
    };
    for (const auto& c : cases) {
        // A 204 carries no body.
        auto response = doubles::HttpResponse::text(
            c.status, c.status == 204 ? "" : "body of " + std::to_string(c.status));
        response.headers.push_back({"x-velmora-correlation-id", "id-" + std::to_string(c.status)});
        if (c.status == 302) response.headers.push_back({"Location", server.baseUrl() + "/elsewhere"});
        server.script({"GET", "/resource"}, doubles::script::answer(response));
        try {
            const auto answer = client().exchange(get());
            EXPECT_FALSE(c.error) << c.why;
            EXPECT_EQ(answer.status, c.status) << c.why;
        } catch (const HttpStatusCodeException& e) {
            EXPECT_TRUE(c.error) << c.why;
            EXPECT_EQ(e.getStatusCode(), c.status) << c.why;
            EXPECT_EQ(e.getResponseBodyAsString(), "body of " + std::to_string(c.status)) << c.why;
            ASSERT_TRUE(e.getResponseHeaders()) << c.why;
            EXPECT_EQ(e.getResponseHeaders()->getFirst("x-velmora-correlation-id"),
                      "id-" + std::to_string(c.status));
            EXPECT_FALSE(e.getStatusText().empty()) << c.why;
        }
    }
    EXPECT_TRUE(server.requestsTo("/elsewhere").empty());
}

// No answer: each way of not getting one is an access error, and the text never shows what was
// sent.
TEST_F(HttpClientTest, NoAnswerIsAnAccessErrorWithoutRequestHeadersOrBody) {
    HttpHeaders headers;
    headers.add("Authorization", "Bearer secret-token");
    auto call = [&](const std::string& url, HttpClientSettings settings = {2000ms, 300ms, 1024}) {
        try {
            client(settings).exchange(HttpCall{HttpMethod::POST, url, headers, std::string("secret-body")});
        } catch (const ResourceAccessException& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("I/O error on POST request for \"" + url + "\": ", 0), 0u) << text;
            EXPECT_EQ(text.find("secret"), std::string::npos) << text;
            EXPECT_TRUE(e.getCause()) << text;
            return text;
        }
        ADD_FAILURE() << "no access error for " << url;
        return std::string();
    };

    doubles::HttpDouble closed({.name = "closed"},
                               [](const doubles::HttpRequest&) { return doubles::HttpResponse{}; });
    const std::string closedUrl = closed.baseUrl() + "/x";
    closed.stop();
    call(closedUrl);

    server.script({"*", "*"}, doubles::script::drop());
    call(server.baseUrl() + "/dropped");

    // Silent for longer than the read time-out once connected.
    server.script({"*", "*"}, doubles::script::delayed(3000ms));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NE(call(server.baseUrl() + "/slow").find("Read timed out"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);

    // The server's certificate is not trusted without the test CA.
    HttpClient untrusted({2000ms, 2000ms, 1024}, OutboundConnection{{}, connection.proxy});
    try {
        untrusted.exchange(get());
        ADD_FAILURE() << "an untrusted server was accepted";
    } catch (const ResourceAccessException&) {
    }
}

TEST_F(HttpClientTest, AnAnswerLargerThanTheLimitIsNotRead) {
    server.script({"GET", "/resource"},
                  doubles::script::answer(doubles::HttpResponse::text(200, std::string(1025, 'x'))));
    try {
        client().exchange(get());
        ADD_FAILURE() << "the oversized answer was read";
    } catch (const AnswerTooLargeException& e) {
        EXPECT_EQ(e.status(), 200);
        EXPECT_STREQ(e.what(), "The answer exceeds 1024 bytes");
    }
    server.script({"GET", "/resource"},
                  doubles::script::answer(doubles::HttpResponse::text(200, std::string(1024, 'x'))));
    EXPECT_EQ(client().exchange(get()).body.size(), 1024u);
    // The default limit is 16 MiB.
    EXPECT_EQ(HttpClientSettings{}.maxAnswerBytes, 16u * 1024 * 1024);
}

TEST_F(HttpClientTest, AHeaderWithALineBreakIsRefusedBeforeSending) {
    HttpHeaders headers;
    headers.add("Authorization", "Bearer a\r\nX-Injected: yes");
    EXPECT_THROW(client().exchange(HttpCall{HttpMethod::GET, server.baseUrl() + "/x", headers, std::nullopt}),
                 std::invalid_argument);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpoken) {
    EXPECT_THROW(client().exchange(HttpCall{HttpMethod::GET, "file:///etc/passwd", {}, std::nullopt}),
                 ResourceAccessException);
}

TEST_F(HttpClientTest, ConcurrentCallsShareNothing) {
    const HttpClient shared = client();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            const auto answer = shared.exchange(get("/t" + std::to_string(i)));
            if (answer.body == R"({"path":"/t)" + std::to_string(i) + "\"}") ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 8);
}

// Calls to one origin take the connection the call before left open: one TCP connection and one
// TLS handshake for many requests (an update sends two for every permission); another origin
// has connections of its own.
TEST_F(HttpClientTest, CallsToTheSameOriginTakeTheKeptConnection) {
    const HttpClient shared = client();
    EXPECT_EQ(shared.exchange(get("/a")).body, R"({"path":"/a"})");
    EXPECT_EQ(shared.exchange(HttpCall{HttpMethod::POST, server.baseUrl() + "/b", {}, std::string("{}")}).body,
              R"({"path":"/b"})");
    EXPECT_EQ(shared.exchange(get("/c")).body, R"({"path":"/c"})");
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.connectionsAccepted(), 1u);
    EXPECT_EQ(server.tlsHandshakes(), 1u);
    EXPECT_EQ(shared.idleConnections(), 1u);

    doubles::HttpDouble second({.name = "second", .tls = &tls},
                               [](const doubles::HttpRequest&) { return doubles::HttpResponse::json(200, "{}"); });
    shared.exchange(HttpCall{HttpMethod::GET, second.baseUrl() + "/x", {}, std::nullopt});
    shared.exchange(HttpCall{HttpMethod::GET, second.baseUrl() + "/y", {}, std::nullopt});
    EXPECT_EQ(second.connectionsAccepted(), 1u);
    EXPECT_EQ(server.connectionsAccepted(), 1u);
    EXPECT_EQ(shared.idleConnections(), 2u);
}

// The trust decides every peer as without kept connections: a peer whose certificate it refuses
// is refused while a connection to a trusted one waits, and a connection that one trust accepted
// is never taken under another, which decides its peer anew on a connection of its own.
TEST_F(HttpClientTest, AKeptConnectionServesOnlyTheTrustThatAcceptedItsPeer) {
    const HttpClient shared = client();
    shared.exchange(get("/first"));
    ASSERT_EQ(shared.idleConnections(), 1u);

    doubles::TestTls otherTls;
    doubles::HttpDouble untrusted({.name = "untrusted", .tls = &otherTls},
                                  [](const doubles::HttpRequest&) { return doubles::HttpResponse::json(200, "{}"); });
    EXPECT_THROW(shared.exchange(HttpCall{HttpMethod::GET, untrusted.baseUrl() + "/x", {}, std::nullopt}),
                 ResourceAccessException);
    EXPECT_TRUE(untrusted.requests().empty());

    // Now only the other peer's CA is trusted: the kept connection to the first peer is not taken.
    doubles::test::TempDir otherDir;
    const auto original = trust;
    trust = doubles::test::serverTrust(otherTls, otherDir, logger);
    EXPECT_THROW(shared.exchange(get("/refused")), ResourceAccessException);
    EXPECT_EQ(server.requests().size(), 1u) << "the request went over the connection of the earlier trust";
    EXPECT_EQ(server.connectionsAccepted(), 2u);
    EXPECT_EQ(server.tlsHandshakes(), 1u);
    EXPECT_EQ(shared.exchange(HttpCall{HttpMethod::GET, untrusted.baseUrl() + "/y", {}, std::nullopt}).status,
              200);

    // Under the first trust again, its connection serves again.
    trust = original;
    EXPECT_EQ(shared.exchange(get("/again")).status, 200);
    EXPECT_EQ(server.connectionsAccepted(), 2u);
    EXPECT_EQ(server.tlsHandshakes(), 1u);
}

// A peer that closes a kept connection without answering gives the same access error as on a
// fresh connection: the request is not sent a second time (the peer may have acted on it).
TEST_F(HttpClientTest, ARequestThePeerDropsOnAKeptConnectionIsNotSentAgain) {
    const HttpClient shared = client();
    shared.exchange(get("/first"));
    server.script({"*", "*"}, doubles::script::drop());
    try {
        shared.exchange(HttpCall{HttpMethod::POST, server.baseUrl() + "/submit", {}, std::string("[]")});
        ADD_FAILURE() << "no access error";
    } catch (const ResourceAccessException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "I/O error on POST request for \"" + server.baseUrl() + "/submit\": Empty reply from server");
    }
    EXPECT_EQ(server.requestsTo("/submit").size(), 1u);
    // The next call connects anew.
    EXPECT_EQ(shared.exchange(get("/after")).status, 200);
    EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace mervane::certificates::integration
