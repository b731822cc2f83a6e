/*
 * Drives path routing, target and query parsing, and header lookup in memory, with no network. The
 * fixture registers a small route table whose handlers answer with their own label, so a response
 * body tells which route was chosen. Its helper takes a target through setTarget, match and the
 * handler, and flattens the three outcomes into one string. The other tests use HttpRequest and
 * parseQuery directly; for malformed or random targets the one accepted exception is an
 * HttpStatusError with status 400.
 */
#include <gtest/gtest.h>

#include <random>

#include "common/boundary/http.hpp"

namespace mervane::common::boundary {
namespace {

HttpResponse named(const char* name) { return HttpResponse::text(200, name); }

class RouterTest : public ::testing::Test {
protected:
    // "/v3/certificates/search" fits three of the GET templates. The one with {id} is registered
    // before the literal one, so a router that simply took the first fit would answer "byId" and
    // fail the table below.
    void SetUp() override {
        router.get("/v3/certificates/{id}", [](const HttpRequest&) { return named("byId"); });
        router.get("/v3/certificates/search", [](const HttpRequest&) { return named("search"); });
        router.del("/v3/certificates/{id}", [](const HttpRequest&) { return named("delete"); });
        router.get("/v3/{kind}/search", [](const HttpRequest&) { return named("kindSearch"); });
        router.get("/health", [](const HttpRequest&) { return named("health"); });
        router.get("/ui/*", [](const HttpRequest&) { return named("static"); });
    }

    // Gives "404", "405" plus the allowed methods, or the body of the chosen handler. The
    // parameters are written on a match only; after a 404 or 405 the caller's map keeps what it
    // held.
    std::string call(const std::string& method, const std::string& target,
                     PathParameters* parameters = nullptr) {
        HttpRequest request;
        request.setTarget(method, target);
        // match works on the method and segments that setTarget has just filled, so the two calls
        // cannot change places.
        auto match = router.match(request.method, request.segments);
        if (match.outcome == Router::Outcome::NOT_FOUND) return "404";
        if (match.outcome == Router::Outcome::METHOD_NOT_ALLOWED) {
            std::string allowed = "405";
            // For PUT on a certificate this builds "405 DELETE GET". GET was registered first
            // there, so the expected text also pins that the methods do not come in order of
            // registration.
            for (const auto& m : match.allowedMethods) allowed += " " + m;
            return allowed;
        }
        if (parameters) *parameters = match.parameters;
        return (*match.handler)(request).body;
    }

    Router router;
};

TEST_F(RouterTest, ChoosesRoutesByMethodAndTemplate) {
    struct Case {
        const char* method;
        const char* target;
        const char* expected;
    };
    const Case cases[] = {
        {"GET", "/v3/certificates/search", "search"},  // literal beats the parameter
        {"GET", "/v3/certificates/abc", "byId"},
        {"DELETE", "/v3/certificates/abc", "delete"},
        {"GET", "/v3/users/search", "kindSearch"},
        {"GET", "/v3/certificates/search?x=1", "search"},
        {"GET", "/health/", "health"},  // a trailing slash names the same resource
        {"GET", "/ui", "static"},
        {"GET", "/ui/js/app.js", "static"},
        {"GET", "/unknown", "404"},
        {"GET", "/v3/certificates/a/b", "404"},
        {"POST", "/health", "405 GET"},
        {"PUT", "/v3/certificates/abc", "405 DELETE GET"},
        {"get", "/health", "405 GET"},  // methods are case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.method, c.target), c.expected) << c.method << " " << c.target;
}

TEST_F(RouterTest, BindsPercentDecodedParameters) {
    PathParameters parameters;
    ASSERT_EQ(call("GET", "/v3/certificates/a%2Fb%20c+d", &parameters), "byId");
    EXPECT_EQ(parameters.at("id"), "a/b c+d");  // "%2F" stays inside its segment, "+" is not a blank in paths

    // The wildcard binds the rest of the path under the name "*", slashes included, with "%41"
    // decoded to "A".
    ASSERT_EQ(call("GET", "/ui/a/b%41", &parameters), "static");
    EXPECT_EQ(parameters.at("*"), "a/bA");
}

// A route is identified by its method together with its template: a second GET on "/health" is
// refused, while a POST on the same path is a new route.
TEST_F(RouterTest, RefusesADuplicateRoute) {
    EXPECT_THROW(router.get("/health", [](const HttpRequest&) { return named("again"); }),
                 std::invalid_argument);
    EXPECT_NO_THROW(router.post("/health", [](const HttpRequest&) { return named("post"); }));
}

TEST(HttpRequestTest, MalformedPercentEncodingIsABadRequest) {
    // The escapes break off after no digit or one digit, or hold a character that is not
    // hexadecimal; the last two targets place them in a query value and in a query name.
    for (const char* target : {"/a%", "/a%2", "/a%zz", "/a%g1", "/x?q=%", "/x?%4"}) {
        HttpRequest request;
        try {
            request.setTarget("GET", target);
            ADD_FAILURE() << target << " accepted";
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), 400) << target;
        }
    }
}

TEST(QueryTest, SplitsAtTheFirstEqualsAndKeepsEveryValue) {
    // Names and values are decoded after the split, so "%41=%42" becomes A with "B". "+" is a
    // blank here, unlike in paths, and "%2B" gives a real plus: "a+b%20c%2B" reads "a b c+". The
    // empty piece in "&&" adds nothing, but "=v" is kept under the empty name.
    const QueryParameters parameters = parseQuery("a=1&b=x=y&a=2&c&d=&e=a+b%20c%2B&&=v&%41=%42");
    EXPECT_EQ(parameters.at("a"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(parameters.at("b"), (std::vector<std::string>{"x=y"}));
    EXPECT_EQ(parameters.at("c"), (std::vector<std::string>{""}));
    EXPECT_EQ(parameters.at("d"), (std::vector<std::string>{""}));
    EXPECT_EQ(parameters.at("e"), (std::vector<std::string>{"a b c+"}));
    EXPECT_EQ(parameters.at(""), (std::vector<std::string>{"v"}));
    EXPECT_EQ(parameters.at("A"), (std::vector<std::string>{"B"}));
    EXPECT_TRUE(parseQuery("").empty());
}

TEST(HttpRequestTest, HeadersIgnoreCaseAndKeepEveryValue) {
    HttpRequest request;
    request.headers.emplace("X-Correlation-ID", "one");
    request.headers.emplace("x-correlation-id", "two");
    EXPECT_EQ(request.header("X-CORRELATION-ID"), "one");
    EXPECT_EQ(request.headerValues("x-Correlation-Id"), (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(request.header("Locale").has_value());

    request.setTarget("GET", "/p?name=a&name=b");
    EXPECT_EQ(request.queryParameter("name"), "a");
    EXPECT_EQ(request.queryValues("name"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(request.queryValues("other").empty());
}

TEST(HttpRequestTest, RandomTargetsNeverCrash) {
    // The fixed seed makes the same 3000 targets come up in each run, so a failure can be
    // repeated. An exception of another type leaves the loop and fails the test.
    std::mt19937 random(7);
    const std::string alphabet = "/%?&=+#{}aZ09%2F \x01\xff";
    for (int i = 0; i < 3000; ++i) {
        std::string target;
        const int length = static_cast<int>(random() % 40);
        for (int j = 0; j < length; ++j) target.push_back(alphabet[random() % alphabet.size()]);
        HttpRequest request;
        try {
            request.setTarget("GET", target);
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), 400);
        }
    }
}

}  // namespace
}  // namespace mervane::common::boundary
