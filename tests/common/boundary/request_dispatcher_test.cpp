/*
 * Tests how a RequestDispatcher leads a request through HTTP filters, request filters, the routed
 * handler and response filters, and which requests an OriginCheckFilter lets pass. The stub
 * filters and the "/ok" handler append to one trace vector, so comparing the whole vector proves
 * both the order and what was skipped. Exceptions thrown on the way become responses through a
 * mapper, and the tests check the resulting status. Most origin tests call allows() on hand-built
 * requests; the last one puts the filter into a dispatcher to see the refusal as a response.
 */
#include "common/boundary/request_dispatcher.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/boundary/origin_check_filter.hpp"

namespace mervane::common::boundary {
namespace {

// Records its name on the way in and may answer instead of passing on.
class RecordingFilter : public HttpFilter {
public:
    RecordingFilter(std::string name, std::vector<std::string>& trace, bool answer = false)
        : name_(std::move(name)), trace_(trace), answer_(answer) {}
    // The name is recorded before the decision, so an answering filter still shows in the trace.
    // Calling chain.doFilter is what runs everything behind this filter; returning without it
    // leaves the response set here as the result. No handler in these tests answers 418, so that
    // status identifies the filter as the source.
    void doFilter(HttpRequest& request, HttpResponse& response, FilterChain& chain) override {
        trace_.push_back(name_);
        if (answer_) {
            response = HttpResponse::text(418, name_);
            return;
        }
        chain.doFilter(request, response);
    }

private:
    std::string name_;
    // Held by reference, so the vector must outlive the filter.
    std::vector<std::string>& trace_;
    bool answer_;
};

class Before : public RequestFilter {
public:
    explicit Before(std::vector<std::string>& trace, bool fail = false) : trace_(trace), fail_(fail) {}
    // Records first and throws afterwards, so the trace shows that the filter ran even when it
    // fails the request.
    void filter(HttpRequest&) override {
        trace_.push_back("before");
        if (fail_) throw std::runtime_error("bad id");
    }

private:
    std::vector<std::string>& trace_;
    bool fail_;
};

class After : public ResponseFilter {
public:
    explicit After(std::vector<std::string>& trace) : trace_(trace) {}
    // Notes the status the response has at this moment: "after:500" proves that an exception was
    // already mapped when the filter ran.
    void filter(const HttpRequest&, HttpResponse& response) override {
        trace_.push_back("after:" + std::to_string(response.status));
    }

private:
    std::vector<std::string>& trace_;
};

HttpRequest request(const std::string& method, const std::string& target) {
    HttpRequest r;
    r.setTarget(method, target);
    return r;
}

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher.router().get("/ok", [this](const HttpRequest&) {
            trace.push_back("handler");
            return HttpResponse::text(200, "fine");
        });
        // The return type must be spelled out, since a lambda that only throws would be deduced to
        // return void.
        dispatcher.router().get(
            "/fail", [](const HttpRequest&) -> HttpResponse { throw std::logic_error("internal detail"); });
        // Echoes the parameter and the matched pattern, so one body shows both what was extracted
        // and which route was chosen.
        dispatcher.router().get("/items/{id}", [](const HttpRequest& r) {
            return HttpResponse::text(200, *r.pathParameter("id") + "@" + r.pathTemplate);
        });
    }

    // Declared before the dispatcher because members are destroyed in reverse order: the filters
    // and handlers registered there refer to this vector.
    std::vector<std::string> trace;
    RequestDispatcher dispatcher;
};

// HTTP filters run in the order they were added, and all of them before the request filter. The
// response filter comes last and already sees the handler's 200.
TEST_F(DispatcherTest, RunsHttpFiltersThenRestFiltersAroundTheHandler) {
    dispatcher.addHttpFilter(std::make_shared<RecordingFilter>("first", trace));
    dispatcher.addHttpFilter(std::make_shared<RecordingFilter>("second", trace));
    dispatcher.addRequestFilter(std::make_shared<Before>(trace));
    dispatcher.addResponseFilter(std::make_shared<After>(trace));
    auto r = request("GET", "/ok");
    const HttpResponse response = dispatcher.dispatch(r);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(trace, (std::vector<std::string>{"first", "second", "before", "handler", "after:200"}));
}

// A trace holding only "gate" shows that neither the second HTTP filter, the request filter nor
// the handler ran.
TEST_F(DispatcherTest, AnAnsweringHttpFilterStopsTheChain) {
    dispatcher.addHttpFilter(std::make_shared<RecordingFilter>("gate", trace, true));
    dispatcher.addHttpFilter(std::make_shared<RecordingFilter>("never", trace));
    dispatcher.addRequestFilter(std::make_shared<Before>(trace));
    auto r = request("GET", "/ok");
    EXPECT_EQ(dispatcher.dispatch(r).status, 418);
    EXPECT_EQ(trace, (std::vector<std::string>{"gate"}));
}

// A routing failure still passes the response filter, once per request. "Allow" names GET because
// that is the only method registered for "/ok".
TEST_F(DispatcherTest, UnknownPathAndWrongMethodGoThroughTheMapper) {
    dispatcher.addResponseFilter(std::make_shared<After>(trace));
    auto missing = request("GET", "/nothing");
    EXPECT_EQ(dispatcher.dispatch(missing).status, 404);
    auto wrong = request("DELETE", "/ok");
    const HttpResponse response = dispatcher.dispatch(wrong);
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.header("Allow"), "GET");
    EXPECT_EQ(trace, (std::vector<std::string>{"after:404", "after:405"}));
}

// The request filter throws before the handler is reached, so "handler" is missing from the trace.
// With no mapper installed the default one answers 500 and must keep the exception's text out of
// the body.
TEST_F(DispatcherTest, FailuresAreMappedAndTheAnswerFilterStillRuns) {
    dispatcher.addRequestFilter(std::make_shared<Before>(trace, true));
    dispatcher.addResponseFilter(std::make_shared<After>(trace));
    auto r = request("GET", "/ok");
    const HttpResponse response = dispatcher.dispatch(r);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body.find("bad id"), std::string::npos) << "internal texts stay inside";
    EXPECT_EQ(trace, (std::vector<std::string>{"before", "after:500"}));
}

TEST_F(DispatcherTest, InstalledMapperDecidesAndAFailingMapperFallsBack) {
    dispatcher.setExceptionMapper([](const std::exception_ptr& error, const HttpRequest& r) {
        try {
            // An exception_ptr reveals its type only when rethrown, so the mapper picks its answer
            // by catching. The logic_error from "/fail" becomes 409, while the error for an
            // unknown path falls to the second handler and leaves the mapper as an exception.
            std::rethrow_exception(error);
        } catch (const std::logic_error& e) {
            return HttpResponse::text(409, std::string(e.what()) + " at " + r.path);
        } catch (...) {
            throw;
        }
    });
    auto failing = request("GET", "/fail");
    const HttpResponse mapped = dispatcher.dispatch(failing);
    EXPECT_EQ(mapped.status, 409);
    EXPECT_EQ(mapped.body, "internal detail at /fail");

    // The mapper throws for a 404: the default answer keeps the status.
    auto missing = request("GET", "/nothing");
    EXPECT_EQ(dispatcher.dispatch(missing).status, 404);
}

// The parameter arrives percent-decoded, "a%20b" as "a b", while pathTemplate keeps the pattern as
// registered.
TEST_F(DispatcherTest, HandlerSeesPathParametersAndTemplate) {
    auto r = request("GET", "/items/a%20b");
    EXPECT_EQ(dispatcher.dispatch(r).body, "a b@/items/{id}");
}

TEST_F(DispatcherTest, RequestScopeLivesWhileTheRequestIsServed) {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    bool aliveInHandler = false;
    // Moving hands over the sole ownership, so the object lives only as long as the scope that
    // dispatch keeps. A copy would leave the local pointer as a second owner, and watch could not
    // expire before the test ends. The move also means that this scope serves a single request.
    dispatcher.setRequestScope([&](const HttpRequest&) { return std::shared_ptr<void>(std::move(alive)); });
    dispatcher.router().get("/scope", [&](const HttpRequest&) {
        aliveInHandler = !watch.expired();
        return HttpResponse::empty(204);
    });
    auto r = request("GET", "/scope");
    dispatcher.dispatch(r);
    EXPECT_TRUE(aliveInHandler);
    // Checked right after dispatch returns: the scope must be released by then, not at the next
    // request or with the dispatcher.
    EXPECT_TRUE(watch.expired());
}

TEST(OriginCheckFilterTest, RefusesForeignOriginsOnStateChangingRequestsAndUpgrades) {
    OriginCheckFilter filter([] { return OriginCheckFilter::loopbackOrigins(61000); });
    struct Case {
        const char* method;
        std::vector<std::pair<std::string, std::string>> headers;
        bool allowed;
    };
    // An Origin must match a listed one in scheme, host and port, without regard to case. With two
    // Origin headers, one foreign value is enough to refuse. A plain GET passes whatever its
    // Origin, but with "Upgrade: websocket" it is judged like a state-changing request.
    const Case cases[] = {
        {"POST", {}, true},  // diagnostic tools send no Origin
        {"POST", {{"Origin", "https://localhost:61000"}}, true},
        {"DELETE", {{"Origin", "https://127.0.0.1:61000"}}, true},
        {"PUT", {{"Origin", "HTTPS://LOCALHOST:61000"}}, true},
        {"POST", {{"Origin", "https://evil.example"}}, false},
        {"POST", {{"Origin", "null"}}, false},
        {"PATCH", {{"Origin", "http://localhost:61000"}}, false},    // other scheme
        {"DELETE", {{"Origin", "https://localhost:61001"}}, false},  // other port
        {"POST", {{"Origin", "https://localhost:61000"}, {"Origin", "https://evil.example"}}, false},
        {"GET", {{"Origin", "https://evil.example"}}, true},  // reading is not refused here
        {"GET", {{"Origin", "https://evil.example"}, {"Upgrade", "websocket"}}, false},
        {"GET", {{"Origin", "https://localhost:61000"}, {"Upgrade", "websocket"}}, true},
    };
    for (const auto& c : cases) {
        HttpRequest r;
        r.setTarget(c.method, "/certificates");
        // A repeated name must stay as a second entry; the row with two Origin headers would
        // otherwise hold only the accepted one and be allowed.
        for (const auto& [name, value] : c.headers) r.headers.emplace(name, value);
        EXPECT_EQ(filter.allows(r), c.allowed)
            << c.method << " " << (c.headers.empty() ? "" : c.headers[0].second);
    }
}

// What a browser says of a request's source in "Sec-Fetch-Site", "Sec-Fetch-Mode" and
// "Sec-Fetch-Dest". A page of another origin (another site, or another port of the same host) may
// send the user to the server, but it may load nothing from it, and it may not make the browser
// send a request that changes state in any way, even with every referrer left out.
TEST(OriginCheckFilterTest, RequestsThatABrowserMarksAsFromAnotherOriginAreRefused) {
    // Declared before the filter, which is given its address. The routes are only looked up:
    // allows() is called directly, so the handlers are not what is tested.
    Router routes;
    routes.get("/certificates", [](const HttpRequest&) { return HttpResponse::empty(200); });
    routes.get(
        "/system/generateKeyPair", [](const HttpRequest&) { return HttpResponse::empty(200); },
        RouteOptions{.changesState = true});
    OriginCheckFilter filter([] { return OriginCheckFilter::loopbackOrigins(61000); }, &routes);
    const std::vector<std::pair<std::string, std::string>> image{
        {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}};
    // Builds the headers of a top-level navigation, varying just the source, so that rows differ
    // in that one point.
    const auto link = [](const char* site) {
        return std::vector<std::pair<std::string, std::string>>{
            {"Sec-Fetch-Site", site}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}};
    };
    struct Case {
        const char* method;
        const char* path;
        std::vector<std::pair<std::string, std::string>> headers;
        bool allowed;
        const char* why;
    };
    // "same-origin" and "none" count as the user's own; another value, even an unknown one like
    // "elsewhere", counts as foreign. A foreign request passes only as a GET or HEAD with mode
    // "navigate" and destination "document", to a path not marked as changing state. So
    // link("cross-site") to "/certificates" passes, but fails as a POST, and fails with
    // destination "iframe". A request without these headers is not refused for lacking them.
    const Case cases[] = {
        {"GET", "/system/generateKeyPair", {}, true, "tools send no browser headers"},
        {"GET", "/system/generateKeyPair", image, false, "an image tag without referrer on another site"},
        {"GET",
         "/system/generateKeyPair",
         {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "empty"}},
         false,
         "a fetch from another port of localhost"},
        {"GET", "/system/generateKeyPair", link("cross-site"), false, "a link on another site"},
        {"GET", "/system/generateKeyPair", link("same-site"), false, "a link on another port"},
        {"GET", "/system/generateKeyPair", link("same-origin"), true, "the interface's own navigation"},
        {"GET", "/system/generateKeyPair", link("none"), true, "an address the user typed"},
        {"GET",
         "/system/generateKeyPair",
         {{"Sec-Fetch-Site", "SAME-ORIGIN"}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}},
         true,
         "values compare without case"},
        {"GET", "/system/generateKeyPair", {{"Sec-Fetch-Site", "elsewhere"}}, false, "an unknown mark"},
        {"GET",
         "/system/generateKeyPair",
         {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Site", "cross-site"}},
         false,
         "one foreign mark of two"},
        {"GET", "/certificates", image, false, "another site may not load what the server answers"},
        {"GET", "/certificates", link("cross-site"), true, "but it may send the user there"},
        {"HEAD", "/certificates", link("cross-site"), true, "a navigation may also be a HEAD"},
        {"GET", "/certificates", link("same-site"), true, "also from another port"},
        {"GET",
         "/certificates",
         {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "iframe"}},
         false,
         "a frame in another site's page is no navigation of the user"},
        {"GET",
         "/certificates",
         {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}},
         false,
         "a navigation that names no destination"},
        {"GET",
         "/certificates",
         {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}},
         false,
         "a fetch of another site"},
        {"GET", "/certificates", {{"Sec-Fetch-Site", "none"}}, true, "a typed address"},
        {"POST", "/certificates", link("cross-site"), false, "a form of another site that posts"},
        {"POST",
         "/certificates",
         {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "https://localhost:61000"}},
         true,
         "the interface's own POST"},
        {"POST",
         "/certificates",
         {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "https://evil.example"}},
         false,
         "the Origin is still checked"},
        {"GET",
         "/ws/000/abc/websocket",
         {{"Sec-Fetch-Site", "cross-site"}, {"Upgrade", "websocket"}},
         false,
         "an upgrade changes state"},
        {"GET", "/elsewhere", link("cross-site"), true, "a link to a path without route gets the 404 page"},
    };
    for (const auto& c : cases) {
        HttpRequest r;
        r.setTarget(c.method, c.path);
        for (const auto& [name, value] : c.headers) r.headers.emplace(name, value);
        EXPECT_EQ(filter.allows(r), c.allowed) << c.method << " " << c.path << ": " << c.why;
    }
}

TEST(OriginCheckFilterTest, TheLoopbackOriginsLeaveOutTheDefaultPortAsBrowsersDo) {
    EXPECT_EQ(OriginCheckFilter::loopbackOrigins(61000),
              (std::vector<std::string>{"https://localhost:61000", "https://127.0.0.1:61000",
                                        "https://[::1]:61000"}));
    EXPECT_EQ(OriginCheckFilter::loopbackOrigins(443),
              (std::vector<std::string>{"https://localhost", "https://127.0.0.1", "https://[::1]"}));
}

// The filter sits in a real chain here, so the test also sees that a refusal ends it: the
// handler's flag stays false. The port given to loopbackOrigins does not matter, since the Origin
// sent has a foreign host.
TEST(OriginCheckFilterTest, AnswersARefusal403WithoutCallingOn) {
    RequestDispatcher dispatcher;
    bool reached = false;
    dispatcher.addHttpFilter(
        std::make_shared<OriginCheckFilter>([] { return OriginCheckFilter::loopbackOrigins(1); }));
    dispatcher.router().post("/shutdown", [&](const HttpRequest&) {
        reached = true;
        return HttpResponse::empty(200);
    });
    HttpRequest r;
    r.setTarget("POST", "/shutdown");
    r.headers.emplace("Origin", "https://attacker.example");
    const HttpResponse refused = dispatcher.dispatch(r);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.header("Content-Type"), "application/json");
    // The body must parse as JSON and carry the filter's own refusal text, which tells this 403
    // from one with another cause.
    EXPECT_EQ(nlohmann::json::parse(refused.body)["message"], OriginCheckFilter::REFUSAL);
    EXPECT_FALSE(reached);
}

}  // namespace
}  // namespace mervane::common::boundary
