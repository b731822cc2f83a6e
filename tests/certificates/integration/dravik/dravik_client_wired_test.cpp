// The exchange over a real socket against the Dravik double: one connection per request, the
// line ends in both directions, the connection failures and time-outs, replies that break off or
// grow too long, and two exchanges at once on the one client.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "certificates/integration/dravik/dravik_client.hpp"
#include "common/control/http_client_exception.hpp"
#include "common/control/kavro_exception.hpp"
#include "testing/doubles/dravik_socket_double.hpp"
#include "testing/doubles/http_double.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::integration::dravik {
namespace {

using namespace std::chrono_literals;
using common::control::HttpStatusCodeException;
using common::control::KAVROException;
using common::control::ResourceAccessException;
using mervane::testing::doubles::DravikSocketDouble;

class DravikClientTest : public ::testing::Test {
protected:
    std::string send(const std::string& resource = "/api/ids", const std::string& body = "") {
        return client.sendMessage("127.0.0.1", dravik.port(), "RAS", "GET", "https://pki.example", resource,
                                  body);
    }

    // A port where nothing listens.
    static int closedPort() {
        DravikSocketDouble closed(nullptr);
        const int port = closed.port();
        closed.stop();
        return port;
    }

    mervane::testing::RecordingLogger logger;
    DravikSocketDouble dravik{nullptr};
    // Long enough for a reply on a loaded sanitizer build (300 ms was not: an answered exchange timed
    // out); the silent peer's case waits it out once.
    DravikClient client{logger, 2s};
};

TEST_F(DravikClientTest, EachExchangeSendsOneLineOnItsOwnConnection) {
    dravik.scriptReply("RETURN:0:[1]");
    dravik.scriptReply("RETURN:0:[2]");
    EXPECT_EQ(send("/one"), "[1]");
    EXPECT_EQ(send("/two", R"([{"csr":"Q1NS"}])"), "[2]");
    const auto lines = dravik.received();
    ASSERT_EQ(lines.size(), 2u) << "the double reads one line per connection";
    EXPECT_TRUE(lines[0].parsed);
    EXPECT_EQ(lines[0].raw,
              R"(SEND:RAS:{"METHOD":"GET","ENDPOINT":"https://pki.example","RESOURCE":"/one","BODY":""})");
    EXPECT_EQ(lines[1].body, R"([{"csr":"Q1NS"}])");
}

TEST_F(DravikClientTest, ARepliesLineEndsAtLfCrOrTheClose) {
    const struct {
        const char* why;
        std::string scripted;  // the double adds CR LF
        std::string payload;
    } cases[] = {
        {"CR LF", "RETURN:0:[1]", "[1]"},
        {"a lone LF", "RETURN:0:[2]\nRETURN:0:[9]", "[2]"},
        {"a lone CR", "RETURN:0:[3]\rRETURN:0:[9]", "[3]"},
    };
    for (const auto& c : cases) {
        dravik.scriptReply(c.scripted);
        EXPECT_EQ(send(), c.payload) << c.why;
    }
}

TEST_F(DravikClientTest, FailuresBecomeTheFramesErrorsAndNothingStaysOpen) {
    // Nothing listens.
    try {
        client.sendMessage("127.0.0.1", closedPort(), "RAS", "GET", "https://pki", "/", "");
        ADD_FAILURE() << "a refused connection must fail";
    } catch (const ResourceAccessException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot start connection with Dravik");
    }
    // Dravik accepts and never answers.
    dravik.scriptSilence();
    try {
        send();
        ADD_FAILURE() << "a silent peer must time out";
    } catch (const ResourceAccessException& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Timeout from Dravik to PKI:")) << e.what();
    }
    // Dravik closes without a reply.
    dravik.scriptClose();
    try {
        send();
        ADD_FAILURE() << "no reply line must fail";
    } catch (const HttpStatusCodeException& e) {
        EXPECT_EQ(e.getStatusCode(), 500);
        EXPECT_EQ(e.getStatusText(), "Dravik response is null");
    }
    // A payload that is no JSON.
    dravik.scriptReply("RETURN:0:[broken");
    try {
        send();
        ADD_FAILURE() << "a broken payload must fail";
    } catch (const KAVROException& e) {
        EXPECT_TRUE(e.getMessage().starts_with("Communication with Dravik failed: ")) << e.getMessage();
    }
    // A reply over the limit ends like any unreadable reply.
    dravik.scriptReply("RETURN:0:[\"" + std::string(DravikClient::MAX_REPLY_BYTES, 'A') + "\"]");
    try {
        send();
        ADD_FAILURE() << "an oversized reply must fail";
    } catch (const KAVROException& e) {
        EXPECT_TRUE(e.getMessage().starts_with("Communication with Dravik failed: ")) << e.getMessage();
    }
    // Every connection was closed by the client: the double still answers the next one.
    dravik.scriptReply("RETURN:0:[]");
    EXPECT_EQ(send(), "[]");
}

TEST_F(DravikClientTest, AScriptedTimeoutPayloadIsAnAccessErrorAfterItsRecord) {
    dravik.scriptTimeoutReply("PKI did not answer");
    try {
        send();
        ADD_FAILURE() << "a time-out payload must fail";
    } catch (const ResourceAccessException& e) {
        EXPECT_EQ(std::string(e.what()), "Timeout from Dravik to PKI:PKI did not answer");
    }
    const auto records = logger.withCode("000423X");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Dravik error: Backend timeout");
}

TEST_F(DravikClientTest, ALineBreakInTheBodyIsRefusedBeforeConnecting) {
    EXPECT_THROW(send("/api", "[\n1]"), KAVROException);
    EXPECT_THROW(send("/api", "[\r1]"), KAVROException);
    EXPECT_FALSE(dravik.waitForLines(1, 200ms));
}

TEST_F(DravikClientTest, AResourceWithQuotesAndLineBreaksArrivesAsOneMember) {
    const std::string hostile = "/x\",\"BODY\":{\"a\":1}}\r\nSEND:RAS:{\"METHOD\":\"POST\"";
    dravik.scriptReply("RETURN:0:[]");
    send(hostile);
    ASSERT_TRUE(dravik.waitForLines(1, 2s));
    const auto lines = dravik.received();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].parsed);
    EXPECT_EQ(lines[0].resource, hostile);
    EXPECT_EQ(lines[0].body, "\"\"");
}

TEST_F(DravikClientTest, TwoExchangesAtOnceKeepTheirOwnConnections) {
    DravikClient slowClient(logger, 3s);
    dravik.scriptSilence();
    auto waiting = std::async(std::launch::async, [&] {
        return slowClient.sendMessage("127.0.0.1", dravik.port(), "RAS", "GET", "https://pki", "/slow", "");
    });
    ASSERT_TRUE(dravik.waitForLines(1, 2s));
    dravik.scriptReply("RETURN:0:[\"fast\"]");
    EXPECT_EQ(slowClient.sendMessage("127.0.0.1", dravik.port(), "RAS", "GET", "https://pki", "/fast", ""),
              "[\"fast\"]");
    // The silent connection is still the first call's; stopping the double closes it.
    dravik.stop();
    EXPECT_THROW(waiting.get(), HttpStatusCodeException) << "closed without a reply";
}

}  // namespace
}  // namespace mervane::certificates::integration::dravik
