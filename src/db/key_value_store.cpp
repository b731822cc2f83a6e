/*
 * Keeps named, ordered maps of integer and text entries in one encrypted SQLite file. Changes go
 * through a single writer connection under the store's mutex and gather in one transaction, which
 * starts with the first change and ends at a commit or rollback. If readers are configured, a
 * snapshot borrows a connection from a bounded pool and reads one fixed version while the writer
 * goes on; otherwise it reads through the writer's connection. A map view works on either: with a
 * snapshot's reader it takes no lock and refuses writes, without one it locks the store for each
 * call. Closing commits what is pending, then closes the writer before it waits for borrowed
 * readers.
 */
#include "db/key_value_store.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>

#include "db/database.hpp"

namespace mervane::db {

namespace {

// Maps hold their entry count so that size() does not scan; the version lives in kv_info.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS kv_map (name TEXT PRIMARY KEY NOT NULL, entries INTEGER NOT NULL)"
    " WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS kv_entry (map TEXT NOT NULL, key NOT NULL, value NOT NULL,"
    " PRIMARY KEY (map, key)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS kv_info (name TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL)"
    " WITHOUT ROWID;"
    "INSERT OR IGNORE INTO kv_info (name, value) VALUES ('version', 0);";

// The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xff is 5, SQLITE_BUSY. Without the mask the extended forms would fall to the default
// case.
bool isStateCode(int rc) {
    switch (rc & 0xff) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_CANTOPEN:
            return true;
        default:
            return false;
    }
}

bool isHeldCode(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// Storage-layer failures become the store's own errors; unusable files get the state error.
template <class F>
auto translated(const std::filesystem::path&, F&& action) -> decltype(action()) {
    try {
        // An exception of an unrelated type, such as one thrown by a caller's callback, matches no
        // handler and passes through unchanged.
        return action();
    } catch (const KeyValueStoreException&) {
        throw;
    } catch (const WrongKeyException& e) {
        throw KeyValueStoreStateException(e.what(), std::current_exception());
    } catch (const DatabaseException& e) {
        // Tested before isStateCode(), which accepts BUSY and LOCKED as well; in the other order a
        // file held elsewhere would be reported with the general state error.
        if (isHeldCode(e.code())) throw KeyValueStoreHeldException(e.what(), std::current_exception());
        if (isStateCode(e.code())) {
            throw KeyValueStoreStateException(e.what(), std::current_exception());
        }
        throw KeyValueStoreException(e.what(), std::current_exception());
    } catch (const PersistenceException& e) {
        throw KeyValueStoreException(e.what(), std::current_exception());
    }
}

bool hasStoreTables(Connection& connection) {
    auto st = connection.prepare(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('kv_map', 'kv_entry', "
        "'kv_info')");
    // Table names are unique within a database, so a count of 3 means that each of the three
    // tables is there.
    return st.step() && st.getInt64(0) == 3;
}

// The key column has no declared type, so SQLite converts nothing: the integer 5 and the text "5"
// are two different keys. In key order integers come before texts.
void bindKey(Statement& st, int index, const StoreKey& key) {
    std::visit([&](const auto& k) { st.bind(index, k); }, key);
}

void bindValue(Statement& st, int index, const StoreValue& value) {
    std::visit([&](const auto& v) { st.bind(index, v); }, value);
}

StoreKey readKey(const Statement& st, int column) {
    const Value v = st.getValue(column);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    // The schema does not restrict the column's type, so a row written by other SQL, for instance
    // through change(), can hold a real or a blob.
    throw KeyValueStoreException("a stored key is neither an integer nor a text");
}

StoreValue readValue(const Statement& st, int column) {
    const Value v = st.getValue(column);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    throw KeyValueStoreException("a stored value is neither an integer nor a text");
}

}  // namespace

// Three mutexes divide this state: the store's mutex guards the writer connection, version and
// dirty; readersMutex the pool; checkpointMutex the checkpointer. Where they nest, the store's
// mutex comes first, then checkpointMutex, then readersMutex. Taking them in another order can
// deadlock against close() or checkpointLog().
struct KeyValueStore::Impl {
    Connection connection;
    // The last committed version, cached from kv_info; it advances only after a COMMIT has
    // succeeded.
    std::int64_t version = 0;
    // True from the first change until the commit or rollback that ends its transaction.
    bool dirty = false;
    // Written under the store's mutex; read without it by isClosed(), which every audit record
    // asks while the writer holds the mutex for its commits.
    std::atomic<bool> closed = false;

    // Reader connections (stores opened with readers only).
    KeyValueStoreOptions options;
    // Only stores with readers keep it: their readers and checkpoints open connections of their own.
    std::unique_ptr<FileKey> key;
    // Holds the flock taken by lockForOneStore(); -1 once close() has released it.
    int lockDescriptor = -1;
    std::mutex readersMutex;
    std::condition_variable readerReturned;
    std::vector<std::unique_ptr<Connection>> idleReaders;
    // Counts idle readers, borrowed ones and those still being opened, so it is the number to
    // compare with options.readers.
    std::size_t openReaders = 0;
    bool readersClosed = false;
    // The connection of checkpointLog(); every checkpoint holds the lock, so that a copy that
    // needs the whole log in the file never meets another checkpoint under way.
    std::mutex checkpointMutex;
    // Opened by the first checkpointLog() call and reused by the later ones.
    std::unique_ptr<Connection> checkpointer;

    explicit Impl(Connection c) : connection(std::move(c)) {}
    ~Impl() {
        if (lockDescriptor >= 0) ::close(lockDescriptor);
    }

    void checkOpen() const {
        if (closed || !connection.isOpen()) throw KeyValueStoreException("the key-value store is closed");
    }

    // Every change runs inside the one transaction that the next commit ends.
    void beginChange() {
        if (!dirty) {
            // IMMEDIATE takes the write lock now, so a conflict shows before any row has changed.
            // If this throws, dirty stays false and the next change tries again.
            connection.execute("BEGIN IMMEDIATE");
            dirty = true;
        }
    }

    std::int64_t readVersion() {
        auto st = connection.prepare("SELECT value FROM kv_info WHERE name = 'version'");
        return st.step() ? st.getInt64(0) : 0;
    }

    bool mapExists(std::string_view name) {
        auto st = connection.prepare("SELECT 1 FROM kv_map WHERE name = ?");
        st.bind(1, name);
        return st.step();
    }

    // Moves every committed page from the log into the main file and empties the log, so the
    // main file alone is the committed store.
    void checkpoint(const std::filesystem::path& file) {
        std::lock_guard lock(checkpointMutex);
        // Callers commit first, because SQLite cannot checkpoint on a connection that has a write
        // transaction open. TRUNCATE also needs every reader to have moved on to the newest
        // version, so a snapshot that stays open can make it fail.
        auto st = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        // The first result column is the busy flag: 1 means that the checkpoint was blocked and
        // the main file may lack committed pages.
        if (st.step() && st.getInt64(0) != 0) {
            throw KeyValueStoreStateException("the store log of " + file.string() +
                                              " cannot be checkpointed");
        }
    }

    // Runs in the same transaction as the insert or delete it accounts for, so a rollback restores
    // the rows and their count together.
    void adjustCount(std::string_view map, int delta) {
        auto st = connection.prepare("UPDATE kv_map SET entries = entries + ? WHERE name = ?");
        st.bind(1, delta).bind(2, map);
        st.execute();
    }
};

// ---------------------------------------------------------------- KeyValueStore

KeyValueStore::KeyValueStore(std::filesystem::path file, std::unique_ptr<Impl> impl)
    : file_(std::move(file)), impl_(std::move(impl)) {}

namespace {

ConnectionOptions storeConnectionOptions(const KeyValueStoreOptions& options) {
    ConnectionOptions connectionOptions;
    connectionOptions.busyTimeout = options.lockTimeout;
    // open() switches the log on itself, after it has chosen the locking mode. WAL mode is
    // recorded in the file, so reader and checkpoint connections find it there.
    connectionOptions.writeAheadLog = false;
    connectionOptions.foreignKeys = false;
    connectionOptions.create = options.create;
    return connectionOptions;
}

// The store holds a lock of its own on the file (independent of the engine's locks) until every
// connection is closed: with reader connections the engine cannot hold the file exclusively.
// A file it creates is owner-only, whatever the process's file mode mask: the engine gives its
// journal the file's own mode.
// `created`: the file was made here.
int lockForOneStore(const std::filesystem::path& file, bool create, bool& created) {
    int descriptor = -1;
    created = false;
    if (create) {
        // O_EXCL makes this succeed only if the file did not exist, which is what `created`
        // reports. For an existing file it fails, and the plain open below takes over.
        descriptor = ::open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        // The mode given to open() is reduced by the process's mask: with a mask of 0200 the file
        // would get 0400. fchmod() is not subject to the mask and sets 0600.
        if (descriptor >= 0) ::fchmod(descriptor, S_IRUSR | S_IWUSR);
        created = descriptor >= 0;
    }
    if (descriptor < 0) descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw KeyValueStoreStateException("the store file " + file.string() + " cannot be opened");
    // LOCK_NB fails at once instead of waiting, so the lock timeout plays no part here. The lock
    // belongs to this open file description, so a second store in the same process is refused too.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        throw KeyValueStoreHeldException("the store file " + file.string() + " is held by another store");
    }
    return descriptor;
}

// An opening that failed (a disk without room for the log's index, a key that does not fit)
// leaves nothing beside the file that it did not find there: empty journals, and a file it
// created and left empty.
void removeWhatAFailedOpeningLeft(const std::filesystem::path& file, bool created) {
    if (!removeEmptyJournals(file) || !created) return;
    std::error_code ec;
    // The size is checked again because a failed opening may already have written pages; only a
    // file that is still empty is removed.
    if (std::filesystem::file_size(file, ec) == 0 && !ec) std::filesystem::remove(file, ec);
}

}  // namespace

std::unique_ptr<KeyValueStore> KeyValueStore::open(const std::filesystem::path& file, std::string_view key,
                                                   const KeyValueStoreOptions& options) {
    if (key.empty()) throw KeyValueStoreException("a key-value store needs an encryption key");
    return translated(file, [&] {
        if (!options.create) {
            std::error_code error;
            const auto size = std::filesystem::file_size(file, error);
            if (error) throw KeyValueStoreException("the store file " + file.string() + " cannot be read");
            // The engine takes an empty file for a new store and would write one into it.
            if (size == 0) throw KeyValueStoreException("the store file " + file.string() + " is empty");
        }
        const bool withReaders = options.readers > 0;
        bool created = false;
        int lockDescriptor = lockForOneStore(file, options.create, created);
        // Holds a reference to the variable, not a copy of its value. Once the descriptor is
        // handed to the Impl the variable is -1 and this guard does nothing; on an earlier failure
        // it releases the lock, after the catch block has cleaned up.
        struct Unlock {
            int& descriptor;
            ~Unlock() {
                if (descriptor >= 0) ::close(descriptor);
            }
        } unlockOnFailure{lockDescriptor};
        try {
            auto fileKey = std::make_unique<FileKey>(key);
            Connection connection = Connection::open(file, *fileKey, storeConnectionOptions(options));
            // Hold the file for this store alone, from now until it is closed. In this mode the
            // write-ahead log needs no shared-memory file.
            if (!withReaders) connection.execute("PRAGMA locking_mode=EXCLUSIVE");
            {
                // This must follow the locking mode: SQLite does without the shared-memory index
                // only if exclusive mode was set before the first access to the log.
                auto st = connection.prepare("PRAGMA journal_mode=WAL");
                st.step();
            }
            // FULL syncs the log at each commit. NORMAL leaves that to checkpoints, so a power
            // failure can lose the latest commits without damaging the file; syncLog() lets a
            // caller sync the log in between.
            connection.execute(options.durableCommits ? "PRAGMA synchronous=FULL"
                                                      : "PRAGMA synchronous=NORMAL");
            // A negative cache_size is read as KiB, a positive one as pages. 8 megabytes give
            // -8192; 0 is raised to 1 and gives -1024.
            const long long cacheKib =
                -static_cast<long long>(std::max<std::size_t>(options.cacheSizeMegabytes, 1) * 1024);
            connection.execute("PRAGMA cache_size=" + std::to_string(cacheKib));
            // The threshold is in log pages. SQLite's default is 1000; the higher value lets
            // checkpointLog() do the regular work, while the writer still steps in if the log
            // grows to 10000 pages.
            if (withReaders && options.backgroundCheckpoints)
                connection.execute("PRAGMA wal_autocheckpoint=10000");
            // The schema and the prepare callback share this transaction, so a failure in either
            // leaves none of their changes in the file.
            connection.execute("BEGIN EXCLUSIVE");
            try {
                if (options.create) {
                    connection.executeScript(kSchema);
                } else if (!hasStoreTables(connection)) {
                    throw KeyValueStoreException("the file " + file.string() + " holds no key-value store");
                }
                if (options.prepare) options.prepare(connection);
                connection.execute("COMMIT");
            } catch (...) {
                // The error may already have ended the transaction. The rollback's own result is
                // ignored, so the caller gets the first error and not a later one.
                if (connection.inTransaction())
                    sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
            auto impl = std::make_unique<Impl>(std::move(connection));
            impl->version = impl->readVersion();
            impl->options = options;
            if (withReaders) impl->key = std::move(fileKey);
            // From here the Impl owns the lock; the -1 left behind disarms unlockOnFailure.
            impl->lockDescriptor = std::exchange(lockDescriptor, -1);
            return std::unique_ptr<KeyValueStore>(new KeyValueStore(file, std::move(impl)));
        } catch (...) {
            // Its connection is closed by now, and the file still held by this opening alone.
            removeWhatAFailedOpeningLeft(file, created);
            throw;
        }
    });
}

// close() commits, so changes still pending when the store is destroyed are kept unless that
// commit fails. Call rollback() first to drop them.
KeyValueStore::~KeyValueStore() {
    try {
        close();
    } catch (...) {
        // Closing during destruction: the uncommitted rest is lost, the file stays consistent.
    }
}

// Creating a map is a pending change like any other: it makes the store dirty, and a rollback
// removes the row again. The returned view points back at this store and must not outlive it.
KeyValueMap KeyValueStore::openMap(std::string_view name) {
    std::lock_guard lock(mutex_);
    impl_->checkOpen();
    translated(file_, [&] {
        if (impl_->mapExists(name)) return;
        impl_->beginChange();
        auto st = impl_->connection.prepare("INSERT INTO kv_map (name, entries) VALUES (?, 0)");
        st.bind(1, name);
        st.execute();
    });
    return KeyValueMap(*this, std::string(name));
}

bool KeyValueStore::hasMap(std::string_view name) const {
    std::lock_guard lock(mutex_);
    impl_->checkOpen();
    return translated(file_, [&] { return impl_->mapExists(name); });
}

std::vector<std::string> KeyValueStore::mapNames() const {
    std::lock_guard lock(mutex_);
    impl_->checkOpen();
    return translated(file_, [&] {
        std::vector<std::string> names;
        auto st = impl_->connection.prepare("SELECT name FROM kv_map ORDER BY name");
        while (st.step()) names.push_back(st.getText(0));
        return names;
    });
}

std::int64_t KeyValueStore::commit() {
    std::lock_guard lock(mutex_);
    return commitLocked();
}

// The caller holds the store's mutex. With nothing pending the version is returned unchanged, so
// repeated commits do not raise it.
std::int64_t KeyValueStore::commitLocked() {
    impl_->checkOpen();
    if (!impl_->dirty) return impl_->version;
    translated(file_, [&] {
        // The count rises in the same transaction as the changes: from version 7 the row becomes
        // 8, COMMIT makes both visible together, and only then does the cached version become 8.
        // If the commit fails with the transaction still open, the row goes back to 7.
        auto bump = impl_->connection.prepare("UPDATE kv_info SET value = value + 1 WHERE name = 'version'");
        bump.execute();
        try {
            impl_->connection.execute("COMMIT");
        } catch (...) {
            // The changes stay pending; take the count back so that a retry counts once.
            if (impl_->connection.inTransaction()) {
                auto undo =
                    impl_->connection.prepare("UPDATE kv_info SET value = value - 1 WHERE name = 'version'");
                undo.execute();
            } else {
                // The engine has rolled the transaction back itself, so no changes are left to
                // retry, and the next change must begin a new transaction.
                impl_->dirty = false;
            }
            throw;
        }
    });
    impl_->dirty = false;
    ++impl_->version;
    return impl_->version;
}

// Drops all changes since the last commit, including new maps and entry counts. The cached version
// needs no correction, as it moves only after a successful commit.
void KeyValueStore::rollback() {
    std::lock_guard lock(mutex_);
    impl_->checkOpen();
    if (!impl_->dirty) return;
    impl_->dirty = false;
    // A failed statement may already have ended the transaction; then there is nothing left.
    if (impl_->connection.inTransaction()) {
        translated(file_, [&] { impl_->connection.execute("ROLLBACK"); });
    }
}

bool KeyValueStore::hasUnsavedChanges() const {
    std::lock_guard lock(mutex_);
    return !impl_->closed && impl_->dirty;
}

// Does not require an open store: after close() it still gives the last committed version.
std::int64_t KeyValueStore::currentVersion() const {
    std::lock_guard lock(mutex_);
    return impl_->version;
}

// An empty result means that no problem was found. A storage error during the check is itself a
// finding, so it is added to the list instead of being thrown.
std::vector<std::string> KeyValueStore::integrityProblems() const {
    std::lock_guard lock(mutex_);
    impl_->checkOpen();
    std::vector<std::string> problems;
    try {
        // Reading every page also checks each page's authentication code: a page changed on
        // disk fails to decrypt here.
        auto st = impl_->connection.prepare("PRAGMA integrity_check");
        // A sound database yields the single row "ok"; otherwise each row describes one problem.
        while (st.step()) {
            std::string finding = st.getText(0);
            if (finding != "ok") problems.push_back(std::move(finding));
        }
    } catch (const PersistenceException& e) {
        problems.emplace_back(e.what());
    }
    return problems;
}

void KeyValueStore::compact() {
    std::lock_guard lock(mutex_);
    // VACUUM cannot run inside a transaction, so compacting also commits whatever is pending.
    commitLocked();
    translated(file_, [&] {
        impl_->connection.execute("VACUUM");
        // In WAL mode VACUUM writes the rebuilt pages to the log; the main file shrinks only when
        // they are checkpointed.
        impl_->checkpoint(file_);
    });
}

void KeyValueStore::releaseMemory() {
    std::lock_guard lock(mutex_);
    impl_->checkOpen();
    sqlite3_db_release_memory(impl_->connection.handle());
}

// Hands the sink the main file's bytes as they lie on disk, still encrypted, since xRead works
// below the layer that decrypts pages. Pending changes are committed first and are part of the
// copy. The store's mutex is held until the last chunk is delivered, so no commit can alter the
// file midway, but a slow sink holds up writers for as long.
void KeyValueStore::copyTo(const std::function<void(const char* data, std::size_t size)>& sink) {
    std::lock_guard lock(mutex_);
    commitLocked();
    translated(file_, [&] {
        impl_->checkpoint(file_);
        // Opening another descriptor on the file would drop this process's locks on it when
        // closed, so the copy reads through the engine's own handle.
        sqlite3_file* handle = nullptr;
        int rc = sqlite3_file_control(impl_->connection.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &handle);
        if (rc != SQLITE_OK || handle == nullptr || handle->pMethods == nullptr) {
            throw KeyValueStoreException("the store file cannot be read for a copy");
        }
        sqlite3_int64 size = 0;
        rc = handle->pMethods->xFileSize(handle, &size);
        if (rc != SQLITE_OK) impl_->connection.raise(rc, "reading the size of " + file_.string());
        std::array<char, 64 * 1024> buffer{};
        sqlite3_int64 offset = 0;
        while (offset < size) {
            // A file of 150000 bytes goes out as 65536, 65536 and 18928. The last chunk is cut to
            // what remains because xRead reports a read past the end as an error.
            const int chunk = static_cast<int>(std::min<sqlite3_int64>(buffer.size(), size - offset));
            rc = handle->pMethods->xRead(handle, buffer.data(), chunk, offset);
            if (rc != SQLITE_OK) impl_->connection.raise(rc, "reading " + file_.string());
            sink(buffer.data(), static_cast<std::size_t>(chunk));
            offset += chunk;
        }
    });
}

void KeyValueStore::close() {
    std::lock_guard lock(mutex_);
    if (impl_->closed) return;
    // Its destructor runs on both ways out of close(), after the writer connection has been closed
    // and while the store's mutex is still held. The readers and the file lock are therefore
    // released even if the last commit throws.
    struct CloseReaders {
        Impl& impl;
        ~CloseReaders() {
            {
                std::lock_guard checkpoints(impl.checkpointMutex);
                impl.checkpointer.reset();
            }
            std::unique_lock readers(impl.readersMutex);
            impl.readersClosed = true;
            // Idle readers are closed here and leave the count: with 3 open and 2 idle, 1 remains,
            // the borrowed one that the wait below is for.
            impl.openReaders -= std::min(impl.openReaders, impl.idleReaders.size());
            impl.idleReaders.clear();
            // Snapshots are short reads: give the ones under way a moment to end.
            impl.readerReturned.wait_for(readers, impl.options.lockTimeout,
                                         [&] { return impl.openReaders == 0; });
            // Only now: closing this descriptor drops the process's engine locks on the file too.
            if (impl.lockDescriptor >= 0) ::close(std::exchange(impl.lockDescriptor, -1));
        }
    } closeReaders{*impl_};
    try {
        commitLocked();
    } catch (...) {
        // A failed last commit still closes the store: closing the connection discards the pending
        // transaction, and the caller gets the commit's error.
        impl_->closed = true;
        impl_->connection.close();
        throw;
    }
    impl_->closed = true;
    translated(file_, [&] { impl_->connection.close(); });
}

// The action joins the pending transaction and must leave ending it to commit() or rollback(), or
// dirty no longer matches the connection. SQL that adds or removes kv_entry rows must also adjust
// kv_map.entries, which size() trusts. If the action throws, what it changed before stays pending.
void KeyValueStore::change(const std::function<void(Connection&)>& action) {
    std::lock_guard lock(mutex_);
    impl_->checkOpen();
    translated(file_, [&] {
        impl_->beginChange();
        action(impl_->connection);
    });
}

KeyValueSnapshot KeyValueStore::snapshot() {
    if (impl_->options.readers == 0) {
        std::lock_guard lock(mutex_);
        impl_->checkOpen();
        // Without readers nothing is pinned: this snapshot reads through the writer's connection,
        // sees uncommitted and later changes, and carries version 0.
        return KeyValueSnapshot(*this, nullptr, 0);
    }
    std::unique_ptr<Connection> reader;
    std::int64_t version = 0;
    {
        std::unique_lock lock(impl_->readersMutex);
        for (;;) {
            if (impl_->readersClosed) throw KeyValueStoreException("the key-value store is closed");
            if (!impl_->idleReaders.empty()) {
                reader = std::move(impl_->idleReaders.back());
                impl_->idleReaders.pop_back();
                break;
            }
            if (impl_->openReaders < impl_->options.readers) {
                // Reserves the place before the lock is released, because the slow opening happens
                // outside it. With a limit of 4 and 3 open, the next caller already sees 4 and
                // waits.
                ++impl_->openReaders;
                break;
            }
            // There is no time limit here; a giveBack() wakes the waiter, and the loop then checks
            // for closing before it looks for a reader.
            impl_->readerReturned.wait(lock);
        }
    }
    try {
        translated(file_, [&] {
            if (!reader) {
                reader = std::make_unique<Connection>(
                    Connection::open(file_, *impl_->key, storeConnectionOptions(impl_->options)));
                // A reader cache size of 0 means the same size as the writer's cache, and applies
                // to each reader separately.
                const std::size_t megabytes = impl_->options.readerCacheSizeMegabytes > 0
                                                  ? impl_->options.readerCacheSizeMegabytes
                                                  : impl_->options.cacheSizeMegabytes;
                const long long cacheKib =
                    -static_cast<long long>(std::max<std::size_t>(megabytes, 1) * 1024);
                reader->execute("PRAGMA cache_size=" + std::to_string(cacheKib));
                if (impl_->options.prepareReader) impl_->options.prepareReader(*reader);
            }
            // The first read of the transaction fixes the snapshot.
            reader->execute("BEGIN");
            // BEGIN alone takes no snapshot; this SELECT does. The version is read from the
            // snapshot it fixes, so it matches the data seen later even if the writer commits in
            // between.
            auto pin = reader->prepare("SELECT value FROM kv_info WHERE name = 'version'");
            if (pin.step()) version = pin.getInt64(0);
        });
    } catch (...) {
        if (reader && reader->inTransaction())
            sqlite3_exec(reader->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        // When the opening failed the reader is null, and giveBack() then just frees the reserved
        // place.
        giveBack(std::move(reader));
        throw;
    }
    return KeyValueSnapshot(*this, std::move(reader), version);
}

void KeyValueStore::giveBack(std::unique_ptr<Connection> reader) noexcept {
    std::lock_guard lock(impl_->readersMutex);
    if (reader && !impl_->readersClosed && reader->isOpen()) {
        // An idle reader stays in openReaders; only one that is closed leaves the count.
        impl_->idleReaders.push_back(std::move(reader));
    } else {
        reader.reset();
        if (impl_->openReaders > 0) --impl_->openReaders;
    }
    // Both snapshot() and close() wait on this condition, so waking a single waiter could pick one
    // that cannot go on.
    impl_->readerReturned.notify_all();
}

// Takes no store mutex, so commits can continue during the sync. It matters mainly without
// durableCommits, when a commit does not sync the log itself.
void KeyValueStore::syncLog() const {
    // A descriptor of its own: the engine's stays free for the writer meanwhile. The log holds no
    // engine lock, so closing this descriptor drops none.
    const std::string log = file_.string() + "-wal";
    const int descriptor = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return;
    const int rc = ::fdatasync(descriptor);
    ::close(descriptor);
    if (rc != 0) throw KeyValueStoreException("the store log " + log + " cannot be brought to the disk");
}

void KeyValueStore::checkpointLog() {
    // Without readers the writer holds the file exclusively, so a second connection could not work
    // on it.
    if (impl_->options.readers == 0) return;
    std::lock_guard lock(impl_->checkpointMutex);
    {
        std::lock_guard readers(impl_->readersMutex);
        if (impl_->readersClosed) return;
    }
    translated(file_, [&] {
        if (!impl_->checkpointer) {
            impl_->checkpointer = std::make_unique<Connection>(
                Connection::open(file_, *impl_->key, storeConnectionOptions(impl_->options)));
        }
        // PASSIVE copies what it can without waiting for readers or the writer. Pages it has to
        // leave stay in the log for a later checkpoint, so the result row is not examined.
        auto st = impl_->checkpointer->prepare("PRAGMA wal_checkpoint(PASSIVE)");
        while (st.step()) {
        }
    });
}

// ---------------------------------------------------------------- KeyValueSnapshot

KeyValueSnapshot::KeyValueSnapshot(KeyValueSnapshot&& other) noexcept
    : store_(other.store_), reader_(std::move(other.reader_)), version_(other.version_) {}

KeyValueSnapshot::~KeyValueSnapshot() {
    // The reader is null in a store without readers and in a snapshot that was moved from, so a
    // borrowed connection is returned exactly once.
    if (!reader_) return;
    // Nothing was written; the COMMIT ends the read transaction, so the idle connection no longer
    // pins an old version and keeps the log from being emptied.
    if (reader_->inTransaction()) sqlite3_exec(reader_->handle(), "COMMIT", nullptr, nullptr, nullptr);
    store_->giveBack(std::move(reader_));
}

// The view borrows the reader and must not outlive this snapshot, after which the connection may
// serve another one. The name is not checked: an unknown map reads as empty.
KeyValueMap KeyValueSnapshot::map(std::string_view name) const {
    return KeyValueMap(*store_, std::string(name), reader_.get());
}

bool KeyValueSnapshot::hasMap(std::string_view name) const {
    if (!reader_) return store_->hasMap(name);
    return translated(store_->file_, [&] {
        auto st = reader_->prepare("SELECT 1 FROM kv_map WHERE name = ?");
        st.bind(1, name);
        return st.step();
    });
}

void KeyValueSnapshot::releaseMemory() const {
    if (reader_) {
        sqlite3_db_release_memory(reader_->handle());
    } else {
        store_->releaseMemory();
    }
}

bool KeyValueStore::isClosed() const { return impl_->closed.load(); }

// ---------------------------------------------------------------- KeyValueMap

template <class F>
auto KeyValueMap::read(F&& action) const {
    // A snapshot's reader has its own connection, so long reads do not block the writer. The other
    // path shares the writer's connection and therefore sees uncommitted changes.
    if (reader_) return translated(store_->file_, [&] { return action(*reader_); });
    std::lock_guard lock(store_->mutex_);
    store_->impl_->checkOpen();
    return translated(store_->file_, [&] { return action(store_->impl_->connection); });
}

void KeyValueMap::requireWritable() const {
    if (reader_) throw KeyValueStoreException("a snapshot of the key-value store is read-only");
}

std::optional<StoreValue> KeyValueMap::get(const StoreKey& key) const {
    return read([&](Connection& connection) -> std::optional<StoreValue> {
        auto st = connection.prepare("SELECT value FROM kv_entry WHERE map = ? AND key = ?");
        st.bind(1, name_);
        bindKey(st, 2, key);
        if (!st.step()) return std::nullopt;
        return readValue(st, 0);
    });
}

// An integer under this key gives nullopt, just as a missing key does; values are not converted.
std::optional<std::string> KeyValueMap::getText(const StoreKey& key) const {
    auto value = get(key);
    if (!value) return std::nullopt;
    if (auto* text = std::get_if<std::string>(&*value)) return std::move(*text);
    return std::nullopt;
}

std::optional<std::int64_t> KeyValueMap::getInteger(const StoreKey& key) const {
    auto value = get(key);
    if (!value) return std::nullopt;
    if (auto* number = std::get_if<std::int64_t>(&*value)) return *number;
    return std::nullopt;
}

bool KeyValueMap::containsKey(const StoreKey& key) const { return get(key).has_value(); }

void KeyValueMap::put(const StoreKey& key, const StoreValue& value) {
    requireWritable();
    std::lock_guard lock(store_->mutex_);
    store_->impl_->checkOpen();
    translated(store_->file_, [&] {
        auto& impl = *store_->impl_;
        impl.beginChange();
        auto update = impl.connection.prepare("UPDATE kv_entry SET value = ? WHERE map = ? AND key = ?");
        bindValue(update, 1, value);
        update.bind(2, name_);
        bindKey(update, 3, key);
        // The number of updated rows tells whether the key existed. Putting "a" twice updates 0
        // rows and inserts the first time, raising entries from 0 to 1; the second time it updates
        // 1 row and returns here with the count unchanged.
        if (update.execute() > 0) return;
        // The map row may have been rolled back since this view was made.
        if (!impl.mapExists(name_)) {
            auto create = impl.connection.prepare("INSERT INTO kv_map (name, entries) VALUES (?, 0)");
            create.bind(1, name_);
            create.execute();
        }
        auto insert = impl.connection.prepare("INSERT INTO kv_entry (map, key, value) VALUES (?, ?, ?)");
        insert.bind(1, name_);
        bindKey(insert, 2, key);
        bindValue(insert, 3, value);
        insert.execute();
        impl.adjustCount(name_, 1);
    });
}

bool KeyValueMap::remove(const StoreKey& key) {
    requireWritable();
    std::lock_guard lock(store_->mutex_);
    store_->impl_->checkOpen();
    return translated(store_->file_, [&] {
        auto& impl = *store_->impl_;
        // The transaction begins before it is known whether the key exists, so the next commit
        // raises the version even if nothing was removed.
        impl.beginChange();
        auto st = impl.connection.prepare("DELETE FROM kv_entry WHERE map = ? AND key = ?");
        st.bind(1, name_);
        bindKey(st, 2, key);
        if (st.execute() == 0) return false;
        impl.adjustCount(name_, -1);
        return true;
    });
}

void KeyValueMap::clear() {
    requireWritable();
    std::lock_guard lock(store_->mutex_);
    store_->impl_->checkOpen();
    translated(store_->file_, [&] {
        auto& impl = *store_->impl_;
        impl.beginChange();
        auto st = impl.connection.prepare("DELETE FROM kv_entry WHERE map = ?");
        st.bind(1, name_);
        st.execute();
        // The map row stays with a count of 0, so the map still exists and is still listed by
        // mapNames().
        auto reset = impl.connection.prepare("UPDATE kv_map SET entries = 0 WHERE name = ?");
        reset.bind(1, name_);
        reset.execute();
    });
}

// Reads the stored count instead of scanning the entries; a map without a row has size 0.
std::int64_t KeyValueMap::size() const {
    return read([&](Connection& connection) -> std::int64_t {
        auto st = connection.prepare("SELECT entries FROM kv_map WHERE name = ?");
        st.bind(1, name_);
        return st.step() ? st.getInt64(0) : 0;
    });
}

// The primary key (map, key) already orders the entries, so either end of a map is found without a
// sort. As integers sort before texts, a map holding both starts with an integer and ends with a
// text.
std::optional<StoreKey> KeyValueMap::firstKey() const {
    return read([&](Connection& connection) -> std::optional<StoreKey> {
        auto st = connection.prepare("SELECT key FROM kv_entry WHERE map = ? ORDER BY key ASC LIMIT 1");
        st.bind(1, name_);
        if (!st.step()) return std::nullopt;
        return readKey(st, 0);
    });
}

std::optional<StoreKey> KeyValueMap::lastKey() const {
    return read([&](Connection& connection) -> std::optional<StoreKey> {
        auto st = connection.prepare("SELECT key FROM kv_entry WHERE map = ? ORDER BY key DESC LIMIT 1");
        st.bind(1, name_);
        if (!st.step()) return std::nullopt;
        return readKey(st, 0);
    });
}

std::optional<StoreKey> KeyValueMap::neighbour(const StoreKey& key, std::string_view op,
                                               bool ascending) const {
    return read([&](Connection& connection) -> std::optional<StoreKey> {
        // `op` is one of four fixed comparison texts of this file, never outside input.
        std::string sql = "SELECT key FROM kv_entry WHERE map = ? AND key ";
        sql += op;
        // The direction has to fit the comparison for LIMIT 1 to give the nearest key. With keys
        // 10, 20 and 30, higherKey(10) is 20, while a descending order would give 30;
        // ceilingKey(15) is 20 and floorKey(15) is 10.
        sql += ascending ? " ? ORDER BY key ASC LIMIT 1" : " ? ORDER BY key DESC LIMIT 1";
        auto st = connection.prepare(sql);
        st.bind(1, name_);
        bindKey(st, 2, key);
        if (!st.step()) return std::nullopt;
        return readKey(st, 0);
    });
}

std::optional<StoreKey> KeyValueMap::higherKey(const StoreKey& key) const {
    return neighbour(key, ">", true);
}
std::optional<StoreKey> KeyValueMap::lowerKey(const StoreKey& key) const {
    return neighbour(key, "<", false);
}
std::optional<StoreKey> KeyValueMap::ceilingKey(const StoreKey& key) const {
    return neighbour(key, ">=", true);
}
std::optional<StoreKey> KeyValueMap::floorKey(const StoreKey& key) const {
    return neighbour(key, "<=", false);
}

// `from` is inclusive in both directions: with keys 1 to 5, from 3 and limit 2, the result is 3, 4
// ascending and 3, 2 descending. A caller reading page by page from the last key it got therefore
// sees that entry again.
std::vector<KeyValueMap::Entry> KeyValueMap::entries(const std::optional<StoreKey>& from, std::size_t limit,
                                                     bool descending) const {
    return read([&](Connection& connection) {
        std::vector<Entry> result;
        if (limit == 0) return result;
        std::string sql = "SELECT key, value FROM kv_entry WHERE map = ?";
        if (from) sql += descending ? " AND key <= ?" : " AND key >= ?";
        sql += descending ? " ORDER BY key DESC" : " ORDER BY key ASC";
        sql += " LIMIT ?";
        auto st = connection.prepare(sql);
        // The position is counted because `from` is optional: the limit is parameter 3 with it and
        // 2 without.
        int index = 1;
        st.bind(index++, name_);
        if (from) bindKey(st, index++, *from);
        // The largest std::size_t would become -1 as a 64-bit signed number, and SQLite reads a
        // negative LIMIT as no limit at all; the cap keeps the bound positive.
        const auto capped =
            std::min<std::size_t>(limit, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()));
        st.bind(index, static_cast<std::int64_t>(capped));
        while (st.step()) result.push_back(Entry{readKey(st, 0), readValue(st, 1)});
        return result;
    });
}

}  // namespace mervane::db
