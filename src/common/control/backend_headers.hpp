#pragma once

// Header sets of the requests to the PKI backend and the content server. The full set
// identifies the caller by access token, product "User-Agent" and machine identifier; the set
// without a token serves the log lines of failed requests, so a token never reaches the log.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/control/host_name.hpp"

namespace mervane::common::control {

class Logger;

// Ordered header names, each with its values; names compare case-insensitively.
class HttpHeaders {
public:
    void add(std::string name, std::string value);
    bool contains(std::string_view name) const;
    // First value of the header, when present.
    std::optional<std::string> getFirst(std::string_view name) const;
    const std::vector<std::string>* get(std::string_view name) const;
    const std::vector<std::pair<std::string, std::vector<std::string>>>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
};

// An optional JSON body and its headers, fixed once built.
struct HttpEntity {
    std::optional<nlohmann::json> body;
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
                                            std::string_view contentType, nlohmann::json body) const;
    static HttpEntity buildDefaultPKIRequestEntityWithNoToken(std::string_view contentType,
                                                              nlohmann::json body);

private:
    const HttpHeaderFactory& headers_;
};

}  // namespace mervane::common::control
