#pragma once

// Where the facade hands the records that the configured level lets through to the audit-log
// store. The store plugs in as an AuditSink; until it is connected, PendingAuditSink keeps the
// records in arrival order and hands them over on connect.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "logs/kavro_log.hpp"

namespace mervane::logs {

class AuditSink {
public:
    virtual ~AuditSink() = default;
    // Numbers, checksums and keeps the record; handles its own failures.
    virtual void add(KAVROLog record) = 0;
};

class PendingAuditSink : public AuditSink {
public:
    // At most `capacity` records wait; beyond that the oldest are dropped (and counted), so a
    // store that never opens cannot exhaust memory.
    explicit PendingAuditSink(std::size_t capacity = 100000);

    void add(KAVROLog record) override;

    // Hands every waiting record to the target in order, then forwards new ones directly.
    // The pending lock is taken before the target's own lock, never the other way round.
    void connect(std::shared_ptr<AuditSink> target);
    // Buffers again (for a store that was closed).
    void disconnect();

    bool isConnected() const;
    std::vector<KAVROLog> pending() const;
    std::size_t dropped() const;

private:
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<KAVROLog> pending_;
    std::size_t dropped_ = 0;
    std::atomic<std::shared_ptr<AuditSink>> target_;
};

}  // namespace mervane::logs
