#pragma once

// The HTTP client of the outbound requests (PKI backend, content server, identity provider):
// libcurl with a handle of its own per call, so concurrent calls share nothing but the settings
// and the pool the handles come from and go back to (HttpConnectionPool): a call takes the
// connection a call before it left open to the same origin under the same trust, instead of
// connecting and negotiating TLS anew. Copies of a client share its pool.
//
//   HttpClient client(HttpClientSettings{connect, read}, connection);
//   HttpAnswer answer = client.exchange({HttpMethod::GET, url, headers, std::nullopt});
//
// Every handle gets the composition's outbound TLS trust (peer and host always checked) and its
// proxy choice for the URL; only http and https are spoken and redirects are not followed. The
// connect time-out covers TCP and TLS; the read time-out is the longest silence the client
// bears once connected, while it sends, waits for the answer or reads it. Answers keep their
// headers. A status from 400 to 599 raises HttpStatusCodeException with the answer's headers and
// body; no answer (refused, unresolved, timed out, broken, a refused certificate) raises
// ResourceAccessException; every other status is an answer, 9xx included. An answer larger than
// maxAnswerBytes is not read: AnswerTooLargeException. Error texts name the method and the URL,
// never a header or the body of the request.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/control/http_headers.hpp"

namespace mervane::common::control {
class OutboundTlsContext;
}

namespace mervane::certificates::integration {

class HttpConnectionPool;

enum class HttpMethod { GET, POST };
std::string_view methodName(HttpMethod method);

struct HttpCall {
    HttpMethod method = HttpMethod::GET;
    std::string url;
    common::control::HttpHeaders headers;
    std::optional<std::string> body;  // POST only; absent sends an empty body
};

struct HttpAnswer {
    int status = 0;
    std::string statusText;  // the reason phrase as received (HTTP/2 sends none)
    common::control::HttpHeaders headers;
    std::string body;
};

// The answer exceeded what the client reads; it was cut off unread.
class AnswerTooLargeException : public std::runtime_error {
public:
    AnswerTooLargeException(int status, std::size_t limit);
    int status() const noexcept { return status_; }

private:
    int status_;
};

struct HttpClientSettings {
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds readTimeout{15000};
    std::size_t maxAnswerBytes = 16 * 1024 * 1024;
};

// How each handle goes out; filled by the composition root.
struct OutboundConnection {
    // The outbound TLS trust; null (or no function) leaves the platform's trust alone.
    std::function<std::shared_ptr<const common::control::OutboundTlsContext>()> trust;
    // Sets the handle's proxy for the URL; no function connects directly.
    std::function<void(CURL* handle, std::string_view url)> proxy;
};

class HttpClient {
public:
    HttpClient(HttpClientSettings settings, OutboundConnection connection);

    HttpAnswer exchange(const HttpCall& call) const;

    const HttpClientSettings& settings() const { return settings_; }
    // Handles (with their connections) waiting for the next call.
    std::size_t idleConnections() const;

private:
    HttpClientSettings settings_;
    OutboundConnection connection_;
    std::shared_ptr<HttpConnectionPool> pool_;
};

}  // namespace mervane::certificates::integration
