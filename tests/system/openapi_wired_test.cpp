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
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/https_client.hpp"
#include "testing/source_tree.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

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

struct Operation {
    std::string method;  // upper case
    std::string path;    // the document's key
    json item;
};

std::vector<Operation> operationsOf(const json& doc) {
    std::vector<Operation> all;
    for (const auto& [path, item] : doc["paths"].items()) {
        for (const auto& [method, op] : item.items()) {
            std::string upper = method;
            for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            all.push_back({upper, path, op});
        }
    }
    return all;
}

bool isJsonType(const std::string& mediaType) {
    return mediaType == "application/json" || mediaType == "*/*";
}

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

// The operations whose form the document may leave open: the document itself, whose paths hold
// operations of any form.
bool describesAnyForm(const Operation& op) { return op.path == "/swagger"; }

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

// ---- a request made from the document, and the answer checked against it

// A value of the schema's form: the first allowed text, one element, every member.
json exampleOf(const json& schema) {
    if (!schema.is_object()) return nullptr;
    if (schema.contains("anyOf")) return exampleOf(schema["anyOf"][0]);
    if (schema.contains("enum")) return schema["enum"][0];
    const std::string type = schema.value("type", "");
    if (type == "object") {
        json object = json::object();
        const json properties = schema.value("properties", json::object());
        for (const auto& [name, member] : properties.items()) object[name] = exampleOf(member);
        return object;
    }
    if (type == "array") return json::array({exampleOf(schema.value("items", json::object()))});
    if (type == "integer") return 1;
    if (type == "number") return 1.5;
    if (type == "boolean") return false;
    if (type == "string") return "text";
    return nullptr;
}

// What of `value` does not fit `schema`: its type, a text out of the allowed list, a member the
// schema does not know (answers are made by writers whose every member the schema names).
void collectMisfits(const json& schema, const json& value, const std::string& where,
                    std::vector<std::string>& misfits) {
    if (!schema.is_object()) return misfits.push_back(where + " has no schema");
    if (schema.contains("anyOf")) {
        for (const auto& form : schema["anyOf"]) {
            std::vector<std::string> trial;
            collectMisfits(form, value, where, trial);
            if (trial.empty()) return;
        }
        misfits.push_back(where + " fits none of its forms: " + value.dump().substr(0, 200));
        return;
    }
    if (value.is_null()) {
        if (!schema.value("nullable", false) && schema.contains("type"))
            misfits.push_back(where + " is null");
        return;
    }
    const std::string type = schema.value("type", "");
    const auto misfit = [&](const std::string& expected) {
        misfits.push_back(where + " is not " + expected + ": " + value.dump().substr(0, 200));
    };
    if (type == "string") {
        if (!value.is_string()) return misfit("a text");
        if (schema.contains("enum") &&
            std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
            misfit("one of " + schema["enum"].dump());
    } else if (type == "integer") {
        if (!value.is_number_integer()) misfit("a whole number");
    } else if (type == "number") {
        if (!value.is_number()) misfit("a number");
    } else if (type == "boolean") {
        if (!value.is_boolean()) misfit("true or false");
    } else if (type == "array") {
        if (!value.is_array()) return misfit("an array");
        for (std::size_t i = 0; i < value.size(); ++i)
            collectMisfits(schema.value("items", json::object()), value[i],
                           where + "[" + std::to_string(i) + "]", misfits);
    } else if (type == "object") {
        if (!value.is_object()) return misfit("an object");
        const json properties = schema.value("properties", json::object());
        const json* values =
            schema.contains("additionalProperties") && schema["additionalProperties"].is_object()
                ? &schema["additionalProperties"]
                : nullptr;
        for (const auto& [name, member] : value.items()) {
            if (properties.contains(name)) {
                collectMisfits(properties[name], member, where + "." + name, misfits);
            } else if (values) {
                collectMisfits(*values, member, where + "{" + name + "}", misfits);
            } else {
                misfits.push_back(where + "." + name + " is not in the document");
            }
        }
    }
}

std::string mediaTypeOf(const std::string& contentType) {
    std::string type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    return type;
}

// Operations the walk leaves out: the shutdown (it would end the server), the push channel's
// transport (its streaming receipt holds the request open), the viewer (not installed here).
bool walked(const Operation& op) {
    return op.path != "/shutdown" && op.path.rfind("/ws/", 0) != 0 && op.path.rfind("/swagger-ui", 0) != 0;
}

// What of the answer the operation's document does not list: its status, its media type, the form
// of its JSON body; empty when the document lists it all.
std::string answerMisfit(const Operation& op, const mervane::testing::HttpsReply& reply) {
    const std::string status = std::to_string(reply.status);
    const json& responses = op.item["responses"];
    if (!responses.contains(status)) return "status " + status + " is not listed";
    const std::string type = mediaTypeOf(reply.header("Content-Type").value_or(""));
    if (type != "application/json" || reply.body.empty()) return "";
    const json& answer = responses[status];
    if (!answer.contains("content")) return status + " has a body the document does not list";
    const json& content = answer["content"];
    // The document may name the type with its parameters ("application/json;charset=utf-8").
    const json* schema = nullptr;
    for (const auto& [listed, body] : content.items())
        if (mediaTypeOf(listed) == type) schema = &body["schema"];
    if (schema == nullptr && content.contains("*/*")) schema = &content["*/*"]["schema"];
    if (schema == nullptr) return status + " " + type + " is not a type the document lists";
    if (describesAnyForm(op)) return "";
    const json value = json::parse(reply.body, nullptr, false);
    if (value.is_discarded()) return status + " is not JSON";
    std::vector<std::string> misfits;
    collectMisfits(*schema, value, status, misfits);
    std::string joined;
    for (const auto& misfit : misfits) joined += (joined.empty() ? "" : "; ") + misfit;
    return joined;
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
    for (const auto& op : operationsOf(doc)) {
        if (!walked(op)) continue;
        SCOPED_TRACE(op.method + " " + op.path);
        std::string path;
        for (std::size_t i = 0; i < op.path.size(); ++i) {
            if (op.path[i] == '{') {
                path += "0f0e0d0c-0b0a-4909-8807-060504030201";
                i = op.path.find('}', i);
            } else {
                path += op.path[i];
            }
        }
        std::string query;
        for (const auto& parameter : op.item.value("parameters", json::array())) {
            if (parameter["in"] != "query" || !parameter.value("required", false)) continue;
            query += (query.empty() ? "?" : "&") + parameter["name"].get<std::string>() + "=text";
        }
        std::vector<std::string> headers;
        std::optional<std::string> body;
        if (op.item.contains("requestBody")) {
            const json& content = op.item["requestBody"]["content"];
            const std::string type = content.begin().key();
            headers.push_back("Content-Type: " + type);
            body =
                isJsonType(type) ? exampleOf(content.begin().value()["schema"]).dump() : std::string("text");
        } else if (op.method == "POST" || op.method == "PUT") {
            body = std::string();
        }
        const auto reply =
            mervane::testing::httpsCall(application->port(), op.method, path + query, headers, body);
        ++sent;
        EXPECT_EQ(answerMisfit(op, reply), "")
            << "answered " << reply.status << ": " << reply.body.substr(0, 300);
    }
    EXPECT_GT(sent, 150);
}

}  // namespace
}  // namespace mervane::system
