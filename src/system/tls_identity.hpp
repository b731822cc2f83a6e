#pragma once

// The key store of the local HTTPS server: a PKCS#12 file in the data directory, created on
// the first start with a self-signed certificate for "localhost" and 127.0.0.1.

#include <filesystem>
#include <string>

#include "common/boundary/https_server.hpp"

namespace mervane::system {

class TlsKeyStore {
public:
    // Opens the key store, or creates it (and its folder) when the file does not exist.
    // Throws std::runtime_error when the password is empty or does not open the file.
    static common::boundary::TlsIdentity loadOrCreate(const std::filesystem::path& file, const std::string& password);

    static common::boundary::TlsIdentity load(const std::filesystem::path& file, const std::string& password);
    // A fresh P-256 key with a self-signed certificate for the loopback names.
    static common::boundary::TlsIdentity createSelfSigned();
    // PKCS#12 with PBES2 (AES-256-CBC) key and certificate protection; written owner-only.
    static void store(const common::boundary::TlsIdentity& identity, const std::filesystem::path& file,
                      const std::string& password);
};

}  // namespace mervane::system
