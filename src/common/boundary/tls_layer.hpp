#pragma once

// Inside the HTTPS listener (transport.hpp includes it). The layer the HTTP and WebSocket
// operations of a connection read and write its TLS stream through.
//
// Each operation of Beast's that reads or writes (a head read, a body read, an answer's write, a
// WebSocket frame's read, write, ping or close) calls its stream with a handler type of its own,
// and every such type would instantiate the whole stack below anew: the TLS record operation, its
// reads and writes on the TCP stream, the deadline timer and the socket's reactor operations. In
// the sanitizer build that made each connection source tens of megabytes of code and minutes of
// compile time. This layer hands every read and write to one non-template call with the handler
// type-erased (asio::any_completion_handler keeps its executor, allocator and cancellation slot),
// so the stack below is compiled once, in tls_layer.cpp.
//
// The bytes are the same as on the TLS stream itself: a read fills the first non-empty buffer (as
// the TLS stream does), and a write hands the TLS stream the same buffers, which it gathers as it
// would have.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cstddef>
#include <vector>

namespace mervane::common::boundary::transport {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

class TlsLayer {
public:
    using executor_type = TlsStream::executor_type;
    using next_layer_type = TlsStream::next_layer_type;
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    using TeardownHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

    explicit TlsLayer(TlsStream& tls) : tls_(tls) {}

    executor_type get_executor() noexcept { return tls_.get_executor(); }
    next_layer_type& next_layer() noexcept { return tls_.next_layer(); }
    const next_layer_type& next_layer() const noexcept { return tls_.next_layer(); }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](Handler handler, TlsStream* tls, boost::asio::mutable_buffer buffer) {
                readSome(*tls, buffer, std::move(handler));
            },
            token, &tls_, firstBuffer(buffers));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](Handler handler, TlsStream* tls, std::vector<boost::asio::const_buffer> pieces) {
                writeSome(*tls, std::move(pieces), std::move(handler));
            },
            token, &tls_,
            std::vector<boost::asio::const_buffer>(boost::asio::buffer_sequence_begin(buffers),
                                                   boost::asio::buffer_sequence_end(buffers)));
    }

    // The end of a WebSocket session (Beast finds it by argument-dependent lookup): the TLS
    // close_notify, then the TCP teardown, as Beast's own teardown of its TLS stream does. (Beast
    // 1.81 declares that one twice, as a friend and at namespace scope, which clang rejects as
    // ambiguous; this layer brings its own.)
    template <class Token>
    friend auto async_teardown(boost::beast::role_type role, TlsLayer& layer, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [](TeardownHandler handler, TlsStream* tls, boost::beast::role_type side) {
                teardown(*tls, side, std::move(handler));
            },
            token, &layer.tls_, role);
    }

private:
    template <class Buffers>
    static boost::asio::mutable_buffer firstBuffer(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::mutable_buffer buffer(*it);
            if (buffer.size() != 0) return buffer;
        }
        return {};
    }

    static void readSome(TlsStream& tls, boost::asio::mutable_buffer buffer, Handler handler);
    static void writeSome(TlsStream& tls, std::vector<boost::asio::const_buffer> pieces, Handler handler);
    static void teardown(TlsStream& tls, boost::beast::role_type role, TeardownHandler handler);

    TlsStream& tls_;
};

}  // namespace mervane::common::boundary::transport
