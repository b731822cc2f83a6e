#pragma once

// The stored form of a certificate's key-usage flags (column f_key_usage).

#include <vector>

#include "common/control/bytes.hpp"

namespace mervane::certificates::entity {

using common::control::Bytes;

// A 2-byte big-endian flag count, then the flags packed eight to a byte, first flag in the most
// significant bit (at most 50 bytes for the nine X.509 flags).
Bytes encodeKeyUsage(const std::vector<bool>& flags);
// Throws std::invalid_argument for bytes not written by encodeKeyUsage.
std::vector<bool> decodeKeyUsage(const Bytes& stored);

}  // namespace mervane::certificates::entity
