// The frames a push-channel client sends (a WebSocket message, an xhr_send body): any bytes are
// refused or read as texts, and texts read are what the server's own message frame carries back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/boundary/sockjs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string frame(reinterpret_cast<const char*>(data), size);
    const auto messages = mervane::common::boundary::parseSockJsClientFrame(frame);
    if (!messages) return 0;
    // The server's frame is "a" and the array: read back, it holds the same texts.
    const std::string echoed = mervane::common::boundary::sockJsMessageFrame(*messages);
    if (echoed.empty() || echoed[0] != 'a') std::abort();
    const auto again = mervane::common::boundary::parseSockJsClientFrame(echoed.substr(1));
    if (!again || *again != *messages) std::abort();
    return 0;
}
