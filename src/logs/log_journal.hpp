#pragma once

// The audit-log store's journal: an encrypted, append-only file beside the store file (its name
// + "-pending") that holds each record from the moment its add() returns until the writer has
// committed it to the store. One write() per record hands it to the operating system, so a record
// survives a kill of the process without waiting for the store's commit; the writer folds the
// records into the store in large groups, and the next opening folds in whatever a killed
// process left behind.
//
//   auto journal = AuditJournal::open(path, key);
//   journal->append(sequence, recordJson);     // before add() returns
//   for (auto& entry : journal->entries()) ... // at the opening: those not yet in the store
//   journal->reset();                          // once every entry is in the store
//
// Layout: "MVJ1", a 16-byte random salt, then per entry: its sequence number (8 bytes, little
// endian), the length of its sealed text (4 bytes), a 12-byte random nonce and the text sealed
// with AES-256-GCM (the tag last) under a key derived with HKDF-SHA256 from the store's key and
// the salt; the sequence number and length are authenticated with it. Reading stops at the first
// entry that is cut short or does not authenticate: an append that a kill interrupted had not
// returned.

#include <openssl/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/secret.hpp"

namespace mervane::logs {

class AuditJournal {
public:
    struct Entry {
        std::uint64_t sequence = 0;
        std::string text;
    };

    // Opens the journal of the store file, creating it (owner-only) when missing. A file that is
    // no journal or that another key sealed is set aside: its entries cannot be read anyway.
    // std::runtime_error when the file cannot be opened or written.
    static std::unique_ptr<AuditJournal> open(const std::filesystem::path& storeFile, std::string_view key);
    static std::filesystem::path fileOf(const std::filesystem::path& storeFile);

    ~AuditJournal();
    AuditJournal(const AuditJournal&) = delete;
    AuditJournal& operator=(const AuditJournal&) = delete;

    // Seals and appends one entry in a single write; std::runtime_error when it did not go whole.
    void append(std::uint64_t sequence, std::string_view text);
    // The entries that read back whole and authentic, in file order.
    std::vector<Entry> entries() const;
    // Drops every entry (the header stays).
    void reset();
    // Closes and deletes the file (every entry is in the store).
    void remove();
    std::uint64_t bytes() const noexcept { return size_; }

private:
    struct CipherFree {
        void operator()(EVP_CIPHER* cipher) const noexcept;
    };
    using Cipher = std::unique_ptr<EVP_CIPHER, CipherFree>;

    AuditJournal(std::filesystem::path file, int descriptor, std::string salt, common::control::Secret key,
                 std::uint64_t size, Cipher cipher);

    std::filesystem::path file_;
    int descriptor_;
    std::string salt_;
    common::control::Secret key_;
    std::uint64_t size_;
    // AES-256-GCM fetched once: a request that writes an audit record appends while the writer's
    // queue is locked, and looking the cipher up takes a lock of the whole process.
    Cipher cipher_;
};

}  // namespace mervane::logs
