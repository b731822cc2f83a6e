// The interface document made from a route table, and the file names the viewer route serves.

#include "common/boundary/openapi_resource.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <set>

#include "common/boundary/api_answers.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "testing/db_fixtures.hpp"

namespace mervane::common::boundary {
namespace {

using nlohmann::json;

// Checks the interface document that openapi::document builds from a Router, and the viewer routes
// that openapi::registerRoutes adds. The document tests register routes with this stub handler,
// which they never call, then read the generated JSON by path, method and status. Routes have to
// be registered before the document is built, since it is made from the router's state at that
// moment. The viewer tests instead send requests through a RequestDispatcher to a temporary folder
// and look at the answers.
HttpResponse ok(const HttpRequest&) { return HttpResponse::json(200, "{}"); }

class OpenApiDocumentTest : public ::testing::Test {
protected:
    // Runs before each test on a new fixture, so a test that changes a route's documentation does
    // not affect the others. The routes cover defaults, a shared path, a 204, an upload, plain
    // text and a rest segment.
    void SetUp() override {
        router.get("/health", ok);
        router.get("/v3/certificates/{id}", ok,
                   {.documentation = {.queryParameters = {{"userRole", false}},
                                      .headers = {{"Locale", false}, {"X-Correlation-ID", false}}}});
        // Same hierarchy, another parameter name: one path key in the document.
        router.del("/v3/certificates/{ids}", ok, {.documentation = {.successStatus = 204}});
        router.post("/certificates/import/files", ok,
                    {.documentation = {.tag = "Certificates",
                                       .requestMediaTypes = {"multipart/form-data"},
                                       .answerMediaTypes = {"application/json"}}});
        router.post("/v4/etm/sign", ok,
                    {.documentation = {.tag = "Mervane Public API V4",
                                       .requestMediaTypes = {"text/plain"},
                                       .answerMediaTypes = {"text/plain"}}});
        router.get("/ui/*", ok);
        // With this call the router also holds the documentation's own routes, such as /swagger,
        // and the document has to describe them like the rest.
        openapi::registerRoutes(router, {});
    }

    // Builds the document anew on each call, so changes made to the router just before are seen.
    // The operation is returned as a copy because the document ends with this function.
    json operation(const std::string& path, const std::string& method) {
        const json doc = openapi::document(router, {});
        EXPECT_TRUE(doc["paths"].contains(path)) << path;
        return doc["paths"][path][method];
    }

    Router router;
};

TEST_F(OpenApiDocumentTest, EveryRegisteredRouteIsAnOperation) {
    const json doc = openapi::document(router, {});
    EXPECT_EQ(doc["openapi"], "3.0.3");
    for (const auto& route : router.routes()) {
        // Two templates are not used as keys unchanged: the rest segment * appears as {path}, and
        // {ids} is folded into the {id} of the GET on the same hierarchy. Any other template must
        // be found exactly as registered.
        std::string key = route.pathTemplate == "/ui/*" ? "/ui/{path}" : route.pathTemplate;
        if (key == "/v3/certificates/{ids}") key = "/v3/certificates/{id}";
        std::string method = route.method;
        // Method keys in the document are lower case, while the router's names are lowered here to
        // match: GET becomes get. The cast to unsigned char is needed because tolower is undefined
        // for negative values.
        for (auto& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The path is tested first, so that a missing one is reported as a failure and the
        // constant document is not indexed with an absent key.
        EXPECT_TRUE(doc["paths"].contains(key) && doc["paths"][key].contains(method))
            << route.method << " " << route.pathTemplate;
    }
}

TEST_F(OpenApiDocumentTest, OperationsCarryTheirDeclaredFacts) {
    // An empty requestType or answerType is a claim of its own: the operation must then have no
    // request body, or its answer no content.
    struct Case {
        const char* path;
        const char* method;
        const char* tag;
        std::vector<std::pair<std::string, std::string>> parameters;  // name, in
        const char* requestType;                                      // "" none
        const char* answerStatus;
        const char* answerType;  // "" none
        const char* why;
    };
    const Case cases[] = {
        {"/health",
         "get",
         "health",
         {},
         "",
         "200",
         "application/json",
         "defaults: first segment, JSON answer"},
        {"/v3/certificates/{id}",
         "get",
         "v3",
         {{"id", "path"}, {"userRole", "query"}, {"Locale", "header"}, {"X-Correlation-ID", "header"}},
         "",
         "200",
         "application/json",
         "path, query and header parameters"},
        {"/v3/certificates/{id}", "delete", "v3", {{"id", "path"}}, "", "204", "", "204 has no content"},
        {"/certificates/import/files",
         "post",
         "Certificates",
         {},
         "multipart/form-data",
         "200",
         "application/json",
         "upload body"},
        {"/v4/etm/sign",
         "post",
         "Mervane Public API V4",
         {},
         "text/plain",
         "200",
         "text/plain",
         "the v4 tag"},
        {"/ui/{path}", "get", "ui", {{"path", "path"}}, "", "200", "application/json", "the rest segment"},
        {"/swagger", "get", "Documentation", {}, "", "200", "application/json", "the document itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const json op = operation(c.path, c.method);
        ASSERT_TRUE(op.is_object());
        // Exactly one tag is expected. Without a declared tag it is the first segment of the path,
        // so /v3/certificates/{id} gets v3; a declared one such as "Certificates" replaces it.
        EXPECT_EQ(op["tags"], json::array({c.tag}));
        std::vector<std::pair<std::string, std::string>> parameters;
        // The key may be missing when a route has no parameters; the default makes that equal to
        // an empty list.
        for (const auto& p : op.value("parameters", json::array()))
            parameters.emplace_back(p["name"].get<std::string>(), p["in"].get<std::string>());
        // The comparison is ordered: path parameters come first, then query, then headers, as in
        // id, userRole, Locale, X-Correlation-ID.
        EXPECT_EQ(parameters, c.parameters);
        if (*c.requestType) {
            EXPECT_TRUE(op["requestBody"]["content"].contains(c.requestType));
        } else {
            EXPECT_FALSE(op.contains("requestBody"));
        }
        // Stops the test before the constant reference below is taken from a status that is not
        // there.
        ASSERT_TRUE(op["responses"].contains(c.answerStatus));
        const json& answer = op["responses"][c.answerStatus];
        if (*c.answerType) {
            EXPECT_TRUE(answer["content"].contains(c.answerType)) << answer.dump();
        } else {
            EXPECT_FALSE(answer.contains("content"));
        }
    }
}

TEST_F(OpenApiDocumentTest, OperationIdsAreUniqueAndTagsListedOnce) {
    const json doc = openapi::document(router, {});
    std::set<std::string> ids;
    for (const auto& [path, item] : doc["paths"].items()) {
        for (const auto& [method, op] : item.items()) {
            // insert tells by its second value whether the id was new. The GET and DELETE of
            // /v3/certificates/{id} share one path, so an id made from the path alone would fail
            // here.
            EXPECT_TRUE(ids.insert(op["operationId"].get<std::string>()).second) << method << " " << path;
        }
    }
    std::set<std::string> tags;
    // Both v3 routes carry the same tag, so a list with one entry per route would repeat it.
    for (const auto& tag : doc["tags"]) EXPECT_TRUE(tags.insert(tag["name"].get<std::string>()).second);
    EXPECT_TRUE(tags.count("Mervane Public API V4"));
}

TEST_F(OpenApiDocumentTest, DocumentationOfARouteCanBeReplacedLater) {
    // document answers whether it found a route with that method and template, hence false for
    // /nothing. The operation is read only afterwards, so it must show the new tag in place of the
    // default "health".
    EXPECT_TRUE(router.document("GET", "/health", {.tag = "Frame", .summary = "Liveness"}));
    EXPECT_FALSE(router.document("GET", "/nothing", {}));
    const json op = operation("/health", "get");
    EXPECT_EQ(op["tags"], json::array({"Frame"}));
    EXPECT_EQ(op["summary"], "Liveness");
}

TEST(OpenApiDocument, ShapesAndAnswersOfARouteAreInItsOperation) {
    using common::control::JsonShape;
    Router router;
    const JsonShape message = JsonShape::object({{"message", JsonShape::text()}});
    const JsonShape result = JsonShape::object({{"errorMessage", JsonShape::text()}});
    // Six extra answers over four statuses: three for 400 fold into one entry, the 201 joins the
    // declared success, and 413 and 404 stand alone.
    router.post("/users/register", ok,
                {.documentation = {.summary = "Registers",
                                   .requestMediaTypes = {"application/json"},
                                   .successStatus = 201,
                                   .requestShape = JsonShape::object({{"userName", JsonShape::text(), true}}),
                                   .answerShape = message,
                                   .answerDescription = "Registered",
                                   .answers = {{400, "No body", result, {}},
                                               {400, "A bad name", message, {}},
                                               {400, "Again no body", result, {}},
                                               {413, "Too large", std::nullopt, "text/plain"},
                                               {404, "Not there", std::nullopt, {}},
                                               {201, "Another case of the success", std::nullopt, {}}}}});
    const json op = openapi::document(router, {})["paths"]["/users/register"]["post"];
    EXPECT_EQ(op["summary"], "Registers");
    // The third value of the userName member is what puts it in the required list. The parentheses
    // around the expected JSON keep the commas inside its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(op["requestBody"]["content"]["application/json"]["schema"],
              (json{{"type", "object"},
                    {"properties", {{"userName", {{"type", "string"}}}}},
                    {"required", {"userName"}}}));
    EXPECT_FALSE(op["responses"].contains("default"));
    EXPECT_EQ(op["responses"]["201"]["content"]["application/json"]["schema"], message.schema());
    // One entry per status: the reasons joined, each distinct body one of the forms.
    EXPECT_EQ(op["responses"]["400"]["description"], "No body; A bad name; Again no body");
    // The third 400 has the same body as the first, so two forms remain, in the order they were
    // first declared.
    EXPECT_EQ(op["responses"]["400"]["content"]["application/json"]["schema"],
              (json{{"anyOf", {result.schema(), message.schema()}}}));
    // A media type without a shape is described as a plain string.
    EXPECT_EQ(op["responses"]["413"]["content"]["text/plain"]["schema"], (json{{"type", "string"}}));
    // With neither shape nor media type the entry is only a description; comparing the whole
    // object also proves that no content key is there.
    EXPECT_EQ(op["responses"]["404"], (json{{"description", "Not there (no body)"}}))
        << "an answer without body says so";
    // The four are 201, 400, 404 and 413.
    EXPECT_EQ(op["responses"].size(), 4u);
    // An answer of the success's status is another case of the success.
    EXPECT_EQ(op["responses"]["201"]["description"], "Registered; Another case of the success");
}

TEST(OpenApiDocument, ParametersCarryTheirFormsAndTheGetNamesASharedPath) {
    using common::control::JsonShape;
    Router router;
    // Registered first, with its own name: the GET of the same path still names it.
    router.del("/certificates/{ids}", ok,
               {.documentation = {.pathParameters = {{"ids", true,
                                                      JsonShape::arrayOf(JsonShape::text().withFormat("uuid"),
                                                                         "Identifiers")}}}});
    router.get("/certificates/{id}", ok,
               {.documentation = {.pathParameters = {{"id", true, JsonShape::text("One").withFormat("uuid")}},
                                  .queryParameters = {{"all", false, JsonShape::boolean("All")}},
                                  .headers = {{"Locale"}, {"X-Other"}}}});
    const json doc = openapi::document(router, {});
    ASSERT_TRUE(doc["paths"].contains("/certificates/{id}"));
    EXPECT_FALSE(doc["paths"].contains("/certificates/{ids}"));
    // Refers into doc, which therefore has to outlive it. The indexes below rely on the order
    // path, query, header: id, all, Locale, X-Other.
    const json& get = doc["paths"]["/certificates/{id}"]["get"]["parameters"];
    EXPECT_EQ(get[0]["name"], "id");
    EXPECT_EQ(get[0]["schema"]["format"], "uuid");
    EXPECT_EQ(get[1]["schema"]["type"], "boolean");
    // The route declares this header by name only, so the minimum length comes from the generator
    // and not from the route.
    EXPECT_EQ(get[2]["schema"]["minLength"], 2) << "the common form of the Locale header";
    EXPECT_EQ(get[3]["schema"], (json{{"type", "string"}})) << "a header of no common form";
    // The DELETE is listed under the GET's path, so its parameter must take the name id to match
    // the placeholder, while its schema stays the array that it declared as ids.
    const json& del = doc["paths"]["/certificates/{id}"]["delete"]["parameters"][0];
    EXPECT_EQ(del["name"], "id") << "the path's one name";
    EXPECT_EQ(del["schema"]["type"], "array") << "the DELETE's own form";
    // Style simple without explode means a comma-separated list within the one path segment, as in
    // /certificates/a,b.
    EXPECT_EQ(del["style"], "simple");
    EXPECT_EQ(del["explode"], false);
}

TEST(OpenApiDocument, AnAnswerThatHasNoBodyInOneCaseAndTheNotFoundPageSaySo) {
    using common::control::JsonShape;
    Router router;
    router.get(
        "/users/logout/sso", ok,
        {.documentation = {.answerShape = JsonShape::object({{"message", JsonShape::text()}}),
                           .answerDescription = "Logged out: the message when coupled",
                           .answers = {api::empty(200, "Not coupled"), api::notFoundPage("No such page")}}});
    router.get("/users/login/oauth", ok,
               {.documentation = {.successStatus = 302,
                                  .answerDescription = "To the provider",
                                  .answerHeaders = {api::location("The provider's login")}}});
    const json doc = openapi::document(router, {});
    const json& logout = doc["paths"]["/users/logout/sso"]["get"]["responses"];
    // Two answers with status 200 become one entry with joined descriptions. Only the case without
    // a body is marked so, and the content of the other case is kept.
    EXPECT_EQ(logout["200"]["description"], "Logged out: the message when coupled; Not coupled (no body)");
    EXPECT_TRUE(logout["200"]["content"].contains("application/json")) << "the case that has a body";
    // The not-found page is documented by its Location header alone, without content.
    EXPECT_FALSE(logout["404"].contains("content"));
    EXPECT_TRUE(logout["404"]["headers"].contains("Location"));
    EXPECT_NE(logout["404"]["description"].get<std::string>().find("no body"), std::string::npos);
    const json& login = doc["paths"]["/users/login/oauth"]["get"]["responses"]["302"];
    // A 302 with no declared shape is documented as having no body, unlike the 200 of /health,
    // which gets a JSON answer by default.
    EXPECT_EQ(login["description"], "To the provider (no body)");
    EXPECT_EQ(login["headers"]["Location"]["description"], "The provider's login");
}

TEST(OpenApiViewer, ServesOnlyPlainFilesOfItsFolder) {
    mervane::testing::TemporaryDirectory directory;
    const auto viewer = directory.path() / "viewer";
    // Creates the viewer folder as well as the one below it.
    std::filesystem::create_directories(viewer / "sub");
    // Each stream is a temporary that closes at the end of its statement, so the content is on
    // disk before the first request.
    std::ofstream(viewer / "swagger-ui-bundle.js") << "bundle();";
    std::ofstream(viewer / ".hidden") << "secret";
    std::ofstream(viewer / "sub" / "inner.js") << "inner";
    // Lies beside the viewer folder, where ../outside.js would lead. Since this file, .hidden and
    // sub/inner.js all exist, their 404 shows a refusal and not merely a missing file.
    std::ofstream(directory.path() / "outside.js") << "outside";
    RequestDispatcher dispatcher;
    openapi::registerRoutes(dispatcher.router(), {.viewerDirectory = viewer});

    // A null contentType leaves the header of that answer unchecked, as in the 404 rows.
    struct Case {
        const char* target;
        int status;
        const char* contentType;
        const char* why;
    };
    const Case cases[] = {
        {"/swagger-ui", 200, "text/html; charset=UTF-8", "the page"},
        {"/swagger-ui/swagger-ui-bundle.js", 200, "application/javascript; charset=UTF-8", "a file"},
        {"/swagger-ui/.hidden", 404, nullptr, "hidden names are not served"},
        {"/swagger-ui/sub", 404, nullptr, "a folder is no file"},
        {"/swagger-ui/sub/inner.js", 404, nullptr, "nothing below the folder"},
        {"/swagger-ui/..%2Foutside.js", 404, nullptr, "an escaped separator does not leave the folder"},
        {"/swagger-ui/missing.js", 404, nullptr, "missing file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        HttpRequest request;
        request.setTarget("GET", c.target);
        // Goes through the dispatcher and not straight to a handler, so routing and the decoding
        // of the target, such as %2F, are part of what is tested.
        const HttpResponse response = dispatcher.dispatch(request);
        EXPECT_EQ(response.status, c.status);
        if (c.contentType) {
            EXPECT_EQ(response.header("Content-Type").value_or(""), c.contentType);
        }
    }
    HttpRequest page;
    page.setTarget("GET", "/swagger-ui");
    // The page must point the viewer at /swagger, the route that the same registerRoutes call adds
    // for the document.
    EXPECT_NE(dispatcher.dispatch(page).body.find("url: \"/swagger\""), std::string::npos);
}

TEST(OpenApiViewer, PageIsRefusedWhenTheViewerIsNotInstalled) {
    mervane::testing::TemporaryDirectory directory;
    RequestDispatcher dispatcher;
    // The temporary directory exists but "absent" is never created in it. Registering must still
    // succeed, and the page then answers 404 instead of HTML whose scripts could not be loaded.
    openapi::registerRoutes(dispatcher.router(), {.viewerDirectory = directory.path() / "absent"});
    HttpRequest request;
    request.setTarget("GET", "/swagger-ui");
    EXPECT_EQ(dispatcher.dispatch(request).status, 404);
}

}  // namespace
}  // namespace mervane::common::boundary
