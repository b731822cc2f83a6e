#include "common/boundary/https_server.hpp"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timespan.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <istream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace mervane::common::boundary {

namespace {

std::string openSslError(const std::string& what) {
    const unsigned long code = ERR_get_error();
    char text[256] = {0};
    if (code != 0) ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    return what + (code != 0 ? std::string(": ") + text : std::string());
}

void writeResponse(const HttpResponse& response, Poco::Net::HTTPServerResponse& out, bool headRequest) {
    out.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(response.status));
    for (const auto& [name, value] : response.headers) {
        if (name == "Content-Length") continue;
        out.add(name, value);
    }
    out.setContentLength64(static_cast<Poco::Int64>(response.body.size()));
    if (headRequest) {
        out.send();
    } else {
        out.sendBuffer(response.body.data(), response.body.size());
    }
}

HttpResponse plainAnswer(int status, const std::string& text) { return HttpResponse::text(status, text); }

class FrameHandler : public Poco::Net::HTTPRequestHandler {
public:
    FrameHandler(const RequestDispatcher& dispatcher, std::size_t maxBodyBytes)
        : dispatcher_(dispatcher), maxBodyBytes_(maxBodyBytes) {}

    void handleRequest(Poco::Net::HTTPServerRequest& in, Poco::Net::HTTPServerResponse& out) override {
        const bool head = in.getMethod() == "HEAD";
        try {
            HttpRequest request;
            try {
                request.setTarget(in.getMethod(), in.getURI());
            } catch (const HttpStatusError& error) {
                writeResponse(plainAnswer(error.status(), error.what()), out, head);
                return;
            }
            for (const auto& [name, value] : in) request.headers.emplace(name, value);
            request.remoteAddress = in.clientAddress().toString();

            if (request.header("Upgrade")) {
                handleUpgrade(request, in, out);
                return;
            }
            if (in.hasContentLength() && in.getContentLength64() > static_cast<Poco::Int64>(maxBodyBytes_)) {
                writeResponse(plainAnswer(413, "Request body too large"), out, head);
                return;
            }
            // Without a length or chunked coding a request has no body (reading on would wait
            // for the client to close).
            const bool hasBody = in.hasContentLength() || in.getChunkedTransferEncoding();
            if (hasBody && !readBody(in.stream(), request.body)) {
                writeResponse(plainAnswer(413, "Request body too large"), out, head);
                return;
            }
            const HttpResponse response = dispatcher_.dispatch(request);
            writeResponse(response, out, head);
        } catch (...) {
            // The connection failed under us; nothing can be answered any more.
        }
    }

private:
    bool readBody(std::istream& stream, std::string& body) const {
        char buffer[16384];
        while (stream) {
            stream.read(buffer, sizeof(buffer));
            const auto count = static_cast<std::size_t>(stream.gcount());
            if (count == 0) break;
            if (body.size() + count > maxBodyBytes_) return false;
            body.append(buffer, count);
        }
        return true;
    }

    void handleUpgrade(HttpRequest& request, Poco::Net::HTTPServerRequest& in,
                       Poco::Net::HTTPServerResponse& out) {
        const UpgradeHandler* upgrade = dispatcher_.router().findUpgrade(request.path);
        bool accepted = false;
        HttpResponse response = dispatcher_.runHttpFilters(request, [&](HttpRequest&, HttpResponse& r) {
            if (upgrade == nullptr) {
                r = plainAnswer(404, "Not Found");
            } else {
                accepted = true;
            }
        });
        if (!accepted) {
            writeResponse(response, out, false);
            return;
        }
        // The upgraded connection lives outside the request count of the filters.
        (*upgrade)(in, out);
    }

    const RequestDispatcher& dispatcher_;
    std::size_t maxBodyBytes_;
};

class FrameHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    FrameHandlerFactory(std::shared_ptr<const RequestDispatcher> dispatcher, std::size_t maxBodyBytes)
        : dispatcher_(std::move(dispatcher)), maxBodyBytes_(maxBodyBytes) {}

    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new FrameHandler(*dispatcher_, maxBodyBytes_);
    }

private:
    std::shared_ptr<const RequestDispatcher> dispatcher_;
    std::size_t maxBodyBytes_;
};

Poco::Net::Context::Ptr makeContext(const TlsIdentity& identity) {
    if (!identity.privateKey || !identity.certificate)
        throw std::invalid_argument("No TLS key and certificate");
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_NONE;
    params.loadDefaultCAs = false;
    params.cipherList = "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:!aNULL:!eNULL:!MD5:!RC4";
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, params);
    SSL_CTX* ssl = context->sslContext();
    if (SSL_CTX_set_min_proto_version(ssl, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ssl, TLS1_3_VERSION) != 1) {
        throw std::runtime_error(openSslError("Cannot restrict the TLS versions"));
    }
    if (SSL_CTX_use_certificate(ssl, identity.certificate.get()) != 1) {
        throw std::runtime_error(openSslError("Cannot use the server certificate"));
    }
    for (const auto& certificate : identity.chain) {
        if (SSL_CTX_add1_chain_cert(ssl, certificate.get()) != 1) {
            throw std::runtime_error(openSslError("Cannot use the certificate chain"));
        }
    }
    if (SSL_CTX_use_PrivateKey(ssl, identity.privateKey.get()) != 1 || SSL_CTX_check_private_key(ssl) != 1) {
        throw std::runtime_error(openSslError("The server key does not fit its certificate"));
    }
    // No session tickets or renegotiation games for a loopback server.
    SSL_CTX_set_options(ssl, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    return context;
}

}  // namespace

struct HttpsServer::Impl {
    HttpsServerOptions options;
    TlsIdentity identity;
    std::shared_ptr<const RequestDispatcher> dispatcher;
    std::unique_ptr<Poco::ThreadPool> pool;
    std::unique_ptr<Poco::Net::HTTPServer> server;
    std::uint16_t boundPort = 0;
    std::mutex mutex;
};

HttpsServer::HttpsServer(HttpsServerOptions options, TlsIdentity identity,
                         std::shared_ptr<const RequestDispatcher> dispatcher)
    : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    impl_->identity = std::move(identity);
    impl_->dispatcher = std::move(dispatcher);
}

HttpsServer::~HttpsServer() {
    try {
        stop();
    } catch (...) {
    }
}

void HttpsServer::start() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->server) return;
    // TLS writes go to the socket without MSG_NOSIGNAL: a browser that drops a connection
    // mid-answer must cost that answer, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    Poco::Net::initializeSSL();
    Poco::Net::Context::Ptr context = makeContext(impl_->identity);

    Poco::Net::SecureServerSocket socket(context);
    socket.bind(Poco::Net::SocketAddress("127.0.0.1", impl_->options.port), true, false);
    socket.listen(128);
    impl_->boundPort = socket.address().port();

    auto* params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(impl_->options.maxThreads);
    params->setMaxQueued(impl_->options.maxQueued);
    params->setKeepAlive(true);
    params->setKeepAliveTimeout(Poco::Timespan(impl_->options.keepAliveTimeout.count() * 1000));
    params->setTimeout(Poco::Timespan(impl_->options.receiveTimeout.count() * 1000));
    params->setMaxKeepAliveRequests(1000);
    params->setThreadIdleTime(Poco::Timespan(30, 0));

    impl_->pool =
        std::make_unique<Poco::ThreadPool>(impl_->options.minThreads, impl_->options.maxThreads + 2);
    impl_->server = std::make_unique<Poco::Net::HTTPServer>(
        new FrameHandlerFactory(impl_->dispatcher, impl_->options.maxBodyBytes), *impl_->pool, socket,
        params);
    impl_->server->start();
}

void HttpsServer::stop() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->server) return;
    // Stop accepting, give answers being written a moment, then end what is still open
    // (idle keep-alive connections among them).
    impl_->server->stop();
    for (int i = 0; i < 50 && impl_->server->currentConnections() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    impl_->server->stopAll(true);
    impl_->pool->joinAll();
    impl_->server.reset();
    impl_->pool.reset();
}

std::uint16_t HttpsServer::port() const { return impl_->boundPort; }

}  // namespace mervane::common::boundary
