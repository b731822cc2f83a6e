#include "certificates/repository/certificate_table_copy.hpp"

#include <malloc.h>

#include <utility>

namespace mervane::certificates::repository {

namespace {

// Most of a row's bytes, and no column the table filters on (a filter on one reads the file).
bool leftOut(const std::string& column) {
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
    explicit ReadSnapshot(db::Connection& connection)
        : connection_(connection), own_(!connection.inTransaction()) {
        if (own_) connection_.execute("BEGIN");
    }
    ~ReadSnapshot() {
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

// Copies the rows `from` reads (the row id, then the columns) into the copy's table and columns.
void copyRows(db::Statement& from, db::Statement& into, TableColumns& rows, int columns) {
    std::vector<db::Value> values(static_cast<std::size_t>(columns - 1));
    while (from.step()) {
        into.bind(1, from.getValue(0));
        for (int i = 1; i < columns; ++i) {
            values[static_cast<std::size_t>(i - 1)] = from.getValue(i);
            into.bind(i + 1, values[static_cast<std::size_t>(i - 1)]);
        }
        into.execute();
        into.reset();
        into.clearBindings();
        rows.put(from.getInt64(0), values);
    }
}

}  // namespace

CertificateTableCopy::CertificateTableCopy(std::string table) : table_(std::move(table)) {}

CertificateTableCopy::~CertificateTableCopy() {
    if (filler_.joinable()) filler_.join();
}

void CertificateTableCopy::fillInBackground(std::shared_ptr<db::Database> database) {
    if (filler_.joinable() || !database) return;
    filling_ = true;
    filler_ = std::thread([this, database = std::move(database)] {
        try {
            auto lease = database->acquire();
            std::lock_guard lock(mutex_);
            bringUp(*lease, database->options().connection);
        } catch (...) {
            // The first use fills the copy then, or reads the store.
        }
        // The fill read every row of the store through buffers and a page cache that are gone
        // now; the allocator keeps what they freed unless it is told to give it back.
        ::malloc_trim(0);
        filling_ = false;
    });
}

bool CertificateTableCopy::query(db::Connection& source, const db::ConnectionOptions& options,
                                 const std::set<std::string>& columns,
                                 const std::function<void(db::Connection&)>& query) {
    if (unusable_ || filling_) return false;
    std::lock_guard lock(mutex_);
    if (!bringUp(source, options)) return false;
    for (const auto& column : columns)
        if (!copy_->columns.contains(column)) return false;
    query(copy_->connection);
    return true;
}

bool CertificateTableCopy::match(
    db::Connection& source, const db::ConnectionOptions& options,
    const std::vector<ColumnCondition>& conditions, const std::optional<std::string>& kindColumn,
    const std::function<void(std::int64_t rowId, std::optional<std::string_view> kind)>& row) {
    if (unusable_ || filling_) return false;
    std::lock_guard lock(mutex_);
    if (!bringUp(source, options)) return false;
    return copy_->rows.match(conditions, kindColumn, row);
}

bool CertificateTableCopy::bringUp(db::Connection& source, const db::ConnectionOptions& options) {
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
            log.first = st.getOptionalInt64(0).value_or(0);
        }
        {
            auto st = source.prepare("SELECT max(F_SEQ) FROM R_CERTIFICATE_CHANGE");
            st.step();
            log.last = st.getOptionalInt64(0).value_or(0);
        }
        if (copy_ && log.last < copy_->changeNumber) return false;
        const bool refill =
            !copy_ || (log.last > copy_->changeNumber && (log.first > copy_->changeNumber + 1 ||
                                                          log.last - copy_->changeNumber > kRefillBeyond));
        if (refill) {
            copy_.reset();
            copy_ = fill(source, options, log.last);
        } else if (log.last > copy_->changeNumber) {
            catchUp(source, *copy_, log.last);
        }
        return true;
    } catch (const std::exception&) {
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
    return st.getInt64(0) == 4;
}

std::unique_ptr<CertificateTableCopy::Copy> CertificateTableCopy::fill(db::Connection& source,
                                                                       const db::ConnectionOptions& options,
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
    auto copy = std::make_unique<Copy>(
        Copy{db::Connection::openInMemory(options), changeNumber, {}, {}, {}, TableColumns(declared)});
    std::string create = "CREATE TABLE " + quoted(table_) + " (";
    std::string names = "rowid";
    std::string marks = "?1";
    int index = 1;
    for (const auto& [name, type] : declared) {
        create += (index == 1 ? "" : ", ") + quoted(name) + " " + type;
        names += ", " + quoted(name);
        marks += ", ?" + std::to_string(++index);
        copy->columns.insert(name);
    }
    create += ")";
    copy->connection.execute(create);
    if (copy->columns.contains("F_USER_ID") && copy->columns.contains("DTYPE")) {
        copy->connection.execute("CREATE INDEX COPY_USER_KIND_INDEX ON " + quoted(table_) +
                                 " (F_USER_ID, DTYPE)");
    }
    copy->select = "SELECT " + names + " FROM " + quoted(table_);
    copy->insert = "INSERT INTO " + quoted(table_) + " (" + names + ") VALUES (" + marks + ")";

    CopyTransaction transaction(copy->connection);
    auto from = source.prepare(copy->select);
    auto into = copy->connection.prepare(copy->insert);
    copyRows(from, into, copy->rows, index);
    transaction.commit();
    copy->rows.settle();
    return copy;
}

void CertificateTableCopy::catchUp(db::Connection& source, Copy& copy, std::int64_t changeNumber) {
    CopyTransaction transaction(copy.connection);
    const int columns = static_cast<int>(copy.columns.size()) + 1;
    auto changed = source.prepare("SELECT DISTINCT F_ROW_ID FROM R_CERTIFICATE_CHANGE WHERE F_SEQ > ?1");
    changed.bind(1, copy.changeNumber);
    auto remove = copy.connection.prepare("DELETE FROM " + quoted(table_) + " WHERE rowid = ?1");
    auto from = source.prepare(copy.select + " WHERE rowid = ?1");
    auto into = copy.connection.prepare(copy.insert);
    while (changed.step()) {
        const std::int64_t rowId = changed.getInt64(0);
        remove.bind(1, rowId);
        remove.execute();
        remove.reset();
        copy.rows.remove(rowId);
        from.bind(1, rowId);
        copyRows(from, into, copy.rows, columns);
        from.reset();
    }
    transaction.commit();
    copy.changeNumber = changeNumber;
}

std::int64_t CertificateTableCopy::memoryUsed() {
    std::lock_guard lock(mutex_);
    if (!copy_) return 0;
    int current = 0;
    int highest = 0;
    sqlite3_db_status(copy_->connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
    return current + static_cast<std::int64_t>(copy_->rows.bytes());
}

}  // namespace mervane::certificates::repository
