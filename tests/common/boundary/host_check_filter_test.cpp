/*
 * Checks which Host headers HostCheckFilter lets through and that the dispatcher applies it ahead
 * of routes and protocol upgrades. The filter takes a callable that supplies the accepted names,
 * built here by loopbackHosts() from a port. Single decisions are tested through allows(), the 421
 * answer by sending whole requests through a RequestDispatcher.
 */
#include "common/boundary/host_check_filter.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/boundary/request_dispatcher.hpp"

namespace mervane::common::boundary {
namespace {

// Adds one header per entry, so an empty list means no Host at all and two alike entries stay two
// headers, which the rows with a repeated Host depend on.
HttpRequest withHosts(const std::vector<std::string>& hosts) {
    HttpRequest request;
    request.setTarget("GET", "/users/currentUser");
    for (const auto& host : hosts) request.headers.emplace("Host", host);
    return request;
}

TEST(HostCheckFilterTest, OnlyTheLoopbackNamesOfThisServerAreAnswered) {
    const HostCheckFilter filter([] { return HostCheckFilter::loopbackHosts(61000); });
    struct Case {
        std::vector<std::string> hosts;
        bool allowed;
        const char* why;
    };
    // A name counts as a whole: a prefix match would admit localhost.evil.example. A missing port
    // is accepted, a different one is not. The number of headers matters on its own, as two
    // correct ones are refused as well.
    const Case cases[] = {
        {{}, true, "HTTP/1.0 clients send no Host, and no browser leaves it out"},
        {{"localhost:61000"}, true, "the browser interface's own name"},
        {{"127.0.0.1:61000"}, true, "diagnostic tools and curl"},
        {{"[::1]:61000"}, true, "the IPv6 loopback address"},
        {{"LocalHost:61000"}, true, "names compare without case"},
        {{"localhost"}, true, "without the port"},
        {{"127.0.0.1"}, true, "without the port"},
        {{"evil.example:61000"}, false, "a name rebound to 127.0.0.1"},
        {{"evil.example"}, false, "a name rebound to 127.0.0.1, without port"},
        {{"localhost:61001"}, false, "another port is another server"},
        {{"localhost.:61000"}, false, "the fully qualified spelling is another origin to a browser"},
        {{"127.0.0.1.evil.example:61000"}, false, "a name that only starts like the address"},
        {{"localhost.evil.example"}, false, "a name that only starts like localhost"},
        {{"::1:61000"}, false, "an IPv6 address without its brackets"},
        {{"127.1:61000"}, false, "a short form no browser sends for 127.0.0.1"},
        {{""}, false, "an empty Host names nothing"},
        {{"localhost:61000", "evil.example:61000"}, false, "two Host headers"},
        {{"localhost:61000", "localhost:61000"}, false, "two Host headers, even alike"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filter.allows(withHosts(c.hosts)), c.allowed) << c.why;
    }
}

TEST(HostCheckFilterTest, AForeignHostIs421WithTheJsonErrorBodyAndReachesNoRoute) {
    RequestDispatcher dispatcher;
    dispatcher.addHttpFilter(
        std::make_shared<HostCheckFilter>([] { return HostCheckFilter::loopbackHosts(8443); }));
    // Stays 0 after the refusal and becomes 1 with the server's own name, which proves that the
    // route works and the filter caused the 0.
    int reached = 0;
    dispatcher.router().get("/users/currentUser", [&](const HttpRequest&) {
        ++reached;
        return HttpResponse::json(200, "{}");
    });
    auto foreign = withHosts({"evil.example:8443"});
    const HttpResponse refused = dispatcher.dispatch(foreign);
    EXPECT_EQ(refused.status, 421);
    EXPECT_EQ(refused.header("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(refused.body)["message"], HostCheckFilter::REFUSAL);
    EXPECT_EQ(reached, 0);

    // A protocol upgrade meets the same filters before its endpoint decides anything.
    auto upgrade = withHosts({"evil.example:8443"});
    upgrade.headers.emplace("Upgrade", "websocket");
    bool upgraded = false;
    // The callback stands where the upgrade would be decided; the refusal must come back without
    // it being called.
    const HttpResponse refusedUpgrade =
        dispatcher.runHttpFilters(upgrade, [&](HttpRequest&, HttpResponse&) { upgraded = true; });
    EXPECT_EQ(refusedUpgrade.status, 421);
    EXPECT_FALSE(upgraded);

    auto own = withHosts({"localhost:8443"});
    EXPECT_EQ(dispatcher.dispatch(own).status, 200);
    EXPECT_EQ(reached, 1);
}

// The list is asked for on every request: the port is known only once the listener is bound.
TEST(HostCheckFilterTest, TheOwnNamesAreAskedForOnEveryRequest) {
    // Captured by reference, so the assignment below reaches the filter. A filter that kept the
    // names from its construction would refuse the second request too.
    unsigned port = 0;
    const HostCheckFilter filter([&] { return HostCheckFilter::loopbackHosts(port); });
    EXPECT_FALSE(filter.allows(withHosts({"localhost:40123"})));
    port = 40123;
    EXPECT_TRUE(filter.allows(withHosts({"localhost:40123"})));
}

}  // namespace
}  // namespace mervane::common::boundary
