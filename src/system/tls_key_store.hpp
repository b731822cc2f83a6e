#pragma once

// The key store of the local HTTPS server: a "P12" key-store file in the data directory,
// created on the first start with a self-signed certificate for "localhost" and 127.0.0.1. A key
// store that exists is used as it is (a deployed one, or one made by an earlier version).

#include <chrono>
#include <filesystem>
#include <string>

#include "common/boundary/https_server.hpp"

namespace mervane::system {

namespace tls_key_store {

// Opens the key store, or creates it (and its folder) when the file does not exist, its
// certificate valid from an hour before `now`. Throws std::runtime_error when the password is
// empty or does not open the file.
common::boundary::TlsIdentity loadOrCreate(const std::filesystem::path& file, const std::string& password,
                                           std::chrono::system_clock::time_point now);

// The first key entry with its chain, read through the "P12" key store.
common::boundary::TlsIdentity load(const std::filesystem::path& file, const std::string& password);
// Through the "P12" key store; written owner-only.
void store(const common::boundary::TlsIdentity& identity, const std::filesystem::path& file,
           const std::string& password);

}  // namespace tls_key_store

}  // namespace mervane::system
