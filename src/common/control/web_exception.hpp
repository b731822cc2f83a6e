#pragma once

// Errors of the REST layer, raised by the router, the body readers and writers and the
// resources, and answered by the error mapping (common/boundary/exception_mapper.hpp).

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/control/kavro_exception.hpp"

namespace mervane::common::control {

// A complete HTTP answer that an error can carry; sent unchanged when the error reaches the
// REST layer.
struct WebResponse {
    int status = 500;
    std::string mediaType;  // empty: none
    std::map<std::string, std::string> headers;
    std::string body;
};

// A web error with a status; when it carries a response with a body, that response is the answer.
class WebApplicationException : public std::runtime_error, public ErrorCause {
public:
    explicit WebApplicationException(int status, const std::string& message = {},
                                     std::exception_ptr cause = nullptr)
        : std::runtime_error(message), ErrorCause(std::move(cause)), status_(status) {}
    WebApplicationException(WebResponse response, const std::string& message = {})
        : std::runtime_error(message), status_(response.status), response_(std::move(response)) {}

    int getStatus() const noexcept { return status_; }
    const std::optional<WebResponse>& getResponse() const noexcept { return response_; }
    bool hasResponseWithBody() const noexcept { return response_ && !response_->body.empty(); }

private:
    int status_;
    std::optional<WebResponse> response_;
};

// No operation for the path.
class NotFoundException : public WebApplicationException {
public:
    explicit NotFoundException(const std::string& message = "HTTP 404 Not Found")
        : WebApplicationException(404, message) {}
};

// The path exists but not for this method.
class NotAllowedException : public WebApplicationException {
public:
    explicit NotAllowedException(const std::string& message = "HTTP 405 Method Not Allowed")
        : WebApplicationException(405, message) {}
};

// No body reader for the request's content type.
class NotSupportedException : public WebApplicationException {
public:
    explicit NotSupportedException(const std::string& message = "HTTP 415 Unsupported Media Type")
        : WebApplicationException(415, message) {}
};

// An internal-server-error web error without a body.
class InternalServerErrorException : public WebApplicationException {
public:
    explicit InternalServerErrorException(const std::string& message = "HTTP 500 Internal Server Error")
        : WebApplicationException(500, message) {}
};

// No body writer for the answer's type and media type.
class NoMessageBodyWriterFoundFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A request body that parses as JSON but does not fit the expected object.
class JsonMappingException : public std::runtime_error, public ErrorCause {
public:
    explicit JsonMappingException(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), ErrorCause(std::move(cause)) {}
};

// A request body that cannot be read as JSON at all.
class HttpMessageNotReadableException : public std::runtime_error, public ErrorCause {
public:
    explicit HttpMessageNotReadableException(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), ErrorCause(std::move(cause)) {}
};

}  // namespace mervane::common::control
