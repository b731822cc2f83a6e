#pragma once

// Clients below the level of an HTTP library, for tests of the listener itself: a TCP
// connection that may say nothing at all or speak plain HTTP, and a TLS connection that sends
// exactly the bytes it is given and reads answers piece by piece. All on 127.0.0.1; every wait
// has a limit.

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/boundary/https_server.hpp"
#include "common/control/openssl_handles.hpp"

namespace mervane::testing {

// A key and self-signed certificate for "localhost", made fresh.
common::boundary::TlsIdentity selfSignedTlsIdentity();

// The most a TCP socket's send buffer grows to (the third value of tcp_wmem), so that a test can
// make an answer that the server cannot hand to the kernel whole while its client reads nothing.
std::size_t largestSendBuffer();

// Raises the soft limit of open files to what a test with many connections needs (at most the
// hard limit); false when it cannot be had.
bool allowOpenFiles(std::size_t count);

class TcpConnection {
public:
    // Connects (blocking) to 127.0.0.1:port; throws std::runtime_error when that fails.
    explicit TcpConnection(std::uint16_t port);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    void send(std::string_view bytes);
    // Whatever arrives until the server closes or the limit passes.
    std::string receive(std::chrono::milliseconds limit);
    // Whether the server closes the connection (end of stream or reset) within the limit;
    // anything it sends meanwhile is dropped.
    bool closedWithin(std::chrono::milliseconds limit);
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

struct RawResponse {
    int status = 0;
    std::string head;  // status line and header lines
    std::string body;  // decoded when chunked
    std::optional<std::string> header(std::string_view name) const;
};

class TlsConnection {
public:
    // Connects and completes the TLS handshake within the limit; throws std::runtime_error
    // otherwise. `receiveBuffer` (bytes, 0: the system's): set before connecting, so the window
    // the server may fill stays that small whatever the client reads (a peer that stops reading).
    explicit TlsConnection(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10),
                           int receiveBuffer = 0);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // False when the server has closed the connection.
    bool send(std::string_view bytes);
    // Bytes up to and including the delimiter; nullopt when the connection ends or the limit
    // passes first.
    std::optional<std::string> readUntil(std::string_view delimiter, std::chrono::milliseconds limit);
    std::optional<std::string> readExactly(std::size_t count, std::chrono::milliseconds limit);
    // One answer: the head, then a body of Content-Length bytes or chunks up to the last one.
    std::optional<RawResponse> readResponse(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The head only (a streamed answer's chunks follow through readChunk).
    std::optional<RawResponse> readHead(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The next chunk's data; "" for the last chunk; nullopt on end or time-out.
    std::optional<std::string> readChunk(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether the server ends the connection within the limit (what it sends meanwhile is
    // dropped).
    bool closedWithin(std::chrono::milliseconds limit);
    // Resets the connection (no TLS close, unread data dropped): a client that goes away.
    void reset();

private:
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    common::control::SslCtxPtr context_;
    common::control::SslPtr ssl_;
    std::string buffered_;
    bool ended_ = false;
};

}  // namespace mervane::testing
