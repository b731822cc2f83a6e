/*
 * Keeps the server's key and certificate chain in a password-protected file, leaving the PKCS#12
 * encoding and decoding to the provider functions and doing the file handling here. loadOrCreate
 * writes a new self-signed store if the file is absent, then reads it back through load in either
 * case. store and load mirror each other in how they order the chain.
 */
#include "system/tls_key_store.hpp"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "provider/pkcs12/server_key_store.hpp"

namespace mervane::system {

using common::boundary::TlsIdentity;

namespace {

// In all, the backdated hour included: the longest that TLS clients accept of a server certificate.
constexpr int VALIDITY_DAYS = 825;
// Shared by store and loadOrCreate, so the entry has the same name whichever of them wrote the
// file.
constexpr const char* ALIAS = "mervane";

// Replaces the target only by a final rename, so a write that fails midway leaves the previous
// file as it was. Permissions are narrowed while the temporary file is still empty, and the inner
// block closes the stream before the rename.
void writeOwnerOnly(const std::filesystem::path& file, const provider::pkcs12::Bytes& bytes) {
    std::error_code error;
    const auto folder = file.parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) throw std::runtime_error("Cannot create the data directory " + folder.string());
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    }
    const auto temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("Cannot write the server key store " + temporary);
        std::filesystem::permissions(temporary,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, error);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) throw std::runtime_error("Cannot write the server key store " + temporary);
    }
    std::filesystem::rename(temporary, file, error);
    if (error) throw std::runtime_error("Cannot write the server key store " + file.string());
}

}  // namespace

void tls_key_store::store(const TlsIdentity& identity, const std::filesystem::path& file,
                          const std::string& password) {
    // The server's own certificate goes first, since load takes the front element as such. The
    // pointers are borrowed: identity keeps ownership throughout the call.
    std::vector<X509*> chain{identity.certificate.get()};
    for (const auto& certificate : identity.chain) chain.push_back(certificate.get());
    writeOwnerOnly(file,
                   provider::pkcs12::writeServerKeyStore(identity.privateKey.get(), chain, password, ALIAS));
}

TlsIdentity tls_key_store::load(const std::filesystem::path& file, const std::string& password) {
    try {
        auto material = provider::pkcs12::loadServerKeyMaterial(file, password);
        if (!material.privateKey || material.chain.empty())
            throw std::runtime_error("no key with certificate");
        TlsIdentity identity{material.privateKey, material.chain.front(), {}};
        // The front is already in identity.certificate, so only the rest is copied: a chain of
        // three leaves two here, a lone certificate none. The emptiness check above makes begin()
        // + 1 valid.
        identity.chain.assign(material.chain.begin() + 1, material.chain.end());
        return identity;
    } catch (const std::exception& error) {
        // Also catches the throw inside the try block, so every failure names the file, as in
        // "...: no key with certificate".
        throw std::runtime_error("Cannot open the server key store " + file.string() + ": " + error.what());
    }
}

TlsIdentity tls_key_store::loadOrCreate(const std::filesystem::path& file, const std::string& password,
                                        std::chrono::system_clock::time_point now) {
    if (password.empty()) {
        throw std::runtime_error(
            "No key-store password configured: set server.ssl.key-store-password (or its enciphered secret. "
            "form)");
    }
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        writeOwnerOnly(file, provider::pkcs12::createSelfSignedServerKeyStore(password, now, "localhost",
                                                                              ALIAS, VALIDITY_DAYS));
    }
    // Loading even after creating proves that the new file opens with this password. The time
    // passed in matters only for creation.
    return load(file, password);
}

}  // namespace mervane::system
