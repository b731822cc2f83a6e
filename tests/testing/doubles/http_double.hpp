#pragma once

// The HTTP(S) side shared by the test doubles of the outside peers: a small server on 127.0.0.1
// (Boost.Beast, a few threads) that records every request it receives and answers it either from
// a queue of scripted answers or from the double's own model.
//
//   HttpDouble server({.name = "pki", .tls = &tls}, [](const HttpRequest& r) { return HttpResponse{}; });
//   server.script({"POST", "/api/gateway/v1/ops/certificates"}, script::invalidToken());
//   server.script({"*", "*"}, script::drop());                 // the next request of any route
//   ... the client talks to server.baseUrl() ...
//   auto seen = server.requestsTo("/api/gateway/v1/ops/certificates");
//   EXPECT_EQ(seen.at(0).header("Authorization"), "Bearer first-token");
//
// Scripts: each route (method and path; "*" matches any method, a path ending in "*" matches by
// prefix) has a queue; a request takes the first queued answer of the first route that matches,
// in the order the scripts were given, and the model answers when no script matches. A scripted
// answer can replace the answer (any status, also 9xx, an empty or malformed body), wait before
// answering (longer than the client's time-out), or drop the connection without an answer.
// Recording happens before the answer, so a dropped or delayed request is recorded too.
//
// The server listens on the loopback address only. Port 0 picks a free port; a fixed port is for
// a person trying the server by hand. Destruction stops the server; answers still waiting for a
// delay are abandoned.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mervane::testing::doubles {

class TestTls;

using NameValues = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;  // as received: path and query, still encoded
    std::string path;    // decoded, without the query
    NameValues query;    // decoded, in received order
    NameValues headers;  // in received order, names as sent
    std::string body;
    std::chrono::system_clock::time_point received;

    // First header of that name, compared ignoring case.
    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> queryValue(std::string_view name) const;
    // The token after "Bearer ", or empty.
    std::string bearerToken() const;
    // The body read as an application/x-www-form-urlencoded form.
    NameValues form() const;
};

struct HttpResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    NameValues headers;

    static HttpResponse json(int status, std::string body);
    static HttpResponse text(int status, std::string body);
    // 302 with the Location header.
    static HttpResponse redirect(std::string location);
};

struct Route {
    std::string method = "*";  // "*" for any method
    std::string path = "*";    // exact, or a prefix when it ends with "*"

    bool matches(const HttpRequest& request) const;
};

// One scripted answer.
struct Scripted {
    std::optional<HttpResponse> response;  // absent: the model answers (after the delay)
    std::chrono::milliseconds delay{0};    // before answering, or before dropping
    bool drop = false;                     // close the connection without any answer
};

namespace script {
Scripted answer(HttpResponse response);
Scripted status(int status, std::string body = "");
// 401 with the backend's error body whose message is "Invalid token".
Scripted invalidToken();
// The status with no body at all.
Scripted emptyBody(int status = 200);
// The status with a body that is not JSON.
Scripted malformed(int status = 200);
// Waits, then answers with `response`, or with the model's answer when none is given.
Scripted delayed(std::chrono::milliseconds delay, std::optional<HttpResponse> response = std::nullopt);
// Closes the connection after `delay` without answering.
Scripted drop(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
}  // namespace script

// What a request comes to: the answer, after an optional delay, or a dropped connection.
struct Outcome {
    std::optional<HttpResponse> response;  // absent when dropped
    std::chrono::milliseconds delay{0};
};

class HttpDouble {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    struct Options {
        std::string name = "double";
        const TestTls* tls = nullptr;  // null: plain HTTP
        std::uint16_t port = 0;        // 0: a free port
        int threads = 4;
    };

    // Starts listening at once.
    HttpDouble(Options options, Handler handler);
    ~HttpDouble();
    HttpDouble(const HttpDouble&) = delete;
    HttpDouble& operator=(const HttpDouble&) = delete;

    std::uint16_t port() const;
    // "https://localhost:<port>" (or http), the form the server's settings use.
    std::string baseUrl() const;

    // Queues `answer` for the next `times` requests of the route.
    void script(Route route, Scripted answer, int times = 1);
    void clearScripts();
    std::size_t pendingScripts() const;

    std::vector<HttpRequest> requests() const;
    std::vector<HttpRequest> requestsTo(std::string_view path) const;
    void clearRequests();
    // Waits until at least `count` requests were received in all; false on time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

    // Connections accepted so far, and TLS handshakes completed on them (a client that keeps its
    // connections makes one of each for many requests).
    std::size_t connectionsAccepted() const;
    std::size_t tlsHandshakes() const;
    // The processor time the double's threads have used so far.
    std::chrono::nanoseconds cpuTime() const;

    // Records the request and decides its outcome as the network side does; used by a double
    // that relays requests in-process (the Dravik socket).
    Outcome dispatch(HttpRequest request);

    // Stops listening and closes every connection; idempotent.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Percent-decoding of a URL component; `plusIsSpace` for query and form values.
std::string urlDecode(std::string_view text, bool plusIsSpace);
std::string urlEncode(std::string_view text);
// "a=1&b=2" to its decoded pairs.
NameValues parseQuery(std::string_view query);

}  // namespace mervane::testing::doubles
