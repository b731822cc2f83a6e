// The interface document of the whole composition: every route the server holds is in it, the
// npm OpenAPI validator (tests/clients/openapi_validate.js) accepts it, the viewer page loads it
// in headless Chromium (the Debian package scripts/setup installs) and lists the routes, every
// operation says what it does, takes and answers, and what the server answers a request made
// from the document alone is one of the answers the document lists, in the form it gives.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "certificates/control/importing/certificates_components.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "openapi_walk.hpp"
#include "testing/certificate_forge.hpp"
#include "testing/https_client.hpp"
#include "testing/source_tree.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using namespace openapi_walk;
namespace forge = mervane::testing::forge;

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a command line of fixed words and paths (no outside input) and reads what it prints.
CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

class InterfaceDocument : public wired::WiredComposition {
protected:
    json document() {
        const auto answer = call("GET", "/swagger");
        EXPECT_EQ(answer.status, 200);
        EXPECT_THAT(answer.contentType, HasSubstr("application/json"));
        return answer.parsed();
    }
};

TEST_F(InterfaceDocument, ListsEveryRegisteredRoute) {
    const json doc = document();
    std::map<std::string, std::string> hierarchyToKey;
    for (const auto& [key, item] : doc["paths"].items()) {
        std::string hierarchy;
        bool inParameter = false;
        for (char c : key) {
            if (c == '{') inParameter = true;
            if (!inParameter) hierarchy.push_back(c);
            if (c == '}') {
                inParameter = false;
                hierarchy += "{}";
            }
        }
        hierarchyToKey[hierarchy] = key;
    }
    const auto routes = application->dispatcher().router().routes();
    ASSERT_FALSE(routes.empty());
    for (const auto& route : routes) {
        std::string hierarchy;
        std::stringstream segments(route.pathTemplate);
        for (std::string segment; std::getline(segments, segment, '/');) {
            if (segment.empty()) continue;
            hierarchy += '/';
            hierarchy += segment == "*" || segment.front() == '{' ? "{}" : segment;
        }
        if (hierarchy.empty()) hierarchy = "/";
        std::string method = route.method;
        for (auto& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_TRUE(hierarchyToKey.count(hierarchy)) << route.method << " " << route.pathTemplate;
        EXPECT_TRUE(doc["paths"][hierarchyToKey[hierarchy]].contains(method))
            << route.method << " " << route.pathTemplate;
    }
}

TEST_F(InterfaceDocument, PassesTheOpenApiValidator) {
    const auto file = directory.path() / "openapi.json";
    std::ofstream(file) << document().dump();
    const auto result =
        run("node " + quoted(mervane::testing::sourceTree() / "tests/clients/openapi_validate.js") + " " +
            quoted(file));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("valid: "));
}

TEST_F(InterfaceDocument, ViewerLoadsTheDocumentInHeadlessChromium) {
    ASSERT_EQ(run("command -v chromium").status, 0)
        << "chromium is not installed (scripts/setup installs it)";
    const std::string url = "https://127.0.0.1:" + std::to_string(application->port()) + "/swagger-ui";
    const auto profile = directory.path() / "chromium-profile";
    const auto screenshot = directory.path() / "swagger-ui.png";
    // The browser keeps its profile, certificate database and settings cache under its home:
    // a home in the test's directory keeps them out of the real one.
    const auto home = directory.path() / "chromium-home";
    std::filesystem::create_directories(home);
    const std::string browser =
        "HOME=" + quoted(home) + " XDG_CONFIG_HOME=" + quoted(home / ".config") +
        " XDG_CACHE_HOME=" + quoted(home / ".cache") + " XDG_DATA_HOME=" + quoted(home / ".local/share") +
        " chromium --headless=new --no-sandbox --disable-gpu --ignore-certificate-errors "
        "--no-first-run --disable-extensions --user-data-dir=" +
        quoted(profile) + " --virtual-time-budget=20000 --window-size=1280,4000 ";
    // The page shows every tag of the document, collapsed.
    const auto dom = run(browser + "--dump-dom " + quoted(std::filesystem::path(url)) + " 2>/dev/null");
    ASSERT_EQ(dom.status, 0) << dom.output.substr(0, 2000);
    // The document is kept: the loop would otherwise walk a member of a destroyed temporary.
    const auto described = document();
    for (const auto& tag : described["tags"])
        EXPECT_THAT(dom.output, HasSubstr("data-tag=\"" + tag["name"].get<std::string>() + "\"")) << tag;
    // A tag opened by its deep link lists its routes.
    struct Opened {
        std::string fragment;
        std::vector<std::string> paths;
    };
    const Opened opened[] = {
        {"#/Certificates%20(browser%20interface)",
         {"/certificates/filter", "/certificates/import/files", "/certificates/details/{id}",
          "/signpayload"}},
        {"#/v3", {"/v3/certificates", "/v3/certificates/search", "/v3/signpayload"}},
    };
    for (const auto& tag : opened) {
        const auto page =
            run(browser + "--dump-dom " + quoted(std::filesystem::path(url + tag.fragment)) + " 2>/dev/null");
        ASSERT_EQ(page.status, 0);
        EXPECT_THAT(page.output, HasSubstr("opblock-summary-path")) << tag.fragment;
        for (const auto& path : tag.paths)
            EXPECT_THAT(page.output, HasSubstr("data-path=\"" + path + "\"")) << tag.fragment << " " << path;
    }

    // The screenshot of the opened certificate tag.
    const auto shot = run(browser + "--screenshot=" + quoted(screenshot) + " " +
                          quoted(std::filesystem::path(url + "#/Certificates%20(browser%20interface)")));
    ASSERT_EQ(shot.status, 0) << shot.output;
    std::ifstream png(screenshot, std::ios::binary);
    std::string head(8, '\0');
    png.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
    EXPECT_GT(std::filesystem::file_size(screenshot), 10000u);
}

// ---- what the document says of each operation

// Where a schema leaves a value's form open: a node without a type (unless it is one of several
// forms), an object without members or map values, an array without element type.
void collectOpenForms(const json& schema, const std::string& where, std::vector<std::string>& open) {
    if (schema.contains("anyOf")) {
        for (std::size_t i = 0; i < schema["anyOf"].size(); ++i)
            collectOpenForms(schema["anyOf"][i], where + "|" + std::to_string(i), open);
        return;
    }
    const std::string type = schema.value("type", "");
    if (type.empty()) {
        open.push_back(where + " has no type");
    } else if (type == "object") {
        const bool members = schema.contains("properties") && !schema["properties"].empty();
        const bool values =
            schema.contains("additionalProperties") && schema["additionalProperties"].is_object();
        // An object documented as empty ({} answers) says so in its description.
        if (!members && !values && schema.value("description", "").empty())
            open.push_back(where + " is an object without members");
        if (members)
            for (const auto& [name, member] : schema["properties"].items())
                collectOpenForms(member, where + "." + name, open);
        if (values) collectOpenForms(schema["additionalProperties"], where + "{}", open);
    } else if (type == "array") {
        if (!schema.contains("items")) {
            open.push_back(where + " is an array without element type");
        } else {
            collectOpenForms(schema["items"], where + "[]", open);
        }
    }
}

TEST_F(InterfaceDocument, EveryOperationSaysWhatItDoesTakesAndAnswers) {
    const json doc = document();
    const auto operations = operationsOf(doc);
    ASSERT_GT(operations.size(), 150u);
    for (const auto& op : operations) {
        SCOPED_TRACE(op.method + " " + op.path);
        const std::string summary = op.item.value("summary", "");
        EXPECT_FALSE(summary.empty());
        EXPECT_NE(summary.rfind(op.method + " /", 0), 0u)
            << "the summary is only the method and path: " << summary;
        ASSERT_TRUE(op.item.contains("responses"));
        const json& responses = op.item["responses"];
        int successes = 0;
        int others = 0;
        for (const auto& [status, answer] : responses.items()) {
            EXPECT_NE(status, "default") << "every answer has its status";
            EXPECT_FALSE(answer.value("description", "").empty()) << status;
            (status.front() == '2' || status.front() == '3' ? successes : others)++;
            if (!answer.contains("content")) continue;
            const json& content = answer["content"];
            for (const auto& [type, body] : content.items()) {
                ASSERT_TRUE(body.contains("schema")) << status << " " << type;
                if (!isJsonType(type) || describesAnyForm(op)) continue;
                // A bare text under the JSON types is a text result the route sends as it is
                // whatever type is asked for; then it also lists "text/plain".
                if (body["schema"].value("type", "") == "string" && !body["schema"].contains("enum")) {
                    EXPECT_TRUE(content.contains("text/plain"))
                        << status << " " << type << " is a mere string";
                    continue;
                }
                std::vector<std::string> open;
                collectOpenForms(body["schema"], status + " " + type, open);
                EXPECT_THAT(open, ::testing::IsEmpty());
            }
        }
        EXPECT_GE(successes, 1) << "a success";
        EXPECT_GE(others, 1) << "the refusals and failures are listed";
        if (op.item.contains("requestBody")) {
            for (const auto& [type, body] : op.item["requestBody"]["content"].items()) {
                if (!isJsonType(type)) continue;
                std::vector<std::string> open;
                collectOpenForms(body["schema"], "request " + type, open);
                EXPECT_THAT(open, ::testing::IsEmpty());
            }
        }
    }
}

TEST_F(InterfaceDocument, OlderVersionsAreDeprecatedAndSystemRoutesTakeTheRequestHeaders) {
    const json doc = document();
    for (const auto& op : operationsOf(doc)) {
        SCOPED_TRACE(op.method + " " + op.path);
        const bool older = op.path.rfind("/v1/", 0) == 0 || op.path.rfind("/v2/", 0) == 0;
        EXPECT_EQ(op.item.value("deprecated", false), older);
        std::set<std::string> headers;
        for (const auto& parameter : op.item.value("parameters", json::array()))
            if (parameter["in"] == "header") headers.insert(parameter["name"].get<std::string>());
        const auto system = op.path.find("/system/");
        if (system != std::string::npos && op.path.find("/version") == std::string::npos) {
            EXPECT_TRUE(headers.count("Locale"));
            EXPECT_TRUE(headers.count("X-Correlation-ID"));
        }
    }
}

// Where a parameter or request member is a bare text: a string schema that says nothing of what
// it holds (no description, format, pattern, allowed texts or length).
void collectBareTexts(const json& schema, const std::string& where, std::vector<std::string>& bare) {
    if (!schema.is_object()) return;
    for (const auto& form : schema.value("anyOf", json::array())) collectBareTexts(form, where, bare);
    const std::string type = schema.value("type", "");
    if (type == "string") {
        const bool said = schema.contains("description") || schema.contains("format") ||
                          schema.contains("pattern") || schema.contains("enum") ||
                          schema.contains("minLength") || schema.contains("maxLength");
        if (!said) bare.push_back(where);
    } else if (type == "array") {
        collectBareTexts(schema.value("items", json::object()), where + "[]", bare);
    } else if (type == "object") {
        const json properties = schema.value("properties", json::object());
        for (const auto& [name, member] : properties.items())
            collectBareTexts(member, where + "." + name, bare);
        if (schema.contains("additionalProperties"))
            collectBareTexts(schema["additionalProperties"], where + "{}", bare);
    }
}

TEST_F(InterfaceDocument, EveryValueHasItsFormAndEveryAnswerItsBodyOrNone) {
    const json doc = document();
    std::vector<std::string> examples;
    collectExampleMisfits(doc["paths"], "", examples);
    EXPECT_THAT(examples, ::testing::IsEmpty()) << "examples that do not fit their schema";
    for (const auto& op : operationsOf(doc)) {
        SCOPED_TRACE(op.method + " " + op.path);
        std::vector<std::string> bare;
        for (const auto& parameter : op.item.value("parameters", json::array())) {
            const std::string where =
                parameter["in"].get<std::string>() + " " + parameter["name"].get<std::string>();
            collectBareTexts(parameter["schema"], where, bare);
            // A value of another type than text names it: a list, a number, a truth value.
            EXPECT_TRUE(parameter["schema"].contains("type") || parameter["schema"].contains("anyOf"))
                << where;
        }
        if (op.item.contains("requestBody")) {
            for (const auto& [type, body] : op.item["requestBody"]["content"].items()) {
                if (type == "multipart/form-data") continue;
                collectBareTexts(body["schema"], "request " + type, bare);
            }
        }
        EXPECT_THAT(bare, ::testing::IsEmpty()) << "parameters and members of no form";
        for (const auto& [status, answer] : op.item["responses"].items()) {
            if (answer.contains("content")) continue;
            EXPECT_THAT(answer.value("description", ""), HasSubstr("no body")) << status;
        }
    }
}

class InterfaceDocumentWalk : public InterfaceDocument {
protected:
    void setProperties() override {
        // The backend is a port where nothing listens: a call to it fails at once.
        configuration::SystemProperties::set("pki.base.url", "https://127.0.0.1:9");
        // Started as through the entry point, so that the audit-log store is open.
        launched = true;
    }
};

TEST_F(InterfaceDocumentWalk, EveryAnswerToARequestMadeFromTheDocumentIsOneItLists) {
    const json doc = document();
    int sent = 0;
    int missed = 0;
    for (const auto& op : operationsOf(doc)) {
        if (!walked(op)) continue;
        SCOPED_TRACE(op.method + " " + op.path);
        // Values of every form the document gives: answered as listed, and not refused for
        // their form.
        const SentRequest request = requestOf(op);
        const auto reply = mervane::testing::httpsCall(application->port(), op.method, request.target,
                                                       request.headers, request.body);
        ++sent;
        EXPECT_EQ(answerMisfit(op, reply), "")
            << request.target << " answered " << reply.status << ": " << reply.body.substr(0, 300);
        EXPECT_EQ(formRefusal(reply), std::nullopt)
            << request.target << " " << request.body.value_or("") << " answered " << reply.status << ": "
            << reply.body.substr(0, 300);
        // A path value its form does not take: the route's refusal, or the frame's not-found
        // answer when the route's path pattern does not take it, each as listed.
        for (const auto& name : missablePathParameters(op)) {
            const SentRequest miss = requestOf(op, name);
            const auto missReply = mervane::testing::httpsCall(application->port(), op.method, miss.target,
                                                               miss.headers, miss.body);
            ++missed;
            EXPECT_EQ(answerMisfit(op, missReply), "")
                << miss.target << " answered " << missReply.status << ": " << missReply.body.substr(0, 300);
        }
    }
    EXPECT_GT(sent, 150);
    EXPECT_GT(missed, 10);
}

// The two answers the document once promised a body for: the frame's not-found answer of a
// value the certificate route's path pattern does not take, and the 200 of the single-sign-on
// logout without the coupled product, which the document now lists without content.
TEST_F(InterfaceDocumentWalk, AnswersWithoutBodyAreTheCasesTheDocumentNames) {
    const json doc = document();
    const auto operation = [&](const std::string& method, const std::string& path) {
        std::string lower = method;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(doc["paths"].contains(path) && doc["paths"][path].contains(lower))
            << method << " " << path;
        return Operation{method, path, doc["paths"].value(path, json::object()).value(lower, json::object())};
    };
    const Operation byId = operation("GET", "/certificates/{id}");
    ASSERT_TRUE(byId.item.contains("parameters"));
    EXPECT_EQ(byId.item["parameters"][0]["name"], "id") << "the route takes one identifier";
    EXPECT_EQ(byId.item["parameters"][0]["schema"].value("format", ""), "uuid");
    // Values without "-", or with characters the path pattern does not take.
    for (const char* value : {"0", "abc", "0%2C1", "%20", "a-b%2Cc"}) {
        SCOPED_TRACE(value);
        const auto reply =
            mervane::testing::httpsCall(application->port(), "GET", std::string("/certificates/") + value);
        EXPECT_EQ(reply.status, 404);
        EXPECT_FALSE(reply.header("Content-Type").has_value());
        EXPECT_TRUE(reply.body.empty());
        EXPECT_THAT(reply.header("Location").value_or(""), HasSubstr("#/mervane/ui/error/404"));
        EXPECT_EQ(answerMisfit(byId, reply), "");
    }
    // The DELETE of the same path names the same parameter, a list.
    const Operation deletion = operation("DELETE", "/certificates/{id}");
    ASSERT_TRUE(deletion.item.contains("parameters"));
    EXPECT_EQ(deletion.item["parameters"][0]["schema"].value("type", ""), "array");
    EXPECT_EQ(deletion.item["parameters"][0].value("style", ""), "simple");

    const Operation logout = operation("GET", "/users/logout/sso");
    const auto reply = mervane::testing::httpsCall(application->port(), "GET", "/users/logout/sso");
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.header("Content-Type").has_value());
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(answerMisfit(logout, reply), "");
    // This server is not coupled: its 200 has no content, and the coupled answer is told in words.
    const json listed = logout.item.value("responses", json::object()).value("200", json::object());
    EXPECT_FALSE(listed.contains("content"));
    EXPECT_THAT(listed.value("description", ""), HasSubstr("coupled"));
}

// Answers about stored certificates, in the forms the document gives their members (the kinds,
// states and identifiers among them): the walk's store is empty.
TEST_F(InterfaceDocumentWalk, StoredCertificatesAreAnsweredInTheDocumentedForms) {
    auto rootOptions = forge::forRole(forge::Role::ROOT_CA);
    const auto root = forge::forgeX509(rootOptions);
    auto backendOptions = forge::forRole(forge::Role::BACKEND_CA, &root);
    const auto backend = forge::forgeX509(backendOptions);
    auto ecuOptions = forge::forRole(forge::Role::ECU, &backend);
    const auto ecu = forge::forgeX509(ecuOptions);
    std::vector<std::string> list{common::control::base64::encode(ecu.der),
                                  common::control::base64::encode(backend.der),
                                  common::control::base64::encode(root.der)};
    for (const auto& row :
         components->certificates().engine.importCertificatesFromBase64SameTransaction(list, false, true))
        ASSERT_TRUE(row.isSuccess) << row.message.value_or("");

    const json doc = document();
    const auto check = [&](const std::string& method, const std::string& documented,
                           const std::string& target) -> json {
        SCOPED_TRACE(method + " " + target);
        std::string lower = method;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const Operation op{method, documented,
                           doc["paths"].value(documented, json::object()).value(lower, json::object())};
        EXPECT_TRUE(op.item.contains("responses"));
        if (!op.item.contains("responses")) return json();
        const auto reply = mervane::testing::httpsCall(application->port(), method, target);
        EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 300);
        EXPECT_EQ(answerMisfit(op, reply), "");
        return json::parse(reply.body, nullptr, false);
    };
    const json all = check("GET", "/v3/certificates", "/v3/certificates");
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 3u);
    check("GET", "/certificates/list", "/certificates/list");
    check("GET", "/certificates/filter", "/certificates/filter");
    check("GET", "/certificates/filter", "/certificates/filter?status=" + encoded("in=(1)"));
    check("GET", "/v3/certificates/rootsAndBackends", "/v3/certificates/rootsAndBackends");
    check("GET", "/certificates/activeForTesting/options/{type}",
          "/certificates/activeForTesting/options/ECU_CERTIFICATE");
    for (const auto& certificate : all) {
        const std::string id = certificate.value("id", "");
        check("GET", "/certificates/details/{id}", "/certificates/details/" + id);
        check("GET", "/certificates/{id}", "/certificates/" + id);
        check("GET", "/certificates/export/{id}", "/certificates/export/" + id);
        if (certificate.value("type", "") != "ECU_CERTIFICATE") continue;
        // The ECU certificate by its issuer's key identifier and its serial number, as Base64.
        std::string aki = certificate.value("authorityKeyIdentifier", "");
        std::string serial = certificate.value("serialNo", "");
        check("GET", "/v3/certificates/search",
              "/v3/certificates/search?AuthorityKeyIdentifier=" +
                  encoded(common::control::hex::hexToBase64(aki)) +
                  "&SerialNumber=" + encoded(common::control::hex::hexToBase64(serial)));
    }
}

}  // namespace
}  // namespace mervane::system
