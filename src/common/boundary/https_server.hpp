#pragma once

// The HTTPS listener: loopback only, TLS 1.2 and 1.3 only. A few I/O threads carry every
// connection asynchronously (TLS, request heads and bodies, answers, streamed answers and
// WebSocket sessions); the RequestDispatcher runs on a separate pool of worker threads, so an
// idle, slow or long-lived connection costs no thread. A client that speaks plain HTTP fails
// the TLS handshake and gets no HTTP answer.
//
// Each connection lives under deadlines: the TLS handshake, the whole request head from its
// first byte, the body at a least rate, the wait for a next request on a kept-alive
// connection, and every write. At the cap on open connections the oldest idle kept-alive one
// is closed to make room; with none idle a new connection is closed unanswered.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/boundary/request_dispatcher.hpp"
#include "common/control/clock.hpp"

namespace mervane::common::boundary {

// The server's private key with its certificate and the chain above it.
struct TlsIdentity {
    std::shared_ptr<EVP_PKEY> privateKey;
    std::shared_ptr<X509> certificate;
    std::vector<std::shared_ptr<X509>> chain;
};

struct HttpsServerOptions {
    // 0 binds an ephemeral port (see HttpsServer::port()).
    std::uint16_t port = 61000;
    // Threads that carry the connections (the listener has one more of its own), and threads
    // that run the handlers.
    unsigned ioThreads = 2;
    unsigned workerThreads = 16;
    std::size_t maxConnections = 4096;

    std::chrono::milliseconds handshakeTimeout{5000};
    // From the first byte of a request to the end of its head.
    std::chrono::milliseconds requestHeadTimeout{10000};
    // After the head, a body gets the head's time to start and must then arrive at this
    // average rate (bytes per second; 0: no rate).
    std::size_t bodyMinBytesPerSecond = 1024;
    // Wait for the next request on a kept-alive connection.
    std::chrono::milliseconds keepAliveTimeout{15000};
    // One answer, or one piece of a streamed answer, to be taken by the client.
    std::chrono::milliseconds writeTimeout{30000};
    // WebSocket routes without a ping time-out of their own.
    std::chrono::milliseconds webSocketPingTimeout{30000};
    // The clean close of a connection (TLS close, WebSocket close handshake) at the shutdown.
    std::chrono::milliseconds closeTimeout{2000};

    // Larger heads are answered 431, larger bodies 413, before they are read.
    std::size_t maxHeaderBytes = 64u * 1024u;
    std::size_t maxBodyBytes = 128u * 1024u * 1024u;
};

class HttpsServer {
public:
    // The answers' "Date" comes from `clock`.
    HttpsServer(HttpsServerOptions options, TlsIdentity identity,
                std::shared_ptr<const RequestDispatcher> dispatcher, const control::Clock& clock);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Binds 127.0.0.1 and starts accepting; throws when the port cannot be bound or the key
    // does not fit the certificate.
    void start();
    // Stops accepting, closes idle connections, lets answers being written and WebSocket close
    // handshakes end (at most the close time-out), cuts what is left and waits for the
    // handlers still running.
    void stop();
    // The bound port (after start()).
    std::uint16_t port() const;
    // Connections open now.
    std::size_t connectionCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mervane::common::boundary
