#pragma once

// Whether a coupling store file can serve the installation: it opens with the runtime secret
// (without being created or written), the engine's integrity check finds nothing, the metadata
// record "MI" and the EC pair "KI" are there, and every key record reads and its private key
// decrypts (and, for the X25519 pair, gives back its stored public key). Opening alone proves
// little: a damaged page deep in the file, or a file emptied to zero bytes, opens.
//
// The recovery check runs it on the store, and on an archive's copy before that copy may replace
// the store; the backups run it on every copy before it may replace an archive.

#include <filesystem>
#include <string>
#include <string_view>

namespace mervane::system {

enum class CouplingStoreState {
    Sound,
    // Another process (or another store object) holds the file; it may well be sound.
    Held,
    // The secret does not open the file: a key that does not fit or a damaged first page look
    // alike.
    Undecryptable,
    // Empty, no store, fails the integrity check, or a record is missing, unreadable or does not
    // decrypt.
    Damaged,
    // The disk has no room for what opening the file writes beside it (its journal, its index):
    // the file may well be sound.
    NoSpace,
};

struct CouplingStoreVerdict {
    CouplingStoreState state = CouplingStoreState::Damaged;
    // Why the store is not sound: the error's type and message, or the finding.
    std::string reason;

    bool sound() const { return state == CouplingStoreState::Sound; }
};

// Opens the file with the secret, reads it and closes it again.
CouplingStoreVerdict inspectCouplingStore(const std::filesystem::path& file, std::string_view secret);

}  // namespace mervane::system
