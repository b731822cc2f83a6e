#pragma once

// Errors of outbound HTTP calls (PKI backend, content server). The backend client raises them;
// none has an answer of its own at the REST layer (they get the runtime-error answer).

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/control/http_headers.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::common::control {

// Constant name of a known HTTP status ("BAD_REQUEST" for 400); nothing for unknown codes.
std::optional<std::string_view> httpStatusName(int status);
// Reason phrase of a known status ("Bad Request"); nothing for unknown codes.
std::optional<std::string_view> httpReasonPhrase(int status);

// A reply with an error status. Message: the status code, a blank and the status text. The
// answer's headers are kept when the error came from an answer; the errors made by the program
// itself (below) carry none.
class HttpStatusCodeException : public std::runtime_error, public ErrorCause {
public:
    HttpStatusCodeException(int status, std::string statusText, std::string responseBody = {},
                            std::optional<HttpHeaders> responseHeaders = std::nullopt,
                            std::exception_ptr cause = nullptr);

    int getStatusCode() const noexcept { return status_; }
    // The status as received; differs from getStatusCode() only for statuses of 900 or more.
    int getRawStatusCode() const noexcept { return rawStatus_; }
    const std::string& getStatusText() const noexcept { return statusText_; }
    const std::string& getResponseBodyAsString() const noexcept { return body_; }
    const std::optional<HttpHeaders>& getResponseHeaders() const noexcept { return headers_; }

protected:
    HttpStatusCodeException(int status, int rawStatus, std::string statusText);

private:
    int status_;
    int rawStatus_;
    std::string statusText_;
    std::string body_;
    std::optional<HttpHeaders> headers_;
};

// A status of 900 or more, which the HTTP client cannot represent: nominal status 409, the raw
// code kept. Status text "Http status <raw> with response body <body>"; no body of its own.
class Custom9xxHttpException : public HttpStatusCodeException {
public:
    Custom9xxHttpException(int rawStatusCode, const std::string& responseBody);
};

// An answer whose body cannot be read. Status text
// "Http status: 200 OK. Invalid error payload received: <body>"; no body of its own, so callers
// that word an error from the body fall back to this text.
class PkiPayloadParsingException : public HttpStatusCodeException {
public:
    PkiPayloadParsingException(int status, const std::string& responseBody);
};

// The connection was refused or broke off, or the request timed out.
class ResourceAccessException : public std::runtime_error, public ErrorCause {
public:
    explicit ResourceAccessException(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), ErrorCause(std::move(cause)) {}
};

}  // namespace mervane::common::control
