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
// The copy also holds its rows as columns (TableColumns), kept with it, on which the counts test
// the filter's conditions in code without running SQL row by row; a condition or value the code
// does not answer exactly leaves the count to the copy's SQL.

#include <atomic>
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
#include "db/database.hpp"

namespace mervane::certificates::repository {

class CertificateTableCopy {
public:
    // The table's name as the queries spell it.
    explicit CertificateTableCopy(std::string table);
    ~CertificateTableCopy();
    CertificateTableCopy(const CertificateTableCopy&) = delete;
    CertificateTableCopy& operator=(const CertificateTableCopy&) = delete;

    // Fills the copy on a thread and a connection of its own, so that the first count of the
    // table does not wait for it. Until it is filled, uses read the store.
    void fillInBackground(std::shared_ptr<db::Database> database);

    // Runs `query` on the copy, brought to the snapshot of `source` (a connection outside a
    // transaction, opened with `options`) under the copy's lock. Returns false without running
    // it when the copy cannot answer for that snapshot or does not hold each of `columns`.
    // Errors of the copy itself drop it (the next use fills it again) and are answered with
    // false; errors of `query` reach the caller.
    bool query(db::Connection& source, const db::ConnectionOptions& options,
               const std::set<std::string>& columns, const std::function<void(db::Connection&)>& query);

    // Brings the copy to `source`'s snapshot as `query` does and calls `row` with the row id and
    // the value of `kindColumn` (nullopt for NULL) of each row that passes every condition, in
    // row order. Returns false without calling it when the copy cannot answer for that snapshot
    // or its columns do not test the conditions exactly (see TableColumns).
    bool match(db::Connection& source, const db::ConnectionOptions& options,
               const std::vector<ColumnCondition>& conditions, const std::optional<std::string>& kindColumn,
               const std::function<void(std::int64_t rowId, std::optional<std::string_view> kind)>& row);

    // Memory the copy's database and columns hold, in bytes (0 without a copy).
    std::int64_t memoryUsed();

private:
    struct Copy {
        db::Connection connection;
        std::int64_t changeNumber = 0;
        std::set<std::string> columns;
        std::string select;  // "SELECT rowid, <the columns> FROM <table>"
        std::string insert;  // the insert of one such row into the copy
        TableColumns rows;   // the same rows as columns
    };
    struct Snapshot {
        std::int64_t first = 0;  // the oldest change the log keeps, 0 for an empty log
        std::int64_t last = 0;   // the newest, 0 for an empty log
    };

    // With the copy's lock held: brings the copy to `source`'s snapshot; false when it cannot.
    bool bringUp(db::Connection& source, const db::ConnectionOptions& options);
    bool hasChangeLog(db::Connection& source);
    std::unique_ptr<Copy> fill(db::Connection& source, const db::ConnectionOptions& options,
                               std::int64_t changeNumber);
    void catchUp(db::Connection& source, Copy& copy, std::int64_t changeNumber);

    const std::string table_;
    std::mutex mutex_;
    std::unique_ptr<Copy> copy_;
    std::atomic<bool> filling_{false};
    std::atomic<bool> unusable_{false};
    std::thread filler_;
};

}  // namespace mervane::certificates::repository
