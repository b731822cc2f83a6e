#include "logs/log_download.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "db/transaction.hpp"
#include "logs/log_store.hpp"
#include "logs/log_text.hpp"
#include "logs/log_xml_document.hpp"

namespace mervane::logs {

std::string delivered_record::format(const DeliveredRecord& record) {
    return nlohmann::ordered_json{
        {"id", record.id}, {"createTimestamp", record.createTimestamp}, {"fetchDate", record.fetchDate}}
        .dump();
}

std::optional<DeliveredRecord> delivered_record::parse(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto id = json.find("id");
    const auto created = json.find("createTimestamp");
    const auto date = json.find("fetchDate");
    if (id == json.end() || !id->is_number_integer() || created == json.end() ||
        !created->is_number_integer() || date == json.end() || !date->is_string()) {
        return std::nullopt;
    }
    return DeliveredRecord{id->get<std::int64_t>(), created->get<std::int64_t>(), date->get<std::string>()};
}

// One download in progress: its snapshot, the document made so far, and whether it was settled.
class XmlDownload final : public ExportPieces {
public:
    XmlDownload(LogDownloads& owner, LogStoreQueries::Cursor cursor, LogDownloads::Plan plan, bool consistent,
                std::string additionalErrors)
        : owner_(owner),
          cursor_(std::move(cursor)),
          plan_(std::move(plan)),
          document_(consistent),
          additionalErrors_(std::move(additionalErrors)) {}

    ~XmlDownload() override {
        if (settled_) return;
        try {
            failed("The download ended before it was sent");
        } catch (...) {
        }
    }

    std::optional<std::string> next() override {
        if (complete_) return std::nullopt;
        while (document_.pending() < EXPORT_PIECE_BYTES) {
            const auto batch = cursor_.next();
            if (batch.empty()) {
                document_.end(additionalErrors_);
                complete_ = true;
                // From here the client may hold the whole document: the next download waits for
                // this one to be settled.
                owner_.ending();
                ending_ = true;
                break;
            }
            for (const auto& record : batch) {
                newest_ =
                    std::max(newest_.value_or(record.getCreateTimestamp()), record.getCreateTimestamp());
                document_.add(record);
            }
        }
        return document_.take();
    }

    void delivered() override {
        if (!complete_) return failed("The download ended before its document did");
        if (settled_) return;
        settled_ = true;
        Settle settle{*this};
        // A snapshot that could not be read in order gave fewer records than it holds.
        if (cursor_.broken()) return;
        try {
            owner_.advance(plan_, newest_);
        } catch (const std::exception& e) {
            // Delivered, but not marked: the next download holds these records again.
            if (owner_.reports_.failed) owner_.reports_.failed(e.what());
            return;
        }
        if (owner_.reports_.delivered) owner_.reports_.delivered();
    }

    void failed(std::string_view reason) override {
        if (settled_) return;
        settled_ = true;
        Settle settle{*this};
        if (owner_.reports_.failed) owner_.reports_.failed(reason);
    }

private:
    struct Settle {
        XmlDownload& download;
        ~Settle() {
            if (download.ending_) download.owner_.settled();
            download.ending_ = false;
        }
    };

    LogDownloads& owner_;
    LogStoreQueries::Cursor cursor_;
    LogDownloads::Plan plan_;
    LogXmlDocument document_;
    std::string additionalErrors_;
    std::optional<std::int64_t> newest_;
    bool complete_ = false;
    bool ending_ = false;
    bool settled_ = false;
};

LogDownloads::LogDownloads(LogStoreQueries& queries, LogConfigurationRows& rows, LogsRepository& store,
                           db::TransactionManager* transactions, const common::control::Clock& clock,
                           DownloadReports reports)
    : queries_(queries),
      rows_(rows),
      store_(store),
      transactions_(transactions),
      clock_(clock),
      reports_(std::move(reports)) {}

template <class F>
decltype(auto) LogDownloads::inTransaction(F&& work) {
    if (!transactions_) return work();
    return transactions_->run(db::Propagation::Required, std::forward<F>(work));
}

LogDownloads::Mark LogDownloads::readMark() {
    return Mark{rows_.findConfigurationByConfigKey(LOG_ENTRIES_FETCH_DATE),
                rows_.findConfigurationByConfigKey(LOG_ENTRIES_FETCH_RECORD)};
}

LogDownloads::Plan LogDownloads::plan(const Mark& mark, LogStoreQueries::Cursor& cursor) {
    Plan plan;
    plan.read = mark;
    const auto ids = cursor.ids();
    if (ids) {
        plan.highest = ids->second;
        if (const auto newest = cursor.find(ids->second))
            plan.highestTimestamp = newest->getCreateTimestamp();
    }
    if (!mark.fetchDate) {
        // The first download: every record, oldest first.
        plan.descending = false;
        if (ids) cursor.restrict(ids->first, ids->second, false);
        return plan;
    }
    // A value that is no number fails the download and stays as it is.
    const std::int64_t since = parseDecimal(*mark.fetchDate);
    std::optional<std::int64_t> lowest;
    const auto record = mark.record ? delivered_record::parse(*mark.record) : std::nullopt;
    if (!ids) {
        // Nothing stored.
    } else if (record && record->fetchDate == *mark.fetchDate) {
        // After the last record delivered, unless its id now names another record: the store
        // was emptied since and numbers from 1 again, so everything in it is new.
        bool renumbered = record->id > ids->second;
        if (!renumbered && record->id > 0) {
            const auto same = cursor.find(record->id);
            renumbered = same && same->getCreateTimestamp() != record->createTimestamp;
        }
        lowest = renumbered ? ids->first : record->id + 1;
    } else {
        // A mark of the time alone: the records newer than it, as the downloads that wrote it
        // took them.
        lowest = cursor.lowestNewerThan(since);
    }
    if (lowest && *lowest <= ids->second) {
        cursor.restrict(*lowest, ids->second, true);
    } else {
        cursor.restrict(0, -1, true);
    }
    return plan;
}

void LogDownloads::advance(const Plan& plan, std::optional<std::int64_t> newest) {
    inTransaction([&] {
        const Mark stored = readMark();
        const std::int64_t now = clock_.epochMillis();
        // The newest creation time delivered, never later than now: a record stamped ahead of a
        // clock that was set back must not hold back those that follow it on a time mark.
        std::optional<std::string> date = plan.read.fetchDate;
        if (newest) {
            std::int64_t latest = *newest;
            if (date) {
                try {
                    latest = std::max(latest, parseDecimal(*date));
                } catch (const std::invalid_argument&) {
                }
            }
            date = std::to_string(std::min(latest, now));
        } else if (!date) {
            date = std::to_string(now);
        }
        const DeliveredRecord last{plan.highest.value_or(0), plan.highest ? plan.highestTimestamp : 0, *date};
        if (stored != plan.read) {
            // Another download was delivered meanwhile: the mark only moves forward.
            const auto theirs = stored.record ? delivered_record::parse(*stored.record) : std::nullopt;
            if (theirs && theirs->id >= last.id) return;
        }
        if (stored.fetchDate != date) rows_.putConfiguration(LOG_ENTRIES_FETCH_DATE, *date);
        const std::string text = delivered_record::format(last);
        if (stored.record != text) rows_.putConfiguration(LOG_ENTRIES_FETCH_RECORD, text);
    });
}

void LogDownloads::waitForEnding() {
    std::unique_lock lock(mutex_);
    settledSignal_.wait_for(lock, kSettleWait, [this] { return ending_ == 0; });
}

void LogDownloads::ending() {
    std::lock_guard lock(mutex_);
    ++ending_;
}

void LogDownloads::settled() {
    {
        std::lock_guard lock(mutex_);
        --ending_;
    }
    settledSignal_.notify_all();
}

std::unique_ptr<ExportPieces> LogDownloads::begin() {
    waitForEnding();
    // The mark before the snapshot: every record it names is in the snapshot, unless removed.
    const Mark mark = inTransaction([this] { return readMark(); });
    auto cursor = queries_.readLogs();
    Plan planned = plan(mark, cursor);
    const bool consistent = !cursor.holdsInvalid();
    return std::make_unique<XmlDownload>(*this, std::move(cursor), std::move(planned), consistent,
                                         errorsAsString(store_.integrityErrors()));
}

std::vector<KAVROLog> LogDownloads::takeRecords() {
    waitForEnding();
    const Mark mark = inTransaction([this] { return readMark(); });
    auto cursor = queries_.readLogs();
    const Plan planned = plan(mark, cursor);
    std::vector<KAVROLog> records;
    std::optional<std::int64_t> newest;
    for (auto batch = cursor.next(1000); !batch.empty(); batch = cursor.next(1000)) {
        for (auto& record : batch) {
            newest = std::max(newest.value_or(record.getCreateTimestamp()), record.getCreateTimestamp());
            records.push_back(std::move(record));
        }
    }
    if (!cursor.broken()) advance(planned, newest);
    return records;
}

}  // namespace mervane::logs
