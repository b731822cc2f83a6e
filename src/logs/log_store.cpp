#include "logs/log_store.hpp"

#include <malloc.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <span>

#include "common/control/error_text.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/utf8.hpp"
#include "db/key_value_store.hpp"
#include "logs/log_projection.hpp"
#include "logs/log_storage_exception.hpp"

namespace mervane::logs {

using common::control::errorLines;
using common::control::Level;

namespace {

constexpr std::string_view kClass = "LogsRepository";
constexpr std::int32_t kMaxRemovedPerRun = 10000;

// The store's own tables: the projection, and the number of the last journal entry committed.
void prepareStore(db::Connection& connection) {
    projection::prepareStore(connection);
    connection.executeScript(
        "CREATE TABLE IF NOT EXISTS log_journal (id INTEGER PRIMARY KEY CHECK (id = 1), folded INTEGER NOT "
        "NULL);"
        "INSERT OR IGNORE INTO log_journal (id, folded) VALUES (1, 0);");
}

std::int64_t asInteger(const std::optional<db::StoreKey>& key) { return std::get<std::int64_t>(*key); }

// The record as the store can keep it: its JSON form holds Unicode text only, so bytes that are
// no part of well-formed UTF-8 (a request value can carry any) become U+FFFD before the record
// is numbered and checksummed. Otherwise it could not be written at all and would be lost.
KAVROLog storable(KAVROLog record) {
    const auto wellFormed = [](const std::optional<std::string>& text) {
        return !text || common::control::isWellFormedUtf8(*text);
    };
    if (wellFormed(record.getCreateUser()) && wellFormed(record.getType()) && wellFormed(record.getMessage()))
        return record;
    const auto fixed = [](const std::optional<std::string>& text) -> std::optional<std::string> {
        if (!text) return std::nullopt;
        return common::control::toWellFormedUtf8(*text);
    };
    return KAVROLog(fixed(record.getCreateUser()), fixed(record.getType()), fixed(record.getMessage()),
                    record.getCreateTimestamp());
}

}  // namespace

std::string_view integrityErrorText(IntegrityErrors error) {
    switch (error) {
        case IntegrityErrors::RECREATED:
            return "Logs store was recreated.";
        case IntegrityErrors::USING_OLD_VERSION:
            return "Older version of logs store is used.";
        case IntegrityErrors::MANIPULATED:
            return "Logs have been manipulated.";
    }
    return "";
}

std::string errorsAsString(const std::set<IntegrityErrors>& errors) {
    std::string text;
    for (auto error : errors) text += integrityErrorText(error);
    return text;
}

const std::vector<std::string>& levelList() {
    static const std::vector<std::string> levels{"INFO", "WARNING", "SEVERE", "CONFIG", "FINE", "FINER"};
    return levels;
}

LogsRepository::LogsRepository(const common::control::Clock& clock, LogStoreEnvironment environment)
    : clock_(clock),
      environment_(std::move(environment)),
      pending_(environment_.pending ? environment_.pending : std::make_shared<PendingAuditSink>()),
      writer_(AuditWriter::Target{
          [this] { return handle(); },
          [this](std::vector<KAVROLog>& group, const std::vector<std::uint64_t>& sequences) {
              std::lock_guard lock(storeLock_);
              writeGroup(group, sequences);
          },
          [this](Level level, std::string_view message, const std::exception* error) {
              fileLog(level, message, error);
          }}) {}

LogsRepository::~LogsRepository() {
    try {
        close();
    } catch (...) {
        // Closing at destruction: what was committed stays.
    }
}

void LogsRepository::fileLog(Level level, std::string_view message, const std::exception* error) const {
    if (!environment_.backend) return;
    LogBackend& backend = *environment_.backend;
    if (!backend.isLoggable(kClass, level)) return;
    std::vector<std::string> lines;
    if (error) lines = errorLines(*error);
    backend.write(level, kClass, kClass, "", message, std::move(lines));
}

std::shared_ptr<db::KeyValueStore> LogsRepository::handle() const { return store_.load(); }

bool LogsRepository::isOpened() const {
    if (environment_.launched && !environment_.launched()) return false;
    auto store = handle();
    return store && !store->isClosed();
}

void LogsRepository::checkiIfOpen() const {
    if (!isOpened()) throw LogStorageException(std::string(STORE_NOT_OPENED));
}

std::shared_ptr<db::KeyValueStore> LogsRepository::requireOpen() const {
    checkiIfOpen();
    auto store = handle();
    if (!store) throw LogStorageException(std::string(STORE_NOT_OPENED));
    return store;
}

std::shared_ptr<db::KeyValueStore> LogsRepository::readable() {
    auto store = requireOpen();
    writer_.awaitWritten();
    return store;
}

void LogsRepository::sequenceBroken() {
    fileLog(Level::WARNING, SEQUENCE_WRONG);
    consistent_.store(false);
}

std::int64_t LogsRepository::currentVersion() const {
    writer_.awaitWritten();
    auto store = handle();
    return store ? store->currentVersion() : 0;
}

std::string LogsRepository::formatMessage(std::string_view code, std::string_view text) const {
    const bool blank = std::all_of(code.begin(), code.end(), [](unsigned char c) { return c <= ' '; });
    std::string first = blank ? std::string(" ") : environment_.prefix + std::string(code);
    return first + ", " + std::string(text);
}

std::string LogsRepository::getActualMessage(const KAVROLog& record) {
    const std::string message = record.getMessage().value_or("null");
    const auto comma = message.find(',');
    if (comma == std::string::npos) return message;
    return message.substr(comma + 1);
}

void LogsRepository::open(const std::filesystem::path& path, const std::string& key) {
    if (isOpened() || (handle() && !handle()->isClosed())) {
        throw LogStorageException(std::string(STORE_ALREADY_OPENED));
    }
    {
        std::lock_guard lock(storeLock_);
        std::shared_ptr<db::KeyValueStore> store;
        try {
            // The engine never compacts or commits by itself: every change is committed here and
            // compaction is the daily truncation's.
            db::KeyValueStoreOptions options;
            options.cacheSizeMegabytes = environment_.cacheSizeMegabytes;
            // The writer's syncer brings commits to the disk and copies the log into the file;
            // readers work beside it.
            options.durableCommits = false;
            options.backgroundCheckpoints = true;
            options.readers = std::max<std::size_t>(environment_.readers, 1);
            options.readerCacheSizeMegabytes = environment_.readerCacheSizeMegabytes;
            options.prepare = &prepareStore;
            options.prepareReader = &projection::prepareReader;
            store = db::KeyValueStore::open(path, key, options);
        } catch (const db::KeyValueStoreStateException& e) {
            fileLog(Level::FINEST, e.what(), &e);
            throw LogStorageException(std::string(CANNOT_BE_ACCESSED), std::nullopt,
                                      std::current_exception());
        }
        store_.store(store);
        ++generation_;
        // The copy of the records for the message filter is built from a snapshot beside the
        // writer; what the writer commits meanwhile is kept for it.
        messageIndex_.invalidate();
        startIndexer();
        checkCurrentLogSize();
        foldJournal(path, key);
        // Written on this thread in a commit of its own, before the writer starts.
        addNowLocked(KAVROLog(environment_.defaultUserName ? environment_.defaultUserName() : std::nullopt,
                              "INFO", formatMessage("000415", "Logs stored is opened"),
                              clock_.epochMillis()));
        writer_.start();
    }
    // The records that waited follow the opening notice, each with its own commit; from now on
    // the pending sink hands every record straight to the store.
    // (A non-owning pointer: close() disconnects before the store goes away.)
    if (isOpened()) pending_->connect(std::shared_ptr<AuditSink>(std::shared_ptr<AuditSink>(), this));
}

void LogsRepository::close() {
    pending_->disconnect();
    // What was queued is written first.
    writer_.stop();
    stopIndexer();
    std::lock_guard lock(storeLock_);
    messageIndex_.invalidate();
    writer_.closeJournal();
    auto store = store_.exchange(nullptr);
    if (store) store->close();
}

bool LogsRepository::isNew() {
    if (currentVersion() != 1) return false;
    fileLog(Level::WARNING, "Logs store detected as a new one");
    return true;
}

// ------------------------------------------------------------------------- writing

void LogsRepository::add(KAVROLog record) {
    record = storable(std::move(record));
    if (isOpened()) {
        if (writer_.enqueue(record)) return;
        // No writer (the store is opening or closing): on this thread.
        std::lock_guard lock(storeLock_);
        if (isOpened()) {
            addToStore(record);
            return;
        }
    }
    // Not open (never, or closed again): the record waits in the pending sink until the next
    // opening. The pending sink only forwards here while the store is open, so this cannot loop.
    if (pending_->isConnected()) {
        // Closed behind the sink's back (a failure): keep the record for the next opening.
        pending_->disconnect();
    }
    pending_->add(std::move(record));
}

void LogsRepository::addNowLocked(KAVROLog record) {
    record = storable(std::move(record));
    if (isOpened()) {
        addToStore(record);
        return;
    }
    if (pending_->isConnected()) pending_->disconnect();
    pending_->add(std::move(record));
}

void LogsRepository::addToStore(KAVROLog& record) {
    std::vector<KAVROLog> one;
    one.push_back(std::move(record));
    writeGroup(one);
    record = std::move(one.front());
}

void LogsRepository::writeGroup(std::vector<KAVROLog>& group, const std::vector<std::uint64_t>& sequences) {
    auto store = handle();
    if (!store || group.empty()) return;
    auto write = [&](std::span<KAVROLog> records) {
        std::uint64_t folded = 0;
        if (!sequences.empty()) {
            const auto from = static_cast<std::size_t>(records.data() - group.data());
            for (std::size_t i = from; i < from + records.size(); ++i)
                folded = std::max(folded, sequences[i]);
        }
        auto map = store->openMap("d");
        const auto last = map.lastKey();
        std::int64_t id = last ? asInteger(last) + 1 : 1;
        for (auto& record : records) {
            record.setId(id);
            map.put(id, record.toJson().dump());
            store->openMap(record.getType().value_or("null")).put(id, getActualMessage(record));
            ++id;
        }
        store->openMap("s").put(std::string("CS"), map.size());
        store->change([&](db::Connection& connection) {
            projection::refresh(connection);
            // The journal's entries up to this one are in the store with this commit.
            if (folded != 0) {
                auto mark =
                    connection.prepare("UPDATE log_journal SET folded = ?1 WHERE id = 1 AND folded < ?1");
                mark.bind(1, static_cast<std::int64_t>(folded)).execute();
            }
        });
        const std::int64_t version = store->commit();
        if (!environment_.messageIndex) return;
        std::vector<LogMessageIndex::Record> copies;
        copies.reserve(records.size());
        for (const auto& record : records) {
            copies.push_back({record.getId(), record.getType().value_or("null"), record.getCreateTimestamp(),
                              record.getMessage().value_or(""), record.validateLogChecksum()});
        }
        messageIndex_.append(std::move(copies), version);
        // The page cache stays: it is bounded by the store's cache size, and emptying it after
        // every commit made each write read and decrypt its pages again.
    };
    auto rollback = [&] {
        try {
            store->rollback();
        } catch (...) {
        }
    };
    try {
        write(group);
        return;
    } catch (const std::exception& e) {
        rollback();
        if (group.size() == 1) {
            fileLog(Level::SEVERE, std::string("Adding log failed reason: ") + e.what(), &e);
            return;
        }
    }
    // One record of the group failed: each on its own, so that only that one is lost.
    for (auto& record : group) {
        try {
            write(std::span<KAVROLog>(&record, 1));
        } catch (const std::exception& e) {
            rollback();
            fileLog(Level::SEVERE, std::string("Adding log failed reason: ") + e.what(), &e);
        }
    }
}

void LogsRepository::foldJournal(const std::filesystem::path& path, const std::string& key) {
    auto store = handle();
    if (!store) return;
    std::unique_ptr<AuditJournal> journal;
    try {
        journal = AuditJournal::open(path, key);
    } catch (const std::exception& e) {
        // Records then wait for their commit, as without a journal.
        fileLog(Level::WARNING, std::string("The audit journal cannot be opened: ") + e.what(), &e);
        return;
    }
    std::uint64_t folded = 0;
    {
        auto view = store->snapshot();
        if (view.connection() == nullptr) return;
        auto select = view.connection()->prepare("SELECT folded FROM log_journal WHERE id = 1");
        if (select.step()) folded = static_cast<std::uint64_t>(select.getInt64(0));
    }
    std::uint64_t last = folded;
    std::vector<KAVROLog> records;
    std::vector<std::uint64_t> sequences;
    for (auto& entry : journal->entries()) {
        last = std::max(last, entry.sequence);
        if (entry.sequence <= folded) continue;
        try {
            records.push_back(KAVROLog::fromJsonText(entry.text));
            sequences.push_back(entry.sequence);
        } catch (const std::exception& e) {
            fileLog(Level::SEVERE, std::string("Adding log failed reason: ") + e.what(), &e);
        }
    }
    // What a killed process had handed out, in its order, before this opening's records.
    constexpr std::size_t kPerCommit = 1000;
    for (std::size_t from = 0; from < records.size(); from += kPerCommit) {
        const std::size_t to = std::min(records.size(), from + kPerCommit);
        std::vector<KAVROLog> part(
            std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(from)),
            std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(to)));
        std::vector<std::uint64_t> numbers(sequences.begin() + static_cast<std::ptrdiff_t>(from),
                                           sequences.begin() + static_cast<std::ptrdiff_t>(to));
        writeGroup(part, numbers);
    }
    try {
        if (!environment_.journal) {
            journal->remove();
            return;
        }
        journal->reset();
    } catch (const std::exception& e) {
        fileLog(Level::WARNING, std::string("The audit journal cannot be emptied: ") + e.what(), &e);
        return;
    }
    writer_.adoptJournal(std::move(journal), last);
}

void LogsRepository::startIndexer() {
    if (!environment_.messageIndex) return;
    std::lock_guard lock(indexerMutex_);
    indexBuildWanted_ = true;
    if (indexer_.joinable()) return;
    indexerStopping_ = false;
    indexer_ = std::thread([this] { indexerLoop(); });
}

void LogsRepository::stopIndexer() {
    {
        std::lock_guard lock(indexerMutex_);
        indexerStopping_ = true;
    }
    indexerWanted_.notify_all();
    if (indexer_.joinable()) indexer_.join();
    std::lock_guard lock(indexerMutex_);
    indexerStopping_ = false;
    indexBuildWanted_ = false;
}

void LogsRepository::requestIndexBuild() {
    {
        std::lock_guard lock(indexerMutex_);
        indexBuildWanted_ = true;
    }
    indexerWanted_.notify_all();
}

void LogsRepository::indexerLoop() {
    std::unique_lock lock(indexerMutex_);
    for (;;) {
        indexerWanted_.wait(lock, [&] { return indexBuildWanted_ || indexerStopping_; });
        if (indexerStopping_) break;
        indexBuildWanted_ = false;
        indexerBusy_ = true;
        lock.unlock();
        try {
            const auto ticket = messageIndex_.beginBuild();
            auto store = handle();
            if (store && !store->isClosed()) {
                // Appends committed from now on are kept for the build; the snapshot shows the rest.
                auto view = store->snapshot();
                if (view.connection() != nullptr && projection::serves(*view.connection())) {
                    std::vector<LogMessageIndex::Record> records;
                    auto newest = view.connection()->prepare("SELECT coalesce(max(id), 0) FROM log_record");
                    const std::int64_t newestId = newest.step() ? newest.getInt64(0) : 0;
                    newest.reset();
                    auto select = view.connection()->prepare(
                        "SELECT id, type, created, message, valid FROM log_record ORDER BY id");
                    while (select.step()) {
                        records.push_back({select.getInt64(0), select.getText(1), select.getInt64(2),
                                           select.getText(3), select.getInt64(4) != 0});
                    }
                    messageIndex_.finishBuild(ticket, std::move(records), view.version(), newestId);
                }
                // The walk filled the reader's page cache with the pages of every record (some
                // 60 MB for 100,000), which no query of the logs table reads again: their
                // indexes come back into it as they are used.
                view.releaseMemory();
            }
            // The records' texts were held twice on the way; the allocator keeps what the walk
            // and the cache freed unless it is told to give it back.
            ::malloc_trim(0);
        } catch (const std::exception& e) {
            // The message filter reads the store meanwhile; the next opening or truncation tries again.
            fileLog(Level::WARNING,
                    std::string("The message filter's copy of the records cannot be built: ") + e.what(), &e);
        }
        lock.lock();
        indexerBusy_ = false;
        indexerDone_.notify_all();
    }
}

bool LogsRepository::awaitMessageIndex(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(indexerMutex_);
    for (;;) {
        if (messageIndex_.ready()) return true;
        // No build to come (none wanted, or it failed).
        if (!indexer_.joinable() || (!indexBuildWanted_ && !indexerBusy_)) return false;
        if (indexerDone_.wait_until(lock, until) == std::cv_status::timeout) return messageIndex_.ready();
    }
}

bool LogsRepository::isFullRun() {
    const auto now = clock_.wallNow();
    if (!lastFullRun_) lastFullRun_ = now - std::chrono::hours(23);
    if (now - *lastFullRun_ > std::chrono::hours(24)) {
        lastFullRun_ = now;
        return true;
    }
    return false;
}

std::int32_t LogsRepository::truncateLogEntries(std::int64_t cutOffMillis, std::int32_t maximumSize) {
    if (!isOpened()) return 0;
    writer_.awaitWritten();
    std::int32_t removed = 0;
    bool walkFinished = false;
    std::optional<std::string> stateFailure;
    {
        std::lock_guard lock(storeLock_);
        auto store = handle();
        if (!store) return 0;
        try {
            const bool fullRun = isFullRun();
            auto records = store->openMap("d");
            const auto firstKey = records.firstKey();
            const auto lastKey = records.lastKey();
            if (firstKey && lastKey) {
                const std::int64_t first = asInteger(firstKey);
                const std::int64_t last = asInteger(lastKey);
                const std::int64_t excess = last - first > maximumSize ? (last - first) - maximumSize : 0;
                // Entries in ascending key order; gaps are simply absent.
                std::optional<db::StoreKey> from = first;
                bool stop = false;
                while (!stop && from) {
                    auto batch = records.entries(from, 512);
                    if (batch.empty()) break;
                    for (const auto& entry : batch) {
                        const std::int64_t id = std::get<std::int64_t>(entry.key);
                        if (id > last) {
                            stop = true;
                            break;
                        }
                        const auto* json = std::get_if<std::string>(&entry.value);
                        const std::string text = json ? *json : std::string();
                        const bool old = removed < excess || extractCreateTimestamp(text) <= cutOffMillis;
                        if (old) {
                            // The copy knows appends only: dropped before the removal commits.
                            if (removed == 0) messageIndex_.invalidate();
                            const std::string type = extractAsText(text, "type");
                            records.remove(id);
                            store->openMap(type).remove(id);
                            if (++removed == kMaxRemovedPerRun) {
                                store->change(&projection::refresh);
                                store->commit();
                                ++generation_;
                                stop = true;
                                break;
                            }
                        } else if (!fullRun) {
                            stop = true;
                            break;
                        }
                    }
                    if (!stop) from = records.higherKey(batch.back().key);
                }
            }
            walkFinished = true;
            if (removed > 0) {
                store->change(&projection::refresh);
                store->commit();
                ++generation_;
                store->releaseMemory();
            }
            if (removed > 0) requestIndexBuild();
            if (fullRun) {
                fileLog(Level::INFO, "LogsRepository - Will compact the Logs DB now.");
                store->compact();
                fileLog(Level::INFO, "LogsRepository - Compacting finished.");
            }
        } catch (const db::KeyValueStoreStateException& e) {
            stateFailure = e.what();
        } catch (...) {
            try {
                store->rollback();
            } catch (...) {
            }
            if (removed > 0) requestIndexBuild();
            throw;
        }
    }
    if (removed > 0 && stateFailure) requestIndexBuild();
    if (stateFailure) {
        fileLog(Level::WARNING,
                "Removing of old logs cannot be executed, the file was altered or is corrupted: " +
                    *stateFailure);
        consistent_.store(false);
        return walkFinished ? removed : 0;
    }
    return removed;
}

void LogsRepository::logException(const std::exception& failure) const {
    fileLog(Level::FINEST, failure.what(), &failure);
    throw LogStorageException(std::string(failure.what()));
}

// ------------------------------------------------------------------------- record texts

KAVROLog LogsRepository::getLogFromJSON(std::string_view json) {
    try {
        KAVROLog record = KAVROLog::fromJsonText(json);
        record.setValid(record.validateLogChecksum());
        return record;
    } catch (const std::exception& e) {
        consistent_.store(false);
        logException(e);
    }
}

nlohmann::json LogsRepository::parseTree(std::string_view json) {
    nlohmann::json tree = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (tree.is_discarded() || !tree.is_object()) {
        consistent_.store(false);
        logException(std::invalid_argument("A stored log record is not a JSON object"));
    }
    return tree;
}

std::string LogsRepository::extractAsText(std::string_view json, std::string_view field) {
    const auto tree = parseTree(json);
    auto it = tree.find(field);
    if (it == tree.end() || it->is_null()) {
        throw LogStorageException("The stored log record has no " + std::string(field));
    }
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::int64_t LogsRepository::extractCreateTimestamp(std::string_view json) {
    const auto tree = parseTree(json);
    auto it = tree.find("createTimestamp");
    if (it == tree.end() || !it->is_number_integer()) {
        throw LogStorageException("The stored log record has no createTimestamp");
    }
    return it->get<std::int64_t>();
}

std::set<IntegrityErrors> LogsRepository::integrityErrors() const {
    std::lock_guard lock(errorsMutex_);
    return integrityErrors_;
}

}  // namespace mervane::logs
