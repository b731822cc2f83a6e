// The browser's HTTP sessions: the cookie and its attributes, a login's state taken once and only
// within its time, the holder's logout invalidating every session, and the number of sessions
// (and of the holder's entries) staying bounded.

#include "users/browser_sessions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/logs_fixtures.hpp"
#include "testing/manual_clock.hpp"
#include "users/token_principal.hpp"

namespace mervane::users {
namespace {

using common::boundary::HttpRequest;
using common::boundary::HttpResponse;

HttpRequest withCookie(const std::string& cookie) {
    HttpRequest request;
    request.setTarget("GET", "/users/login/oauth");
    if (!cookie.empty()) request.headers.emplace("Cookie", cookie);
    return request;
}

// The session identifier a response's cookie sets.
std::string cookieOf(const HttpResponse& response) {
    const std::string header = response.header("Set-Cookie").value_or("");
    const auto start = header.find('=') + 1;
    return header.substr(start, header.find(';') - start);
}

class BrowserSessionsTest : public ::testing::Test {
protected:
    PendingLogin pending(const std::string& state) const {
        return PendingLogin{state,
                            "nonce",
                            "verifier",
                            "https://localhost/cb",
                            "/users/login/oauth",
                            clock.wallNow() + std::chrono::minutes(10)};
    }

    mervane::testing::RecordingLogger logger;
    common::control::MervaneSessionHolder holder{logger};
    mervane::testing::ManualClock clock;
    BrowserSessions sessions{holder, clock};
};

TEST_F(BrowserSessionsTest, ANewSessionSetsItsCookieAndIsFoundByIt) {
    HttpResponse response;
    const auto session = sessions.obtain(withCookie(""), response);
    const std::string header = response.header("Set-Cookie").value_or("");
    EXPECT_EQ(header.rfind("MERVANE_SESSION=", 0), 0u);
    for (const char* attribute : {"; Path=/", "; Secure", "; HttpOnly", "; SameSite=Lax"})
        EXPECT_NE(header.find(attribute), std::string::npos) << header;
    const std::string id = cookieOf(response);
    EXPECT_EQ(id, session->getId());
    EXPECT_GE(id.size(), 43u) << "256 random bits";

    EXPECT_EQ(sessions.find(withCookie("other=1; MERVANE_SESSION=" + id + "; x=2")), session);
    EXPECT_EQ(sessions.find(withCookie("MERVANE_SESSION=" + id + "x")), nullptr);
    EXPECT_EQ(sessions.find(withCookie("")), nullptr);
    HttpResponse again;
    EXPECT_EQ(sessions.obtain(withCookie("MERVANE_SESSION=" + id), again), session);
    EXPECT_FALSE(again.header("Set-Cookie").has_value()) << "a known session keeps its cookie";
}

TEST_F(BrowserSessionsTest, AStateIsTakenOnceAndOnlyWithinItsTime) {
    HttpResponse response;
    const auto session = sessions.obtain(withCookie(""), response);
    session->addPending(pending("s1"));
    session->addPending(pending("s2"));
    EXPECT_FALSE(session->takePending("unknown").has_value());
    ASSERT_TRUE(session->takePending("s1").has_value());
    EXPECT_FALSE(session->takePending("s1").has_value()) << "used";
    clock.advance(std::chrono::minutes(10));
    EXPECT_FALSE(session->takePending("s2").has_value()) << "expired";

    for (int i = 0; i < 20; ++i) session->addPending(pending("many-" + std::to_string(i)));
    EXPECT_FALSE(session->takePending("many-0").has_value()) << "the oldest beyond the limit went";
    EXPECT_TRUE(session->takePending("many-19").has_value());
}

TEST_F(BrowserSessionsTest, TheHoldersLogoutInvalidatesEverySession) {
    HttpResponse first, second;
    const auto a = sessions.obtain(withCookie(""), first);
    const auto b = sessions.obtain(withCookie(""), second);
    a->setPrincipal(TokenPrincipal{nlohmann::json{{"sub", "alice"}}, std::string("t"), std::nullopt});
    a->addPending(pending("s"));
    EXPECT_EQ(holder.size(), 2u);

    holder.destroySessions();
    EXPECT_FALSE(a->principal().has_value());
    EXPECT_FALSE(a->takePending("s").has_value());
    EXPECT_EQ(sessions.find(withCookie("MERVANE_SESSION=" + cookieOf(first))), nullptr);
    EXPECT_EQ(sessions.find(withCookie("MERVANE_SESSION=" + cookieOf(second))), nullptr);
    EXPECT_EQ(holder.size(), 0u);
    EXPECT_TRUE(logger.withCode("000366").empty()) << "none was invalid before";
}

TEST_F(BrowserSessionsTest, SessionsStayBoundedInTheRegistryAndTheHolder) {
    HttpResponse firstResponse;
    sessions.obtain(withCookie(""), firstResponse);
    for (std::size_t i = 0; i < BrowserSessions::MAX_SESSIONS + 10; ++i) {
        clock.advance(std::chrono::seconds(1));
        HttpResponse response;
        sessions.obtain(withCookie(""), response);
    }
    EXPECT_EQ(sessions.size(), BrowserSessions::MAX_SESSIONS);
    EXPECT_EQ(holder.size(), BrowserSessions::MAX_SESSIONS);
    EXPECT_EQ(sessions.find(withCookie("MERVANE_SESSION=" + cookieOf(firstResponse))), nullptr)
        << "the least recently used went first";
}

}  // namespace
}  // namespace mervane::users
