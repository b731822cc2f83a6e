/*
 * Describes the router's own routes as an OpenAPI document and serves it together with a Swagger
 * UI page and the viewer's files from a folder. registerRoutes adds the three routes; their
 * handlers share one constant copy of the settings, and the document's handler also keeps a
 * pointer to the router. At each request for the document, document() reads the route table,
 * merges templates that differ only in parameter names, and has operation() describe each route.
 * operation() works on a copy of the route's documentation, builds schemas through bodySchema and
 * parameterSchema, and leaves each status to answersOf.
 */
#include "common/boundary/openapi_resource.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/boundary/api_answers.hpp"

namespace mervane::common::boundary::openapi {

namespace {

using nlohmann::json;

struct OpenApiPath {
    std::string key;  // "{id}" kept, "*" as "{path}"
    std::vector<std::string> parameters;
    std::vector<std::string> templateNames;  // the template's own names ("*" for the rest)
    std::string hierarchy;                   // the key with every parameter as "{}"
};

OpenApiPath openApiPath(std::string_view pathTemplate) {
    OpenApiPath result;
    std::size_t start = 0;
    while (start < pathTemplate.size()) {
        std::size_t end = pathTemplate.find('/', start);
        if (end == std::string_view::npos) end = pathTemplate.size();
        const std::string_view segment = pathTemplate.substr(start, end - start);
        // Empty segments are dropped, so /a//b/ and /a/b give the same key and the same hierarchy.
        if (!segment.empty()) {
            result.key += '/';
            result.hierarchy += '/';
            if (segment == "*") {
                result.key += "{path}";
                result.parameters.emplace_back("path");
                result.templateNames.emplace_back("*");
                result.hierarchy += "{}";
            } else if (segment.size() > 2 && segment.front() == '{' && segment.back() == '}') {
                result.key += segment;
                result.parameters.emplace_back(segment.substr(1, segment.size() - 2));
                result.templateNames.emplace_back(segment.substr(1, segment.size() - 2));
                result.hierarchy += "{}";
            } else {
                result.key += segment;
                result.hierarchy += segment;
            }
        }
        // For the last segment end is the template's size, so this step goes past it and ends the
        // loop.
        start = end + 1;
    }
    // A template without segments is the root. With this the key is never empty and starts with
    // "/", which tagOf relies on when it cuts from position 1.
    if (result.key.empty()) result.key = result.hierarchy = "/";
    return result;
}

// The documented tag, or else the first segment of the path: for /users/{id} the next "/" is at 6,
// so 5 characters from position 1 give users. The root path gives an empty tag.
std::string tagOf(const Router::RouteEntry& route) {
    if (!route.options.documentation.tag.empty()) return route.options.documentation.tag;
    const auto path = openApiPath(route.pathTemplate);
    const auto end = path.key.find('/', 1);
    return path.key.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

std::string lowerCase(std::string_view text) {
    std::string out;
    // The cast is needed because tolower is undefined for a negative char other than EOF. The same
    // holds for the isalnum and toupper calls in this file.
    for (char c : text) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

// Joins the method and the path's words in camel case: GET with /users/{id}/log-files becomes
// getUsersIdLogFiles. Characters other than letters and digits are dropped and make the next one
// upper case; upper starts as true so that the first word is set off from the method too.
std::string operationId(std::string_view method, std::string_view key) {
    std::string id = lowerCase(method);
    bool upper = true;
    for (char c : key) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            id.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
            upper = false;
        } else {
            upper = true;
        }
    }
    return id;
}

json stringSchema() { return json{{"type", "string"}}; }

// The schema of a parameter: its own form, the common form of a header of its name, or text.
json parameterSchema(const ApiParameter& parameter, bool header) {
    if (parameter.shape) return parameter.shape->schema();
    if (header) {
        if (auto form = api::headerForm(parameter.name)) return form->schema();
    }
    return stringSchema();
}

json parameterEntry(std::string_view name, std::string_view in, bool required, json schema) {
    json entry = {{"name", name}, {"in", in}, {"required", required}};
    // A list in a path is sent as its items joined by ",".
    if (in == "path" && schema.value("type", "") == "array") {
        entry["style"] = "simple";
        entry["explode"] = false;
    }
    // Copied to the entry before the schema is moved away on the next line. The description then
    // stands in both places.
    if (schema.contains("description")) entry["description"] = schema["description"];
    entry["schema"] = std::move(schema);
    return entry;
}

json headersOf(const std::vector<ApiHeader>& headers) {
    json out = json::object();
    for (const auto& header : headers)
        out[header.name] = {{"description", header.description}, {"schema", stringSchema()}};
    return out;
}

// Matches any type with json in its name, such as application/problem+json, and counts the
// wildcard as JSON, so a route that accepts everything is documented with its shape.
bool isJson(std::string_view mediaType) {
    return mediaType.find("json") != std::string_view::npos || mediaType == "*/*";
}

// The schema of a body of that media type: the route's shape for JSON, the type's own form for
// the others.
json bodySchema(std::string_view mediaType, const std::optional<common::control::JsonShape>& shape) {
    // An upload has the same form whatever the shape says: a list of binary strings under files.
    if (mediaType == "multipart/form-data") {
        return json{
            {"type", "object"},
            {"properties",
             {{"files", {{"type", "array"}, {"items", {{"type", "string"}, {"format", "binary"}}}}}}}};
    }
    // This test must come before the text types. JSON with a shape ends here; JSON without one
    // falls through to the next condition, whose last test catches it, and is described as plain
    // text.
    if (isJson(mediaType) && shape) return shape->schema();
    if (mediaType.substr(0, 5) == "text/" || mediaType == "application/xml" ||
        mediaType.substr(0, 22) == "application/javascript" || mediaType == "application/asc" ||
        isJson(mediaType)) {
        // A text of a form of its own (a number, a level, Base64).
        if (shape && shape->type == common::control::JsonShape::Type::String) return shape->schema();
        return stringSchema();
    }
    // Any other type is binary, and a shape given for it is not used.
    return json{{"type", "string"}, {"format", "binary"}};
}

std::string statusDescription(int status) {
    switch (status) {
        case 200:
            return "Success";
        case 201:
            return "Created";
        case 204:
            return "No content";
        case 302:
            return "Redirection";
        default:
            return "Status " + std::to_string(status);
    }
}

// The answers of one status as one entry: their reasons joined, their bodies any of the forms,
// their headers together. For the success's status, `description`, `bodies` (by media type, the
// distinct schemas) and `headers` start as the success's own.
json answersOf(int status, const std::vector<const ApiAnswer*>& answers, std::string description = {},
               std::map<std::string, std::vector<json>> bodies = {}, std::vector<ApiHeader> headers = {}) {
    for (const ApiAnswer* answer : answers) {
        if (!answer->description.empty()) {
            if (!description.empty()) description += "; ";
            description += answer->description;
        }
        // Headers are joined by name, and the first description of a name wins. On the success
        // status the success's own headers come first, so they take precedence.
        for (const auto& header : answer->headers) {
            if (std::none_of(headers.begin(), headers.end(),
                             [&](const ApiHeader& known) { return known.name == header.name; }))
                headers.push_back(header);
        }
        // An answer with neither a shape nor a media type adds only its description and headers. A
        // shape alone is taken as JSON.
        if (!answer->shape && answer->mediaType.empty()) continue;
        const std::string type = answer->mediaType.empty() ? "application/json" : answer->mediaType;
        json schema = bodySchema(type, answer->shape);
        auto& known = bodies[type];
        // Several answers of one status often share an error body. Comparing the finished schemas
        // keeps one copy of each, so anyOf below appears only where the forms differ.
        if (std::find(known.begin(), known.end(), schema) == known.end()) known.push_back(std::move(schema));
    }
    if (description.empty()) description = statusDescription(status);
    // An answer without a body says so: a reader of the document cannot tell it from a body
    // left out otherwise.
    if (bodies.empty() && description.find(api::NO_BODY) == std::string::npos) description += " (no body)";
    json entry = {{"description", description}};
    if (!headers.empty()) entry["headers"] = headersOf(headers);
    if (!bodies.empty()) {
        json content = json::object();
        for (auto& [type, schemas] : bodies) {
            content[type] = {{"schema", schemas.size() == 1 ? schemas.front() : json{{"anyOf", schemas}}}};
        }
        entry["content"] = std::move(content);
    }
    return entry;
}

// `path`: the document's path of the route's hierarchy, whose names may differ from the
// route's own (the GET of a path names its parameters); `own`: the route's template.
json operation(const Router::RouteEntry& route, const OpenApiPath& path, const OpenApiPath& own) {
    // A copy, as the completion hook changes it: the route's registered documentation stays as it
    // was and the hook starts from it again for the next document.
    RouteDocumentation doc = route.options.documentation;
    if (route.options.completeDocumentation) route.options.completeDocumentation(doc);
    json op = json::object();
    op["tags"] = json::array({tagOf(route)});
    op["summary"] = doc.summary.empty() ? route.method + " " + route.pathTemplate : doc.summary;
    // Made from the document's path and not from the route's template, so that all methods under
    // one path use the same parameter names in their ids.
    op["operationId"] = operationId(route.method, path.key);
    if (doc.deprecated) op["deprecated"] = true;
    json parameters = json::array();
    for (std::size_t i = 0; i < path.parameters.size(); ++i) {
        // The route may name a segment differently from the document. If GET has /users/{id} and
        // PUT has /users/{key}, PUT's parameter appears as id, while its documentation is found
        // under key or id. A "*" is likewise found under "*" or path.
        const std::string& ownName = i < own.templateNames.size() ? own.templateNames[i] : path.parameters[i];
        const auto documented = std::find_if(
            doc.pathParameters.begin(), doc.pathParameters.end(),
            [&](const ApiParameter& p) { return p.name == ownName || p.name == path.parameters[i]; });
        // Path parameters are always required, as OpenAPI demands. One without documentation still
        // gets an entry, with the plain text schema.
        parameters.push_back(parameterEntry(
            path.parameters[i], "path", true,
            documented != doc.pathParameters.end() ? parameterSchema(*documented, false) : stringSchema()));
    }
    for (const auto& query : doc.queryParameters)
        parameters.push_back(
            parameterEntry(query.name, "query", query.required, parameterSchema(query, false)));
    for (const auto& header : doc.headers)
        parameters.push_back(
            parameterEntry(header.name, "header", header.required, parameterSchema(header, true)));
    if (!parameters.empty()) op["parameters"] = std::move(parameters);
    if (!doc.requestMediaTypes.empty()) {
        json content = json::object();
        for (const auto& type : doc.requestMediaTypes)
            content[type] = {{"schema", bodySchema(type, doc.requestShape)}};
        op["requestBody"] = {{"required", true}, {"content", std::move(content)}};
    }
    std::map<std::string, std::vector<json>> successBodies;
    // 204 and 302 get no success body even if the route gives a shape. Otherwise a route that
    // names no media type is documented as JSON.
    if (doc.successStatus != 204 && doc.successStatus != 302 && !doc.noAnswerBody) {
        if (doc.answerMediaTypes.empty()) {
            successBodies["application/json"].push_back(bodySchema("application/json", doc.answerShape));
        } else {
            for (const auto& type : doc.answerMediaTypes)
                successBodies[type].push_back(bodySchema(type, doc.answerShape));
        }
    }
    std::map<int, std::vector<const ApiAnswer*>> byStatus;
    // Creates the success entry even if no documented answer has that status; without it the loop
    // below would leave the success out.
    byStatus[doc.successStatus];
    // The map holds pointers into doc.answers, so doc must not change from here until the
    // responses are built.
    for (const auto& answer : doc.answers) byStatus[answer.status].push_back(&answer);
    json responses = json::object();
    for (const auto& [status, answers] : byStatus) {
        if (status == doc.successStatus) {
            const std::string description =
                doc.answerDescription.empty() ? statusDescription(status) : doc.answerDescription;
            responses[std::to_string(status)] =
                answersOf(status, answers, description, successBodies, doc.answerHeaders);
        } else {
            responses[std::to_string(status)] = answersOf(status, answers);
        }
    }
    op["responses"] = std::move(responses);
    return op;
}

// Reads a whole file in binary mode, so its bytes stay unchanged on every platform. A missing
// path, a folder or a file that cannot be opened gives nullopt, while an empty file gives an empty
// string.
std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// For answers that can differ at the next request: the document follows the route table and the
// viewer's folder, and the page depends on whether the viewer is installed.
HttpResponse noCache(HttpResponse response) {
    response.setHeader("Cache-Control", "no-cache, no-store");
    return response;
}

}  // namespace

json document(const Router& router, const OpenApiSettings& settings) {
    json paths = json::object();
    // Serves as a set of the tags already listed; the stored numbers are not read. tagList keeps
    // them in the order of their first use.
    std::map<std::string, std::size_t> tags;
    json tagList = json::array();
    // Templates that differ only in their parameters' names are one path of the document (the
    // format allows no two such paths): its GET names the parameters, as what it reads is what
    // the path names; without a GET the first registered does.
    const auto routes = router.routes();
    // The names of every path are settled in a first pass, because a GET may be registered after
    // the other methods of its path, whose entries need its names.
    std::map<std::string, OpenApiPath> byHierarchy;
    for (const auto& route : routes) {
        auto parsed = openApiPath(route.pathTemplate);
        auto [found, added] = byHierarchy.emplace(parsed.hierarchy, parsed);
        // emplace was given a copy, so parsed can still be moved from here. Among several GETs of
        // one hierarchy the last one names the parameters.
        if (!added && route.method == "GET") found->second = std::move(parsed);
    }
    for (const auto& route : routes) {
        const OpenApiPath own = openApiPath(route.pathTemplate);
        const OpenApiPath& path = byHierarchy.at(own.hierarchy);
        json& item = paths[path.key];
        if (item.is_null()) item = json::object();
        const std::string method = lowerCase(route.method);
        // After the merge two routes can meet on one path and method, such as GET /a/{x} and GET
        // /a/{y}. The first registered is described, and the other adds neither an operation nor a
        // tag.
        if (item.contains(method)) continue;
        item[method] = operation(route, path, own);
        const std::string tag = tagOf(route);
        if (tags.emplace(tag, tags.size()).second) tagList.push_back({{"name", tag}});
    }
    return json{{"openapi", "3.0.3"},
                {"info", {{"title", settings.title}, {"version", settings.version}}},
                {"tags", std::move(tagList)},
                {"paths", std::move(paths)}};
}

std::string viewerPage(std::string_view title) {
    std::ostringstream page;
    // The style sheet and both scripts are loaded from under VIEWER_PATH, so the "{file}" route
    // answers them from the viewer's folder. Their names here must match the files there.
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n<title>" << title
         << " API</title>\n<link rel=\"stylesheet\" href=\"" << VIEWER_PATH
         << "/swagger-ui.css\">\n</head>\n<body>\n<div id=\"swagger-ui\"></div>\n<script src=\""
         << VIEWER_PATH << "/swagger-ui-bundle.js\"></script>\n<script src=\"" << VIEWER_PATH
         << "/swagger-ui-standalone-preset.js\"></script>\n<script>\nwindow.onload = function () {\n"
         << "  window.ui = SwaggerUIBundle({url: \"" << DOCUMENT_PATH
         << "\", dom_id: \"#swagger-ui\", deepLinking: true, docExpansion: \"none\",\n"
         << "    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],\n"
         << "    layout: \"StandaloneLayout\"});\n};\n</script>\n</body>\n</html>\n";
    return page.str();
}

namespace {

// The media types of the viewer's files by their endings; any other file is octet-stream.
struct ViewerFileType {
    std::string_view ending;
    std::string_view mediaType;
};
constexpr ViewerFileType kViewerFileTypes[] = {
    {".html", "text/html; charset=UTF-8"}, {".js", "application/javascript; charset=UTF-8"},
    {".css", "text/css; charset=UTF-8"},   {".png", "image/png"},
    {".map", "application/json"},          {".json", "application/json"},
};
constexpr std::string_view kOtherViewerFile = "application/octet-stream";

// Every type a viewer file is answered with, once each.
std::vector<std::string> viewerMediaTypes() {
    // .map and .json share one type, so the six endings give five types, and the fallback makes
    // six.
    std::vector<std::string> types;
    for (const auto& type : kViewerFileTypes)
        if (std::find(types.begin(), types.end(), type.mediaType) == types.end())
            types.emplace_back(type.mediaType);
    types.emplace_back(kOtherViewerFile);
    return types;
}

}  // namespace

std::string_view mediaTypeOf(std::string_view fileName) {
    for (const auto& type : kViewerFileTypes) {
        // The size is compared first: for a name shorter than the ending the unsigned subtraction
        // would wrap around and substr would throw.
        if (fileName.size() >= type.ending.size() &&
            fileName.substr(fileName.size() - type.ending.size()) == type.ending)
            return type.mediaType;
    }
    return kOtherViewerFile;
}

// Accepts one file name of letters, digits, ".", "-" and "_" that does not begin with ".".
// Separators are thereby excluded, as are "." and "..", so the name joined to the viewer's folder
// stays a direct entry of it. The pattern documented in registerRoutes states the same rule;
// change both together.
bool isPlainFileName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

void registerRoutes(Router& router, OpenApiSettings settings) {
    using common::control::JsonShape;
    // The handlers and the completion hook outlive this call, so each holds a share of the
    // settings. They are const because handlers may run on several threads at once.
    auto shared = std::make_shared<const OpenApiSettings>(std::move(settings));
    // A plain pointer: the router must stay at this address for as long as the document's handler
    // can run. As the table is read at each request, routes registered after this call appear in
    // the document too.
    const Router* table = &router;
    router.get(
        DOCUMENT_PATH,
        [table, shared](const HttpRequest&) {
            return noCache(HttpResponse::json(200, document(*table, *shared).dump()));
        },
        RouteOptions{.documentation = {
                         .tag = "Documentation",
                         .summary = "The OpenAPI document",
                         .answerShape = JsonShape::object(
                             {{"openapi", JsonShape::text()},
                              {"info", JsonShape::object(
                                           {{"title", JsonShape::text()}, {"version", JsonShape::text()}})},
                              {"tags", JsonShape::arrayOf(JsonShape::object({{"name", JsonShape::text()}}))},
                              {"paths", JsonShape::mapOf(JsonShape::mapOf(JsonShape::any("An operation")))}},
                             "The document in OpenAPI 3.0"),
                         .answers = api::unexpectedFailures()}});
    router.get(
        VIEWER_PATH,
        [shared](const HttpRequest&) {
            // The bundle is read only to learn whether the viewer is there; without it the page
            // would load and stay blank, so a 404 says why.
            if (!readFile(shared->viewerDirectory / "swagger-ui-bundle.js"))
                throw HttpStatusError(404, "The interface viewer is not installed");
            HttpResponse response;
            response.setHeader("Content-Type", "text/html; charset=UTF-8");
            response.body = viewerPage(shared->title);
            return noCache(std::move(response));
        },
        RouteOptions{
            .documentation = {.tag = "Documentation",
                              .summary = "The viewer of the OpenAPI document",
                              .answerMediaTypes = {"text/html"},
                              .answers = api::answers({{api::notFoundPage("The viewer is not installed")},
                                                       api::unexpectedFailures()})}});
    router.get(
        std::string(VIEWER_PATH) + "/{file}",
        [shared](const HttpRequest& request) {
            const std::string name = request.pathParameter("file").value_or("");
            // The name is checked before it is joined to the folder, so a refused name never
            // reaches the file system. It gets the same 404 as a missing file, and so does an
            // absent parameter, as the empty name is refused.
            auto body = isPlainFileName(name) ? readFile(shared->viewerDirectory / name) : std::nullopt;
            if (!body) throw HttpStatusError(404, "Not Found");
            HttpResponse response;
            response.setHeader("Content-Type", mediaTypeOf(name));
            response.body = std::move(*body);
            return response;
        },
        RouteOptions{
            .documentation =
                {.tag = "Documentation",
                 .summary = "A file of the viewer",
                 .pathParameters = {{.name = "file",
                                     .shape = JsonShape::text("A file of the viewer's folder: letters, "
                                                              "digits, \".\", \"-\" and \"_\", not "
                                                              "beginning with \".\"")
                                                  .withPattern("^[A-Za-z0-9_-][A-Za-z0-9._-]*$")
                                                  .withExample("swagger-ui.css")}},
                 .answerMediaTypes = viewerMediaTypes(),
                 .answerShape = JsonShape::any("The file's content"),
                 .answerDescription =
                     "The file, of the media type of its ending (a source map is JSON of its "
                     "own form)",
                 .answers = api::answers({{api::notFoundPage("No such file, or a name of another form")},
                                          api::unexpectedFailures()})},
            // The files the viewer's folder holds now: any other name is not found.
            .completeDocumentation = [shared](RouteDocumentation& doc) {
                // Runs each time the document is built, on the copy made by operation(), so files
                // added to the folder later show up without a restart.
                std::vector<std::string> files;
                std::error_code error;
                // With the error code a missing folder gives an empty listing instead of an
                // exception.
                for (const auto& entry :
                     std::filesystem::directory_iterator(shared->viewerDirectory, error)) {
                    const std::string name = entry.path().filename().string();
                    if (isPlainFileName(name) && entry.is_regular_file(error)) files.push_back(name);
                }
                // With no files found the parameter keeps its registered form, the pattern, and
                // gets no empty list of allowed names.
                if (files.empty()) return;
                // The order of a directory listing is unspecified; sorting keeps the document the
                // same from one request to the next.
                std::sort(files.begin(), files.end());
                for (auto& parameter : doc.pathParameters) {
                    if (parameter.name != "file" || !parameter.shape) continue;
                    // Starts from the registered form, so what is not overwritten here, such as
                    // the pattern and the example, stays beside the list of names.
                    JsonShape form = *parameter.shape;
                    form.allowed = files;
                    form.description = "A file of the viewer's folder";
                    parameter.shape = std::move(form);
                }
            }});
}

}  // namespace mervane::common::boundary::openapi
