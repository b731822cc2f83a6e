#include "common/boundary/tls_layer.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/compose.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace mervane::common::boundary::transport {

// The operations below complete through the stream's executor. Every operation of a connection
// runs on that one (its I/O thread's), so it is the executor the handler had; bound explicitly,
// because Asio 1.81 cannot post through the executor of a type-erased handler.
void TlsLayer::readSome(TlsStream& tls, boost::asio::mutable_buffer buffer, Handler handler) {
    tls.async_read_some(buffer, boost::asio::bind_executor(tls.get_executor(), std::move(handler)));
}

void TlsLayer::writeSome(TlsStream& tls, std::vector<boost::asio::const_buffer> pieces, Handler handler) {
    tls.async_write_some(pieces, boost::asio::bind_executor(tls.get_executor(), std::move(handler)));
}

void TlsLayer::teardown(TlsStream& tls, boost::beast::role_type role, TeardownHandler handler) {
    auto bound = boost::asio::bind_executor(tls.get_executor(), std::move(handler));
    boost::asio::async_compose<decltype(bound), void(boost::system::error_code)>(
        [&tls, role, step = 0, shutdownError = boost::system::error_code{}](
            auto& self, boost::system::error_code error = {}) mutable {
            switch (step++) {
                case 0:
                    tls.async_shutdown(std::move(self));
                    return;
                case 1:
                    shutdownError = error;
                    boost::beast::websocket::async_teardown(role, tls.next_layer().socket(), std::move(self));
                    return;
                default:
                    self.complete(shutdownError ? shutdownError : error);
            }
        },
        bound, tls);
}

}  // namespace mervane::common::boundary::transport
