#pragma once

// The system's HTTPS server over a request dispatcher, as the wired tests of a feature use it:
// on a free port of 127.0.0.1, with a certificate generated for the test, stopped when it goes.
//
//   auto dispatcher = std::make_shared<common::boundary::RequestDispatcher>();
//   resources.registerRoutes(dispatcher->router());
//   testing::LoopbackHttpsServer server(dispatcher);
//   const auto reply = server.call("GET", "/logs/filter", {"Range: items=0-9"});
//
// The whole composition over a data directory is tests/system/wired_composition.hpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/boundary/https_server.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "testing/https_client.hpp"

namespace mervane::testing {

class LoopbackHttpsServer {
public:
    explicit LoopbackHttpsServer(std::shared_ptr<const common::boundary::RequestDispatcher> dispatcher);
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    std::uint16_t port() const { return server_.port(); }
    HttpsReply call(const std::string& method, const std::string& path,
                    const std::vector<std::string>& headers = {},
                    const std::optional<std::string>& body = std::nullopt) const {
        return httpsCall(port(), method, path, headers, body);
    }

private:
    // The answers' "Date".
    common::control::SystemClock clock_;
    common::boundary::HttpsServer server_;
};

}  // namespace mervane::testing
