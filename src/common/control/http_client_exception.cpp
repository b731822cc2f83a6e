#include "common/control/http_client_exception.hpp"

#include <utility>

namespace mervane::common::control {

namespace {

struct StatusEntry {
    int code;
    std::string_view name;
    std::string_view reason;
};

constexpr StatusEntry kStatuses[] = {
    {100, "CONTINUE", "Continue"},
    {101, "SWITCHING_PROTOCOLS", "Switching Protocols"},
    {200, "OK", "OK"},
    {201, "CREATED", "Created"},
    {202, "ACCEPTED", "Accepted"},
    {203, "NON_AUTHORITATIVE_INFORMATION", "Non-Authoritative Information"},
    {204, "NO_CONTENT", "No Content"},
    {205, "RESET_CONTENT", "Reset Content"},
    {206, "PARTIAL_CONTENT", "Partial Content"},
    {300, "MULTIPLE_CHOICES", "Multiple Choices"},
    {301, "MOVED_PERMANENTLY", "Moved Permanently"},
    {302, "FOUND", "Found"},
    {303, "SEE_OTHER", "See Other"},
    {304, "NOT_MODIFIED", "Not Modified"},
    {307, "TEMPORARY_REDIRECT", "Temporary Redirect"},
    {308, "PERMANENT_REDIRECT", "Permanent Redirect"},
    {400, "BAD_REQUEST", "Bad Request"},
    {401, "UNAUTHORIZED", "Unauthorized"},
    {402, "PAYMENT_REQUIRED", "Payment Required"},
    {403, "FORBIDDEN", "Forbidden"},
    {404, "NOT_FOUND", "Not Found"},
    {405, "METHOD_NOT_ALLOWED", "Method Not Allowed"},
    {406, "NOT_ACCEPTABLE", "Not Acceptable"},
    {407, "PROXY_AUTHENTICATION_REQUIRED", "Proxy Authentication Required"},
    {408, "REQUEST_TIMEOUT", "Request Timeout"},
    {409, "CONFLICT", "Conflict"},
    {410, "GONE", "Gone"},
    {411, "LENGTH_REQUIRED", "Length Required"},
    {412, "PRECONDITION_FAILED", "Precondition Failed"},
    {413, "PAYLOAD_TOO_LARGE", "Payload Too Large"},
    {414, "URI_TOO_LONG", "URI Too Long"},
    {415, "UNSUPPORTED_MEDIA_TYPE", "Unsupported Media Type"},
    {416, "REQUESTED_RANGE_NOT_SATISFIABLE", "Requested range not satisfiable"},
    {417, "EXPECTATION_FAILED", "Expectation Failed"},
    {418, "I_AM_A_TEAPOT", "I'm a teapot"},
    {422, "UNPROCESSABLE_ENTITY", "Unprocessable Entity"},
    {423, "LOCKED", "Locked"},
    {424, "FAILED_DEPENDENCY", "Failed Dependency"},
    {426, "UPGRADE_REQUIRED", "Upgrade Required"},
    {428, "PRECONDITION_REQUIRED", "Precondition Required"},
    {429, "TOO_MANY_REQUESTS", "Too Many Requests"},
    {431, "REQUEST_HEADER_FIELDS_TOO_LARGE", "Request Header Fields Too Large"},
    {451, "UNAVAILABLE_FOR_LEGAL_REASONS", "Unavailable For Legal Reasons"},
    {500, "INTERNAL_SERVER_ERROR", "Internal Server Error"},
    {501, "NOT_IMPLEMENTED", "Not Implemented"},
    {502, "BAD_GATEWAY", "Bad Gateway"},
    {503, "SERVICE_UNAVAILABLE", "Service Unavailable"},
    {504, "GATEWAY_TIMEOUT", "Gateway Timeout"},
    {505, "HTTP_VERSION_NOT_SUPPORTED", "HTTP Version not supported"},
    {507, "INSUFFICIENT_STORAGE", "Insufficient Storage"},
    {508, "LOOP_DETECTED", "Loop Detected"},
    {511, "NETWORK_AUTHENTICATION_REQUIRED", "Network Authentication Required"},
};

const StatusEntry* find(int status) {
    for (const auto& entry : kStatuses) {
        if (entry.code == status) return &entry;
    }
    return nullptr;
}

std::string statusLine(int status, const std::string& statusText) {
    return std::to_string(status) + " " + statusText;
}

}  // namespace

std::optional<std::string_view> httpStatusName(int status) {
    if (const auto* entry = find(status)) return entry->name;
    return std::nullopt;
}

std::optional<std::string_view> httpReasonPhrase(int status) {
    if (const auto* entry = find(status)) return entry->reason;
    return std::nullopt;
}

HttpStatusCodeException::HttpStatusCodeException(int status, std::string statusText, std::string responseBody,
                                                 std::optional<HttpHeaders> responseHeaders,
                                                 std::exception_ptr cause)
    : std::runtime_error(statusLine(status, statusText)),
      ErrorCause(std::move(cause)),
      status_(status),
      rawStatus_(status),
      statusText_(std::move(statusText)),
      body_(std::move(responseBody)),
      headers_(std::move(responseHeaders)) {}

HttpStatusCodeException::HttpStatusCodeException(int status, int rawStatus, std::string statusText)
    : std::runtime_error(statusLine(status, statusText)),
      status_(status),
      rawStatus_(rawStatus),
      statusText_(std::move(statusText)) {}

Custom9xxHttpException::Custom9xxHttpException(int rawStatusCode, const std::string& responseBody)
    : HttpStatusCodeException(
          409, rawStatusCode,
          "Http status " + std::to_string(rawStatusCode) + " with response body " + responseBody) {}

PkiPayloadParsingException::PkiPayloadParsingException(int status, const std::string& responseBody)
    : HttpStatusCodeException(status, status,
                              "Http status: " + std::to_string(status) + " " +
                                  std::string(httpStatusName(status).value_or("UNKNOWN")) +
                                  ". Invalid error payload received: " + responseBody) {}

}  // namespace mervane::common::control
