#include "db/read_snapshot.hpp"

#include <sqlite3.h>

#include "db/transaction.hpp"

namespace mervane::db {

namespace {

// The read transaction takes its snapshot at its first read, not at BEGIN.
void beginReading(Connection& connection) {
    connection.execute("BEGIN");
    connection.execute("SELECT count(*) FROM sqlite_master");
}

}  // namespace

ReadSnapshot::ReadSnapshot(TransactionManager& transactions, std::size_t wanted)
    : database_(transactions.databasePtr()) {
    leases_.push_back(database_->acquire());
    // Leased (and opened, when new) before the gate is taken: writers wait only for the BEGINs.
    while (leases_.size() < wanted) {
        auto lease = database_->tryAcquire();
        if (!lease) break;
        leases_.push_back(std::move(lease));
    }
    const bool together = transactions.whileNoWriter([&] {
        for (auto& lease : leases_) beginReading(*lease);
    });
    if (!together) {
        leases_.resize(1);
        beginReading(*leases_.front());
    }
}

ReadSnapshot::~ReadSnapshot() {
    for (auto& lease : leases_) {
        if (!lease) continue;  // moved from
        // A read over the whole store filled each connection's cache with pages from all over the file.
        if (lease->inTransaction()) sqlite3_exec(lease->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        lease->releaseCache();
    }
}

}  // namespace mervane::db
