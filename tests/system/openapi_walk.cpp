/*
 * Turns an OpenAPI document into requests and judges values and answers against its schemas.
 * operationsOf or operation picks an operation, draftOf fills a Draft with example values, and
 * render makes the target, headers and body from it, so a caller can change one value in between.
 * answerMisfit then holds the reply against the listed responses. The judging rests on
 * collectMisfits, which appends one line per disagreement to a list its caller owns, so a list
 * left empty means the value fits. The compiled patterns are the only state kept between calls,
 * and a mutex guards them.
 */
#include "openapi_walk.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <regex>

namespace mervane::system::openapi_walk {

namespace {

// The code points of a UTF-8 text (a malformed byte stands for itself), so that a pattern's
// classes and "\uXXXX" escapes count characters as OpenAPI's ECMAScript does.
std::wstring codePoints(const std::string& text) {
    // For "é", the bytes C3 A9: C3 gives length 2 and the value 3, then (3 << 6) | 0x29 makes E9,
    // one character.
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte tell the length: 110 for two bytes, 1110 for three,
        // 11110 for four. A continuation byte (10...) in this place counts as one byte.
        const std::size_t length = byte < 0x80         ? 1
                                   : (byte >> 5) == 6  ? 2
                                   : (byte >> 4) == 14 ? 3
                                   : (byte >> 3) == 30 ? 4
                                                       : 1;
        // A sequence cut off by the end of the text is taken byte by byte, which keeps the loop
        // below from reading past the end.
        if (length == 1 || i + length > text.size()) {
            out.push_back(static_cast<wchar_t>(byte));
            ++i;
            continue;
        }
        // The mask keeps the value bits of the first byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        std::uint32_t value = byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(static_cast<wchar_t>(value));
        i += length;
    }
    return out;
}

// Each pattern compiled once: the walks check thousands of values against a few hundred patterns.
const std::wregex& compiled(const std::string& pattern) {
    // The returned reference outlives the lock. That holds because entries are never erased and a
    // map does not move its nodes when it grows; a cache that drops or replaces entries would
    // break callers still matching.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<std::wregex>> cache;
    std::lock_guard lock(mutex);
    auto& entry = cache[pattern];
    // A pattern that does not compile throws std::regex_error here and leaves its entry null, so
    // the next call tries again and throws again. collectExampleMisfits relies on this throw.
    if (!entry) entry = std::make_unique<std::wregex>(codePoints(pattern), std::regex::ECMAScript);
    return *entry;
}

// Characters of a UTF-8 text, as the length bounds count them.
std::size_t characters(const std::string& text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is two bytes and
    // counts as one.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// What of a text does not fit a string schema: its pattern, bounds, allowed texts and format.
void collectTextMisfits(const json& schema, const std::string& text, const std::string& where,
                        std::vector<std::string>& misfits) {
    // The checks below do not stop at the first misfit, so one text can add several lines. The
    // quoted text is cut to 120 bytes to keep reports readable.
    const auto misfit = [&](const std::string& expected) {
        misfits.push_back(where + " is not " + expected + ": \"" + text.substr(0, 120) + "\"");
    };
    // The text is compared as a JSON string, so case matters and a number in the list does not
    // equal its text.
    if (schema.contains("enum") &&
        std::find(schema["enum"].begin(), schema["enum"].end(), json(text)) == schema["enum"].end())
        misfit("one of " + schema["enum"].dump());
    if (schema.contains("pattern") && !matchesPattern(schema["pattern"], text))
        misfit("of the pattern " + schema["pattern"].get<std::string>());
    if (schema.contains("minLength") && characters(text) < schema["minLength"].get<std::size_t>())
        misfit("long enough");
    if (schema.contains("maxLength") && characters(text) > schema["maxLength"].get<std::size_t>())
        misfit("short enough");
    // Only "uuid" and "byte" are checked; a text of another format passes on its pattern, bounds
    // and allowed texts alone.
    const std::string format = schema.value("format", "");
    if (format == "uuid" && !matchesPattern("^[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}$", text))
        misfit("a UUID");
    // Padding may be left out but not given in part: "QQ" and "QQ==" fit, "QQ=" does not. The
    // empty text fits too.
    if (format == "byte" &&
        !matchesPattern("^([A-Za-z0-9+/]{4})*([A-Za-z0-9+/]{2}(==)?|[A-Za-z0-9+/]{3}=?)?$", text))
        misfit("Base64");
}

// No misfits give an empty text, which callers of answerMisfit read as agreement.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) out += (out.empty() ? "" : "; ") + text;
    return out;
}

std::string mediaTypeOf(const std::string& contentType) {
    // Without a ";" find gives npos and the whole text is kept. "Application/JSON ; charset=utf-8"
    // becomes "application/json".
    std::string type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

}  // namespace

// The document must have "paths", since reading a missing key of a const json is undefined. Each
// key under a path is taken for a method, so a path item must hold nothing but operations.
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

// A path or method the document lacks gives an Operation with an empty item, not an error. The
// document's methods are in lower case, so the lookup uses that while the Operation keeps the
// method as given.
Operation operation(const json& doc, const std::string& method, const std::string& path) {
    std::string lower = method;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Operation{method, path, doc["paths"].value(path, json::object()).value(lower, json::object())};
}

bool isJsonType(const std::string& mediaType) {
    return mediaType == "application/json" || mediaType == "*/*";
}

// For these paths answerMisfit still checks the status, the Location header and the media type,
// but leaves the form of the body alone.
bool describesAnyForm(const Operation& op) {
    return op.path == "/swagger" || op.path == "/swagger-ui/{file}";
}

// rfind with position 0 tests for a prefix. Of the paths under "/ws/" only "/ws/info" is walked.
bool walked(const Operation& op) {
    return op.path != "/shutdown" && (op.path.rfind("/ws/", 0) != 0 || op.path == "/ws/info");
}

// A value of the schema's form: its example, its default, the first allowed text, the least
// number, one element, every member.
json exampleOf(const json& schema) {
    // The order of these checks is the order of preference: a given example wins over a default,
    // and both win over a value made from the type.
    if (!schema.is_object()) return nullptr;
    if (schema.contains("example")) return schema["example"];
    if (schema.contains("default")) return schema["default"];
    if (schema.contains("anyOf")) return exampleOf(schema["anyOf"][0]);
    if (schema.contains("enum")) return schema["enum"][0];
    const std::string type = schema.value("type", "");
    if (type == "object") {
        json object = json::object();
        const json properties = schema.value("properties", json::object());
        // Optional members are filled in as well, so a request made from the example shows every
        // member the schema names.
        for (const auto& [name, member] : properties.items()) object[name] = exampleOf(member);
        return object;
    }
    if (type == "array") return json::array({exampleOf(schema.value("items", json::object()))});
    if (type == "integer") return schema.value("minimum", 1);
    if (type == "number") return 1.5;
    if (type == "boolean") return false;
    if (type == "string") {
        // Without bounds both are 4 and the text is "aaaa". With only maxLength 2, min(4, 2) gives
        // "aa"; with minLength 0 alone the text is "a", not empty. The pattern is not looked at,
        // so a schema with one needs an example of its own.
        const std::size_t least = schema.value("minLength", 4);
        const std::size_t most = schema.value("maxLength", std::max<std::size_t>(least, 1));
        return std::string(std::min(std::max<std::size_t>(least, 1), most), 'a');
    }
    return nullptr;
}

// A search, not a full match, as JSON Schema defines patterns: "b" is found in "abc", and only
// "^b$" would refuse it. A pattern that cannot be compiled throws std::regex_error.
bool matchesPattern(const std::string& pattern, const std::string& text) {
    return std::regex_search(codePoints(text), compiled(pattern));
}

// What of `value` does not fit `schema`: its type, a text out of the allowed list or of another
// form, a number out of its bounds, a member the schema does not know (answers are made by
// writers whose every member the schema names).
void collectMisfits(const json& schema, const json& value, const std::string& where,
                    std::vector<std::string>& misfits) {
    // The schema is checked before anything is read from it, as a missing one may arrive here as
    // null.
    if (!schema.is_object()) return misfits.push_back(where + " has no schema");
    if (schema.contains("anyOf")) {
        // Each form is tried with a list of its own, so the misfits of a form that fails do not
        // reach the caller when another one fits.
        for (const auto& form : schema["anyOf"]) {
            std::vector<std::string> trial;
            collectMisfits(form, value, where, trial);
            if (trial.empty()) return;
        }
        misfits.push_back(where + " fits none of its forms: " + value.dump().substr(0, 200));
        return;
    }
    // This stands after anyOf, so there a null is judged by each form. A schema without a type
    // takes null, as it takes any other value.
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
        collectTextMisfits(schema, value.get<std::string>(), where, misfits);
    } else if (type == "integer") {
        // A wrong type returns at once, because reading the number below would throw on a text.
        // 1.0 is refused too: it is held as a floating-point number.
        if (!value.is_number_integer()) return misfit("a whole number");
        const auto number = value.get<std::int64_t>();
        if (schema.value("format", "") == "int32" && (number < INT32_MIN || number > INT32_MAX))
            misfit("a 32-bit number");
        if (schema.contains("minimum") && number < schema["minimum"].get<std::int64_t>())
            misfit("large enough");
        if (schema.contains("maximum") && number > schema["maximum"].get<std::int64_t>())
            misfit("small enough");
    } else if (type == "number") {
        if (!value.is_number()) misfit("a number");
    } else if (type == "boolean") {
        if (!value.is_boolean()) misfit("true or false");
    } else if (type == "array") {
        if (!value.is_array()) return misfit("an array");
        if (schema.contains("minItems") && value.size() < schema["minItems"].get<std::size_t>())
            misfit("long enough");
        // The place grows with the depth, so a misfit reads like "200.items[2].name is null" when
        // the walk began at the status.
        for (std::size_t i = 0; i < value.size(); ++i)
            collectMisfits(schema.value("items", json::object()), value[i],
                           where + "[" + std::to_string(i) + "]", misfits);
    } else if (type == "object") {
        if (!value.is_object()) return misfit("an object");
        const json properties = schema.value("properties", json::object());
        // Only a schema under additionalProperties opens the object to other names. Left out or
        // given as true, it still makes an unknown member a misfit, which is stricter than JSON
        // Schema.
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
        // The loop above sees only the members that are there, so missing ones need this pass over
        // the required names.
        for (const auto& name : schema.value("required", json::array()))
            if (!value.contains(name.get<std::string>()))
                misfits.push_back(where + "." + name.get<std::string>() + " is missing");
    }
}

// Every example the document gives fits the schema it stands in, and every pattern is one the
// ECMAScript syntax of OpenAPI reads.
void collectExampleMisfits(const json& node, const std::string& where, std::vector<std::string>& misfits) {
    if (node.is_object()) {
        // The test for a string tells the keyword from a member that happens to be called
        // "pattern", whose value under "properties" is an object. The same holds for "type" below.
        if (node.contains("pattern") && node["pattern"].is_string()) {
            try {
                // Called only for its throw; the compiled pattern stays in the cache for the later
                // checks.
                compiled(node["pattern"].get<std::string>());
            } catch (const std::regex_error&) {
                misfits.push_back(where + " has a pattern ECMAScript cannot read");
                // Going on would judge the example against the same pattern and throw again, this
                // time out of the walk.
                return;
            }
        }
        if (node.contains("type") && node["type"].is_string()) {
            for (const char* key : {"example", "default"})
                if (node.contains(key)) collectMisfits(node, node[key], where + " " + key, misfits);
        }
        for (const auto& [key, child] : node.items())
            collectExampleMisfits(child, where + "/" + key, misfits);
    } else if (node.is_array()) {
        for (std::size_t i = 0; i < node.size(); ++i)
            collectExampleMisfits(node[i], where + "/" + std::to_string(i), misfits);
    }
}

// What of the answer the operation's document does not list: its status, its media type (or
// that it has none), the form of its body, the headers it names.
std::string answerMisfit(const Operation& op, const mervane::testing::HttpsReply& reply) {
    // The operation must have "responses", so the empty item that operation gives for an unknown
    // path may not be passed here.
    const std::string status = std::to_string(reply.status);
    const json& responses = op.item["responses"];
    if (!responses.contains(status)) return "status " + status + " is not listed";
    const json& answer = responses[status];
    std::vector<std::string> misfits;
    const json listedHeaders = answer.value("headers", json::object());
    // Location is the one header compared, and in both directions: a listed one must be sent, and
    // a sent one must be listed.
    if (listedHeaders.contains("Location") != reply.header("Location").has_value())
        misfits.push_back(status + ": \"Location\" is " +
                          (reply.header("Location") ? "sent but not listed" : "listed but not sent"));
    const auto contentType = reply.header("Content-Type");
    if (!contentType) {
        // An answer without a body is listed without content: a client reads a listed content as
        // the body every answer of that status carries.
        if (!reply.body.empty()) misfits.push_back(status + " has a body without Content-Type");
        if (answer.contains("content"))
            misfits.push_back(status + " comes without body, the document lists " +
                              answer["content"].dump().substr(0, 120));
        return joined(misfits);
    }
    const std::string type = mediaTypeOf(*contentType);
    if (!answer.contains("content")) {
        misfits.push_back(status + " has a body (" + type + ") the document does not list");
        return joined(misfits);
    }
    const json& content = answer["content"];
    // The document may name the type with its parameters ("application/json;charset=utf-8").
    const json* schema = nullptr;
    // Both names go through mediaTypeOf, so case and parameters do not matter. The pointer leads
    // into op.item and is good as long as op is.
    for (const auto& [listed, body] : content.items())
        if (mediaTypeOf(listed) == type) schema = &body["schema"];
    if (schema == nullptr && type == "application/json" && content.contains("*/*"))
        schema = &content["*/*"]["schema"];
    if (schema == nullptr) {
        misfits.push_back(status + " " + type + " is not a type the document lists");
        return joined(misfits);
    }
    if (describesAnyForm(op)) return joined(misfits);
    if (type == "application/json") {
        // With exceptions turned off, a body that does not parse comes back as a discarded value
        // and is reported instead of ending the walk.
        const json value = json::parse(reply.body, nullptr, false);
        if (value.is_discarded()) {
            misfits.push_back(status + " is not JSON");
        } else {
            collectMisfits(*schema, value, status, misfits);
        }
    } else if (schema->value("type", "") == "string" && schema->value("format", "") != "binary") {
        // A text answer is judged as it stands, without JSON quotes. Binary answers, and other
        // types whose schema is not a string, are accepted on their media type alone.
        collectTextMisfits(*schema, reply.body, status + " " + type, misfits);
    }
    return joined(misfits);
}

// Percent-encoding of a path segment or query value: everything but the unreserved characters.
std::string encoded(const std::string& text) {
    // Works on bytes, so "é" becomes "%C3%A9". A "/" becomes "%2F" and stays inside its path
    // segment. The unsigned type matters: isalnum is undefined for a negative char.
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for "%", two hex digits and the closing zero.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

// A parameter's value as the request carries it: a list joined by "," (simple style), a
// truth value or number as its text.
std::vector<std::string> textsOf(const json& value, bool explode) {
    // [1, 2] gives "1" and "2" when exploded, otherwise the single text "1,2". An empty list gives
    // no text at all when exploded but one empty text otherwise, so front() on a result made
    // without explode is valid.
    if (value.is_array()) {
        std::vector<std::string> items;
        for (const auto& item : value) items.push_back(textsOf(item, false).front());
        if (explode) return items;
        std::string list;
        for (const auto& item : items) list += (list.empty() ? "" : ",") + item;
        return {list};
    }
    if (value.is_string()) return {value.get<std::string>()};
    return {value.dump()};
}

// Refusals that tell a request's values or body are not of the form the route takes: a
// request made from the document's forms gets none of them.
std::optional<std::string> formRefusal(const mervane::testing::HttpsReply& reply) {
    // Other statuses are not searched, whatever their body says.
    if (reply.status != 400 && reply.status != 404 && reply.status != 406) return std::nullopt;
    // These are pieces of the server's messages and must follow its wording: a refusal worded
    // otherwise comes back as none. The first piece found is returned.
    for (const char* text :
         {// the body rules, the mandatory values, the body reader
          "must not be null", "must be ", "must not be empty", "must not be blank", "is not present",
          "is mandatory", "are mandatory", "mandatory parameter", "Unable to parse", "body reader",
          // the field checks of the operations
          "Invalid format", "not Base64", "Illegal base64", "The length", "The max length",
          "Invalid value for identifier", "Invalid ProductionSetToInactive", "Invalid Service Id",
          "Invalid locale", "Invalid correlation id", "invalid characters", "is not a valid hex",
          // names and numbers the routes read
          "Illegal Argument", "For input string", "Value out of range", "Invalid column",
          "Invalid certificate type", "Cannot create filters", "Invalid boolean",
          "Unable to locate attribute"}) {
        if (reply.body.find(text) != std::string::npos) return std::string(text);
    }
    return std::nullopt;
}

// Path parameters whose form a value can miss (a pattern, a list of names, a format).
std::vector<std::string> missablePathParameters(const Operation& op) {
    std::vector<std::string> names;
    for (const auto& parameter : op.item.value("parameters", json::array())) {
        if (parameter["in"] != "path") continue;
        const json& schema = parameter["schema"];
        std::vector<std::string> misfits;
        // "0" is the same text requestOf puts in place of the parameter it is told to miss. A
        // pattern such as "^[0-9]+$" takes it, so that parameter is not named.
        collectMisfits(schema, json("0"), "", misfits);
        if (!misfits.empty()) names.push_back(parameter["name"]);
    }
    return names;
}

// Gives nothing if the text cannot be read as the schema's type. Bounds, patterns and allowed
// texts are not judged here, so a caller still has to run collectMisfits on the value.
std::optional<json> parameterValue(const json& schema, const std::string& text, bool exploded) {
    const std::string type = schema.value("type", "");
    if (type == "array") {
        // One item per text when exploded; here the texts of a simple list joined by ",".
        json items = json::array();
        const json itemSchema = schema.value("items", json::object());
        std::size_t start = 0;
        while (true) {
            // When exploded, a comma is part of the item: "a,b" is one item there and two in a
            // simple list.
            const std::size_t comma = exploded ? std::string::npos : text.find(',', start);
            // For "1,2" the rounds read "1" and then "2". After the last comma the count is huge
            // and substr cuts it at the end. An empty text is a list of one empty item, which an
            // integer item refuses.
            auto item = parameterValue(itemSchema, text.substr(start, comma - start), false);
            if (!item) return std::nullopt;
            items.push_back(std::move(*item));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return items;
    }
    if (type == "integer") {
        // A whole number as JSON writes it: no sign but "-", no leading zeros.
        static const std::regex integer("-?(?:0|[1-9][0-9]*)");
        if (!std::regex_match(text, integer)) return std::nullopt;
        try {
            return json(std::stoll(text));
        } catch (const std::out_of_range&) {
            // "9223372036854775808" is well written but one beyond 64 bits, so it counts as
            // unreadable.
            return std::nullopt;
        }
    }
    if (type == "number") {
        const json number = json::parse(text, nullptr, false);
        // Other JSON, such as true or a quoted text, parses too and has to be turned away here.
        if (!number.is_number()) return std::nullopt;
        return number;
    }
    if (type == "boolean") {
        if (text == "true") return json(true);
        if (text == "false") return json(false);
        return std::nullopt;
    }
    if (schema.contains("anyOf")) {
        // The first form that both reads the text and fits the value decides, so the order of the
        // forms matters.
        for (const auto& form : schema["anyOf"]) {
            auto value = parameterValue(form, text, exploded);
            if (!value) continue;
            std::vector<std::string> misfits;
            collectMisfits(form, *value, "", misfits);
            if (misfits.empty()) return value;
        }
        // No form took the text, so it is handed back as a string and collectMisfits can say that
        // it fits none.
        return json(text);
    }
    return json(text);
}

Draft draftOf(const Operation& op) {
    Draft draft;
    for (const auto& parameter : op.item.value("parameters", json::array())) {
        Draft::Parameter p;
        p.name = parameter["name"];
        p.in = parameter["in"];
        p.required = parameter.value("required", false);
        p.schema = parameter.value("schema", json::object());
        // Only query lists are exploded; path and header lists travel as one text joined by
        // commas. A caller reading the texts back with parameterValue must pass the same choice.
        p.texts = textsOf(exampleOf(p.schema), p.in == "query");
        draft.parameters.push_back(std::move(p));
    }
    if (op.item.contains("requestBody")) {
        const json& content = op.item["requestBody"]["content"];
        // With several media types, only the first in the order of the JSON object is used.
        draft.contentType = content.begin().key();
        draft.bodySchema = content.begin().value().value("schema", json::object());
        const json value = exampleOf(draft.bodySchema);
        if (isJsonType(draft.contentType)) {
            draft.jsonBody = value;
        } else {
            draft.textBody = textsOf(value, false).front();
        }
    } else if (op.method == "POST" || op.method == "PUT") {
        // A POST or PUT without a documented body still gets an empty one, with no Content-Type.
        draft.textBody = std::string();
    }
    return draft;
}

// Parameters without texts are left out, which is how a caller drops one.
SentRequest render(const Operation& op, const Draft& draft) {
    SentRequest request;
    std::map<std::string, std::string> pathValues;
    std::string query;
    for (const auto& parameter : draft.parameters) {
        if (!parameter.texts) continue;
        if (parameter.in == "path") {
            std::string joinedItems;
            for (const auto& text : *parameter.texts) joinedItems += (joinedItems.empty() ? "" : ",") + text;
            pathValues[parameter.name] = joinedItems;
        } else if (parameter.in == "query") {
            // Each text becomes a pair of its own, so an exploded list repeats the name:
            // "?a=1&a=2".
            for (const auto& text : *parameter.texts)
                query += (query.empty() ? "?" : "&") + encoded(parameter.name) + "=" + encoded(text);
        } else if (parameter.in == "header") {
            // "Name;" is how libcurl sends a header of no value ("Name:" would drop it).
            const std::string& text = parameter.texts->front();
            request.headers.push_back(text.empty() ? parameter.name + ";" : parameter.name + ": " + text);
        }
    }
    std::string path;
    for (std::size_t i = 0; i < op.path.size(); ++i) {
        if (op.path[i] == '{') {
            const auto end = op.path.find('}', i);
            // The value is encoded after joining, so the commas of a list are sent as "%2C". A
            // name without a value becomes an empty segment.
            path += encoded(pathValues[op.path.substr(i + 1, end - i - 1)]);
            // Sets the index on the closing brace, and the loop then steps past it. In "/v/{id}/x"
            // it goes from 3 to 6 and on to 7. Each "{" in a path must have its "}".
            i = end;
        } else {
            path += op.path[i];
        }
    }
    request.target = path + query;
    if (!draft.contentType.empty()) request.headers.push_back("Content-Type: " + draft.contentType);
    // The JSON body wins if both are set, so a caller that wants to send a text must reset
    // jsonBody first.
    if (draft.jsonBody) {
        request.body = draft.jsonBody->dump();
    } else if (draft.textBody) {
        request.body = *draft.textBody;
    }
    return request;
}

// A name that is not one of the path parameters, such as an empty one, gives the plain example
// request.
SentRequest requestOf(const Operation& op, const std::string& missedPath) {
    Draft draft = draftOf(op);
    for (auto& parameter : draft.parameters)
        if (parameter.in == "path" && parameter.name == missedPath)
            parameter.texts = std::vector<std::string>{"0"};
    return render(op, draft);
}

}  // namespace mervane::system::openapi_walk
