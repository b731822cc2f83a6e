/*
 * Runs an HTTPS server for as long as the object lives, started by the constructor and stopped by
 * the destructor.
 */
#include "testing/loopback_https_server.hpp"

#include "testing/raw_clients.hpp"

namespace mervane::testing {

namespace {

// Port 0 lets the system pick a free one, so servers running side by side do not collide.
common::boundary::HttpsServerOptions onAFreePort() {
    common::boundary::HttpsServerOptions options;
    options.port = 0;
    return options;
}

}  // namespace

LoopbackHttpsServer::LoopbackHttpsServer(
    std::shared_ptr<const common::boundary::RequestDispatcher> dispatcher)
    : server_(onAFreePort(), selfSignedTlsIdentity(), std::move(dispatcher), clock_) {
    server_.start();
}

LoopbackHttpsServer::~LoopbackHttpsServer() { server_.stop(); }

}  // namespace mervane::testing
