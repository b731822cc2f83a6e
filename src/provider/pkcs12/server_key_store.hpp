#pragma once

// What the local HTTPS server needs of the "P12" key store: its key and chain from the configured
// key-store file, and a self-signed localhost key store for a fresh installation.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "provider/pkcs12/key_material.hpp"

namespace mervane::provider::pkcs12 {

struct ServerKeyMaterial {
    std::string alias;
    SharedEvpPkey privateKey;
    std::vector<SharedX509> chain;  // the server's certificate first
};

// Loads the key store through type "P12" with the password and takes the first key entry (in
// alias order) with its chain. Throws the key store's failures; crypto::KeyStoreException when the
// file holds no usable key entry.
ServerKeyMaterial loadServerKeyMaterial(ByteView keyStore, const std::string& password);
ServerKeyMaterial loadServerKeyMaterial(const std::filesystem::path& keyStoreFile,
                                        const std::string& password);

// The key and its chain (the key's certificate first) as a "P12" key store under `alias`.
Bytes writeServerKeyStore(EVP_PKEY* key, const std::vector<X509*>& chain, const std::string& password,
                          const std::string& alias = "mervane");

// A new P-256 key with a self-signed certificate for `hostName` (subject alternative names
// DNS:hostName and IP:127.0.0.1; key usage digitalSignature, extended key usage serverAuth),
// stored through the "P12" key store under `alias`. The certificate is valid for `validityDays`
// in all, from an hour before `now`: TLS clients refuse server certificates valid for longer than
// 825 days.
Bytes createSelfSignedServerKeyStore(const std::string& password, std::chrono::system_clock::time_point now,
                                     const std::string& hostName = "localhost",
                                     const std::string& alias = "mervane", int validityDays = 825);

}  // namespace mervane::provider::pkcs12
