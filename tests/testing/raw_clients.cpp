#include "testing/raw_clients.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

namespace mervane::testing {

namespace {

using Clock = std::chrono::steady_clock;

int connectLoopback(std::uint16_t port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        throw std::runtime_error("connect() to 127.0.0.1:" + std::to_string(port) + " failed");
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return fd;
}

int millisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, millisLeft(deadline)) > 0;
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

common::boundary::TlsIdentity selfSignedTlsIdentity() {
    common::control::EvpPkeyPtr key(EVP_EC_gen("P-256"));
    common::control::X509Ptr certificate(X509_new());
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    return {std::shared_ptr<EVP_PKEY>(std::move(key)), std::shared_ptr<X509>(std::move(certificate)), {}};
}

bool allowOpenFiles(std::size_t count) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= count) return true;
    if (limit.rlim_max < count) return false;
    limit.rlim_cur = count;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::size_t largestSendBuffer() {
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, initial = 0, most = 0;
    if (limits >> least >> initial >> most) return most;
    return 4u << 20;
}

TcpConnection::TcpConnection(std::uint16_t port) : fd_(connectLoopback(port)) {}

TcpConnection::~TcpConnection() {
    if (fd_ >= 0) ::close(fd_);
}

void TcpConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string TcpConnection::receive(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string received;
    char buffer[4096];
    while (waitFor(fd_, POLLIN, deadline)) {
        const ssize_t count = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (count <= 0) break;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    return received;
}

bool TcpConnection::closedWithin(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    char buffer[4096];
    while (waitFor(fd_, POLLIN, deadline)) {
        if (::recv(fd_, buffer, sizeof(buffer), 0) <= 0) return true;
    }
    return false;
}

std::optional<std::string> RawResponse::header(std::string_view name) const {
    const std::string wanted = lowerCase(name) + ":";
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos && start + 2 < head.size()) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line =
            head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (lowerCase(line.substr(0, wanted.size())) == wanted) {
            std::string value = line.substr(wanted.size());
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
        start = end;
    }
    return std::nullopt;
}

TlsConnection::TlsConnection(std::uint16_t port, std::chrono::milliseconds limit, int receiveBuffer)
    : fd_(connectLoopback(port, receiveBuffer)), context_(SSL_CTX_new(TLS_client_method())) {
    const auto deadline = Clock::now() + limit;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ssl_.reset(SSL_new(context_.get()));
    SSL_set_fd(ssl_.get(), fd_);
    SSL_set_tlsext_host_name(ssl_.get(), "localhost");
    for (;;) {
        const int result = SSL_connect(ssl_.get());
        if (result == 1) break;
        const int error = SSL_get_error(ssl_.get(), result);
        const bool wait = (error == SSL_ERROR_WANT_READ && waitFor(fd_, POLLIN, deadline)) ||
                          (error == SSL_ERROR_WANT_WRITE && waitFor(fd_, POLLOUT, deadline));
        if (!wait) {
            ERR_clear_error();
            ssl_.reset();
            ::close(fd_);
            fd_ = -1;
            throw std::runtime_error("TLS handshake with 127.0.0.1:" + std::to_string(port) + " failed");
        }
    }
}

TlsConnection::~TlsConnection() {
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void TlsConnection::reset() {
    if (fd_ < 0) return;
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    ssl_.reset();
    ::close(fd_);
    fd_ = -1;
    ended_ = true;
}

bool TlsConnection::send(std::string_view bytes) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!bytes.empty()) {
        const int written = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()));
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        const int error = SSL_get_error(ssl_.get(), written);
        const bool wait = (error == SSL_ERROR_WANT_WRITE && waitFor(fd_, POLLOUT, deadline)) ||
                          (error == SSL_ERROR_WANT_READ && waitFor(fd_, POLLIN, deadline));
        if (!wait) {
            ERR_clear_error();
            return false;
        }
    }
    return true;
}

bool TlsConnection::fill(Clock::time_point deadline) {
    if (ended_) return false;
    char buffer[16384];
    for (;;) {
        const int count = SSL_read(ssl_.get(), buffer, sizeof(buffer));
        if (count > 0) {
            buffered_.append(buffer, static_cast<std::size_t>(count));
            return true;
        }
        const int error = SSL_get_error(ssl_.get(), count);
        if (error == SSL_ERROR_WANT_READ) {
            if (!waitFor(fd_, POLLIN, deadline)) return false;
            continue;
        }
        if (error == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(fd_, POLLOUT, deadline)) return false;
            continue;
        }
        ERR_clear_error();
        ended_ = true;
        return false;
    }
}

std::optional<std::string> TlsConnection::readUntil(std::string_view delimiter,
                                                    std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto at = buffered_.find(delimiter);
        if (at != std::string::npos) {
            std::string part = buffered_.substr(0, at + delimiter.size());
            buffered_.erase(0, at + delimiter.size());
            return part;
        }
        if (!fill(deadline)) return std::nullopt;
    }
}

std::optional<std::string> TlsConnection::readExactly(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (buffered_.size() < count) {
        if (!fill(deadline)) return std::nullopt;
    }
    std::string part = buffered_.substr(0, count);
    buffered_.erase(0, count);
    return part;
}

std::optional<RawResponse> TlsConnection::readHead(std::chrono::milliseconds limit) {
    auto head = readUntil("\r\n\r\n", limit);
    if (!head) return std::nullopt;
    RawResponse response;
    response.head = std::move(*head);
    if (response.head.size() > 12) response.status = std::stoi(response.head.substr(9, 3));
    return response;
}

std::optional<std::string> TlsConnection::readChunk(std::chrono::milliseconds limit) {
    auto sizeLine = readUntil("\r\n", limit);
    if (!sizeLine) return std::nullopt;
    const std::size_t size = std::stoul(*sizeLine, nullptr, 16);
    auto data = readExactly(size + 2, limit);
    if (!data) return std::nullopt;
    data->resize(size);
    return data;
}

std::optional<RawResponse> TlsConnection::readResponse(std::chrono::milliseconds limit) {
    // Interim answers (100 Continue) are skipped.
    std::optional<RawResponse> response;
    do {
        response = readHead(limit);
        if (!response) return std::nullopt;
    } while (response->status / 100 == 1);
    if (lowerCase(response->header("Transfer-Encoding").value_or("")) == "chunked") {
        for (;;) {
            auto chunk = readChunk(limit);
            if (!chunk) return std::nullopt;
            if (chunk->empty()) break;
            response->body += *chunk;
        }
        return response;
    }
    const std::size_t length = std::stoul(response->header("Content-Length").value_or("0"));
    auto body = readExactly(length, limit);
    if (!body) return std::nullopt;
    response->body = std::move(*body);
    return response;
}

bool TlsConnection::closedWithin(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (fill(deadline)) buffered_.clear();
    return ended_;
}

}  // namespace mervane::testing
