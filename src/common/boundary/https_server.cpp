#include "common/boundary/https_server.hpp"

#include <malloc.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>

#include "common/boundary/transport.hpp"

namespace mervane::common::boundary {

namespace {

using namespace transport;

std::string openSslError(const std::string& what) {
    const unsigned long code = ERR_get_error();
    char text[256] = {0};
    if (code != 0) ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    return what + (code != 0 ? std::string(": ") + text : std::string());
}

void configureTls(SSL_CTX* ssl, const TlsIdentity& identity) {
    if (!identity.privateKey || !identity.certificate)
        throw std::invalid_argument("No TLS key and certificate");
    if (SSL_CTX_set_min_proto_version(ssl, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ssl, TLS1_3_VERSION) != 1) {
        throw std::runtime_error(openSslError("Cannot restrict the TLS versions"));
    }
    // Key exchange on elliptic curves only, cheapest first: any local client may pick the group,
    // and a finite-field one (ffdhe8192) costs the server ~150 ms of CPU a handshake against ~1 ms
    // for X25519. TLS 1.2 takes the same groups and forward-secret AEAD suites only (ECDHE-ECDSA
    // with the server's own EC key; ECDHE-RSA stays for an RSA key from a deployed key store).
    if (SSL_CTX_set_cipher_list(ssl, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL:!PSK") != 1 ||
        SSL_CTX_set1_groups_list(ssl, "X25519:P-256:P-384") != 1) {
        throw std::runtime_error(openSslError("Cannot set the TLS cipher suites"));
    }
    SSL_CTX_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(ssl, SSL_SESS_CACHE_OFF);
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
    // No renegotiation games for a loopback server; an idle connection gives its buffers back.
    SSL_CTX_set_options(ssl, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
}

// One I/O context per I/O thread: a connection stays on the thread it was handed to for its
// whole life, so nothing of it needs a lock or a strand, and a result a worker posts wakes
// just that thread.
using Contexts = std::vector<std::unique_ptr<asio::io_context>>;

// Waits until connections are pending, then takes all of them: one accept per turn of an I/O
// thread that carries hundreds of busy connections would let a burst of new clients wait for
// seconds in the listen queue.
//
// The listener has a thread of its own and builds no connection there. Asio allocates a small
// record for each socket on the accepting thread and keeps it pooled for the life of the
// context; among the buffers of connections, each record of a burst pins a page (about 4 KiB a
// connection) that no trim can return once the buffers are freed.
asio::awaitable<void> acceptConnections(ServerState& server, Tcp::acceptor& acceptor,
                                        std::span<const std::unique_ptr<asio::io_context>> contexts) {
    asio::steady_timer pause(acceptor.get_executor());
    std::size_t next = 0;
    for (;;) {
        auto [waitError] = co_await acceptor.async_wait(Tcp::acceptor::wait_read, nothrow);
        if (server.stopping.load() || !acceptor.is_open()) co_return;
        bool failed = static_cast<bool>(waitError);
        while (!failed) {
            Tcp::socket socket(contexts[next % contexts.size()]->get_executor());
            boost::system::error_code error;
            acceptor.accept(socket, error);
            if (error == asio::error::would_block || error == asio::error::try_again) break;
            if (error) {
                failed = true;
                break;
            }
            ++next;
            server.accepted.fetch_add(1, std::memory_order_relaxed);
            socket.set_option(Tcp::no_delay(true), error);
            auto executor = socket.get_executor();
            asio::post(executor, [&server, socket = std::move(socket)]() mutable {
                if (!server.stopping.load()) startHttpConnection(server, std::move(socket));
            });
        }
        if (failed) {
            // Out of descriptors or the like: let connections end before the next try.
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(nothrow);
        }
    }
}

// After a burst of connections, or many short ones one after the other, the allocator keeps the
// memory they used (buffers of each TLS stream, coroutine frames, per-thread arenas); once most
// of them have gone it is handed back, so that the server's footprint returns to what it was
// before.
asio::awaitable<void> returnMemory(ServerState& server, asio::steady_timer& tick) {
    constexpr std::size_t BURST = 64;
    std::size_t peak = 0;
    std::uint64_t acceptedBefore = server.accepted.load();
    while (!server.stopping.load()) {
        tick.expires_after(std::chrono::seconds(2));
        if (auto [error] = co_await tick.async_wait(nothrow); error) co_return;
        const std::size_t open = server.connections.size();
        const std::uint64_t accepted = server.accepted.load();
        peak = std::max(peak, open);
        if ((peak >= BURST || accepted - acceptedBefore >= BURST) &&
            open < std::max<std::size_t>(peak / 4, 1)) {
            malloc_trim(0);
            peak = open;
            acceptedBefore = accepted;
        }
    }
}

}  // namespace

struct HttpsServer::Impl {
    explicit Impl(const control::Clock& serverClock) : clock(serverClock) {}

    HttpsServerOptions options;
    TlsIdentity identity;
    std::shared_ptr<const RequestDispatcher> dispatcher;
    const control::Clock& clock;

    // Torn down in reverse: the I/O contexts (and with them every connection) before the state
    // the connections use.
    std::unique_ptr<ServerState> state;
    Contexts contexts;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    std::optional<Tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> memoryTick;
    std::vector<std::thread> ioThreads;
    std::atomic<unsigned> ioThreadsDone{0};
    std::uint16_t boundPort = 0;
    mutable std::mutex mutex;

    // Handlers first (their results are posted to the I/O contexts), then the I/O threads, once
    // they ran out of work or after a last second; whatever is still queued is destroyed with
    // its context.
    void tearDown() {
        if (state) state->workers.stop();
        keepRunning.clear();
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (ioThreadsDone.load() < ioThreads.size() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (auto& context : contexts) context->stop();
        for (auto& thread : ioThreads) {
            if (thread.joinable()) thread.join();
        }
        ioThreads.clear();
        ioThreadsDone.store(0);
        memoryTick.reset();
        acceptor.reset();
        contexts.clear();
        state.reset();
    }
};

HttpsServer::HttpsServer(HttpsServerOptions options, TlsIdentity identity,
                         std::shared_ptr<const RequestDispatcher> dispatcher, const control::Clock& clock)
    : impl_(std::make_unique<Impl>(clock)) {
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
    if (!impl_->contexts.empty()) return;
    // Poco and libcurl elsewhere in the process write to sockets too; a peer that drops a
    // connection must cost that write, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        impl_->state = std::make_unique<ServerState>(impl_->options, impl_->dispatcher, impl_->clock);
        configureTls(impl_->state->tls.native_handle(), impl_->identity);
        // The listener's context first, then one for each I/O thread.
        const unsigned threads = 1 + std::max(1u, impl_->options.ioThreads);
        for (unsigned i = 0; i < threads; ++i) {
            impl_->contexts.push_back(std::make_unique<asio::io_context>(1));
            impl_->keepRunning.push_back(asio::make_work_guard(*impl_->contexts.back()));
        }
        auto& acceptor = impl_->acceptor.emplace(*impl_->contexts.front());
        const Tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), impl_->options.port);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(Tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(asio::socket_base::max_listen_connections);
        acceptor.non_blocking(true);
        impl_->boundPort = acceptor.local_endpoint().port();
        asio::co_spawn(acceptor.get_executor(),
                       acceptConnections(*impl_->state, acceptor, std::span(impl_->contexts).subspan(1)),
                       asio::detached);
        auto& tick = impl_->memoryTick.emplace(acceptor.get_executor());
        asio::co_spawn(acceptor.get_executor(), returnMemory(*impl_->state, tick), asio::detached);
        for (auto& context : impl_->contexts) {
            impl_->ioThreads.emplace_back([io = context.get(), &done = impl_->ioThreadsDone] {
                for (;;) {
                    try {
                        io->run();
                        break;
                    } catch (...) {
                        // A handler that threw loses its connection; the thread carries on.
                    }
                }
                done.fetch_add(1);
            });
        }
    } catch (const boost::system::system_error& error) {
        impl_->tearDown();
        throw std::runtime_error("Cannot listen on 127.0.0.1:" + std::to_string(impl_->options.port) + ": " +
                                 error.code().message());
    } catch (...) {
        impl_->tearDown();
        throw;
    }
}

void HttpsServer::stop() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->contexts.empty()) return;
    ServerState& state = *impl_->state;
    state.stopping.store(true);
    asio::post(impl_->acceptor->get_executor(), [acceptor = &*impl_->acceptor, tick = &*impl_->memoryTick] {
        boost::system::error_code ignored;
        acceptor->close(ignored);
        tick->cancel();
    });

    // Idle connections close at once, answers being written and close handshakes get the close
    // time-out, then what is left is cut. Handlers still running finish into closed sockets.
    for (const auto& connection : state.connections.all()) connection->closeGracefully();
    const auto patience = [&](std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (state.connections.size() > 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    patience(impl_->options.closeTimeout);
    for (const auto& connection : state.connections.all()) connection->abort();
    impl_->tearDown();
}

std::uint16_t HttpsServer::port() const { return impl_->boundPort; }

std::size_t HttpsServer::connectionCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state ? impl_->state->connections.size() : 0;
}

}  // namespace mervane::common::boundary
