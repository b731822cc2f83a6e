// The built program against what a hostile local client or a misbehaving peer sends: each input
// here once ended the process. Every one gets its answer and the server keeps serving until
// POST /shutdown, after which it ends with status 0.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mervane_process.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/doubles/test_peers.hpp"
#include "testing/raw_clients.hpp"

namespace mervane::system {
namespace {

using namespace launched;
using ::testing::EndsWith;
using ::testing::HasSubstr;
namespace doubles = mervane::testing::doubles;

// "/path?query" of an absolute URL, and its port.
std::string pathOf(const std::string& url) {
    const auto start = url.find('/', url.find("://") + 3);
    return start == std::string::npos ? "/" : url.substr(start);
}
std::uint16_t portOf(const std::string& url) {
    const auto host = url.find("://") + 3;
    const auto colon = url.find(':', host);
    return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1, url.find('/', colon) - colon - 1)));
}

class HostileClients : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& extra = {}) {
        process = installation.launch(extra);
        port = installation.start(*process);
    }

    // The server still answers; its output so far when it does not.
    void expectServing(const std::string& after) {
        const auto health = mervane::testing::tryHttpsCall(port, "GET", "/health");
        EXPECT_TRUE(health && health->status == 200) << "after " << after << ":\n" << process->output();
    }

    // A request of the browser's own origin on a connection of its own, left open for the answer.
    std::unique_ptr<mervane::testing::TlsConnection> sent(const std::string& method, const std::string& path,
                                                          const std::string& body = {}) {
        auto connection = std::make_unique<mervane::testing::TlsConnection>(port);
        connection->send(method + " " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                         "\r\nOrigin: https://localhost:" + std::to_string(port) +
                         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return connection;
    }

    // An xhr-polling session with its second poll held by the server.
    std::unique_ptr<mervane::testing::TlsConnection> heldPoll(const std::string& session) {
        const std::string path = "/ws/000/" + session + "/xhr";
        EXPECT_EQ(sent("POST", path)->readResponse().value_or(mervane::testing::RawResponse{}).body, "o\n");
        auto poll = sent("POST", path);
        EXPECT_EQ(poll->readHead().value_or(mervane::testing::RawResponse{}).status, 200);
        return poll;
    }

    mervane::testing::TemporaryDirectory directory;
    Installation installation{directory.path() / "home"};
    std::unique_ptr<MervaneProcess> process;
    std::uint16_t port = 0;
};

// A session closed while a long poll or a stream was held wrote its close frame to the receiver
// and then ended the receiver a second time, through a pointer the write had already cleared.
// The bridge's ping time-out closes such a session 10 s after a client stops (the issue's
// reproduction, in the wired tests on a manual clock); a send too large for the session and the
// shutdown close it at once.
TEST_F(HostileClients, PushChannelSessionsClosedWhileTheirReceiverIsHeldLeaveTheServerRunning) {
    start();
    ASSERT_NE(port, 0);
    {
        auto poll = heldPoll("a1b2c3d4");
        const auto refused =
            sent("POST", "/ws/000/a1b2c3d4/xhr_send", "[\"" + std::string(70 * 1024, 'x') + "\"]")
                ->readResponse();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 413);
        EXPECT_EQ(poll->readChunk().value_or("nothing"), "c[1009,\"Message too big\"]\n");
        EXPECT_EQ(poll->readChunk().value_or("nothing"), "") << "the poll ends with the close frame";
    }
    expectServing("a send too large while a poll was held");

    // The shutdown closes every session, one with a held poll and one with a held stream.
    auto poll = heldPoll("e5f6a7b8");
    auto stream = sent("POST", "/ws/000/c9d0e1f2/xhr_streaming");
    ASSERT_EQ(stream->readHead().value_or(mervane::testing::RawResponse{}).status, 200);
    EXPECT_THAT(stream->readChunk().value_or("nothing"), EndsWith("o\n"));
    EXPECT_EQ(Installation::shutdown(*process, port), 0) << process->output();
    EXPECT_TRUE(poll->readChunk().has_value())
        << "the held poll ends with an answer, not a broken connection";
}

// An ID token whose signature segment is no Base64url made cjose assert in its decoder, and the
// server abort at the callback of the login. Now the token is refused before cjose sees it, the
// login fails with its message and the server goes on.
TEST_F(HostileClients, AnIdTokenTheJoseLibraryCannotDecodeFailsTheLoginAndNothingElse) {
    doubles::TestPeers peers;
    std::vector<std::string> arguments{"-Dmervane.profile=local-test"};
    for (const auto& argument : peers.serverArguments()) arguments.push_back(argument);
    start(arguments);
    ASSERT_NE(port, 0);
    for (const char* token :
         {"eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJ4In0.A=", "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ4In0=.AAAA"}) {
        SCOPED_TRACE(token);
        peers.identityProvider().overrideIdTokens(std::string(token));
        // The browser's way: the entry sends it to the provider with a session cookie, the
        // provider sends it back to the callback with the code.
        const Answer entry = httpsCall(port, "GET", "/users/login/oauth");
        ASSERT_EQ(entry.status, 302) << entry.body;
        const std::string cookie = entry.header("Set-Cookie").value_or("");
        const std::string authorization = entry.header("Location").value_or("");
        ASSERT_EQ(authorization.rfind(peers.identityProvider().authorizationUri() + "?", 0), 0u)
            << authorization;
        const Answer provider = httpsCall(portOf(authorization), "GET", pathOf(authorization));
        ASSERT_EQ(provider.status, 302) << provider.body;
        const std::string callback = provider.header("Location").value_or("");
        ASSERT_THAT(callback, HasSubstr("/login/oauth2/code/"));
        const Answer back =
            httpsCall(port, "GET", pathOf(callback), {"Cookie: " + cookie.substr(0, cookie.find(';'))});
        EXPECT_EQ(back.status, 302) << back.body;
        expectServing("the callback with the token");
        const Answer errors = httpsCall(port, "GET", "/users/login/errors");
        EXPECT_THAT(errors.body, HasSubstr("The single sign-on login was refused.")) << errors.body;
    }
    EXPECT_THAT(process->output(), HasSubstr("Single sign-on login refused: The ID token is no JWS"));
    EXPECT_EQ(Installation::shutdown(*process, port), 0) << process->output();
}

}  // namespace
}  // namespace mervane::system
