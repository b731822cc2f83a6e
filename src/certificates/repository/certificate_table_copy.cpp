/*
 * Keeps the certificate table, without its largest columns, in memory and answers queries from
 * there instead of from the file. Both entry points, one for conditions on columns and one for
 * SQL, first bring the copy up to the state the caller's connection sees, using the numbered
 * change log that triggers write. The column form is the base; an SQL table in an in-memory
 * database is added when a query needs it and dropped when idle. One mutex guards it all, and a
 * false answer tells the caller to read the store itself.
 */
#include "certificates/repository/certificate_table_copy.hpp"

#include <sqlite3.h>

#include <optional>
#include <utility>

namespace mervane::certificates::repository {

namespace {

// Most of a row's bytes, and no column the table filters on (a filter on one reads the file).
bool leftOut(const std::string& column) {
    // A column named here is absent from the copy's column set, so an SQL query that asks for it
    // gets false.
    return column == "F_DATA" || column == "F_PKCS10_SIGNATURE" || column == "F_SIGNATURE" ||
           column == "F_SUBJECT_PUBLIC_KEY";
}

// Catching up on more changed rows than this reads the whole table instead.
constexpr std::int64_t kRefillBeyond = 20000;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The log and the rows read in one snapshot of the store: a read transaction of its own when the
// connection is outside one. It ends with COMMIT, which for a transaction that only read changes
// nothing and leaves the database's change generation where it was.
class ReadSnapshot {
public:
    // A plain BEGIN in SQLite fixes the snapshot at the first read, not here. If the caller
    // already has a transaction open, its snapshot is used and left open.
    explicit ReadSnapshot(db::Connection& connection)
        : connection_(connection), own_(!connection.inTransaction()) {
        if (own_) connection_.execute("BEGIN");
    }
    ~ReadSnapshot() {
        // SQLite can end a transaction by itself after some errors, and a COMMIT would then fail.
        if (own_ && connection_.inTransaction()) {
            try {
                connection_.execute("COMMIT");
            } catch (...) {
                // Only read: nothing is lost when it cannot end normally.
            }
        }
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    db::Connection& connection_;
    bool own_;
};

// A write transaction on the copy that rolls back unless committed.
class CopyTransaction {
public:
    explicit CopyTransaction(db::Connection& connection) : connection_(connection) {
        connection_.execute("BEGIN");
    }
    ~CopyTransaction() {
        // After commit() no transaction is open, so the destructor does nothing.
        if (connection_.inTransaction()) {
            try {
                connection_.execute("ROLLBACK");
            } catch (...) {
                // The copy is dropped after an error anyway.
            }
        }
    }
    void commit() { connection_.execute("COMMIT"); }
    CopyTransaction(const CopyTransaction&) = delete;
    CopyTransaction& operator=(const CopyTransaction&) = delete;

private:
    db::Connection& connection_;
};

// Copies the rows `from` reads (the row id, then the columns) into the copy's columns and, with
// `into`, into its table.
void copyRows(db::Statement& from, db::Statement* into, TableColumns* rows, int columns) {
    // `columns` counts the row id too. With 3, result columns 1 and 2 go to values 0 and 1 and are
    // bound as ?2 and ?3, while ?1 takes the row id.
    std::vector<db::Value> values(static_cast<std::size_t>(columns - 1));
    while (from.step()) {
        for (int i = 1; i < columns; ++i) values[static_cast<std::size_t>(i - 1)] = from.getValue(i);
        if (into != nullptr) {
            into->bind(1, from.getValue(0));
            for (int i = 1; i < columns; ++i) into->bind(i + 1, values[static_cast<std::size_t>(i - 1)]);
            into->execute();
            into->reset();
            into->clearBindings();
        }
        if (rows != nullptr) rows->put(from.getInt64(0), values);
    }
}

bool holdsAll(const std::set<std::string>& held, const std::set<std::string>& wanted) {
    for (const auto& column : wanted)
        if (!held.contains(column)) return false;
    return true;
}

}  // namespace

CertificateTableCopy::CertificateTableCopy(std::string table, const common::control::Clock& clock)
    : table_(std::move(table)), clock_(clock) {}

CertificateTableCopy::~CertificateTableCopy() {
    // The thread works on this object's members, so they must outlive it; destroying a std::thread
    // that is still joinable would also end the process.
    if (filler_.joinable()) filler_.join();
}

void CertificateTableCopy::fillInBackground(std::shared_ptr<db::Database> database) {
    // A finished thread stays joinable until it is joined, so a second call starts nothing.
    if (filler_.joinable() || !database) return;
    // Set before the thread starts, so that queries go to the store at once rather than wait on
    // the mutex for the whole fill.
    filling_ = true;
    filler_ = std::thread([this, database = std::move(database)] {
        try {
            // Connection first, then mutex: callers of query and match also arrive with a
            // connection. The reverse order could deadlock, with this thread holding the mutex and
            // waiting for a connection while those who have one wait for the mutex.
            auto lease = database->acquire();
            std::lock_guard lock(mutex_);
            bringUp(*lease, database->options().connection);
        } catch (...) {
            // The first use fills the copy then, or reads the store.
        }
        filling_ = false;
    });
}

bool CertificateTableCopy::query(db::Connection& source, const db::ConnectionOptions& options,
                                 const std::set<std::string>& columns,
                                 const std::function<void(db::Connection&)>& query) {
    if (unusable_ || filling_) return false;
    std::lock_guard lock(mutex_);
    if (!bringUp(source, options, &columns)) return false;
    // The table is missing when a wanted column is not held, and one made for an earlier query
    // does not prove that this query's columns are there.
    if (!copy_->table || !holdsAll(copy_->columns, columns)) return false;
    copy_->table->lastUse = clock_.now();
    // Runs with the mutex held, so a slow query delays the other users of the copy.
    query(copy_->table->connection);
    return true;
}

bool CertificateTableCopy::match(
    db::Connection& source, const db::ConnectionOptions& options,
    const std::vector<ColumnCondition>& conditions, const std::optional<std::string>& kindColumn,
    const std::function<void(std::int64_t rowId, std::optional<std::string_view> kind)>& row) {
    if (unusable_ || filling_) return false;
    std::lock_guard lock(mutex_);
    // Done before the catch-up, which would otherwise also write the changed rows into a table
    // about to go.
    dropUnusedTable();
    if (!bringUp(source, options)) return false;
    return copy_->rows.match(conditions, kindColumn, row);
}

void CertificateTableCopy::dropUnusedTable() {
    // Running a query renews lastUse but matching does not, so a table goes once matches alone
    // have come for longer than kSqlKeptFor.
    if (copy_ && copy_->table && clock_.now() - copy_->table->lastUse > kSqlKeptFor) copy_->table.reset();
}

// Needs the mutex held. Decides between leaving the copy as it is, applying the changed rows and
// reading everything again. False means that the copy does not fit what `source` sees.
bool CertificateTableCopy::bringUp(db::Connection& source, const db::ConnectionOptions& options,
                                   const std::set<std::string>* tableColumns) {
    try {
        ReadSnapshot snapshot(source);
        if (!copy_ && !hasChangeLog(source)) {
            unusable_ = true;
            return false;
        }
        Snapshot log;
        // Apart, each is one step down the log's key; together they would read the whole log.
        {
            auto st = source.prepare("SELECT min(F_SEQ) FROM R_CERTIFICATE_CHANGE");
            st.step();
            // min and max over an empty log give one row holding NULL, which counts as 0.
            log.first = st.getOptionalInt64(0).value_or(0);
        }
        {
            auto st = source.prepare("SELECT max(F_SEQ) FROM R_CERTIFICATE_CHANGE");
            st.step();
            log.last = st.getOptionalInt64(0).value_or(0);
        }
        // A transaction begun before the last catch-up can see an older log. The copy cannot go
        // back, so this caller is turned away and the copy stays for the others.
        if (copy_ && log.last < copy_->changeNumber) return false;
        // With the copy at 100, a log of 101 to 150 is caught up. A log starting at 105 has lost
        // 101 to 104, so the table is read again. A log ending at 20100 is exactly 20000 ahead and
        // still caught up; 20101 refills.
        const bool refill =
            !copy_ || (log.last > copy_->changeNumber && (log.first > copy_->changeNumber + 1 ||
                                                          log.last - copy_->changeNumber > kRefillBeyond));
        if (refill) {
            // Frees the old copy first, so that two never fill memory together.
            copy_.reset();
            copy_ = fill(source, log.last);
        } else if (log.last > copy_->changeNumber) {
            catchUp(source, *copy_, log.last);
        }
        // In the same snapshot, so that the table holds what the columns hold.
        if (tableColumns != nullptr && !copy_->table && holdsAll(copy_->columns, *tableColumns))
            fillTable(source, options, *copy_);
        return true;
    } catch (const std::exception&) {
        // A failure may leave a row removed but not yet put back, so the whole copy goes and the
        // next call fills a new one.
        copy_.reset();
        return false;
    }
}

bool CertificateTableCopy::hasChangeLog(db::Connection& source) {
    auto st = source.prepare(
        "SELECT count(*) FROM sqlite_master WHERE (type = 'trigger' AND tbl_name = ?1 AND name IN "
        "('R_CERTIFICATE_CHANGE_INSERT', 'R_CERTIFICATE_CHANGE_UPDATE', 'R_CERTIFICATE_CHANGE_DELETE')) "
        "OR (type = 'table' AND name = 'R_CERTIFICATE_CHANGE')");
    st.bind(1, table_);
    st.step();
    // Three triggers and the log table make 4. With one trigger missing, some changes would go
    // unlogged and the copy would go stale unnoticed.
    return st.getInt64(0) == 4;
}

std::unique_ptr<CertificateTableCopy::Copy> CertificateTableCopy::fill(db::Connection& source,
                                                                       std::int64_t changeNumber) {
    // The store's own column names and declared types: the copy compares values as the file does.
    std::vector<std::pair<std::string, std::string>> declared;
    {
        auto st = source.prepare("PRAGMA table_info(" + quoted(table_) + ")");
        const int name = st.columnIndex("name");
        const int type = st.columnIndex("type");
        while (st.step()) {
            std::string column = st.getText(name);
            if (!leftOut(column)) declared.emplace_back(std::move(column), st.getText(type));
        }
    }
    auto copy = std::make_unique<Copy>(Copy{changeNumber, declared, {}, {}, TableColumns(declared), nullptr});
    std::string names = "rowid";
    for (const auto& [name, type] : declared) {
        names += ", " + quoted(name);
        copy->columns.insert(name);
    }
    // Kept for later: fillTable runs it as it stands and catchUp adds a row id condition, so both
    // get the columns in the order of `declared`.
    copy->select = "SELECT " + names + " FROM " + quoted(table_);
    auto from = source.prepare(copy->select);
    copyRows(from, nullptr, &copy->rows, static_cast<int>(declared.size()) + 1);
    copy->rows.settle();
    return copy;
}

void CertificateTableCopy::fillTable(db::Connection& source, const db::ConnectionOptions& options,
                                     Copy& copy) {
    auto table = std::make_unique<Table>(Table{db::Connection::openInMemory(options), {}, clock_.now()});
    std::string create = "CREATE TABLE " + quoted(table_) + " (";
    std::string names = "rowid";
    std::string marks = "?1";
    // Ends as the number of placeholders, row id included. Two columns a and b give "rowid, a, b",
    // "?1, ?2, ?3" and 3, the count copyRows expects.
    int index = 1;
    for (const auto& [name, type] : copy.declared) {
        create += (index == 1 ? "" : ", ") + quoted(name) + " " + type;
        names += ", " + quoted(name);
        marks += ", ?" + std::to_string(++index);
    }
    create += ")";
    table->connection.execute(create);
    // The index can be created only when the store's table has both columns.
    if (copy.columns.contains("F_USER_ID") && copy.columns.contains("DTYPE")) {
        table->connection.execute("CREATE INDEX COPY_USER_KIND_INDEX ON " + quoted(table_) +
                                  " (F_USER_ID, DTYPE)");
    }
    // Naming rowid keeps the store's row ids, by which catchUp later finds the rows to delete.
    table->insert = "INSERT INTO " + quoted(table_) + " (" + names + ") VALUES (" + marks + ")";
    CopyTransaction transaction(table->connection);
    {
        auto from = source.prepare(copy.select);
        auto into = table->connection.prepare(table->insert);
        // The columns hold these rows already.
        copyRows(from, &into, nullptr, index);
    }
    transaction.commit();
    copy.table = std::move(table);
}

void CertificateTableCopy::catchUp(db::Connection& source, Copy& copy, std::int64_t changeNumber) {
    // Declared before the statements and so destroyed after them: on an error they are gone before
    // the rollback runs.
    std::optional<CopyTransaction> transaction;
    std::optional<db::Statement> remove;
    std::optional<db::Statement> into;
    if (copy.table) {
        transaction.emplace(copy.table->connection);
        remove.emplace(copy.table->connection.prepare("DELETE FROM " + quoted(table_) + " WHERE rowid = ?1"));
        into.emplace(copy.table->connection.prepare(copy.table->insert));
    }
    const int columns = static_cast<int>(copy.columns.size()) + 1;
    // DISTINCT visits a row once however often it changed. From 100, with 101 and 102 for row 7
    // and 103 for the deletion of row 4, row 7 is removed and read in its present state, while row
    // 4 is removed and its read finds nothing.
    auto changed = source.prepare("SELECT DISTINCT F_ROW_ID FROM R_CERTIFICATE_CHANGE WHERE F_SEQ > ?1");
    changed.bind(1, copy.changeNumber);
    auto from = source.prepare(copy.select + " WHERE rowid = ?1");
    while (changed.step()) {
        const std::int64_t rowId = changed.getInt64(0);
        if (remove) {
            remove->bind(1, rowId);
            remove->execute();
            remove->reset();
        }
        copy.rows.remove(rowId);
        from.bind(1, rowId);
        copyRows(from, into ? &*into : nullptr, &copy.rows, columns);
        from.reset();
    }
    if (transaction) transaction->commit();
    // Moves on only after all the rows are in, so the number never claims changes the copy lacks.
    copy.changeNumber = changeNumber;
}

std::int64_t CertificateTableCopy::memoryUsed() {
    std::lock_guard lock(mutex_);
    if (!copy_) return 0;
    // An in-memory SQLite database lives in its page cache, so the cache's size is that of the
    // table. Without a table it stays 0 and the columns alone count.
    int current = 0;
    int highest = 0;
    if (copy_->table)
        sqlite3_db_status(copy_->table->connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest,
                          0);
    return current + static_cast<std::int64_t>(copy_->rows.bytes());
}

bool CertificateTableCopy::holdsTable() {
    std::lock_guard lock(mutex_);
    return copy_ && copy_->table;
}

}  // namespace mervane::certificates::repository
