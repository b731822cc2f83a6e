// The edges of every form the interface document gives, sent to the server on both sides: the
// allowed texts of an enumeration and the same texts in another case, the bounds of a length or a
// number and one beyond them, the example of a pattern a character shorter and longer, with a
// sign, a blank, a character a safe text refuses, numbers beyond 32 and 64 bits, every member
// and parameter left out. What the document allows, the server takes (it does not refuse it for
// its form); what the document forbids, the server refuses; and each answer is one the document
// lists.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "openapi_walk.hpp"
#include "testing/https_client.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using nlohmann::json;
using namespace openapi_walk;

// One value in place of the document's example, in the request that carries it.
struct Edge {
    std::string slot;   // "query LogLevel", "body /proxyType", ...
    std::string shown;  // the value as the report shows it
    Draft draft;
    bool allowed = false;  // what the document says of it
    bool inPath = false;
};

std::string upperCase(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string lowerCase(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The text cut to `n` characters, or made longer by repeating its last character.
std::string sized(const std::string& text, std::size_t n) {
    if (text.size() >= n) return text.substr(0, n);
    return text + std::string(n - text.size(), text.empty() ? 'a' : text.back());
}

// Texts at the edges of a text schema around its example.
std::vector<std::string> textEdges(const json& schema, const std::string& example) {
    std::vector<std::string> edges;
    const auto add = [&](const std::string& text) {
        if (text != example && std::find(edges.begin(), edges.end(), text) == edges.end())
            edges.push_back(text);
    };
    for (const auto& allowed : schema.value("enum", json::array())) {
        if (!allowed.is_string()) continue;
        add(allowed.get<std::string>());
        add(lowerCase(allowed.get<std::string>()));
        add(upperCase(allowed.get<std::string>()));
    }
    // Empty, blank, and the characters the safe-text rule and the correlation id refuse.
    for (const char* text : {"", " ", "a b", "a<b", "&a"}) add(text);
    if (!example.empty()) {
        add(example.substr(0, example.size() - 1));
        add(example + example.back());
        add(upperCase(example));
        add(lowerCase(example));
        // A sign before the first digit.
        const auto digit = std::find_if(example.begin(), example.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
        if (digit != example.end()) {
            const auto at = static_cast<std::size_t>(digit - example.begin());
            add(example.substr(0, at) + "+" + example.substr(at));
            add(example.substr(0, at) + "-" + example.substr(at));
        }
        // A number text: the edges of 32 and 64 bits.
        if (std::all_of(example.begin(), example.end(),
                        [](unsigned char c) { return std::isdigit(c) != 0; })) {
            for (const char* number : {"0", "-1", "2147483647", "2147483648", "-2147483648", "-2147483649",
                                       "9223372036854775807", "9223372036854775808"})
                add(number);
        }
    }
    if (schema.contains("minLength")) {
        const auto least = schema["minLength"].get<std::size_t>();
        add(sized(example, least));
        if (least > 0) add(sized(example, least - 1));
    }
    if (schema.contains("maxLength")) {
        const auto most = schema["maxLength"].get<std::size_t>();
        add(sized(example, most));
        add(sized(example, most + 1));
    }
    return edges;
}

// The texts of a whole number at its edges: the bounds and one beyond, the limits of its format,
// and texts a number parser may take or refuse.
std::vector<std::string> numberTextEdges(const json& schema) {
    std::vector<std::string> edges{"+1", "01", "-0", "1.5", "a", "", " 1"};
    for (const std::int64_t number : {std::int64_t{0}, std::int64_t{-1}})
        edges.push_back(std::to_string(number));
    if (schema.contains("minimum")) {
        const auto least = schema["minimum"].get<std::int64_t>();
        edges.push_back(std::to_string(least));
        edges.push_back(std::to_string(least - 1));
    }
    if (schema.contains("maximum")) {
        const auto most = schema["maximum"].get<std::int64_t>();
        edges.push_back(std::to_string(most));
        edges.push_back(std::to_string(most + 1));
    }
    for (const char* number : {"2147483647", "2147483648", "-2147483648", "-2147483649",
                               "9223372036854775807", "9223372036854775808", "-9223372036854775809"})
        edges.push_back(number);
    return edges;
}

std::vector<std::string> truthTextEdges() { return {"true", "false", "TRUE", "False", "yes", "1", ""}; }

// The texts a parameter of the schema is sent with at its edges.
std::vector<std::string> parameterEdges(const json& schema, const std::string& example) {
    const std::string type = schema.value("type", "");
    if (type == "integer" || type == "number") return numberTextEdges(schema);
    if (type == "boolean") return truthTextEdges();
    return textEdges(schema, example);
}

// A JSON number at the edges of an integer member.
std::vector<json> integerEdges(const json& schema) {
    std::vector<json> edges{json(0), json(-1), json(1.5)};
    if (schema.contains("minimum")) {
        edges.push_back(schema["minimum"]);
        edges.push_back(schema["minimum"].get<std::int64_t>() - 1);
    }
    if (schema.contains("maximum")) {
        edges.push_back(schema["maximum"]);
        edges.push_back(schema["maximum"].get<std::int64_t>() + 1);
    }
    edges.push_back(std::int64_t{std::numeric_limits<std::int32_t>::max()});
    edges.push_back(std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1);
    edges.push_back(std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1);
    edges.push_back(std::numeric_limits<std::int64_t>::max());
    edges.push_back(json::parse("9223372036854775808"));
    return edges;
}

bool fits(const json& schema, const json& value) {
    std::vector<std::string> misfits;
    collectMisfits(schema, value, "", misfits);
    return misfits.empty();
}

// The body with the value at `at` changed by `change` (which may erase it).
struct BodyEdge {
    std::string where;
    std::string shown;
    json body;
};

void collectBodyEdges(const json& schema, const json::json_pointer& at, const json& body,
                      std::vector<BodyEdge>& edges, int depth) {
    if (depth > 4 || !schema.is_object()) return;
    const json& value = body.at(at);
    // One of several forms: the edges of the form the example has.
    if (schema.contains("anyOf")) {
        for (const auto& form : schema["anyOf"])
            if (fits(form, value)) return collectBodyEdges(form, at, body, edges, depth);
        return;
    }
    const std::string type = schema.value("type", "");
    const auto put = [&](const std::string& shown, json replacement) {
        json changed = body;
        changed[at] = std::move(replacement);
        edges.push_back({at.to_string(), shown, std::move(changed)});
    };
    if (type == "object" && value.is_object()) {
        const json properties = schema.value("properties", json::object());
        for (const auto& [name, member] : properties.items()) {
            if (!value.contains(name)) continue;
            json changed = body;
            changed[at].erase(name);
            edges.push_back({(at / name).to_string(), "left out", std::move(changed)});
            collectBodyEdges(member, at / name, body, edges, depth + 1);
        }
    } else if (type == "array" && value.is_array()) {
        put("[]", json::array());
        if (!value.empty())
            collectBodyEdges(schema.value("items", json::object()), at / 0, body, edges, depth + 1);
    } else if (type == "string" && value.is_string()) {
        for (const auto& text : textEdges(schema, value.get<std::string>())) put(json(text).dump(), text);
    } else if (type == "integer") {
        for (const auto& number : integerEdges(schema)) put(number.dump(), number);
    }
}

// Every edge of the operation's parameters and body.
std::vector<Edge> edgesOf(const Operation& op) {
    std::vector<Edge> edges;
    const Draft base = draftOf(op);
    for (std::size_t i = 0; i < base.parameters.size(); ++i) {
        const auto& parameter = base.parameters[i];
        const std::string slot = parameter.in + " " + parameter.name;
        const bool inPath = parameter.in == "path";
        if (!inPath) {
            Edge absent{slot, "left out", base, !parameter.required, false};
            absent.draft.parameters[i].texts.reset();
            edges.push_back(std::move(absent));
        }
        const bool list = parameter.schema.value("type", "") == "array";
        const json& schema = list ? parameter.schema["items"] : parameter.schema;
        const std::string example =
            parameter.texts && !parameter.texts->empty() ? parameter.texts->front() : "";
        for (const auto& text : parameterEdges(schema, example)) {
            // A path takes no empty segment: that would be another route.
            if (inPath && text.empty()) continue;
            // A header's value has no white space at its ends: HTTP drops it.
            if (parameter.in == "header" && !text.empty() &&
                (std::isspace(static_cast<unsigned char>(text.front())) ||
                 std::isspace(static_cast<unsigned char>(text.back()))))
                continue;
            Edge edge{slot, json(text).dump(), base, false, inPath};
            edge.draft.parameters[i].texts = std::vector<std::string>{text};
            const auto value = parameterValue(parameter.schema, text, parameter.in == "query");
            edge.allowed = value && fits(parameter.schema, *value);
            edges.push_back(std::move(edge));
        }
    }
    if (base.jsonBody) {
        Edge none{"body", "none", base, false, false};
        none.draft.jsonBody.reset();
        none.draft.textBody = std::string();
        edges.push_back(std::move(none));
        std::vector<BodyEdge> bodies;
        collectBodyEdges(base.bodySchema, json::json_pointer(), *base.jsonBody, bodies, 0);
        for (auto& body : bodies) {
            Edge edge{"body " + body.where, body.shown, base, fits(base.bodySchema, body.body), false};
            edge.draft.jsonBody = std::move(body.body);
            edges.push_back(std::move(edge));
        }
    } else if (!base.contentType.empty() && base.textBody) {
        for (const auto& text : parameterEdges(base.bodySchema, *base.textBody)) {
            Edge edge{"body", json(text).dump(), base, false, false};
            edge.draft.textBody = text;
            const auto value = parameterValue(base.bodySchema, text, false);
            edge.allowed = value && fits(base.bodySchema, *value);
            edges.push_back(std::move(edge));
        }
    }
    return edges;
}

// Whether the server refused the request: the statuses of refused values (400, and 413 for a
// body too large), the body reader's refusals, the frame's not-found answer of a path the route
// does not take, the registration's refused record.
bool refused(const mervane::testing::HttpsReply& reply, bool inPath) {
    if (reply.status == 400 || reply.status == 413) return true;
    if (reply.status == 404)
        return reply.body.find("Error mapping Json") != std::string::npos ||
               (inPath && reply.body.empty() && reply.header("Location"));
    if (reply.status == 406)
        return reply.body.find("\"Invalid\"") != std::string::npos ||
               reply.body.find("message body reader") != std::string::npos;
    return false;
}

// Values whose rule the document can only tell in words, as a rule over what they decode to.
bool toldInWords(const Operation& op, const std::string& slot) {
    // The password's rule (its length and kinds of characters) is one of the decoded text.
    return op.path == "/users/register" && slot == "body /userPassword";
}

// The same answer, the time in a bad-request body aside.
bool sameAnswer(const mervane::testing::HttpsReply& a, const mervane::testing::HttpsReply& b) {
    if (a.status != b.status) return false;
    const auto withoutTime = [](const std::string& body) {
        json value = json::parse(body, nullptr, false);
        if (value.is_object()) value.erase("timeStamp");
        return value.is_discarded() ? body : value.dump();
    };
    return withoutTime(a.body) == withoutTime(b.body);
}

// Values whose form the route checks only after it found a certificate that the walk's empty
// store does not hold: answered like the example, they tell nothing.
bool checkedAfterALookup(const Operation& op, const std::string& slot) {
    const struct {
        const char* pathEnd;
        const char* slot;
    } later[] = {
        // The ECU certificate is read once the diagnostic certificate was found.
        {"/certificates/search/secOCISCert", "body /ecuCertificate"},
        // The challenge is decoded once the simulated VSM's certificate was found.
        {"/v4/etm/sign/{uuid}", "body /challenge"},
        // The password is decoded once the account was found (the walk logs in before the
        // registration, whose account the later logins find).
        {"/users/login", "body /userPassword"},
        {"/users/appTriggeredLogin", "body /userPassword"},
    };
    for (const auto& entry : later)
        if (op.path.ends_with(entry.pathEnd) && slot == entry.slot) return true;
    return false;
}

// The operations in groups, each walked by a server of its own: every audit record and log line
// an edge writes makes the answers over the whole log longer, so that one walk of every operation
// would spend most of its time in them.
struct OperationGroup {
    const char* name;
    // The paths the group takes; the last group takes every other.
    std::vector<std::string> prefixes;
};

const OperationGroup kGroups[] = {
    {"BrowserCertificates", {"/certificates", "/signpayload"}},
    {"Versions1And2", {"/v1/", "/v2/"}},
    {"Versions3And4", {"/v3/", "/v4/"}},
    {"Others", {}},
};

bool inGroup(const Operation& op, const OperationGroup& group) {
    const auto startsWith = [&](const std::string& prefix) { return op.path.rfind(prefix, 0) == 0; };
    if (!group.prefixes.empty()) return std::any_of(group.prefixes.begin(), group.prefixes.end(), startsWith);
    for (const auto& other : kGroups)
        if (std::any_of(other.prefixes.begin(), other.prefixes.end(), startsWith)) return false;
    return true;
}

class InterfaceDocumentEdges : public wired::WiredComposition,
                               public ::testing::WithParamInterface<OperationGroup> {
protected:
    void setProperties() override {
        // The backend is a port where nothing listens: a call to it fails at once.
        configuration::SystemProperties::set("pki.base.url", "https://127.0.0.1:9");
        launched = true;
    }

    // What an operation's edges changed that later operations would notice: the session's user,
    // the proxy (its host would be resolved by the next outbound request), the log level.
    void restoreAfter(const Operation& op, mervane::testing::KeptConnection& connection) {
        const std::vector<std::string> json{"Content-Type: application/json"};
        if (op.path.find("/users") != std::string::npos) connection.call("POST", "/users/logout", json, "");
        if (op.path.rfind("/configurations/proxy", 0) == 0)
            connection.call("POST", "/configurations/proxyWithType", json,
                            R"({"proxyInput":{"hostname":"","port":""},"proxyType":{"proxyType":"DIRECT"}})");
        if (op.path == "/logs/logLevel") connection.call("POST", "/logs/logLevel?LogLevel=INFO", {}, "");
    }
};

TEST_P(InterfaceDocumentEdges, TheServerTakesWhatTheDocumentAllowsAndRefusesWhatItForbids) {
    mervane::testing::KeptConnection connection(application->port());
    const auto documented = connection.call("GET", "/swagger");
    ASSERT_EQ(documented.status, 200);
    const json doc = json::parse(documented.body);
    std::vector<std::string> disagreements;
    int sent = 0;
    int unjudged = 0;
    int inconclusive = 0;
    for (const auto& op : operationsOf(doc)) {
        if (!walked(op) || !inGroup(op, GetParam())) continue;
        // A request the route refuses for who sends it (no registered user, not the test
        // environment) tells nothing of its values: their answers are checked only against the list.
        const SentRequest example = render(op, draftOf(op));
        const auto base = connection.call(op.method, example.target, example.headers, example.body);
        if (op.path.find("/login") != std::string::npos) restoreAfter(op, connection);
        const bool judged = base.status != 401 && base.status != 403;
        if (!judged) ++unjudged;
        for (const auto& edge : edgesOf(op)) {
            const SentRequest request = render(op, edge.draft);
            const auto reply = connection.call(op.method, request.target, request.headers, request.body);
            ++sent;
            // A login that succeeded would refuse the next one: every edge starts logged out.
            if (op.path.find("/login") != std::string::npos) restoreAfter(op, connection);
            std::string verdict;
            const bool baseTaken = base.status >= 200 && base.status < 300;
            if (edge.allowed) {
                // Refused for its form, or refused where the example was taken.
                if ((formRefusal(reply) || (baseTaken && refused(reply, edge.inPath))) &&
                    !toldInWords(op, edge.slot))
                    verdict = "the document allows it, the server refuses it";
            } else if (judged && !refused(reply, edge.inPath)) {
                if (sameAnswer(reply, base) && checkedAfterALookup(op, edge.slot)) {
                    ++inconclusive;
                } else {
                    verdict = "the document forbids it, the server takes it";
                }
            }
            const std::string misfit = answerMisfit(op, reply);
            if (!misfit.empty())
                verdict += (verdict.empty() ? "" : "; ") + std::string("the answer is not listed");
            if (verdict.empty()) continue;
            disagreements.push_back(op.method + " " + op.path + " " + edge.slot + " " + edge.shown + ": " +
                                    verdict + ": " + std::to_string(reply.status) + " " +
                                    reply.body.substr(0, 160) + (misfit.empty() ? "" : " [" + misfit + "]"));
        }
        restoreAfter(op, connection);
    }
    EXPECT_GT(sent, 500);
    std::string report;
    for (const auto& line : disagreements) report += line + "\n";
    EXPECT_TRUE(disagreements.empty())
        << disagreements.size() << " disagreements of " << sent << " edges (" << unjudged
        << " operations refused the example for who sent it, " << inconclusive
        << " edges answered like the example before their check):\n"
        << report;
}

INSTANTIATE_TEST_SUITE_P(OperationGroups, InterfaceDocumentEdges, ::testing::ValuesIn(kGroups),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mervane::system
