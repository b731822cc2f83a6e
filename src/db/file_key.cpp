/*
 * Computes a file's raw key from the passphrase, the salt at the head of the file, and the digest
 * and round count read from an open connection. The settings must be noted first: until then
 * derivedFor() returns an empty secret. The result is cached together with its salt, and a refusal
 * is remembered against that same salt. The methods share one mutex, so callers arriving during a
 * derivation wait for it and then find the cached key.
 */
#include "db/file_key.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <optional>
#include <span>

#include "db/database.hpp"

namespace mervane::db {

namespace {

constexpr std::size_t kKeyBytes = 32;  // AES-256

// The first bytes of an encrypted file are its salt; a file shorter than that has none yet.
std::optional<std::array<std::uint8_t, 16>> saltOf(const std::filesystem::path& file) {
    std::array<std::uint8_t, 16> salt{};
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(salt.data()), static_cast<std::streamsize>(salt.size()))) return {};
    return salt;
}

std::optional<std::string> pragmaText(Connection& connection, const char* pragma) {
    auto st = connection.prepare(pragma);
    if (!st.step() || st.isNull(0)) return {};
    return st.getText(0);
}

// How the engine derives a file's key from a passphrase, as its settings on this connection say;
// empty for settings this does not know.
std::string digestOf(Connection& connection) {
    const auto version = pragmaText(connection, "PRAGMA cipher_version");
    if (!version || version->empty()) return {};
    if (version->front() == '3') {
        return pragmaText(connection, "PRAGMA cipher") == "AES-256-CBC" ? "SHA1" : "";
    }
    const auto algorithm = pragmaText(connection, "PRAGMA cipher_kdf_algorithm");
    for (const char* digest : {"SHA1", "SHA256", "SHA512"}) {
        // "PBKDF2_HMAC_SHA512" matches on the third pass and gives "SHA512", the name later passed
        // to EVP_get_digestbyname(). An absent setting equals none of the texts.
        if (algorithm == std::string("PBKDF2_HMAC_") + digest) return digest;
    }
    return {};
}

std::uint8_t* appendHex(std::uint8_t* out, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const auto byte : bytes) {
        *out++ = static_cast<std::uint8_t>(kDigits[byte >> 4]);
        *out++ = static_cast<std::uint8_t>(kDigits[byte & 0x0f]);
    }
    return out;
}

}  // namespace

void FileKey::noteSettings(Connection& opened) const {
    std::lock_guard lock(mutex_);
    if (settingsNoted_) return;
    // Set before the reading, so a failed attempt is not repeated on later connections.
    settingsNoted_ = true;
    try {
        digest_ = digestOf(opened);
        const auto rounds = pragmaText(opened, "PRAGMA kdf_iter");
        // A text that is no number makes stoi throw, which clears the digest; a missing one gives
        // 0 rounds. derivedFor() answers both with an empty secret.
        rounds_ = rounds ? std::stoi(*rounds) : 0;
    } catch (const std::exception&) {
        digest_.clear();  // unknown settings: the passphrase opens every connection
    }
}

common::control::Secret FileKey::derivedFor(const std::filesystem::path& file) const {
    std::lock_guard lock(mutex_);
    if (digest_.empty() || rounds_ <= 0) return {};
    const auto salt = saltOf(file);
    if (!salt) return {};
    // The cached answer holds for this salt only. Another salt falls through to a new derivation,
    // which also lifts an earlier refusal.
    if (*salt == salt_ && (refused_ || !derived_.empty()))
        return refused_ ? common::control::Secret{} : derived_.copy();
    const EVP_MD* digest = EVP_get_digestbyname(digest_.c_str());
    common::control::Secret key(kKeyBytes);
    if (digest == nullptr ||
        PKCS5_PBKDF2_HMAC(passphrase_.text().data(), static_cast<int>(passphrase_.size()), salt->data(),
                          static_cast<int>(salt->size()), rounds_, digest, static_cast<int>(key.size()),
                          key.data()) != 1) {
        return {};
    }
    // One byte for the x, two for the quotes and two hex digits per byte: 3 + 2 * (32 + 16) = 99.
    common::control::Secret raw(3 + 2 * (kKeyBytes + salt->size()));
    std::uint8_t* out = raw.data();
    *out++ = 'x';
    *out++ = '\'';
    out = appendHex(out, key.bytes());
    out = appendHex(out, *salt);
    *out = '\'';
    derived_ = std::move(raw);
    salt_ = *salt;
    refused_ = false;
    return derived_.copy();
}

void FileKey::refuse() const noexcept {
    std::lock_guard lock(mutex_);
    // salt_ stays as it is, since derivedFor() compares against it to recognise the refused file.
    derived_.wipe();
    refused_ = true;
}

}  // namespace mervane::db
