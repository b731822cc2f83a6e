#pragma once

// A copy of the certificate table in memory, without its large columns (the certificate itself
// and the request's signature), for the counts of the certificate table and the positions of
// their matches. A count over 100,000 certificates in the encrypted file decrypts every row; the
// copy answers the same SQL from memory, with the same column types, so that comparisons, LIKE
// and NULLs behave as in the file.
//
// The copy is exact for the snapshot of the connection it is used with: each use first reads, in
// that snapshot, the change log that triggers on R_CERTIFICATE keep for every writer
// (R_CERTIFICATE_CHANGE, one number per changed row in commit order) and copies again the rows
// changed since the copy's own number. A snapshot older than the copy, a log that no longer
// reaches back to it, a store without the triggers, or a query on a column the copy leaves out:
// the caller reads the store instead. Rows keep their row ids, so the copy's row order is the
// store's.
//
// The copy holds its rows as columns (TableColumns), on which the counts test the filter's
// conditions in code without running SQL row by row. A condition or value the code does not
// answer exactly (a wildcard in a searched text, the key usage's bits) leaves the count to SQL:
// the copy then also holds the same rows as a table of an in-memory database, filled from the
// store on the first such count and brought up to date with the columns. That table costs about
// as much memory as the columns did before they kept each distinct value once (some 57 MB for
// 100,000 certificates) and most counts never need it, so it is dropped again when no count has
// used it for kSqlKeptFor.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "certificates/repository/column_condition.hpp"
#include "certificates/repository/table_columns.hpp"
#include "common/control/clock.hpp"
#include "db/database.hpp"

namespace mervane::certificates::repository {

class CertificateTableCopy {
public:
    static constexpr std::chrono::minutes kSqlKeptFor{10};

    // The table's name as the queries spell it; the clock whose steady time times the table's
    // keeping.
    CertificateTableCopy(std::string table, const common::control::Clock& clock);
    ~CertificateTableCopy();
    CertificateTableCopy(const CertificateTableCopy&) = delete;
    CertificateTableCopy& operator=(const CertificateTableCopy&) = delete;

    // Fills the copy on a thread and a connection of its own, so that the first count of the
    // table does not wait for it. Until it is filled, uses read the store.
    void fillInBackground(std::shared_ptr<db::Database> database);

    // Runs `query` on the copy's table, brought to the snapshot of `source` (a connection outside
    // a transaction, opened with `options`) under the copy's lock, filling the table first when
    // there is none. Returns false without running it when the copy cannot answer for that
    // snapshot or does not hold each of `columns`. Errors of the copy itself drop it (the next
    // use fills it again) and are answered with false; errors of `query` reach the caller.
    bool query(db::Connection& source, const db::ConnectionOptions& options,
               const std::set<std::string>& columns, const std::function<void(db::Connection&)>& query);

    // Brings the copy to `source`'s snapshot as `query` does and calls `row` with the row id and
    // the value of `kindColumn` (nullopt for NULL) of each row that passes every condition, in
    // row order. Returns false without calling it when the copy cannot answer for that snapshot
    // or its columns do not test the conditions exactly (see TableColumns).
    bool match(db::Connection& source, const db::ConnectionOptions& options,
               const std::vector<ColumnCondition>& conditions, const std::optional<std::string>& kindColumn,
               const std::function<void(std::int64_t rowId, std::optional<std::string_view> kind)>& row);

    // Memory the copy's columns and table hold, in bytes (0 without a copy).
    std::int64_t memoryUsed();
    // Whether the copy holds its rows as a table too (for tests).
    bool holdsTable();

private:
    // The rows as a table of an in-memory database, with the same column names and types.
    struct Table {
        db::Connection connection;
        std::string insert;  // the insert of one row into it
        std::chrono::steady_clock::time_point lastUse;
    };
    struct Copy {
        std::int64_t changeNumber = 0;
        std::vector<std::pair<std::string, std::string>> declared;  // names and declared types
        std::set<std::string> columns;
        std::string select;  // "SELECT rowid, <the columns> FROM <table>"
        TableColumns rows;
        std::unique_ptr<Table> table;  // only while counts need SQL
    };
    struct Snapshot {
        std::int64_t first = 0;  // the oldest change the log keeps, 0 for an empty log
        std::int64_t last = 0;   // the newest, 0 for an empty log
    };

    // With the copy's lock held: brings the copy to `source`'s snapshot; false when it cannot.
    // With `tableColumns`, also fills the copy's table when there is none and it would hold them.
    bool bringUp(db::Connection& source, const db::ConnectionOptions& options,
                 const std::set<std::string>* tableColumns = nullptr);
    bool hasChangeLog(db::Connection& source);
    std::unique_ptr<Copy> fill(db::Connection& source, std::int64_t changeNumber);
    // With the copy brought to `source`'s snapshot: fills its table from the same snapshot.
    void fillTable(db::Connection& source, const db::ConnectionOptions& options, Copy& copy);
    void catchUp(db::Connection& source, Copy& copy, std::int64_t changeNumber);
    // Drops the table when no count has used it for kSqlKeptFor.
    void dropUnusedTable();

    const std::string table_;
    const common::control::Clock& clock_;
    std::mutex mutex_;
    std::unique_ptr<Copy> copy_;
    std::atomic<bool> filling_{false};
    std::atomic<bool> unusable_{false};
    std::thread filler_;
};

}  // namespace mervane::certificates::repository
