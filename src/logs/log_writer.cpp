#include "logs/log_writer.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "db/key_value_store.hpp"

namespace mervane::logs {

using common::control::Level;

namespace {

// The journal is emptied once all it holds is committed and it has grown past this; beyond the
// most, enqueue() waits for the commit again until the writer has caught up.
constexpr std::uint64_t kJournalResetBytes = 1 << 20;
constexpr std::uint64_t kJournalMostBytes = 64 << 20;

}  // namespace

AuditWriter::~AuditWriter() {
    try {
        stop();
    } catch (...) {
        // Stopping at destruction: what was committed stays.
    }
}

bool AuditWriter::enqueue(KAVROLog& record) {
    // The journal's text is made before the queue is locked: every request that writes a record
    // waits for that lock.
    const std::string journalText = record.toJson().dump();
    std::unique_lock queue(queueMutex_);
    if (!running_ || stopping_) return false;
    const std::uint64_t ticket = ++queuedTickets_;
    const auto group = groups_.find(std::this_thread::get_id());
    std::uint64_t sequence = 0;
    // In the journal, the record survives a kill from now on; a group waits at its end anyway.
    if (group == groups_.end() && journal_ && journalUsable_ && journal_->bytes() < kJournalMostBytes) {
        try {
            journal_->append(nextSequence_, journalText);
            sequence = nextSequence_++;
            journaledUpTo_ = sequence;
        } catch (const std::exception& e) {
            journalUsable_ = false;
            target_.fileLog(
                Level::WARNING,
                std::string("The audit journal cannot be written, records wait for their commit: ") +
                    e.what(),
                &e);
        }
    }
    queue_.push_back({std::move(record), sequence});
    queued_.notify_one();
    if (group != groups_.end()) {
        group->second.second = ticket;
        return true;
    }
    if (sequence != 0) return true;
    committed_.wait(queue, [&] { return writtenTickets_ >= ticket; });
    return true;
}

void AuditWriter::start() {
    std::lock_guard queue(queueMutex_);
    if (running_) return;
    running_ = true;
    stopping_ = false;
    writer_ = std::thread([this] { writerLoop(); });
    syncer_ = std::thread([this] { syncerLoop(); });
}

void AuditWriter::stop() {
    {
        std::lock_guard queue(queueMutex_);
        if (!running_) return;
        stopping_ = true;
    }
    queued_.notify_all();
    syncWanted_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (syncer_.joinable()) syncer_.join();
    std::lock_guard queue(queueMutex_);
    running_ = false;
}

void AuditWriter::writerLoop() {
    constexpr std::size_t kMostPerGroup = 1000;
    // A reader connection opened now (its key derivation takes a while) spares the first read.
    try {
        if (auto store = target_.handle()) store->snapshot();
    } catch (const std::exception&) {
        // The first read tries again.
    }
    std::unique_lock queue(queueMutex_);
    for (;;) {
        queued_.wait(queue, [&] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) break;
        std::vector<KAVROLog> group;
        std::vector<std::uint64_t> sequences;
        const std::size_t take = std::min(queue_.size(), kMostPerGroup);
        group.reserve(take);
        sequences.reserve(take);
        for (std::size_t i = 0; i < take; ++i) {
            group.push_back(std::move(queue_.front().record));
            sequences.push_back(queue_.front().sequence);
            queue_.pop_front();
        }
        queue.unlock();
        target_.write(group, sequences);
        queue.lock();
        for (auto sequence : sequences) foldedUpTo_ = std::max(foldedUpTo_, sequence);
        // All it holds is committed: the journal starts empty again.
        if (queue_.empty() && journal_ && journalUsable_ && foldedUpTo_ >= journaledUpTo_ &&
            journal_->bytes() > kJournalResetBytes) {
            try {
                journal_->reset();
            } catch (const std::exception& e) {
                journalUsable_ = false;
                target_.fileLog(Level::WARNING,
                                std::string("The audit journal cannot be emptied: ") + e.what(), &e);
            }
        }
        writtenTickets_ += take;
        ++commits_;
        committed_.notify_all();
        syncWanted_.notify_one();
    }
}

void AuditWriter::syncerLoop() {
    // Copying the log into the file costs two disk syncs: done at most this often.
    constexpr auto kCheckpointEvery = std::chrono::milliseconds(100);
    std::uint64_t synced = 0;
    auto lastCheckpoint = std::chrono::steady_clock::now();
    std::unique_lock queue(queueMutex_);
    for (;;) {
        syncWanted_.wait(queue, [&] { return commits_ != synced || stopping_; });
        // Stopping and caught up: what the writer commits after this, closing the store syncs.
        if (commits_ == synced) break;
        const std::uint64_t upTo = commits_;
        queue.unlock();
        try {
            if (auto store = target_.handle()) {
                store->syncLog();
                if (std::chrono::steady_clock::now() - lastCheckpoint >= kCheckpointEvery) {
                    store->checkpointLog();
                    lastCheckpoint = std::chrono::steady_clock::now();
                }
            }
        } catch (const std::exception& e) {
            target_.fileLog(Level::WARNING,
                            std::string("Audit records cannot be brought to the disk: ") + e.what(), &e);
        }
        queue.lock();
        synced = upTo;
    }
}

void AuditWriter::awaitWritten() const {
    std::unique_lock queue(queueMutex_);
    const std::uint64_t ticket = queuedTickets_;
    committed_.wait(queue, [&] { return writtenTickets_ >= ticket || !running_; });
}

void AuditWriter::adoptJournal(std::unique_ptr<AuditJournal> journal, std::uint64_t last) {
    std::lock_guard queue(queueMutex_);
    journal_ = std::move(journal);
    journalUsable_ = true;
    nextSequence_ = last + 1;
    journaledUpTo_ = last;
    foldedUpTo_ = last;
}

void AuditWriter::closeJournal() {
    std::lock_guard queue(queueMutex_);
    // Everything it held is committed now (the writer wrote the queue before it stopped).
    if (journal_ && journalUsable_ && foldedUpTo_ >= journaledUpTo_) journal_->remove();
    journal_.reset();
    journalUsable_ = false;
}

AuditWriter::Group AuditWriter::group() {
    std::lock_guard queue(queueMutex_);
    auto& entry = groups_[std::this_thread::get_id()];
    ++entry.first;
    return Group(this);
}

AuditWriter::Group::~Group() {
    if (!writer_) return;
    std::unique_lock queue(writer_->queueMutex_);
    auto it = writer_->groups_.find(std::this_thread::get_id());
    if (it == writer_->groups_.end()) return;
    if (--it->second.first > 0) return;
    const std::uint64_t last = it->second.second;
    writer_->groups_.erase(it);
    writer_->committed_.wait(queue, [&] { return writer_->writtenTickets_ >= last; });
}

}  // namespace mervane::logs
