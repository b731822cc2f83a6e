/*
 * Queues records until a target is connected, then passes them straight on; target_ decides the
 * path and mutex_ guards the queue and the drop count.
 */
#include "logs/audit_sink.hpp"

namespace mervane::logs {

// At least 1, because with 0 the pop_front in add would run on an empty deque.
PendingAuditSink::PendingAuditSink(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void PendingAuditSink::add(KAVROLog record) {
    if (auto target = target_.load()) {
        target->add(std::move(record));
        return;
    }
    std::unique_lock lock(mutex_);
    // Checked again because connect may have drained the queue while this thread waited for the
    // lock; a record queued now would be stranded.
    if (auto target = target_.load()) {
        lock.unlock();
        target->add(std::move(record));
        return;
    }
    if (pending_.size() >= capacity_) {
        pending_.pop_front();
        ++dropped_;
    }
    pending_.push_back(std::move(record));
}

void PendingAuditSink::connect(std::shared_ptr<AuditSink> target) {
    std::lock_guard lock(mutex_);
    if (target) {
        while (!pending_.empty()) {
            target->add(std::move(pending_.front()));
            pending_.pop_front();
        }
    }
    // Published only after the drain, so no concurrent add overtakes older records. A null target
    // leaves the queue untouched.
    target_.store(std::move(target));
}

void PendingAuditSink::disconnect() {
    std::lock_guard lock(mutex_);
    target_.store(nullptr);
}

bool PendingAuditSink::isConnected() const { return target_.load() != nullptr; }

std::vector<KAVROLog> PendingAuditSink::pending() const {
    std::lock_guard lock(mutex_);
    return {pending_.begin(), pending_.end()};
}

std::size_t PendingAuditSink::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace mervane::logs
