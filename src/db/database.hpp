#pragma once

// Thin RAII layer over SQLCipher. Every value reaches SQL through a bound parameter; SQL text
// given to prepare() is the program's own (literals, or names checked against a column list).
// Each connection keeps the statements it prepared: a statement that ends goes back to its
// connection, reset and without its bindings, and the next prepare() of the same text takes it
// again instead of compiling the SQL anew.
//
// Representation in the database:
//  - booleans: INTEGER 0/1;
//  - timestamps (`Timestamp`): INTEGER milliseconds since the Unix epoch (UTC);
//  - bytes: BLOB; texts: TEXT in UTF-8.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/control/bytes.hpp"
#include "db/file_key.hpp"
#include "db/persistence_exception.hpp"

// SQLCipher's handles, declared as sqlite3.h declares them: the header itself only where its
// functions are called.
struct sqlite3;
struct sqlite3_stmt;

namespace mervane::db {

using common::control::Bytes;
using Timestamp = std::chrono::sys_time<std::chrono::milliseconds>;

// One SQL value, for code that binds or reads values whose type it learns at run time.
// Booleans and timestamps travel as integers (see above).
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;

std::int64_t toMillis(Timestamp t) noexcept;
Timestamp fromMillis(std::int64_t millis) noexcept;

struct ConnectionOptions {
    // How long a statement waits for another connection's write lock before failing.
    std::chrono::milliseconds busyTimeout{12000};
    bool writeAheadLog = true;
    bool foreignKeys = true;
    // LIKE compares case-sensitively, as the stored-entity queries expect; queries that must
    // ignore case say so with lower()/upper().
    bool caseSensitiveLike = true;
    // Create the file when it does not exist (otherwise opening a missing file fails).
    bool create = true;
    // Page cache of the connection in KiB; 0 keeps the engine's default.
    std::size_t cacheSizeKib = 0;
    // Prepared statements the connection keeps for reuse (the least recently used go first).
    std::size_t statementCacheSize = 25;
    // Sees the text of every statement prepared (tests that examine the queries use it).
    std::function<void(std::string_view sql)> statementObserver;
};

// The options of the setting "datasource.properties" (";KEY=VALUE;..."): CACHE_SIZE (page cache,
// KiB), QUERY_CACHE_SIZE (statements kept per connection) and LOCK_TIMEOUT (ms). Unknown keys
// and values that are no number leave the option as it was.
ConnectionOptions connectionOptionsFrom(std::string_view dataSourceProperties,
                                        ConnectionOptions options = {});

class Connection;
struct StatementCache;

// A prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bindNull(int index);
    Statement& bind(int index, std::nullptr_t) { return bindNull(index); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const Bytes& value);
    Statement& bind(int index, Timestamp value) { return bind(index, toMillis(value)); }
    Statement& bind(int index, const Value& value);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bindNull(index);
    }
    // Named parameters (":name", "@name" or "$name", with the prefix).
    template <class T>
    Statement& bind(std::string_view name, const T& value) {
        return bind(parameterIndex(name), value);
    }
    int parameterIndex(std::string_view name) const;
    int parameterCount() const noexcept;

    // Runs to the next row: true with a row to read, false when done.
    bool step();
    // Runs to completion and returns the number of rows changed.
    int execute();
    // Makes the statement ready to run again; bindings stay unless cleared.
    void reset() noexcept;
    void clearBindings() noexcept;

    int columnCount() const noexcept;
    std::string columnName(int column) const;
    int columnIndex(std::string_view name) const;  // -1 when absent
    bool isNull(int column) const noexcept;
    std::int64_t getInt64(int column) const noexcept;
    int getInt(int column) const noexcept;
    bool getBool(int column) const noexcept;
    double getDouble(int column) const noexcept;
    std::string getText(int column) const;
    // The text without a copy; valid until the statement steps, resets or ends.
    std::string_view getTextView(int column) const;
    Bytes getBlob(int column) const;
    Timestamp getTimestamp(int column) const noexcept;
    std::optional<std::int64_t> getOptionalInt64(int column) const;
    std::optional<bool> getOptionalBool(int column) const;
    std::optional<std::string> getOptionalText(int column) const;
    std::optional<Timestamp> getOptionalTimestamp(int column) const;
    Value getValue(int column) const;

    const char* sql() const noexcept;

private:
    friend class Connection;
    Statement(Connection& connection, sqlite3_stmt* stmt, std::shared_ptr<StatementCache> cache) noexcept
        : connection_(&connection), stmt_(stmt), cache_(std::move(cache)) {}
    void check(int rc) const;
    // Hands the handle back to the connection's cache, or finalizes it.
    void release() noexcept;

    Connection* connection_;
    sqlite3_stmt* stmt_;
    std::shared_ptr<StatementCache> cache_;
};

// One open database connection. Not thread-safe: one thread uses it at a time.
class Connection {
public:
    // Opens (or creates) the encrypted file. An empty key is refused: nothing is stored in the
    // clear. Throws WrongKeyException when the key does not fit or the file is no database.
    static Connection open(const std::filesystem::path& file, std::string_view key,
                           const ConnectionOptions& options = {});
    // The same with the file's shared key: without the slow derivation once the key knows the
    // file (file_key.hpp).
    static Connection open(const std::filesystem::path& file, const FileKey& key,
                           const ConnectionOptions& options = {});
    // A database in this process's memory alone, gone with the connection: nothing reaches a
    // file, so it takes no key. Of the options only the foreign keys and LIKE apply.
    static Connection openInMemory(const ConnectionOptions& options = {});

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    Statement prepare(std::string_view sql);
    // One statement without parameters (the program's own text), run to completion.
    int execute(std::string_view sql);
    // Several statements of a trusted script (the embedded migrations), none with parameters.
    void executeScript(std::string_view sql);

    // Re-encrypts the open database under a new key.
    void rekey(std::string_view newKey);
    // Moves the write-ahead log into the database file, so that the file alone holds every
    // committed change (before copying it, for example).
    void checkpoint();

    std::int64_t lastInsertRowId() const noexcept;
    int changes() const noexcept;
    bool inTransaction() const noexcept;
    // Gives the pages the connection keeps cached back (to the allocator): after a read over the
    // whole file, megabytes no later statement of this connection is likely to need.
    void releaseCache() noexcept;
    bool isOpen() const noexcept { return db_ != nullptr; }
    void setBusyTimeout(std::chrono::milliseconds timeout);
    void close();

    // For the few engine calls this layer does not wrap (for example the online backup API).
    sqlite3* handle() const noexcept { return db_; }

    // Throws the fitting PersistenceException for a failed result code.
    [[noreturn]] void raise(int rc, std::string_view context) const;

    // Statements kept for reuse at the moment (for tests of the cache).
    std::size_t cachedStatements() const noexcept;

private:
    Connection(sqlite3* db, const ConnectionOptions& options);
    // Finalizes the kept statements (before the engine's handle is closed).
    void dropStatementCache() noexcept;
    sqlite3* db_;
    std::shared_ptr<StatementCache> cache_;
};

class Database;

// A connection borrowed from a Database; it goes back to the pool when the lease ends.
class ConnectionLease {
public:
    ConnectionLease() = default;
    ConnectionLease(ConnectionLease&& other) noexcept;
    ConnectionLease& operator=(ConnectionLease&& other) noexcept;
    ConnectionLease(const ConnectionLease&) = delete;
    ConnectionLease& operator=(const ConnectionLease&) = delete;
    ~ConnectionLease();

    Connection& operator*() const noexcept { return *connection_; }
    Connection* operator->() const noexcept { return connection_.get(); }
    Connection& get() const noexcept { return *connection_; }
    explicit operator bool() const noexcept { return static_cast<bool>(connection_); }

private:
    friend class Database;
    ConnectionLease(std::shared_ptr<Database> owner, std::unique_ptr<Connection> c) noexcept;
    void release() noexcept;

    std::shared_ptr<Database> owner_;
    std::unique_ptr<Connection> connection_;
    std::thread::id holder_;  // the thread that took it, which counts it until it comes back
};

// An encrypted database file with a small pool of connections to it. Thread-safe.
class Database : public std::enable_shared_from_this<Database> {
public:
    struct Options {
        ConnectionOptions connection;
        // Connections open at once at most; acquire() waits for a free one beyond that, at most
        // `acquireTimeout`. A thread that already holds one does not wait: a transaction that
        // opens a cursor or a requires-new transaction needs a second connection, and if every
        // holder waited for it, none would ever give one back. Such a thread gets one beyond
        // the pool, up to `poolSize` more, which is closed when it comes back.
        std::size_t poolSize = 10;
        std::chrono::milliseconds acquireTimeout{30000};
    };

    // Opens the file and checks the key at once (WrongKeyException when it does not fit).
    static std::shared_ptr<Database> open(const std::filesystem::path& file, std::string key,
                                          const Options& options);
    static std::shared_ptr<Database> open(const std::filesystem::path& file, std::string key) {
        return open(file, std::move(key), Options{});
    }

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // A connection for the calling thread; waits while all are in use.
    ConnectionLease acquire();
    // An idle connection, or a new one while the pool has room; an empty lease, without waiting,
    // when every connection is out (for work that can make do with fewer).
    ConnectionLease tryAcquire();

    // Closes the idle connections and refuses further leases; leases still out close when
    // they come back.
    void close();
    bool isClosed() const;

    const std::filesystem::path& file() const noexcept { return file_; }
    const Options& options() const noexcept { return options_; }

    // Grows with every row change, commit and rollback on any of the pool's connections: a
    // result read outside a write transaction stays true while the number has not moved.
    std::uint64_t changeGeneration() const noexcept { return changes_.load(std::memory_order_acquire); }

private:
    friend class ConnectionLease;
    void watchChanges(Connection& connection);
    struct Private {};

public:
    Database(Private, std::filesystem::path file, std::string key, Options options);

private:
    void giveBack(std::unique_ptr<Connection> connection, std::thread::id holder) noexcept;
    ConnectionLease lease(bool wait);

    std::filesystem::path file_;
    FileKey key_;
    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::size_t open_ = 0;
    std::unordered_map<std::thread::id, std::size_t> holders_;  // leases out, by the thread that took them
    bool closed_ = false;
    std::atomic<std::uint64_t> changes_{0};
};

// Removes the journals the engine keeps beside a database file when none of them holds a page:
// the log ("-wal") with its index ("-shm") and the rollback journal ("-journal"), as an opening
// that failed for want of room leaves them. Nothing is removed while a journal holds pages
// (commits to replay, a change to undo) or while another process has the index open. No
// connection of this process may have the file open: closing the index here would drop its
// locks. True when no journal is left.
bool removeEmptyJournals(const std::filesystem::path& file);

}  // namespace mervane::db
