/*
 * Wraps SQLite with encryption for the layers above: prepared statements with reuse, connections
 * opened under a key, and a bounded pool that lends connections to threads. A lease taken from the
 * pool gives access to a connection, which compiles statements or takes them from its own cache; a
 * statement goes back to that cache when it ends, and the connection goes back to the pool when
 * its lease ends. Engine result codes become exceptions in one place. Leases hold their pool by
 * shared ownership and statements share the cache of their connection, so either may end after its
 * source was closed.
 */
#include "db/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/control/secret.hpp"

namespace mervane::db {

std::int64_t toMillis(Timestamp t) noexcept { return t.time_since_epoch().count(); }

Timestamp fromMillis(std::int64_t millis) noexcept { return Timestamp(std::chrono::milliseconds(millis)); }

namespace {

// The engine counts every allocation of every connection under one lock of the whole process
// unless it is told otherwise before its first use; with a connection per request thread that
// lock was where the threads waited for each other. Nothing here reads those counts.
void withoutAllocationCounts() {
    // The engine accepts this setting only before it is initialised, so both ways of opening a
    // connection call this ahead of sqlite3_open_v2.
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// With a database handle the message is the engine's text for the last error on it; with null it
// is the general text of the code, for callers that have given the handle up or hold the details
// already.
[[noreturn]] void raiseCode(sqlite3* db, int rc, std::string_view context) {
    std::string message(context);
    message += ": ";
    message += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // Extended codes keep the primary code in the low byte: a unique violation is 2067, and 2067 &
    // 0xff is 19, SQLITE_CONSTRAINT. The exceptions still carry the full code.
    switch (rc & 0xff) {
        case SQLITE_FULL:
            throw StorageFullException(message, rc);
        case SQLITE_IOERR:
            // Writes that the disk refuses for want of space outside the database file itself
            // (its shared-memory index, a journal) come back as I/O errors.
            if (db != nullptr && common::control::isLackOfSpaceErrno(sqlite3_system_errno(db)))
                throw StorageFullException(message + " (no space left on the disk)", rc);
            throw DatabaseException(message, rc);
        case SQLITE_NOTADB:
            throw WrongKeyException(message + " (wrong key or not a database)", rc);
        case SQLITE_CONSTRAINT:
            throw ConstraintViolationException(message, rc);
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            throw PessimisticLockException(message, rc);
        default:
            throw DatabaseException(message, rc);
    }
}

// SQLite takes lengths as int here; a larger size would turn negative or be cut short in the cast.
int checkedLength(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) {
        throw IllegalArgumentException("value too large to bind");
    }
    return static_cast<int>(size);
}

}  // namespace

// The statements a connection keeps for reuse, by SQL text, least recently used first. Used by
// one thread at a time, like its connection. Statements that outlive the connection find it
// closed and finalize themselves.
struct StatementCache {
    // A capacity of 0 turns reuse off: give() then finalizes what it gets.
    explicit StatementCache(std::size_t capacity) : capacity(capacity) {}
    ~StatementCache() { clear(); }

    // Removes the statement from the cache while it is in use, so preparing the same SQL again
    // meanwhile compiles a second one instead of disturbing the first. Null means nothing is kept
    // for this text. The list entry goes first, because its iterator is stored in the map entry.
    sqlite3_stmt* take(const std::string& sql) {
        auto it = bySql.find(sql);
        if (it == bySql.end()) return nullptr;
        sqlite3_stmt* stmt = *it->second;
        order.erase(it->second);
        bySql.erase(it);
        return stmt;
    }

    // Takes ownership of the statement: it is kept for reuse, or finalized when the connection has
    // closed or nothing is to be kept.
    void give(sqlite3_stmt* stmt) {
        if (!open || capacity == 0) {
            sqlite3_finalize(stmt);
            return;
        }
        // The reset ends the statement's read and so its locks. It does not touch bound values,
        // which need their own call, or the next user could run with a forgotten parameter of this
        // one.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        const char* text = sqlite3_sql(stmt);
        order.push_back(stmt);
        bySql.emplace(text != nullptr ? text : "", std::prev(order.end()));
        // Drops from the front, the statement unused for longest. With capacity 2 and A, B kept,
        // giving C finalizes A. The map is searched by statement and not by text, since several
        // statements may be kept under one text and only this one must go.
        while (order.size() > capacity) {
            sqlite3_stmt* oldest = order.front();
            for (auto it = bySql.begin(); it != bySql.end(); ++it) {
                if (*it->second == oldest) {
                    bySql.erase(it);
                    break;
                }
            }
            order.pop_front();
            sqlite3_finalize(oldest);
        }
    }

    void clear() noexcept {
        for (sqlite3_stmt* stmt : order) sqlite3_finalize(stmt);
        order.clear();
        bySql.clear();
    }

    std::size_t capacity;
    std::function<void(std::string_view)> observer;
    // Cleared by the connection before it closes; from then on give() finalizes instead of
    // keeping.
    bool open = true;
    // Idle statements, the most recently returned at the back. List iterators survive changes to
    // other elements, so the map can store them.
    std::list<sqlite3_stmt*> order;
    // A multimap, because two statements of the same SQL may be in use at once and both come back.
    std::unordered_multimap<std::string, std::list<sqlite3_stmt*>::iterator> bySql;
};

// Reads "NAME=number" entries separated by semicolons over the given options:
// "CACHE_SIZE=4096;LOCK_TIMEOUT=5000" sets 4096 KiB and 5000 ms and leaves the rest as passed in.
// If a name comes twice, the later entry wins. Names must match exactly, without blanks around
// them.
ConnectionOptions connectionOptionsFrom(std::string_view properties, ConnectionOptions options) {
    while (!properties.empty()) {
        const auto end = properties.find(';');
        const std::string_view entry = properties.substr(0, end);
        properties = end == std::string_view::npos ? std::string_view() : properties.substr(end + 1);
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = entry.substr(0, equals);
        const std::string_view text = entry.substr(equals + 1);
        std::size_t value = 0;
        const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be a number: "10s" stops early, "-5" and an empty text do not parse,
        // and a number too large for size_t is an error. Such entries are skipped, and the option
        // keeps its earlier value.
        if (error != std::errc() || rest != text.data() + text.size()) continue;
        if (name == "CACHE_SIZE") {
            options.cacheSizeKib = value;
        } else if (name == "QUERY_CACHE_SIZE") {
            options.statementCacheSize = value;
        } else if (name == "LOCK_TIMEOUT") {
            options.busyTimeout = std::chrono::milliseconds(value);
        }
    }
    return options;
}

// ---------------------------------------------------------------- Statement

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far goes back to its own cache before the new one and its cache
        // replace it.
        release();
        connection_ = other.connection_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Statement::~Statement() { release(); }

// Taking the pointer out first makes a second call do nothing, so this serves the destructor and
// the assignment alike, also after a move.
void Statement::release() noexcept {
    sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
    if (stmt == nullptr) return;
    if (cache_) {
        try {
            cache_->give(stmt);
        } catch (...) {
            // No memory to keep it: compile it again next time.
            sqlite3_finalize(stmt);
        }
    } else {
        sqlite3_finalize(stmt);
    }
    cache_.reset();
}

// An index outside the statement's parameters (they count from 1) or binding while the statement
// is part-way through its rows ends up here as an exception that names the SQL.
void Statement::check(int rc) const {
    if (rc != SQLITE_OK) connection_->raise(rc, std::string("binding parameter of ") + sql());
}

Statement& Statement::bindNull(int index) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    check(sqlite3_bind_double(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // An empty view may have no storage; SQLite must still see an empty text, not NULL.
    const char* data = value.data() != nullptr ? value.data() : "";
    // SQLITE_TRANSIENT makes the engine copy the text, so the caller's buffer may go before the
    // statement runs.
    check(sqlite3_bind_text(stmt_, index, data, checkedLength(value.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind(int index, const Bytes& value) {
    // An empty vector may have a null data pointer, which sqlite3_bind_blob would store as NULL; a
    // zeroblob of length 0 stays an empty blob.
    if (value.empty()) {
        check(sqlite3_bind_zeroblob(stmt_, index, 0));
    } else {
        check(sqlite3_bind_blob(stmt_, index, value.data(), checkedLength(value.size()), SQLITE_TRANSIENT));
    }
    return *this;
}

// Picks the typed overload by the alternative the value holds; the empty alternative becomes SQL
// NULL.
Statement& Statement::bind(int index, const Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                bindNull(index);
            } else {
                bind(index, v);
            }
        },
        value);
    return *this;
}

// The name includes its prefix character as written in the SQL, such as ":id". The engine reports
// an unknown name as 0, which is no valid index.
int Statement::parameterIndex(std::string_view name) const {
    std::string n(name);
    int index = sqlite3_bind_parameter_index(stmt_, n.c_str());
    if (index == 0) throw IllegalArgumentException("no parameter " + n + " in " + sql());
    return index;
}

int Statement::parameterCount() const noexcept { return sqlite3_bind_parameter_count(stmt_); }

// True means a row is ready for the column getters, false that the statement has finished. The
// engine's error text is still there after the reset, so raise() can report it. That call does not
// return, hence no return after it.
bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Reset so that the statement can run again and the connection gives back its locks.
    sqlite3_reset(stmt_);
    connection_->raise(rc, std::string("executing ") + sql());
}

int Statement::execute() {
    while (step()) {
    }
    int changed = sqlite3_changes(connection_->handle());
    // Ends the statement's hold on the database at once instead of when the object goes; its
    // bindings stay for another run.
    sqlite3_reset(stmt_);
    return changed;
}

void Statement::reset() noexcept { sqlite3_reset(stmt_); }

void Statement::clearBindings() noexcept { sqlite3_clear_bindings(stmt_); }

int Statement::columnCount() const noexcept { return sqlite3_column_count(stmt_); }

std::string Statement::columnName(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name != nullptr ? name : "";
}

// Compares names without regard to ASCII case; the first of several equal names wins, and -1 means
// there is none.
int Statement::columnIndex(std::string_view name) const {
    int count = columnCount();
    for (int i = 0; i < count; ++i) {
        const char* n = sqlite3_column_name(stmt_, i);
        if (n != nullptr && sqlite3_stricmp(n, std::string(name).c_str()) == 0) return i;
    }
    return -1;
}

// Ask this before reading the value: a getter may convert the column, after which SQLite no longer
// defines its reported type. The plain getters turn NULL into 0, false or an empty text, so the
// getOptional variants check here first.
bool Statement::isNull(int column) const noexcept {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::getInt64(int column) const noexcept { return sqlite3_column_int64(stmt_, column); }

int Statement::getInt(int column) const noexcept { return sqlite3_column_int(stmt_, column); }

bool Statement::getBool(int column) const noexcept { return sqlite3_column_int64(stmt_, column) != 0; }

double Statement::getDouble(int column) const noexcept { return sqlite3_column_double(stmt_, column); }

std::string Statement::getText(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return {};
    // The length is asked for after the text, so that it counts the bytes of the converted UTF-8
    // form. Using it instead of a terminator keeps embedded zero bytes.
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// The view points into the engine's memory: it ends with the next step, reset or end of the
// statement, or with a getter that converts the same column.
std::string_view Statement::getTextView(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

Bytes Statement::getBlob(int column) const {
    const void* blob = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both give an
    // empty result here; isNull() tells them apart.
    if (blob == nullptr || size <= 0) return {};
    const auto* p = static_cast<const std::uint8_t*>(blob);
    return Bytes(p, p + size);
}

Timestamp Statement::getTimestamp(int column) const noexcept { return fromMillis(getInt64(column)); }

std::optional<std::int64_t> Statement::getOptionalInt64(int column) const {
    if (isNull(column)) return std::nullopt;
    return getInt64(column);
}

std::optional<bool> Statement::getOptionalBool(int column) const {
    if (isNull(column)) return std::nullopt;
    return getBool(column);
}

std::optional<std::string> Statement::getOptionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return getText(column);
}

std::optional<Timestamp> Statement::getOptionalTimestamp(int column) const {
    if (isNull(column)) return std::nullopt;
    return getTimestamp(column);
}

// Goes by how this row's value is stored, not by the column's declared type. Booleans and
// timestamps therefore come back as integers.
Value Statement::getValue(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER:
            return getInt64(column);
        case SQLITE_FLOAT:
            return getDouble(column);
        case SQLITE_TEXT:
            return getText(column);
        case SQLITE_BLOB:
            return getBlob(column);
        default:
            return std::monostate{};
    }
}

// The text belongs to the statement and must not be kept beyond it. A statement that was moved
// from gives "".
const char* Statement::sql() const noexcept {
    const char* text = stmt_ != nullptr ? sqlite3_sql(stmt_) : nullptr;
    return text != nullptr ? text : "";
}

// ---------------------------------------------------------------- Connection

Connection Connection::open(const std::filesystem::path& file, std::string_view key,
                            const ConnectionOptions& options) {
    if (key.empty()) throw IllegalArgumentException("a database key is required");
    withoutAllocationCounts();
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (options.create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(file.string().c_str(), &raw, flags, nullptr);
    // The handle gets its owner before the result is checked: SQLite usually returns one even when
    // opening fails, and it must be closed then too.
    Connection connection(raw, options);
    if (rc != SQLITE_OK) connection.raise(rc, "opening " + file.string());
    sqlite3_extended_result_codes(raw, 1);
    // Before the first read: a connection opened while another one holds the log's lock (a
    // checkpoint, a pool growing under load) waits for it like any other statement.
    connection.setBusyTimeout(options.busyTimeout);
    // The key has to be set before anything reads the file, so no statement may run ahead of this.
    rc = sqlite3_key(raw, key.data(), static_cast<int>(key.size()));
    if (rc != SQLITE_OK) connection.raise(rc, "setting the key of " + file.string());
    // The first read decrypts page 1: a wrong key or a foreign file fails here, not later.
    connection.execute("SELECT count(*) FROM sqlite_master");
    if (options.writeAheadLog) {
        auto st = connection.prepare("PRAGMA journal_mode=WAL");
        st.step();
    }
    connection.execute(options.foreignKeys ? "PRAGMA foreign_keys=ON" : "PRAGMA foreign_keys=OFF");
    if (options.caseSensitiveLike) connection.execute("PRAGMA case_sensitive_like=ON");
    if (options.cacheSizeKib > 0) {
        // A negative cache_size is an amount in KiB, a positive one a number of pages:
        // cacheSizeKib 2048 becomes "-2048", which is 2 MiB whatever the page size.
        connection.execute("PRAGMA cache_size=-" + std::to_string(options.cacheSizeKib));
    }
    return connection;
}

Connection Connection::open(const std::filesystem::path& file, const FileKey& key,
                            const ConnectionOptions& options) {
    // Tries the key already derived for this file first, and uses the passphrase when there is
    // none or the file rejects it. Failures other than a wrong key, such as a lock that is not
    // released in time, go straight to the caller.
    if (const auto derived = key.derivedFor(file); !derived.empty()) {
        ConnectionOptions existing = options;
        existing.create = false;  // a file the derived key made would be one the passphrase cannot open
        try {
            return open(file, derived.text(), existing);
        } catch (const WrongKeyException&) {
            // Same salt, other key (the file was rekeyed or replaced): the passphrase decides.
            key.refuse();
        }
    }
    Connection connection = open(file, key.passphrase(), options);
    // Reached only after the passphrase has opened the file and its first page was read.
    key.noteSettings(connection);
    return connection;
}

// Each call creates a separate, empty database that vanishes with its connection. No key is set,
// and the options for creation, busy time-out, log and cache size play no part.
Connection Connection::openInMemory(const ConnectionOptions& options) {
    withoutAllocationCounts();
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_MEMORY;
    const int rc = sqlite3_open_v2(":memory:", &raw, flags, nullptr);
    Connection connection(raw, options);
    if (rc != SQLITE_OK) connection.raise(rc, "opening a database in memory");
    sqlite3_extended_result_codes(raw, 1);
    connection.execute(options.foreignKeys ? "PRAGMA foreign_keys=ON" : "PRAGMA foreign_keys=OFF");
    if (options.caseSensitiveLike) connection.execute("PRAGMA case_sensitive_like=ON");
    return connection;
}

Connection::Connection(sqlite3* db, const ConnectionOptions& options)
    : db_(db), cache_(std::make_shared<StatementCache>(options.statementCacheSize)) {
    cache_->observer = options.statementObserver;
}

// Leaves the other object without handle or cache, which its destructor and prepare() allow for.
// Statements in use keep the address of the old object, so move a connection only while none are
// out.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        dropStatementCache();
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

// The cache goes first, so its statements are finalized before the close. With statements still
// out, sqlite3_close_v2 puts off the real close until the last of them is finalized.
Connection::~Connection() {
    dropStatementCache();
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

// Statements in use share the cache object and outlive this call; the flag makes them finalize
// themselves on return instead of being kept for a closed connection.
void Connection::dropStatementCache() noexcept {
    if (!cache_) return;
    cache_->open = false;
    cache_->clear();
}

// Counts the idle statements; those in use have left the cache.
std::size_t Connection::cachedStatements() const noexcept { return cache_ ? cache_->order.size() : 0; }

// Unlike the destructor this reports a failure. The handle is taken out beforehand, so the object
// counts as closed even when it throws, and a second call does nothing.
void Connection::close() {
    if (db_ == nullptr) return;
    dropStatementCache();
    sqlite3* db = std::exchange(db_, nullptr);
    int rc = sqlite3_close(db);
    if (rc != SQLITE_OK) {
        // Statements are still open: let SQLite finish closing when they are finalized.
        sqlite3_close_v2(db);
        // No handle is passed, since it was just given up and must not be read for a message.
        // SQLITE_BUSY, the code for statements still open, arrives as PessimisticLockException.
        raiseCode(nullptr, rc, "closing the database");
    }
}

void Connection::raise(int rc, std::string_view context) const { raiseCode(db_, rc, context); }

Statement Connection::prepare(std::string_view sql) {
    if (db_ == nullptr) throw DatabaseException("the connection is closed", SQLITE_MISUSE);
    // Called ahead of the cache lookup, so the observer also sees statements that are reused, and
    // those that then fail to compile.
    if (cache_ && cache_->observer) cache_->observer(sql);
    if (cache_) {
        // Kept statements were checked when they were first compiled.
        if (sqlite3_stmt* kept = cache_->take(std::string(sql))) return Statement(*this, kept, cache_);
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), checkedLength(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) raise(rc, "preparing " + std::string(sql));
    // Owned but without a cache for now, so a statement rejected below is finalized and not kept.
    Statement statement(*this, stmt, nullptr);
    if (tail != nullptr) {
        // The tail is what follows the first statement: "SELECT 1; " leaves a blank and passes,
        // "SELECT 1; SELECT 2" leaves a second statement and is refused rather than half run.
        std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
        if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
            throw IllegalArgumentException("one statement expected: " + std::string(sql));
        }
    }
    // Blank text or a mere comment compiles without error to no statement at all.
    if (stmt == nullptr) throw IllegalArgumentException("empty statement");
    // Kept under the text the engine reports, which is what prepare() is given back then.
    const char* text = sqlite3_sql(stmt);
    // Texts that differ are not kept: "SELECT 1; " is reported as "SELECT 1;", so it would be
    // filed under a key that the same call does not look up.
    if (text != nullptr && sql == text) statement.cache_ = cache_;
    return statement;
}

int Connection::execute(std::string_view sql) {
    auto statement = prepare(sql);
    // The engine would run unbound parameters as NULL, so SQL with parameters has to go through
    // prepare() and bind.
    if (statement.parameterCount() != 0) {
        throw IllegalArgumentException("statement has unbound parameters: " + std::string(sql));
    }
    return statement.execute();
}

// Runs several statements in turn, without cache or observer. It stops at the first error; what
// ran before stays in effect unless the script opened a transaction itself.
void Connection::executeScript(std::string_view sql) {
    if (db_ == nullptr) throw DatabaseException("the connection is closed", SQLITE_MISUSE);
    std::string text(sql);
    char* error = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // Copied before the engine's buffer is freed.
        std::string message = error != nullptr ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        raiseCode(nullptr, rc, "running script: " + message);
    }
}

void Connection::rekey(std::string_view newKey) {
    if (newKey.empty()) throw IllegalArgumentException("a database key is required");
    int rc = sqlite3_rekey(db_, newKey.data(), static_cast<int>(newKey.size()));
    if (rc != SQLITE_OK) raise(rc, "changing the database key");
}

void Connection::checkpoint() {
    // TRUNCATE moves the log's content into the database file and then cuts the log to zero bytes,
    // the state removeEmptyJournals() looks for. Whether other connections held it up is told in
    // the result row, not as an error.
    auto st = prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    while (st.step()) {
    }
}

std::int64_t Connection::lastInsertRowId() const noexcept { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const noexcept { return sqlite3_changes(db_); }

// The engine leaves autocommit mode between BEGIN and COMMIT or ROLLBACK.
bool Connection::inTransaction() const noexcept { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

void Connection::releaseCache() noexcept {
    if (db_ != nullptr) sqlite3_db_release_memory(db_);
}

void Connection::setBusyTimeout(std::chrono::milliseconds timeout) {
    int rc = sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
    if (rc != SQLITE_OK) raise(rc, "setting the busy time-out");
}

// ---------------------------------------------------------------- ConnectionLease

ConnectionLease::ConnectionLease(std::shared_ptr<Database> owner, std::unique_ptr<Connection> c) noexcept
    : owner_(std::move(owner)), connection_(std::move(c)), holder_(std::this_thread::get_id()) {}

// The thread that took the lease moves along with it, because the pool counts leases per thread
// and must credit that one even if another gives the connection back.
ConnectionLease::ConnectionLease(ConnectionLease&& other) noexcept
    : owner_(std::move(other.owner_)), connection_(std::move(other.connection_)), holder_(other.holder_) {}

ConnectionLease& ConnectionLease::operator=(ConnectionLease&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
        connection_ = std::move(other.connection_);
        holder_ = other.holder_;
    }
    return *this;
}

ConnectionLease::~ConnectionLease() { release(); }

// An empty lease, as from tryAcquire() or after a move, does nothing here. The owner is let go
// last, since this may be the final reference to the pool.
void ConnectionLease::release() noexcept {
    if (connection_ && owner_) owner_->giveBack(std::move(connection_), holder_);
    connection_.reset();
    owner_.reset();
}

// ---------------------------------------------------------------- Database

Database::Database(Private, std::filesystem::path file, std::string key, Options options)
    : file_(std::move(file)), key_(key), options_(options) {
    // key_ was built from a copy, so the parameter's own buffer is wiped before it is freed.
    common::control::wipe(key);
    // With 0 the pool could not open a connection on demand.
    if (options_.poolSize == 0) options_.poolSize = 1;
}

// Closes the idle connections while the other members still exist: their hooks hold the address of
// changes_.
Database::~Database() { idle_.clear(); }

std::shared_ptr<Database> Database::open(const std::filesystem::path& file, std::string key,
                                         const Options& options) {
    auto database = std::make_shared<Database>(Private{}, file, std::move(key), options);
    // Open one connection now so that a wrong key is reported by open().
    auto first = std::make_unique<Connection>(Connection::open(file, database->key_, options.connection));
    database->watchChanges(*first);
    std::lock_guard lock(database->mutex_);
    database->idle_.push_back(std::move(first));
    database->open_ = 1;
    return database;
}

ConnectionLease Database::acquire() { return lease(true); }

ConnectionLease Database::tryAcquire() { return lease(false); }

// Hands out an idle connection, else opens one while the limit allows, else waits or, for
// tryAcquire(), returns an empty lease. open_ counts idle, lent and currently opening connections;
// holders_ counts the leases of each thread.
ConnectionLease Database::lease(bool wait) {
    std::unique_lock lock(mutex_);
    const auto self = std::this_thread::get_id();
    for (;;) {
        if (closed_) throw DatabaseException("the database is closed", SQLITE_MISUSE);
        if (!idle_.empty()) {
            // Takes the connection returned last.
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            ++holders_[self];
            return ConnectionLease(shared_from_this(), std::move(connection));
        }
        const auto held = holders_.find(self);
        const bool nested = wait && held != holders_.end() && held->second > 0;
        // A thread that already holds a lease may go up to twice the pool size, as it cannot give
        // back the first before it has the second. With a size of 4, others stop at 4 open
        // connections while such a thread may open the fifth to eighth.
        if (open_ < options_.poolSize || (nested && open_ < 2 * options_.poolSize)) {
            // Both counts are raised before the lock is let go, so other threads cannot exceed the
            // limit while this one opens its connection. Opening runs unlocked, since it reads the
            // file and may wait for a busy database.
            ++open_;
            ++holders_[self];
            lock.unlock();
            try {
                auto connection =
                    std::make_unique<Connection>(Connection::open(file_, key_, options_.connection));
                watchChanges(*connection);
                return ConnectionLease(shared_from_this(), std::move(connection));
            } catch (...) {
                // Takes both counts back and wakes a waiter, which may now open a connection in
                // this place.
                lock.lock();
                --open_;
                if (--holders_[self] == 0) holders_.erase(self);
                available_.notify_one();
                throw;
            }
        }
        if (!wait) return {};
        // Every connection is out: wait, but not forever (nested transactions of many threads
        // could otherwise wait for each other).
        if (available_.wait_for(lock, options_.acquireTimeout) == std::cv_status::timeout && idle_.empty() &&
            open_ >= options_.poolSize && !closed_) {
            // Thrown only if nothing became free at the last moment; otherwise the loop looks
            // again. Each wake-up starts a new wait, so the total may exceed acquireTimeout.
            throw PessimisticLockException("no free database connection within the time-out", SQLITE_BUSY);
        }
    }
}

// Makes changes_ grow with each row change the engine reports, each commit and each rollback on
// this connection. Different values tell that something happened; the difference is not a number
// of rows or transactions.
void Database::watchChanges(Connection& connection) {
    // The connections end before their database (every lease holds it).
    auto* changes = &changes_;
    sqlite3_update_hook(
        connection.handle(),
        [](void* counter, int, const char*, const char*, sqlite3_int64) {
            static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(1, std::memory_order_acq_rel);
        },
        changes);
    sqlite3_commit_hook(
        connection.handle(),
        [](void* counter) {
            static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(1, std::memory_order_acq_rel);
            // Zero lets the commit go ahead; another value would turn it into a rollback.
            return 0;
        },
        changes);
    sqlite3_rollback_hook(
        connection.handle(),
        [](void* counter) {
            static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(1, std::memory_order_acq_rel);
        },
        changes);
}

void Database::giveBack(std::unique_ptr<Connection> connection, std::thread::id holder) noexcept {
    std::lock_guard lock(mutex_);
    // Credits the thread that took the lease and drops its entry at zero, so the map holds only
    // threads with leases out.
    if (auto held = holders_.find(holder); held != holders_.end() && --held->second == 0)
        holders_.erase(held);
    if (closed_ || open_ > options_.poolSize) {
        // A closed pool, or one beyond the pool's size that a holder of another took.
        connection.reset();
        --open_;
    } else {
        // A connection must come back without an open transaction.
        if (connection->inTransaction()) {
            // Otherwise the next borrower would continue a stranger's transaction, and its locks
            // would stay held in the idle pool.
            sqlite3_exec(connection->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
        idle_.push_back(std::move(connection));
    }
    available_.notify_one();
}

// Closes the idle connections now; lent ones keep working and are closed by giveBack() when they
// return. The closing itself happens outside the lock, as it may take time or throw.
void Database::close() {
    std::vector<std::unique_ptr<Connection>> closing;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        closing.swap(idle_);
        open_ -= closing.size();
    }
    // Every waiter has to wake, see closed_ and throw.
    available_.notify_all();
    for (auto& connection : closing) connection->close();
}

bool Database::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// ---------------------------------------------------------------- Journals

bool removeEmptyJournals(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    // Returns true when none of the three files is left. It returns false, with the files in
    // place, if another process uses the index or if a journal has content or cannot be examined;
    // a failed removal also gives false.
    std::error_code ec;
    const fs::path log = file.string() + "-wal";
    const fs::path index = file.string() + "-shm";
    const fs::path rollback = file.string() + "-journal";
    // Every connection that uses the index holds a read lock on its byte 128 (the engine's "DMS"
    // lock) for as long as it has the index open; the engine itself takes this write lock to
    // learn that it is the first. Held here while the files are looked at and removed, so that
    // none opens them meanwhile.
    int descriptor = -1;
    if (fs::exists(index, ec)) {
        descriptor = ::open(index.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 128;
        lock.l_len = 1;
        // F_SETLK fails at once instead of waiting. Such record locks belong to a process, so a
        // conflict shows a connection in another process.
        if (descriptor < 0 || ::fcntl(descriptor, F_SETLK, &lock) != 0) {
            if (descriptor >= 0) ::close(descriptor);
            return false;
        }
    }
    // Closing the descriptor also drops the lock, so this keeps it through each return below until
    // the files have been dealt with.
    struct Close {
        int descriptor;
        ~Close() {
            if (descriptor >= 0) ::close(descriptor);
        }
    } unlock{descriptor};
    const auto isEmpty = [](const fs::path& path) {
        std::error_code error;
        // A missing file counts as empty, unless the look itself failed.
        if (!fs::exists(path, error)) return !error;
        return fs::file_size(path, error) == 0 && !error;
    };
    // Only these two can hold data the database file still needs; the index is not tested, as the
    // engine rebuilds it from the log.
    if (!isEmpty(log) || !isEmpty(rollback)) return false;
    bool removed = true;
    for (const fs::path& journal : {log, index, rollback}) {
        // Removing a file that is not there is no error, so a missing journal does not spoil the
        // result.
        fs::remove(journal, ec);
        removed = removed && !ec;
    }
    return removed;
}

}  // namespace mervane::db
