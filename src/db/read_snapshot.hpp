#pragma once

// Connections that all read one and the same committed state, for a read spread over several
// threads. Each connection is in a read transaction of its own; they are begun together while no
// writer of the manager can be in its transaction (TransactionManager::whileNoWriter), so no
// commit falls between two of them. When a writer is in its transaction, or the pool has no idle
// connection to spare, there are fewer of them: one at least, leased as any other (waiting for
// it), so a reader never waits for a writer. The read transactions end when the snapshot goes.
//
//   ReadSnapshot snapshot(transactions, 4);
//   for (std::size_t i = 0; i < snapshot.size(); ++i) reader(snapshot.connection(i));

#include <cstddef>
#include <memory>
#include <vector>

#include "db/database.hpp"

namespace mervane::db {

class TransactionManager;

class ReadSnapshot {
public:
    ReadSnapshot(TransactionManager& transactions, std::size_t wanted);
    ReadSnapshot(ReadSnapshot&&) noexcept = default;
    ReadSnapshot& operator=(ReadSnapshot&&) noexcept = default;
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
    // Ends the read transactions; the connections give back the pages they cached.
    ~ReadSnapshot();

    // Between one and the number wanted.
    std::size_t size() const noexcept { return leases_.size(); }
    Connection& connection(std::size_t index) const { return *leases_.at(index); }
    const std::shared_ptr<Database>& database() const noexcept { return database_; }

private:
    std::shared_ptr<Database> database_;
    std::vector<ConnectionLease> leases_;
};

}  // namespace mervane::db
