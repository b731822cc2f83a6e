#pragma once

#include <string>
#include <string_view>

namespace mervane::logs {

// Cryptography of the audit log: the record checksum (and, with the log store, the wrapping of
// the store's own key).
class LogCryptoEngine {
public:
    LogCryptoEngine() = delete;

    // Base64 of the SHA-512 digest of the text's UTF-8 bytes (88 characters).
    static std::string hashWithSHA512(std::string_view text);

    // Writes the failure to the file log at FINEST and raises it as the system's error.
    [[noreturn]] static void logException(const std::exception& failure);
};

}  // namespace mervane::logs
