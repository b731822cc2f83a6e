#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "common/control/bytes.hpp"

namespace mervane::logs {

class LogBackend;

// Cryptography of the audit log: the record checksum (and, with the log store, the wrapping of
// the store's own key).
namespace log_crypto {

// Base64 of the SHA-512 digest of the text's UTF-8 bytes (88 characters).
std::string hashWithSHA512(std::string_view text);

// Base64 of the AES cipher text of data under key (the store key wrapped with the runtime
// secret). data holds only zero bytes afterwards, also when the encryption fails, in which
// case the failure reaches the caller unchanged.
std::string encryptAES(std::span<const std::uint8_t> key, common::control::Bytes& data);
// The plain bytes of data under key, read as UTF-8 text; any failure is logged (on the back
// end, when given) and raised as KAVROException.
std::string decryptAES(std::span<const std::uint8_t> key, const common::control::Bytes& data,
                       LogBackend* backend = nullptr);

// Writes the failure to the file log at FINEST (when a back end is given) and raises it as
// the system's error.
[[noreturn]] void logException(const std::exception& failure, LogBackend* backend);

}  // namespace log_crypto

}  // namespace mervane::logs
