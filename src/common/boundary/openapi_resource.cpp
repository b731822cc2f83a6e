#include "common/boundary/openapi_resource.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "common/boundary/api_answers.hpp"

namespace mervane::common::boundary::openapi {

namespace {

using nlohmann::json;

struct OpenApiPath {
    std::string key;  // "{id}" kept, "*" as "{path}"
    std::vector<std::string> parameters;
    std::string hierarchy;  // the key with every parameter as "{}"
};

OpenApiPath openApiPath(std::string_view pathTemplate) {
    OpenApiPath result;
    std::size_t start = 0;
    while (start < pathTemplate.size()) {
        std::size_t end = pathTemplate.find('/', start);
        if (end == std::string_view::npos) end = pathTemplate.size();
        const std::string_view segment = pathTemplate.substr(start, end - start);
        if (!segment.empty()) {
            result.key += '/';
            result.hierarchy += '/';
            if (segment == "*") {
                result.key += "{path}";
                result.parameters.emplace_back("path");
                result.hierarchy += "{}";
            } else if (segment.size() > 2 && segment.front() == '{' && segment.back() == '}') {
                result.key += segment;
                result.parameters.emplace_back(segment.substr(1, segment.size() - 2));
                result.hierarchy += "{}";
            } else {
                result.key += segment;
                result.hierarchy += segment;
            }
        }
        start = end + 1;
    }
    if (result.key.empty()) result.key = result.hierarchy = "/";
    return result;
}

std::string tagOf(const Router::RouteEntry& route) {
    if (!route.options.documentation.tag.empty()) return route.options.documentation.tag;
    const auto path = openApiPath(route.pathTemplate);
    const auto end = path.key.find('/', 1);
    return path.key.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

std::string lowerCase(std::string_view text) {
    std::string out;
    for (char c : text) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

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

bool isJson(std::string_view mediaType) {
    return mediaType.find("json") != std::string_view::npos || mediaType == "*/*";
}

// The schema of a body of that media type: the route's shape for JSON, the type's own form for
// the others.
json bodySchema(std::string_view mediaType, const std::optional<common::control::JsonShape>& shape) {
    if (mediaType == "multipart/form-data") {
        return json{
            {"type", "object"},
            {"properties",
             {{"files", {{"type", "array"}, {"items", {{"type", "string"}, {"format", "binary"}}}}}}}};
    }
    if (isJson(mediaType) && shape) return shape->schema();
    if (mediaType.substr(0, 5) == "text/" || mediaType == "application/xml" ||
        mediaType == "application/asc" || isJson(mediaType))
        return stringSchema();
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

// The answers of one status as one entry: their reasons joined, their bodies any of the forms.
json answersOf(int status, const std::vector<const ApiAnswer*>& answers) {
    std::string description;
    std::map<std::string, std::vector<json>> bodies;  // by media type, distinct schemas
    for (const ApiAnswer* answer : answers) {
        if (!answer->description.empty()) {
            if (!description.empty()) description += "; ";
            description += answer->description;
        }
        if (!answer->shape && answer->mediaType.empty()) continue;
        const std::string type = answer->mediaType.empty() ? "application/json" : answer->mediaType;
        json schema = bodySchema(type, answer->shape);
        auto& known = bodies[type];
        if (std::find(known.begin(), known.end(), schema) == known.end()) known.push_back(std::move(schema));
    }
    json entry = {{"description", description.empty() ? statusDescription(status) : description}};
    if (!bodies.empty()) {
        json content = json::object();
        for (auto& [type, schemas] : bodies) {
            content[type] = {{"schema", schemas.size() == 1 ? schemas.front() : json{{"anyOf", schemas}}}};
        }
        entry["content"] = std::move(content);
    }
    return entry;
}

json operation(const Router::RouteEntry& route, const OpenApiPath& path) {
    RouteDocumentation doc = route.options.documentation;
    if (route.options.completeDocumentation) route.options.completeDocumentation(doc);
    json op = json::object();
    op["tags"] = json::array({tagOf(route)});
    op["summary"] = doc.summary.empty() ? route.method + " " + route.pathTemplate : doc.summary;
    op["operationId"] = operationId(route.method, path.key);
    if (doc.deprecated) op["deprecated"] = true;
    json parameters = json::array();
    for (const auto& name : path.parameters)
        parameters.push_back(
            {{"name", name}, {"in", "path"}, {"required", true}, {"schema", stringSchema()}});
    for (const auto& query : doc.queryParameters)
        parameters.push_back({{"name", query.name},
                              {"in", "query"},
                              {"required", query.required},
                              {"schema", stringSchema()}});
    for (const auto& header : doc.headers)
        parameters.push_back({{"name", header.name},
                              {"in", "header"},
                              {"required", header.required},
                              {"schema", stringSchema()}});
    if (!parameters.empty()) op["parameters"] = std::move(parameters);
    if (!doc.requestMediaTypes.empty()) {
        json content = json::object();
        for (const auto& type : doc.requestMediaTypes)
            content[type] = {{"schema", bodySchema(type, doc.requestShape)}};
        op["requestBody"] = {{"required", true}, {"content", std::move(content)}};
    }
    json success = {{"description", doc.answerDescription.empty() ? statusDescription(doc.successStatus)
                                                                  : doc.answerDescription}};
    if (doc.successStatus != 204 && doc.successStatus != 302 && !doc.noAnswerBody) {
        json content = json::object();
        if (doc.answerMediaTypes.empty()) {
            content["application/json"] = {{"schema", bodySchema("application/json", doc.answerShape)}};
        } else {
            for (const auto& type : doc.answerMediaTypes)
                content[type] = {{"schema", bodySchema(type, doc.answerShape)}};
        }
        success["content"] = std::move(content);
    }
    json responses = json::object();
    responses[std::to_string(doc.successStatus)] = std::move(success);
    std::map<int, std::vector<const ApiAnswer*>> byStatus;
    for (const auto& answer : doc.answers) {
        if (answer.status != doc.successStatus) byStatus[answer.status].push_back(&answer);
    }
    for (const auto& [status, answers] : byStatus)
        responses[std::to_string(status)] = answersOf(status, answers);
    op["responses"] = std::move(responses);
    return op;
}

std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HttpResponse noCache(HttpResponse response) {
    response.setHeader("Cache-Control", "no-cache, no-store");
    return response;
}

}  // namespace

json document(const Router& router, const OpenApiSettings& settings) {
    json paths = json::object();
    std::map<std::string, std::size_t> tags;
    json tagList = json::array();
    // Templates that differ only in their parameters' names are one path of the document (the
    // format allows no two such paths): the first registered names the parameters.
    std::map<std::string, OpenApiPath> byHierarchy;
    for (const auto& route : router.routes()) {
        auto parsed = openApiPath(route.pathTemplate);
        const OpenApiPath& path = byHierarchy.emplace(parsed.hierarchy, parsed).first->second;
        json& item = paths[path.key];
        if (item.is_null()) item = json::object();
        const std::string method = lowerCase(route.method);
        if (item.contains(method)) continue;
        item[method] = operation(route, path);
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

std::string_view mediaTypeOf(std::string_view fileName) {
    auto endsWith = [&](std::string_view ending) {
        return fileName.size() >= ending.size() && fileName.substr(fileName.size() - ending.size()) == ending;
    };
    if (endsWith(".html")) return "text/html; charset=UTF-8";
    if (endsWith(".js")) return "application/javascript; charset=UTF-8";
    if (endsWith(".css")) return "text/css; charset=UTF-8";
    if (endsWith(".png")) return "image/png";
    if (endsWith(".map") || endsWith(".json")) return "application/json";
    return "application/octet-stream";
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

void registerRoutes(Router& router, OpenApiSettings settings) {
    using common::control::JsonShape;
    auto shared = std::make_shared<const OpenApiSettings>(std::move(settings));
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
                              .answers = api::answers({{api::empty(404, "The viewer is not installed")},
                                                       api::unexpectedFailures()})}});
    router.get(
        std::string(VIEWER_PATH) + "/{file}",
        [shared](const HttpRequest& request) {
            const std::string name = request.pathParameter("file").value_or("");
            auto body = isPlainFileName(name) ? readFile(shared->viewerDirectory / name) : std::nullopt;
            if (!body) throw HttpStatusError(404, "Not Found");
            HttpResponse response;
            response.setHeader("Content-Type", mediaTypeOf(name));
            response.body = std::move(*body);
            return response;
        },
        RouteOptions{.documentation = {.tag = "Documentation",
                                       .summary = "A file of the viewer",
                                       .answerMediaTypes = {"application/octet-stream"},
                                       .answers = api::answers(
                                           {{api::empty(404, "No such file")}, api::unexpectedFailures()})}});
}

}  // namespace mervane::common::boundary::openapi
