#pragma once

// Header sets of the requests to the PKI backend and the content server. The full set
// identifies the caller by access token, product "User-Agent" and machine identifier; the set
// without a token serves the log lines of failed requests, so a token never reaches the log.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/control/host_name.hpp"
#include "common/control/http_headers.hpp"

namespace mervane::common::control {

class Logger;

// An optional body (the request's JSON text) and its headers, fixed once built.
struct HttpEntity {
    std::optional<std::string> body;
    HttpHeaders headers;
};

// Where the values of the full header set come from; read afresh on every call.
struct BackendHeaderSources {
    // info.build.version from the layered settings; absent fails the User-Agent part.
    std::function<std::optional<std::string>()> buildVersion;
    // The active configuration profile ("rd" when none was chosen).
    std::function<std::string()> profileName;
    // Host name and operating-system name; HostPlatform::system() when null.
    const HostPlatform* platform = nullptr;
};

class HttpHeaderFactory {
public:
    static constexpr std::string_view CLASS_NAME = "HttpHeaderFactory";

    HttpHeaderFactory(BackendHeaderSources sources, Logger& logger);

    // Authorization ("Bearer " + token, "null" when absent), Content-Type, User-Agent
    // ("Mervane/<version> (<os>; <profile>)") and x-machine-id (SHA-256 of the host name, lower-case
    // hex). A failure while gathering the last two is written to the log file at SEVERE and
    // the set built so far is returned.
    HttpHeaders buildDefaultPKIRequestHeader(const std::optional<std::string>& accessToken,
                                             std::string_view contentType) const;
    // Content-Type alone.
    static HttpHeaders buildDefaultPKIRequestHeaderWithNoAuthCode(std::string_view contentType);

    // "x-machine-id" value of a host name.
    static std::string machineId(std::string_view hostName);

private:
    BackendHeaderSources sources_;
    Logger& logger_;
};

class HttpEntityFactory {
public:
    explicit HttpEntityFactory(const HttpHeaderFactory& headers) : headers_(headers) {}

    // No body; full header set with "text/plain".
    HttpEntity buildDefaultPKIRequestEntity(const std::optional<std::string>& accessToken) const;
    HttpEntity buildDefaultPKIRequestEntity(const std::optional<std::string>& accessToken,
                                            std::string_view contentType, std::string body) const;
    static HttpEntity buildDefaultPKIRequestEntityWithNoToken(std::string_view contentType, std::string body);

private:
    const HttpHeaderFactory& headers_;
};

}  // namespace mervane::common::control
