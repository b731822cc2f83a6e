#pragma once

// An encrypted key-value store in a SQLCipher file of its own: named maps with ordered keys,
// changes that become durable only at commit, a persisted count of the commits that changed
// something, rollback to the last commit, compaction and a consistent copy of the open file.
//
//   auto store = KeyValueStore::open(path, key);
//   auto keys = store->openMap("K");
//   keys.put("KI", json);
//   store->commit();
//
// The file is held exclusively by the store object that opened it. While it is open the engine
// keeps a write-ahead log beside it (the file name + "-wal"), emptied into the file by close()
// and by every copy; after close() the file alone is the store. The store is thread-safe: every
// operation runs under the store's own lock, so readers see either the state before or after
// another thread's change, and a copy always shows a committed version.
//
// A store opened with reader connections also hands out snapshots: read-only views of the last
// commit on a connection of their own, which neither wait for the writer's lock nor hold it up.
//
//   auto view = store->snapshot();
//   auto json = view.map("d").getText(id);

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/database.hpp"
#include "db/persistence_exception.hpp"

namespace mervane::db {

// Any failure of the key-value store.
class KeyValueStoreException : public PersistenceException {
public:
    using PersistenceException::PersistenceException;
};

// The file cannot be used at all: the key does not fit, the file is damaged or no store, or
// another process (or another store object) holds it.
class KeyValueStoreStateException : public KeyValueStoreException {
public:
    using KeyValueStoreException::KeyValueStoreException;
};

// The state error of a file that another process (or another store object) holds: the file
// itself may be perfectly sound.
class KeyValueStoreHeldException : public KeyValueStoreStateException {
public:
    using KeyValueStoreStateException::KeyValueStoreStateException;
};

// Keys and values are 64-bit integers or texts. Within a map, integer keys order numerically
// and before all text keys; text keys order by their UTF-8 bytes.
using StoreKey = std::variant<std::int64_t, std::string>;
using StoreValue = std::variant<std::int64_t, std::string>;

struct KeyValueStoreOptions {
    // Page cache of the open file.
    std::size_t cacheSizeMegabytes = 5;
    // How long opening waits for a file held by another connection before it gives up.
    std::chrono::milliseconds lockTimeout{1000};
    // Each commit reaches the disk before commit() returns (survives a power loss). Without it
    // a commit is in the file when commit() returns and survives a crash of the process only
    // (until syncLog() or a checkpoint has run).
    bool durableCommits = true;
    // Connections for snapshots beside the writer; 0: snapshots read on the writer's connection.
    std::size_t readers = 0;
    // Page cache of each reader connection; 0: the store's own size.
    std::size_t readerCacheSizeMegabytes = 0;
    // Runs inside the transaction that opens the file, after the store's own tables: a user of
    // the store adds tables, triggers and indexes of its own there and brings them up to date.
    std::function<void(Connection&)> prepare;
    // Runs on every reader connection once it is open (functions of its own, for example).
    std::function<void(Connection&)> prepareReader;
    // The writer leaves copying its log into the file to checkpointLog(), which a thread of the
    // store's user calls beside it (a store with reader connections); the writer copies by itself
    // only once the log holds ten times the engine's usual number of pages.
    bool backgroundCheckpoints = false;
    // Create a missing file, and the store's tables in an empty one. Without it, opening a file
    // that is missing, empty or holds no store fails (KeyValueStoreException) and writes nothing.
    bool create = true;
};

class KeyValueStore;
class KeyValueSnapshot;

// A view of one map of an open store (or of a snapshot, then read-only); cheap to copy, valid
// while its store (or snapshot) is open.
class KeyValueMap {
public:
    struct Entry {
        StoreKey key;
        StoreValue value;
    };

    const std::string& name() const noexcept { return name_; }

    std::optional<StoreValue> get(const StoreKey& key) const;
    // The value when present and of that kind.
    std::optional<std::string> getText(const StoreKey& key) const;
    std::optional<std::int64_t> getInteger(const StoreKey& key) const;
    bool containsKey(const StoreKey& key) const;

    // Adds or replaces the value of the key (uncommitted until the store's commit).
    void put(const StoreKey& key, const StoreValue& value);
    // True when the key had a value.
    bool remove(const StoreKey& key);
    void clear();

    std::int64_t size() const;
    bool empty() const { return size() == 0; }

    std::optional<StoreKey> firstKey() const;
    std::optional<StoreKey> lastKey() const;
    // Nearest key strictly above / below, or at-or-above / at-or-below the given one.
    std::optional<StoreKey> higherKey(const StoreKey& key) const;
    std::optional<StoreKey> lowerKey(const StoreKey& key) const;
    std::optional<StoreKey> ceilingKey(const StoreKey& key) const;
    std::optional<StoreKey> floorKey(const StoreKey& key) const;

    // Entries in key order starting at `from` (inclusive; the first or, descending, the last key
    // when absent), at most `limit` of them.
    std::vector<Entry> entries(const std::optional<StoreKey>& from = std::nullopt,
                               std::size_t limit = std::numeric_limits<std::size_t>::max(),
                               bool descending = false) const;

private:
    friend class KeyValueStore;
    friend class KeyValueSnapshot;
    KeyValueMap(KeyValueStore& store, std::string name, Connection* reader = nullptr)
        : store_(&store), name_(std::move(name)), reader_(reader) {}
    std::optional<StoreKey> neighbour(const StoreKey& key, std::string_view op, bool ascending) const;
    // Runs a read on the snapshot's connection, or on the writer's under the store's lock.
    template <class F>
    auto read(F&& action) const;
    void requireWritable() const;

    KeyValueStore* store_;
    std::string name_;
    Connection* reader_;
};

// A read-only view of the store's last commit, on a reader connection of its own that it holds
// in one read transaction until it ends. Without reader connections it reads the live store.
class KeyValueSnapshot {
public:
    KeyValueSnapshot(KeyValueSnapshot&& other) noexcept;
    KeyValueSnapshot& operator=(KeyValueSnapshot&&) = delete;
    KeyValueSnapshot(const KeyValueSnapshot&) = delete;
    KeyValueSnapshot& operator=(const KeyValueSnapshot&) = delete;
    ~KeyValueSnapshot();

    KeyValueMap map(std::string_view name) const;
    bool hasMap(std::string_view name) const;
    // The reader connection inside its read transaction, for queries of the store's user over
    // its own tables; null when the store has no reader connections.
    Connection* connection() const noexcept { return reader_.get(); }
    // Empties the reader's page cache.
    void releaseMemory() const;
    // The number of commits that the view shows (KeyValueStore::currentVersion() at its commit);
    // 0 for a view of the live store.
    std::int64_t version() const noexcept { return version_; }

private:
    friend class KeyValueStore;
    KeyValueSnapshot(KeyValueStore& store, std::unique_ptr<Connection> reader, std::int64_t version)
        : store_(&store), reader_(std::move(reader)), version_(version) {}

    KeyValueStore* store_;
    std::unique_ptr<Connection> reader_;
    std::int64_t version_ = 0;
};

class KeyValueStore {
public:
    // Opens the file, creating it (and nothing else) when it does not exist. The key is the
    // passphrase of the file's encryption and may not be empty. A file that the key does not
    // open, a damaged file or one held elsewhere: KeyValueStoreStateException.
    static std::unique_ptr<KeyValueStore> open(const std::filesystem::path& file, std::string_view key,
                                               const KeyValueStoreOptions& options = {});

    // Closes the store as close() does; errors are swallowed.
    ~KeyValueStore();
    KeyValueStore(const KeyValueStore&) = delete;
    KeyValueStore& operator=(const KeyValueStore&) = delete;

    // The map of that name, created (as an uncommitted change) when it does not exist yet.
    KeyValueMap openMap(std::string_view name);
    bool hasMap(std::string_view name) const;
    // Names of the existing maps, in order.
    std::vector<std::string> mapNames() const;

    // Makes the changes since the last commit durable and counts one version; nothing to commit
    // leaves the version as it is. Returns the version after the call.
    std::int64_t commit();
    // Discards every change since the last commit.
    void rollback();
    bool hasUnsavedChanges() const;
    // Number of commits that changed the store since it was created; 0 for a new store.
    std::int64_t currentVersion() const;

    // Runs SQL of the store's user on the writer's connection, as part of the changes that the
    // next commit makes durable (under the store's lock).
    void change(const std::function<void(Connection&)>& action);
    // A view of the last commit (see KeyValueSnapshot).
    KeyValueSnapshot snapshot();
    // Brings every commit so far to the disk without holding up the writer (a store whose
    // commits are not durable one by one). Harmless when nothing is pending.
    void syncLog() const;
    // Copies the committed log into the file as far as no reader still needs it, on a connection
    // of its own and without holding up the writer (see backgroundCheckpoints).
    void checkpointLog();

    // The engine's check of every page of the file and of the tables' consistency; what it
    // found wrong, nothing when the file is sound. A page that cannot even be read is a finding.
    std::vector<std::string> integrityProblems() const;

    // Commits pending changes and rewrites the file without free space.
    void compact();
    // Empties the page cache.
    void releaseMemory();

    // Commits pending changes (whoever made them: a writer that must not be split holds its own
    // lock around its changes and the copy), then hands the whole file, byte for byte, to the
    // sink in chunks. The file is read through the store's own file handle while no change can
    // happen, so the bytes form a store of the committed version that opens with the same key.
    void copyTo(const std::function<void(const char* data, std::size_t size)>& sink);

    // Commits pending changes and closes the file. Further use fails; closing again is harmless.
    void close();
    bool isClosed() const;

    const std::filesystem::path& file() const noexcept { return file_; }

    struct Impl;

private:
    friend class KeyValueMap;
    friend class KeyValueSnapshot;
    KeyValueStore(std::filesystem::path file, std::unique_ptr<Impl> impl);
    void giveBack(std::unique_ptr<Connection> reader) noexcept;
    // commit() with the lock held.
    std::int64_t commitLocked();

    std::filesystem::path file_;
    std::unique_ptr<Impl> impl_;
    // The writer's connection and the store's state; never taken twice by one thread.
    mutable std::mutex mutex_;
};

}  // namespace mervane::db
