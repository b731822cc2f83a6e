#pragma once

// A libcurl client for tests that talk to a server on the loopback address whose certificate was
// generated for the test (so it is not verified).

#include <cstdint>
#include <string>
#include <vector>

namespace mervane::testing {

struct HttpsReply {
    long status = 0;
    std::string body;
    std::string headers;  // raw header lines, status line included
};

// Sends `method path` to https://127.0.0.1:port with the given header lines; a transport failure
// is a test failure and answers status 0.
HttpsReply httpsCall(std::uint16_t port, const std::string& method, const std::string& path,
                     const std::vector<std::string>& headers = {});

}  // namespace mervane::testing
