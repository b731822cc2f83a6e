#pragma once

// The HTTPS listener: loopback only, TLS 1.2 and 1.3 only, requests handed to a
// RequestDispatcher on a pool of worker threads. A client that speaks plain HTTP fails the
// TLS handshake and gets no HTTP answer.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/boundary/request_dispatcher.hpp"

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
    // Workers always kept, and the most that run at once; keep-alive connections hold one each,
    // so the ceiling stays well above what a browser and a few tools open.
    int minThreads = 5;
    int maxThreads = 64;
    int maxQueued = 256;
    std::chrono::milliseconds keepAliveTimeout{10000};
    std::chrono::milliseconds receiveTimeout{60000};
    // Larger bodies are refused with 413 before they are read.
    std::size_t maxBodyBytes = 128u * 1024u * 1024u;
};

class HttpsServer {
public:
    HttpsServer(HttpsServerOptions options, TlsIdentity identity,
                std::shared_ptr<const RequestDispatcher> dispatcher);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Binds 127.0.0.1 and starts accepting; throws when the port cannot be bound or the key
    // does not fit the certificate.
    void start();
    // Stops accepting, ends open connections and waits for the workers.
    void stop();
    // The bound port (after start()).
    std::uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mervane::common::boundary
