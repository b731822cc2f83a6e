// The built program against what a hostile local client or a misbehaving peer sends: each input
// here once ended the process. Every one gets its answer and the server keeps serving until
// POST /shutdown, after which it ends with status 0.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mervane_process.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/raw_clients.hpp"

namespace mervane::system {
namespace {

using namespace launched;
using ::testing::EndsWith;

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

}  // namespace
}  // namespace mervane::system
