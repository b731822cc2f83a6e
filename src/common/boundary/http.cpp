/*
 * Turns a raw request target into decoded segments and query values, picks a handler for them
 * among the registered routes, and builds answers. HttpRequest::setTarget splits first and decodes
 * afterwards, so an encoded delimiter stays data. Router::match works on the resulting segments,
 * whereas findWebSocket compares a joined path. Templates and request paths go through the same
 * splitter, so extra slashes count on neither side. A match points into the router's own list, so
 * routes have to be registered before matching begins.
 */
#include "common/boundary/http.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>

namespace mervane::common::boundary {

namespace {

// std::tolower is undefined for negative values other than EOF, which bytes above 0x7F become
// where char is signed; hence the cast.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A".
std::string percentDecode(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Two characters must follow the "%": in "a%4" i is 1 and 1 + 2 reaches the size 3, so
            // it is refused before text[i + 2] is read.
            if (i + 2 >= text.size()) {
                throw HttpStatusError(400, "Malformed percent-encoding", "requestPercentEncodingMalformed");
            }
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                throw HttpStatusError(400, "Malformed percent-encoding", "requestPercentEncodingMalformed");
            // For "%2F" this is 2 * 16 + 15 = 47, the character "/".
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Empty pieces are dropped: "/a//b/" gives "a" and "b", and "/" gives an empty list.
std::vector<std::string> splitTemplate(std::string_view pathTemplate) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= pathTemplate.size()) {
        std::size_t end = pathTemplate.find('/', start);
        if (end == std::string_view::npos) end = pathTemplate.size();
        if (end > start) segments.emplace_back(pathTemplate.substr(start, end - start));
        // A piece that ends at size() moves start to size() + 1, which ends the loop.
        start = end + 1;
    }
    return segments;
}

// "{}" has no name to bind and therefore counts as a literal.
bool isParameter(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Per position: 0 literal, 1 parameter, 2 rest. Smaller ranks first.
std::vector<int> rankOf(const std::vector<std::string>& segments) {
    std::vector<int> rank;
    for (const auto& segment : segments) rank.push_back(segment == "*" ? 2 : isParameter(segment) ? 1 : 0);
    return rank;
}

// After a false result the parameters may hold bindings of the positions that did fit, so they
// count only after true.
bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& segments,
             PathParameters& parameters) {
    parameters.clear();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const std::string& part = pattern[i];
        if (part == "*" && i + 1 == pattern.size()) {
            std::string rest;
            for (std::size_t j = i; j < segments.size(); ++j) {
                if (!rest.empty()) rest += '/';
                rest += segments[j];
            }
            parameters["*"] = rest;
            return true;
        }
        if (i >= segments.size()) return false;
        if (isParameter(part)) {
            parameters[part.substr(1, part.size() - 2)] = segments[i];
        } else if (part != segments[i]) {
            return false;
        }
    }
    // The loop covers the pattern only; a longer path, such as /a/b against "/a", fails here.
    return pattern.size() == segments.size();
}

}  // namespace

// Names that differ only in case are equivalent under this order, so a lookup of "host" finds
// "Host".
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> HttpRequest::headerValues(std::string_view name) const {
    std::vector<std::string> values;
    // A multimap keeps equivalent keys in insertion order, so repeated headers come out in the
    // order they were added.
    auto [first, last] = headers.equal_range(name);
    for (auto it = first; it != last; ++it) values.push_back(it->second);
    return values;
}

std::optional<std::string> HttpRequest::queryParameter(std::string_view name) const {
    auto it = queryParameters.find(name);
    // A name sent without a value has an empty string in its list, so "?a" gives "" here and not
    // nullopt.
    if (it == queryParameters.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

std::vector<std::string> HttpRequest::queryValues(std::string_view name) const {
    auto it = queryParameters.find(name);
    if (it == queryParameters.end()) return {};
    return it->second;
}

std::optional<std::string> HttpRequest::pathParameter(std::string_view name) const {
    auto it = pathParameters.find(name);
    if (it == pathParameters.end()) return std::nullopt;
    return it->second;
}

// When decoding throws, the fields assigned up to then keep their new values, so the request is
// not fit for routing afterwards.
void HttpRequest::setTarget(std::string_view requestMethod, std::string_view target) {
    method = std::string(requestMethod);
    const auto question = target.find('?');
    rawPath = std::string(target.substr(0, question));
    rawQuery = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
    // Cut before parsing, or "a=1#top" would give the value "1#top". A "#" sent as "%23" is still
    // encoded here and stays.
    const auto hash = rawQuery.find('#');
    if (hash != std::string::npos) rawQuery.erase(hash);
    segments.clear();
    // Because the split comes first, "/a%2Fb" stays one segment "a/b"; the joined path below reads
    // "/a/b" and no longer shows the difference.
    for (const auto& raw : splitTemplate(rawPath)) segments.push_back(decodePathSegment(raw));
    path = "/";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) path += '/';
        path += segments[i];
    }
    // Joining the segments loses a final slash, which a prefix such as "/ws/" needs in order to
    // match. Without segments the path is already "/".
    if (segments.size() > 0 && !rawPath.empty() && rawPath.back() == '/') path += '/';
    queryParameters = parseQuery(rawQuery);
}

HttpResponse HttpResponse::text(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", "text/plain;charset=UTF-8");
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::json(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", "application/json");
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::redirect(std::string location) {
    HttpResponse response;
    response.status = 302;
    response.setHeader("Location", location);
    return response;
}

HttpResponse HttpResponse::empty(int status) {
    HttpResponse response;
    response.status = status;
    return response;
}

HttpResponse HttpResponse::streamed(int status, std::string_view contentType,
                                    ResponseStreamCallbacks callbacks) {
    HttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", contentType);
    response.stream = std::move(callbacks);
    return response;
}

HttpResponse HttpResponse::pieced(int status, std::string_view contentType, BodyPieces source,
                                  PiecesEnd end) {
    HttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", contentType);
    // Copies of the response share this one source and its progress, rather than each holding a
    // callable of its own.
    response.pieces = std::make_shared<BodyPieces>(std::move(source));
    response.piecesEnd = std::move(end);
    return response;
}

void HttpResponse::setHeader(std::string_view name, std::string_view value) {
    // Emplacing alone would leave the old values beside the new one. The erase ignores case as
    // well, so "content-type" replaces "Content-Type".
    headers.erase(std::string(name));
    headers.emplace(std::string(name), std::string(value));
}

void HttpResponse::addHeader(std::string_view name, std::string_view value) {
    headers.emplace(std::string(name), std::string(value));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

HttpResponse defaultExceptionResponse(const std::exception_ptr& error, const HttpRequest&) {
    int status = 500;
    std::string message = "Internal server error";
    try {
        // Rethrowing a null pointer is undefined, so a null error skips this and gets the 500.
        if (error) std::rethrow_exception(error);
    } catch (const HttpStatusError& statusError) {
        status = statusError.status();
        message = statusError.what();
    } catch (...) {
    }
    return HttpResponse::json(status, nlohmann::json{{"message", message}}.dump());
}

void Router::add(std::string_view method, std::string_view pathTemplate, Handler handler,
                 RouteOptions options) {
    Route route{std::string(method), std::string(pathTemplate), splitTemplate(pathTemplate),
                std::move(handler), options};
    // Segments are compared, not the template text: "/a" and "/a/" clash, while "/a/{x}" and
    // "/a/{y}" may both be registered.
    for (const auto& existing : routes_) {
        if (existing.method == route.method && existing.segments == route.segments) {
            throw std::invalid_argument("Route registered twice: " + route.method + " " + route.pathTemplate);
        }
    }
    routes_.push_back(std::move(route));
}

Router::Match Router::match(std::string_view method, const std::vector<std::string>& segments) const {
    Match result;
    const Route* best = nullptr;
    std::vector<int> bestRank;
    PathParameters bestParameters;
    std::set<std::string> allowed;
    PathParameters parameters;
    for (const auto& route : routes_) {
        if (!matches(route.segments, segments, parameters)) continue;
        // Noted before the method is tested, so that a path known only under other methods ends as
        // METHOD_NOT_ALLOWED. The set removes duplicates, as several templates of one method can
        // match.
        allowed.insert(route.method);
        if (route.method != method) continue;
        auto rank = rankOf(route.segments);
        if (best == nullptr || rank < bestRank) {
            best = &route;
            bestRank = std::move(rank);
            // Copied, because the next call of matches clears the working map.
            bestParameters = parameters;
        }
    }
    if (best != nullptr) {
        result.outcome = Outcome::FOUND;
        // Handler and options point into routes_; a later add can move the routes and leave these
        // pointers dangling.
        result.handler = &best->handler;
        result.options = &best->options;
        result.parameters = std::move(bestParameters);
        result.pathTemplate = best->pathTemplate;
    } else if (!allowed.empty()) {
        result.outcome = Outcome::METHOD_NOT_ALLOWED;
        result.allowedMethods.assign(allowed.begin(), allowed.end());
    }
    return result;
}

std::vector<Router::RouteEntry> Router::routes() const {
    std::vector<RouteEntry> entries;
    entries.reserve(routes_.size());
    for (const auto& route : routes_)
        entries.push_back(RouteEntry{route.method, route.pathTemplate, route.options});
    return entries;
}

bool Router::document(std::string_view method, std::string_view pathTemplate,
                      RouteDocumentation documentation) {
    const auto segments = splitTemplate(pathTemplate);
    for (auto& route : routes_) {
        if (route.method == method && route.segments == segments) {
            route.options.documentation = std::move(documentation);
            // The old hook would add its content to the new documentation, so it goes too.
            route.options.completeDocumentation = {};
            return true;
        }
    }
    return false;
}

const RouteOptions& Router::optionsFor(std::string_view method,
                                       const std::vector<std::string>& segments) const {
    // Static because a reference to it is returned. A found route's options live in routes_, so
    // they outlast the local match.
    static const RouteOptions defaults;
    const Match found = match(method, segments);
    return found.options ? *found.options : defaults;
}

void Router::addWebSocket(std::string_view pathPrefix, WebSocketRoute route, WebSocketOptions options) {
    webSockets_.push_back(WebSocketEndpoint{std::string(pathPrefix), std::move(route), options});
}

const Router::WebSocketEndpoint* Router::findWebSocket(std::string_view path) const {
    for (const auto& endpoint : webSockets_) {
        // The first registered prefix that fits wins, not the longest: "/ws/" added before
        // "/ws/a/" takes the latter's requests too. A path shorter than the prefix yields a
        // shorter substr and compares unequal.
        if (path.substr(0, endpoint.pathPrefix.size()) == endpoint.pathPrefix) return &endpoint;
    }
    return nullptr;
}

std::string decodePathSegment(std::string_view segment) { return percentDecode(segment, false); }

// Pairs are cut at "&" and "=" before decoding, so "a=1%262" gives the single value "1&2".
QueryParameters parseQuery(std::string_view rawQuery) {
    QueryParameters parameters;
    std::size_t start = 0;
    while (start <= rawQuery.size() && !rawQuery.empty()) {
        std::size_t end = rawQuery.find('&', start);
        if (end == std::string_view::npos) end = rawQuery.size();
        const std::string_view pair = rawQuery.substr(start, end - start);
        if (!pair.empty()) {
            const auto equals = pair.find('=');
            std::string name = percentDecode(pair.substr(0, equals), true);
            std::string value = equals == std::string_view::npos
                                    ? std::string()
                                    : percentDecode(pair.substr(equals + 1), true);
            // Repeated names append to one list: "a=1&a=2&b" gives "1" and "2" for a, and one
            // empty string for b.
            parameters[std::move(name)].push_back(std::move(value));
        }
        start = end + 1;
    }
    return parameters;
}

}  // namespace mervane::common::boundary
