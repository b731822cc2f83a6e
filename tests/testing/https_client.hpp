#pragma once

// A libcurl client for tests that talk to a server on the loopback address whose certificate was
// generated for the test (so it is not verified). Each call of httpsCall is one request on a fresh
// connection; a KeptConnection sends its requests one after the other on one connection while
// the server keeps it open (and opens a new one when the server closed it), for tests that send
// thousands.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mervane::testing {

struct HttpsReply {
    long status = 0;
    std::string body;
    std::string headers;  // raw header lines, status line included

    // The value of the last header of that name (the case of the name does not matter).
    std::optional<std::string> header(std::string_view name) const;
};

// Sends `method path` to https://127.0.0.1:port with the given header lines ("Name: value") and,
// when there is one, the body (sent with its length, also when it is empty).
// httpsCall: a transport failure is a test failure and answers status 0.
// tryHttpsCall: nothing when no answer comes (no server, connection refused or reset).
HttpsReply httpsCall(std::uint16_t port, const std::string& method, const std::string& path,
                     const std::vector<std::string>& headers = {},
                     const std::optional<std::string>& body = std::nullopt);
std::optional<HttpsReply> tryHttpsCall(std::uint16_t port, const std::string& method, const std::string& path,
                                       const std::vector<std::string>& headers = {},
                                       const std::optional<std::string>& body = std::nullopt);

class KeptConnection {
public:
    explicit KeptConnection(std::uint16_t port);
    ~KeptConnection();
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;

    // As httpsCall: a transport failure is a test failure and answers status 0.
    HttpsReply call(const std::string& method, const std::string& path,
                    const std::vector<std::string>& headers = {},
                    const std::optional<std::string>& body = std::nullopt);

private:
    struct Handle;
    std::uint16_t port_;
    std::unique_ptr<Handle> handle_;
};

}  // namespace mervane::testing
