#pragma once

// The request and response types of the HTTPS frame, the router with its handler type, the two
// filter kinds, and the hook that turns an escaped error into an answer.
//
//   router.add("GET", "/v3/certificates/{id}", [](const HttpRequest& request) {
//       return HttpResponse::json(200, find(*request.pathParameter("id")));
//   });
//
// Handlers and filters run on the server's worker threads; a handler may throw, and the
// exception mapper installed on the dispatcher (RequestDispatcher::setExceptionMapper) decides
// the answer. Answers that stay open (streamed bodies, WebSocket sessions) are in streaming.hpp.

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/boundary/streaming.hpp"
#include "common/control/json_shape.hpp"

namespace mervane::common::boundary {

struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// Header names compare without regard to case; a name may occur more than once.
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
// Query parameters keep every value of a name in the order sent.
using QueryParameters = std::map<std::string, std::vector<std::string>, std::less<>>;
using PathParameters = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view CORRELATION_ID_HEADER = "X-Correlation-ID";
inline constexpr std::string_view LOCALE_HEADER = "Locale";

class HttpRequest {
public:
    std::string method;                 // as sent, e.g. "GET"
    std::string rawPath;                // path as sent, still percent-encoded, without the query
    std::string path;                   // percent-decoded path
    std::vector<std::string> segments;  // percent-decoded segments of rawPath, empty ones dropped
    std::string rawQuery;               // query as sent, without "?"
    QueryParameters queryParameters;
    PathParameters pathParameters;  // filled by the router
    std::string pathTemplate;       // the matched route's template, filled by the router
    Headers headers;
    std::string body;
    std::string remoteAddress;

    // First value of a header; absent when the header was not sent.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> headerValues(std::string_view name) const;
    // First value of a query parameter; absent when the name was not sent.
    std::optional<std::string> queryParameter(std::string_view name) const;
    // Every value of a query parameter (empty when not sent).
    std::vector<std::string> queryValues(std::string_view name) const;
    std::optional<std::string> pathParameter(std::string_view name) const;

    // Sets method and target ("/path?query") and fills the decoded forms; throws HttpStatusError
    // 400 on a malformed percent-encoding.
    void setTarget(std::string_view method, std::string_view target);
};

// The next piece of a pieced answer's body; nullopt when the body is complete.
using BodyPieces = std::function<std::optional<std::string>()>;

// How a pieced answer ended.
struct PiecesOutcome {
    // Its last byte was written to the connection without error (the operating system took it;
    // whether the client read it, the server cannot know).
    bool delivered = false;
    // Why not, otherwise: the write's error, the source's failure, a cut at the shutdown.
    std::string failure;
};
using PiecesEnd = std::function<void(const PiecesOutcome&)>;

class HttpResponse {
public:
    int status = 200;
    Headers headers;
    std::string body;
    // Set for a streamed answer: status and headers go out when the handler returns, the body
    // (if any) as the first piece, the rest through the stream.
    std::optional<ResponseStreamCallbacks> stream;
    // Set for an answer made piece by piece while it is written (a whole store, row by row):
    // status and headers go out when the handler returns, then the server calls the source on
    // a worker for each next piece while the one before is written (one call at a time), so no
    // more than two pieces wait in memory whatever the client's speed. An empty optional ends
    // the body; a source that throws cuts the answer off, so the client sees it incomplete
    // rather than short.
    std::shared_ptr<BodyPieces> pieces;
    // Told once, on a worker, how a pieced answer ended, before the connection reads the next
    // request; also when the body was never begun (a failed head, a shutdown). What a download
    // counts as delivered waits for it.
    PiecesEnd piecesEnd;

    // text/plain; charset=UTF-8
    static HttpResponse text(int status, std::string body);
    // application/json
    static HttpResponse json(int status, std::string body);
    // 302 with Location
    static HttpResponse redirect(std::string location);
    static HttpResponse empty(int status);
    static HttpResponse streamed(int status, std::string_view contentType, ResponseStreamCallbacks callbacks);
    static HttpResponse pieced(int status, std::string_view contentType, BodyPieces source,
                               PiecesEnd end = {});

    // Replaces every value of the header.
    void setHeader(std::string_view name, std::string_view value);
    void addHeader(std::string_view name, std::string_view value);
    std::optional<std::string> header(std::string_view name) const;
};

// An answer decided by the frame itself (bad request line, refused origin, ...).
class HttpStatusError : public std::runtime_error {
public:
    // `messageKey`: the bundle key of the message, for an answer in the request's language;
    // empty: the English message is all there is.
    HttpStatusError(int status, const std::string& message, std::string messageKey = {})
        : std::runtime_error(message), status_(status), messageKey_(std::move(messageKey)) {}
    int status() const noexcept { return status_; }
    const std::string& messageKey() const noexcept { return messageKey_; }

private:
    int status_;
    std::string messageKey_;
};

using Handler = std::function<HttpResponse(const HttpRequest&)>;

// A path, query or header parameter as the interface document (GET /swagger) lists it.
struct ApiParameter {
    std::string name = {};
    bool required = false;
    // The form of the value the route reads: type, format, pattern, allowed values, what it
    // holds. Absent: the common form of a request header of that name (api::headerForm), else
    // any text.
    std::optional<common::control::JsonShape> shape = {};
};

// A header of an answer, as the document lists it ("Location" of a redirection).
struct ApiHeader {
    std::string name = {};
    std::string description = {};
};

// One answer of a route besides its success, as the interface document lists it.
struct ApiAnswer {
    int status = 400;
    std::string description = {};
    // The shape of a JSON body; absent: no body, or a body of `mediaType`.
    std::optional<common::control::JsonShape> shape = {};
    // The media type of a body that is not JSON ("text/plain"); empty with a shape: JSON.
    std::string mediaType = {};
    // The headers it carries besides the frame's own.
    std::vector<ApiHeader> headers = {};
};

// What the interface document says of a route beside its method and path; the path parameters
// come from the template itself. Nothing here changes how the route is served.
struct RouteDocumentation {
    // Groups the route in the document; empty: the first segment of the path ("users", "v3").
    std::string tag = {};
    std::string summary = {};
    // The forms of the template's parameters, by the template's names; one not listed is any
    // text.
    std::vector<ApiParameter> pathParameters = {};
    std::vector<ApiParameter> queryParameters = {};
    // Request headers the route reads ("Locale", "X-Correlation-ID", ...).
    std::vector<ApiParameter> headers = {};
    // Media types of the request body; empty: the route takes no body.
    std::vector<std::string> requestMediaTypes = {};
    // Media types of the answer body; empty: "application/json".
    std::vector<std::string> answerMediaTypes = {};
    // The status of a successful answer (204 for one without a body).
    int successStatus = 200;
    // The successful answer carries no body although its status could (a 200 without content).
    bool noAnswerBody = false;
    // Kept for older clients only; the document marks it deprecated.
    bool deprecated = false;
    // The shape of a JSON request body, from the field table its reader reads with.
    std::optional<common::control::JsonShape> requestShape = {};
    // The shape of the successful JSON answer, from what its writer writes.
    std::optional<common::control::JsonShape> answerShape = {};
    // What the success answer holds, in a few words.
    std::string answerDescription = {};
    // The headers the success answer carries besides the frame's own ("Location" of a 302).
    std::vector<ApiHeader> answerHeaders = {};
    // The other answers the route gives (its refusals and failures). One of the success's
    // status is another case of the success (a 200 that comes without a body in one case).
    std::vector<ApiAnswer> answers = {};
};

// What a route declares beside its handler.
struct RouteOptions {
    // Bodies of JSON settings and small inputs; a route that takes uploads names its own limit.
    static constexpr std::size_t DEFAULT_MAX_BODY_BYTES = 1024 * 1024;

    // Larger bodies get 413: the frame refuses them before reading them (the server-wide
    // "server.http.max-body-bytes" stays the ceiling).
    std::size_t maxBodyBytes = DEFAULT_MAX_BODY_BYTES;
    // A GET or HEAD that changes stored state: the origin check treats it like a POST.
    bool changesState = false;
    RouteDocumentation documentation = {};
    // Adds what takes work to build (the shapes its writers give, its answers) to a copy of the
    // documentation when the interface document is built, rather than at every start.
    std::function<void(RouteDocumentation&)> completeDocumentation = {};
};

// What a WebSocket route makes of an upgrade request: callbacks accept it, an answer refuses it.
using WebSocketDecision = std::variant<WebSocketCallbacks, HttpResponse>;
using WebSocketRoute = std::function<WebSocketDecision(const HttpRequest&)>;

// Turns an error that escaped a handler or a REST filter into the answer. Installed once at
// start; without one, defaultExceptionResponse answers.
using ExceptionMapper =
    std::function<HttpResponse(const std::exception_ptr& error, const HttpRequest& request)>;

// 500 with a small JSON body that names no internals; HttpStatusError keeps its status.
HttpResponse defaultExceptionResponse(const std::exception_ptr& error, const HttpRequest& request);

class FilterChain {
public:
    virtual ~FilterChain() = default;
    virtual void doFilter(HttpRequest& request, HttpResponse& response) = 0;
};

// An HTTP filter sees every request before routing; it either answers itself (and does not
// call the chain) or passes the request on.
class HttpFilter {
public:
    virtual ~HttpFilter() = default;
    virtual void doFilter(HttpRequest& request, HttpResponse& response, FilterChain& chain) = 0;
};

// REST filters: the request filter runs before the handler, the answer filter after the
// answer is known (also after a failed handler or request filter).
class RequestFilter {
public:
    virtual ~RequestFilter() = default;
    virtual void filter(HttpRequest& request) = 0;
};

class ResponseFilter {
public:
    virtual ~ResponseFilter() = default;
    virtual void filter(const HttpRequest& request, HttpResponse& response) = 0;
};

// Method + path template routing. Templates are "/"-separated; a segment "{name}" matches one
// segment and binds it; a last segment "*" matches the rest (zero or more segments, bound as
// "*"). Literal segments win over parameters, position by position.
class Router {
public:
    enum class Outcome { FOUND, NOT_FOUND, METHOD_NOT_ALLOWED };

    struct Match {
        Outcome outcome = Outcome::NOT_FOUND;
        const Handler* handler = nullptr;
        const RouteOptions* options = nullptr;
        PathParameters parameters;
        std::string pathTemplate;
        std::vector<std::string> allowedMethods;  // for METHOD_NOT_ALLOWED, sorted
    };

    // Throws std::invalid_argument when the same method and template are registered twice.
    void add(std::string_view method, std::string_view pathTemplate, Handler handler,
             RouteOptions options = {});
    void get(std::string_view pathTemplate, Handler handler, RouteOptions options = {}) {
        add("GET", pathTemplate, std::move(handler), options);
    }
    void post(std::string_view pathTemplate, Handler handler, RouteOptions options = {}) {
        add("POST", pathTemplate, std::move(handler), options);
    }
    void put(std::string_view pathTemplate, Handler handler, RouteOptions options = {}) {
        add("PUT", pathTemplate, std::move(handler), options);
    }
    void del(std::string_view pathTemplate, Handler handler, RouteOptions options = {}) {
        add("DELETE", pathTemplate, std::move(handler), options);
    }

    Match match(std::string_view method, const std::vector<std::string>& segments) const;

    // One registered route as the interface document reads it.
    struct RouteEntry {
        std::string method;
        std::string pathTemplate;
        RouteOptions options;
    };
    // Every route in the order registered (WebSocket endpoints aside).
    std::vector<RouteEntry> routes() const;
    // Replaces the documentation of a registered route; false when there is none.
    bool document(std::string_view method, std::string_view pathTemplate, RouteDocumentation documentation);
    // The options of the route that serves the request; the defaults when none does.
    const RouteOptions& optionsFor(std::string_view method, const std::vector<std::string>& segments) const;

    struct WebSocketEndpoint {
        std::string pathPrefix;
        WebSocketRoute route;
        WebSocketOptions options;
    };

    // Upgrade requests whose decoded path starts with the prefix (e.g. "/ws/") go to the route,
    // which runs after the HTTP filters, on a worker thread.
    void addWebSocket(std::string_view pathPrefix, WebSocketRoute route, WebSocketOptions options = {});
    const WebSocketEndpoint* findWebSocket(std::string_view path) const;

private:
    struct Route {
        std::string method;
        std::string pathTemplate;
        std::vector<std::string> segments;
        Handler handler;
        RouteOptions options;
    };
    std::vector<Route> routes_;
    std::vector<WebSocketEndpoint> webSockets_;
};

// Percent-decoding of one path segment ("+" stays "+"); throws HttpStatusError 400 on a bad escape.
std::string decodePathSegment(std::string_view segment);
// Query parsing: pairs split at "&", each at its first "="; "+" is a blank; percent-decoded.
QueryParameters parseQuery(std::string_view rawQuery);

}  // namespace mervane::common::boundary
