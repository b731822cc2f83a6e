#pragma once

// The coupling store: the encrypted key-value file (data path + database name + "Coupling.db")
// that holds the coupling key pairs and their metadata, opened with the runtime secret. It
// stores and reads records and copies the file into its backup archive; what the records hold
// is made and read by SystemCouplingManager.
//
//   map "K": "KI" -> SystemCoupling (EC pair), "KI_X25519" -> SystemCoupling (X25519 pair)
//   map "M": "MI" -> SystemCouplingMetadata,   "MI_X25519" -> copy of "MI" made with the X25519 pair

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "db/key_value_store.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::system {

struct SystemCoupling {
    std::string publicKey;            // Base64
    std::string privateKeyEncrypted;  // Base64

    bool operator==(const SystemCoupling&) const = default;
};

struct SystemCouplingMetadata {
    std::int32_t hashIterationCount = 0;
    std::int32_t keyLength = 0;
    std::string machineName;
    std::string pw;    // Base64 of the encrypted password text
    std::string salt;  // Base64 of the encrypted salt text

    bool operator==(const SystemCouplingMetadata&) const = default;
};

// JSON forms. Reading accepts the members in any order and gives nothing for a text that is no
// JSON object, has a member the record lacks, or a member of the wrong type; a missing member
// reads as the empty text or 0.
std::string toJson(const SystemCoupling& coupling);
std::string toJson(const SystemCouplingMetadata& metadata);
std::optional<SystemCoupling> couplingFromJson(std::string_view json);
std::optional<SystemCouplingMetadata> couplingMetadataFromJson(std::string_view json);

// The store settings shared by the repository and the recovery check.
db::KeyValueStoreOptions couplingStoreOptions();

class SystemCouplingRepository {
public:
    static constexpr std::string_view KEY_MAP = "K";
    static constexpr std::string_view METADATA_MAP = "M";
    static constexpr std::string_view KEY_ID = "KI";
    static constexpr std::string_view METADATA_ID = "MI";

    // Called on the copy a backup made, before that copy may replace the archive; throws to
    // refuse it (the archive then stays as it is).
    using CopyCheck = std::function<void(const std::filesystem::path& copy)>;

    explicit SystemCouplingRepository(common::control::Logger& logger, CopyCheck copyCheck = {});
    virtual ~SystemCouplingRepository();

    // Stores the pair under "KI" / "MI" and commits.
    virtual void add(const SystemCoupling& coupling, const SystemCouplingMetadata& metadata);
    // Stores the pair under the given ids and commits; on failure neither record remains and
    // SystemCouplingException "Persisting coupling failed: ..." is raised.
    virtual void add(const SystemCoupling& coupling, const SystemCouplingMetadata& metadata,
                     const std::string& keyId, const std::string& metadataId);
    // Commits and writes the archive: one entry named after the store file, the file's bytes,
    // dated `now`.
    // No pair is ever half in the copy, and the copy passes the copy check first. File errors,
    // and a copy the check refuses, reach the caller.
    virtual void backupCoupling(const std::string& archivePath, std::chrono::system_clock::time_point now);
    virtual bool exists(const std::string& path) const;
    virtual std::optional<SystemCoupling> getCurrentCoupling(const std::string& keyId) const;
    // The record under "MI".
    virtual std::optional<SystemCouplingMetadata> getCurrentCouplingMetadata() const;
    // The record under another metadata id ("MI_X25519").
    virtual std::optional<SystemCouplingMetadata> getCouplingMetadata(const std::string& metadataId) const;
    virtual bool isOpened() const;
    // Opens (or creates) the store file with the key. A second opening, or a file that the key
    // does not open (or that is damaged or held elsewhere): SystemCouplingException.
    virtual void open(const std::string& fileName, const std::string& key);

    // Counts the writes: it changes with every opening and every add (also one that failed), after
    // the change can be read. What was read under one count holds for as long as the count stays.
    std::uint64_t version() const noexcept { return version_.load(std::memory_order_acquire); }

private:
    // Counts one write when it goes, whatever the write's outcome.
    struct CountedWrite {
        SystemCouplingRepository& repository;
        ~CountedWrite() { repository.version_.fetch_add(1, std::memory_order_acq_rel); }
    };

    db::KeyValueStore& openStore() const;

    common::control::Logger& logger_;
    CopyCheck copyCheck_;
    mutable std::mutex addLock_;
    std::unique_ptr<db::KeyValueStore> store_;
    std::atomic<std::uint64_t> version_{0};
};

}  // namespace mervane::system
