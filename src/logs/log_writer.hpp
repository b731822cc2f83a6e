#pragma once

// The writer of the audit-log store (log_store.hpp): the queue between add() and the store's
// commits. A record handed over is appended to the store's journal (log_journal.hpp) and queued;
// a thread of its own takes everything that has queued up meanwhile (at most 1000 records) and
// has the store write it as one group in one commit, and a second thread brings the commits to
// the disk behind it. The store keeps the file, its lock and how a group is written.
//
//   AuditWriter writer({handle, writeGroupUnderTheStoreLock, fileLog});
//   writer.adoptJournal(std::move(journal), last);   // at the opening, once the journal is folded in
//   writer.start();
//   if (!writer.enqueue(record)) ...                  // not running: the caller writes it itself
//   writer.stop();                                    // what was queued is written first
//
// enqueue() returns once the record is in the journal; without a usable journal (it cannot be
// written, or it holds 64 MiB that the writer has not caught up with) once its group is committed.
// While a Group of a thread lives, that thread's records are queued without waiting.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/control/log_level.hpp"
#include "logs/kavro_log.hpp"
#include "logs/log_journal.hpp"

namespace mervane::db {
class KeyValueStore;
}

namespace mervane::logs {

class AuditWriter {
public:
    // What the writer needs of the store.
    struct Target {
        // The open store, or null.
        std::function<std::shared_ptr<db::KeyValueStore>()> handle;
        // Writes the records in one commit under the store lock; `sequences` holds the journal's
        // number of each (0: not in the journal).
        std::function<void(std::vector<KAVROLog>& group, const std::vector<std::uint64_t>& sequences)> write;
        // The store's file log.
        std::function<void(common::control::Level level, std::string_view message,
                           const std::exception* error)>
            fileLog;
    };

    explicit AuditWriter(Target target) : target_(std::move(target)) {}
    // Stops the threads (what was queued is written first).
    ~AuditWriter();
    AuditWriter(const AuditWriter&) = delete;
    AuditWriter& operator=(const AuditWriter&) = delete;

    void start();
    // Writes what was queued, then stops both threads.
    void stop();
    // Queues the record and returns once it is safe (above); false, with the record left as it
    // was, while the writer is not running or is stopping.
    bool enqueue(KAVROLog& record);
    // Waits until every record queued before the call is committed (or lost).
    void awaitWritten() const;

    // While a Group of a thread lives, enqueue() on that thread queues its records without
    // waiting for them; the Group's end waits until all of them are committed. Groups of one
    // thread nest.
    class Group {
    public:
        Group(Group&& other) noexcept : writer_(std::exchange(other.writer_, nullptr)) {}
        Group& operator=(Group&&) = delete;
        ~Group();

    private:
        friend class AuditWriter;
        explicit Group(AuditWriter* writer) : writer_(writer) {}
        AuditWriter* writer_;
    };
    Group group();

    // The journal of the opened store, with every entry up to `last` committed.
    void adoptJournal(std::unique_ptr<AuditJournal> journal, std::uint64_t last);
    // At the close, with the writer stopped: deletes the journal when everything it held is
    // committed, and lets it go.
    void closeJournal();

private:
    void writerLoop();
    void syncerLoop();

    Target target_;
    // The queue: tickets count queued records, `writtenTickets_` the ones committed (or lost).
    mutable std::mutex queueMutex_;
    std::condition_variable queued_;
    mutable std::condition_variable committed_;
    struct Queued {
        KAVROLog record;
        // Its number in the journal; 0: not in it (its enqueue() waits for the commit).
        std::uint64_t sequence = 0;
    };
    std::deque<Queued> queue_;
    // The journal and its numbers (under the queue's lock): the next to give, the last given and
    // the last committed.
    std::unique_ptr<AuditJournal> journal_;
    bool journalUsable_ = false;
    std::uint64_t nextSequence_ = 1;
    std::uint64_t journaledUpTo_ = 0;
    std::uint64_t foldedUpTo_ = 0;
    std::uint64_t queuedTickets_ = 0;
    std::uint64_t writtenTickets_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    std::thread writer_;
    // Open groups: per thread the nesting depth and the ticket of its last queued record.
    std::map<std::thread::id, std::pair<int, std::uint64_t>> groups_;
    // The syncer brings commits to the disk behind the writer.
    std::condition_variable syncWanted_;
    std::uint64_t commits_ = 0;
    std::thread syncer_;
};

}  // namespace mervane::logs
