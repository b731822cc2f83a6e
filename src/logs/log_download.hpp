#pragma once

// The incremental download of the audit records (GET /logs/getLogFile and its versions): the
// records since the last delivered download as one XML document, written piece by piece from
// one snapshot of the store, and the mark of what was delivered, moved only once the whole
// document reached the client. A download that is cut off (the client goes away, a write times
// out, the process dies) leaves the mark where it was: the next one delivers its records again.
//
//   LogDownloads downloads(queries, rows, store, &transactions, clock, reports);
//   auto download = downloads.begin();
//   while (auto piece = download->next()) send(*piece);
//   download->delivered();      // the mark moves on, "000458" is written
//
// The mark is two settings rows. "LOG_ENTRIES_FETCH_DATE" keeps, as always, a time: the newest
// creation time delivered (never later than the time of the download). "LOG_ENTRIES_FETCH_RECORD"
// names the last record delivered itself, by id and creation time, with the time row's value
// it was written with. The next download holds the records after that id, newest first, so a
// record stamped in the same millisecond as the last one delivered, but committed after that
// download read the store, comes with the next one; and the first download holds every record,
// oldest first. Where the record row is missing, or the time row no longer holds the value it
// was written with (a store of an older version, or an older version ran a download since), the
// time alone decides, as it did there: the records created after it. Where the id no longer
// names that record (the store was emptied and numbers from 1 again), every stored record is new.
//
// A download that has handed out the end of its document is settled (delivered or not) before
// the next one reads the mark: a client that got the whole document and asks at once for the
// next never gets the same records twice. Downloads that run side by side otherwise may deliver
// the same records; the mark then only moves forward.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/clock.hpp"
#include "logs/export_pieces.hpp"
#include "logs/kavro_log.hpp"
#include "logs/log_configuration_rows.hpp"
#include "logs/log_store_queries.hpp"

namespace mervane::db {
class TransactionManager;
}

namespace mervane::logs {

class LogsRepository;

// The last record a download delivered, as "LOG_ENTRIES_FETCH_RECORD" keeps it (a JSON object).
struct DeliveredRecord {
    std::int64_t id = 0;               // 0: none (the store was empty)
    std::int64_t createTimestamp = 0;  // its creation time
    std::string fetchDate;             // "LOG_ENTRIES_FETCH_DATE" as it was written with it
};

namespace delivered_record {
std::string format(const DeliveredRecord& record);
// Nothing for a text that is not such an object.
std::optional<DeliveredRecord> parse(std::string_view text);
}  // namespace delivered_record

// What the log service records about downloads.
struct DownloadReports {
    // A whole download reached its client: the audit record "000458".
    std::function<void()> delivered;
    // One did not: the file log's record, with the reason.
    std::function<void(std::string_view reason)> failed;
};

class LogDownloads {
public:
    static constexpr std::string_view LOG_ENTRIES_FETCH_DATE = "LOG_ENTRIES_FETCH_DATE";
    static constexpr std::string_view LOG_ENTRIES_FETCH_RECORD = "LOG_ENTRIES_FETCH_RECORD";

    // `clock`: the time of a download. `transactions`: for the settings rows; null: none.
    LogDownloads(LogStoreQueries& queries, LogConfigurationRows& rows, LogsRepository& store,
                 db::TransactionManager* transactions, const common::control::Clock& clock,
                 DownloadReports reports);
    LogDownloads(const LogDownloads&) = delete;
    LogDownloads& operator=(const LogDownloads&) = delete;

    // A download of the records after the mark, once a download that has ended its document is
    // settled (for at most kSettleWait). The store not open: LogStorageException.
    std::unique_ptr<ExportPieces> begin();
    // The records of a download at once, the mark moved on (no document, no "000458").
    std::vector<KAVROLog> takeRecords();

    // How long a download waits for the one before it to settle; past that both go on.
    static constexpr std::chrono::seconds kSettleWait{30};

private:
    friend class XmlDownload;
    struct Mark {
        std::optional<std::string> fetchDate;
        std::optional<std::string> record;
        bool operator==(const Mark&) const = default;
    };
    // What a download delivers, decided on its snapshot.
    struct Plan {
        Mark read;                            // the mark it started from
        bool descending = true;               // false for the first download
        std::optional<std::int64_t> highest;  // the snapshot's highest id
        std::int64_t highestTimestamp = 0;
    };
    Plan plan(const Mark& mark, LogStoreQueries::Cursor& cursor);
    Mark readMark();
    // The mark after a download delivered `plan` with `newest` its latest creation time.
    void advance(const Plan& plan, std::optional<std::int64_t> newest);
    void waitForEnding();
    void ending();
    void settled();
    template <class F>
    decltype(auto) inTransaction(F&& work);

    LogStoreQueries& queries_;
    LogConfigurationRows& rows_;
    LogsRepository& store_;
    db::TransactionManager* transactions_;
    const common::control::Clock& clock_;
    DownloadReports reports_;

    std::mutex mutex_;
    std::condition_variable settledSignal_;
    int ending_ = 0;
};

}  // namespace mervane::logs
