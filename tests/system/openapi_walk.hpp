#pragma once

// The interface document read as a client reads it: its operations, a value of each schema's
// form, what of a value or an answer its schema does not take, and the request an operation's
// parameters and body describe, with one value changed where a test wants another.
//
//   for (const auto& op : operationsOf(document)) {
//       const SentRequest request = render(op, draftOf(op));
//       const auto reply = connection.call(op.method, request.target, request.headers, request.body);
//       EXPECT_EQ(answerMisfit(op, reply), "");
//   }

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/https_client.hpp"

namespace mervane::system::openapi_walk {

using nlohmann::json;

struct Operation {
    std::string method;  // upper case
    std::string path;    // the document's key
    json item;
};

std::vector<Operation> operationsOf(const json& doc);
// The document's operation, or one without item when it has none.
Operation operation(const json& doc, const std::string& method, const std::string& path);

bool isJsonType(const std::string& mediaType);
// The operations whose form the document may leave open: the document itself, and the viewer's
// files (a source map is JSON of its own form).
bool describesAnyForm(const Operation& op);
// Operations a walk leaves out: the shutdown (it would end the server) and the push channel's
// transports (their streaming receipt holds the request open).
bool walked(const Operation& op);

// A value of the schema's form: its example, its default, the first allowed text, the least
// number, one element, every member.
json exampleOf(const json& schema);
// Whether the text matches the pattern as OpenAPI reads it (ECMAScript, over characters).
bool matchesPattern(const std::string& pattern, const std::string& text);
// What of `value` does not fit `schema` (type, allowed texts, pattern, bounds, members, required
// members), each as a line naming `where`.
void collectMisfits(const json& schema, const json& value, const std::string& where,
                    std::vector<std::string>& misfits);
// Every example and default in the document fits its schema, every pattern compiles.
void collectExampleMisfits(const json& node, const std::string& where, std::vector<std::string>& misfits);
// The value a parameter's text stands for under its schema (a number, a truth value, a list of
// items); nothing when the text is no value of the schema's type.
std::optional<json> parameterValue(const json& schema, const std::string& text, bool exploded);

// What of the answer the operation's document does not list: its status, its media type (or
// that it has none), the form of its body, the headers it names. Empty when it is listed.
std::string answerMisfit(const Operation& op, const mervane::testing::HttpsReply& reply);
// The refusal text when the answer refuses a request's values or body for their form (a
// request made from the document's forms gets none); nothing otherwise.
std::optional<std::string> formRefusal(const mervane::testing::HttpsReply& reply);

// Percent-encoding of a path segment or query value: everything but the unreserved characters.
std::string encoded(const std::string& text);
// A parameter's value as the request carries it: a list joined by "," (simple style) or one
// text per item (exploded), a truth value or number as its text.
std::vector<std::string> textsOf(const json& value, bool explode);

// The values of one request, each as the document describes it, to be changed one at a time.
struct Draft {
    struct Parameter {
        std::string name;
        std::string in;  // "path", "query", "header"
        bool required = false;
        json schema;
        // The texts sent (one per item of an exploded list); nothing: not sent.
        std::optional<std::vector<std::string>> texts;
    };
    std::vector<Parameter> parameters;
    // The body's media type and schema, and the body: JSON, or the text of another type.
    std::string contentType;
    json bodySchema;
    std::optional<json> jsonBody;
    std::optional<std::string> textBody;
};

struct SentRequest {
    std::string target;  // path and query
    std::vector<std::string> headers;
    std::optional<std::string> body;
};

// Every parameter and the body with a value of its form.
Draft draftOf(const Operation& op);
SentRequest render(const Operation& op, const Draft& draft);
// The draft as it is; `missedPath` names a path parameter that instead carries "0".
SentRequest requestOf(const Operation& op, const std::string& missedPath = {});
// Path parameters whose form a value can miss (a pattern, a list of names, a format).
std::vector<std::string> missablePathParameters(const Operation& op);

}  // namespace mervane::system::openapi_walk
