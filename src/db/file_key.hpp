#pragma once

// The key of one encrypted database file, shared by every connection that opens it.
//
// The engine turns a passphrase into the file's key with a deliberately slow derivation (tens of
// thousands of hash rounds) and repeats it on every connection it opens: a pool growing under
// load, the reader of a snapshot, a backup each paid it again. The first connection opens with
// the passphrase and notes how the engine derives; the second derives here, once, the key the
// passphrase gives with the file's salt, and that key opens every later connection to a file with
// the same salt directly. A file without a salt yet, or one whose salt the key was not derived
// with (replaced, restored), opens with the passphrase as before; so does one the derived key no
// longer opens. The derived key never creates a file and stays in wiping memory, as the
// passphrase does.

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "common/control/secret.hpp"

namespace mervane::db {

class Connection;

class FileKey {
public:
    explicit FileKey(std::string_view passphrase) : passphrase_(passphrase) {}
    FileKey(const FileKey&) = delete;
    FileKey& operator=(const FileKey&) = delete;

    std::string_view passphrase() const noexcept { return passphrase_.text(); }

    // The key in the engine's raw form ("x'<key><salt>'") for the file as it is now: derived on
    // the first call after a connection noted the engine's settings; empty when the file has no
    // salt yet, the settings are unknown or the key was refused for this salt.
    common::control::Secret derivedFor(const std::filesystem::path& file) const;
    // Takes the engine's derivation settings from a connection the passphrase opened (once).
    void noteSettings(Connection& opened) const;
    // The derived key did not open the file: it is dropped and not derived again for this salt.
    void refuse() const noexcept;

private:
    using Salt = std::array<std::uint8_t, 16>;

    common::control::Secret passphrase_;
    mutable std::mutex mutex_;
    // The derivation's digest ("SHA1", "SHA256", "SHA512") and rounds; empty: not known (yet).
    mutable std::string digest_;
    mutable int rounds_ = 0;
    mutable bool settingsNoted_ = false;
    mutable Salt salt_{};
    mutable bool refused_ = false;
    mutable common::control::Secret derived_;
};

}  // namespace mervane::db
