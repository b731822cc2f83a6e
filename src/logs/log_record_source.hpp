#pragma once

// What the reads of the audit-log store (log_store_queries.hpp) take of the store
// (log_store.hpp): snapshots that show every record whose add() returned, stored texts parsed as
// the store parses them, and the place where a read reports a store it cannot read in order.
// The store is the one implementation; the reads never open, write or lock it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logs/kavro_log.hpp"

namespace mervane::db {
class KeyValueStore;
}

namespace mervane::logs {

class LogMessageIndex;

// The level maps of the store that the reads and the record count check know, in this order:
// "INFO", "WARNING", "SEVERE", "CONFIG", "FINE", "FINER".
const std::vector<std::string>& levelList();

class LogRecordSource {
public:
    virtual ~LogRecordSource() = default;

    // LogStorageException "Store is not opened" while the store is not open.
    virtual void checkiIfOpen() const = 0;
    // The open store (the failure of checkiIfOpen otherwise) once every record queued before the
    // call is committed, for the snapshots of one read.
    virtual std::shared_ptr<db::KeyValueStore> readable() = 0;
    // A count kept for a filter holds within one generation: the opening and every truncation
    // start a new one.
    virtual std::uint64_t generation() const = 0;
    // The copy of the records' messages in memory (log_message_index.hpp); null when it is
    // turned off.
    virtual LogMessageIndex* messageIndex() = 0;

    // A stored record with valid set from its checksum; a text that is no record clears the
    // consistency flag and raises LogStorageException, as do the two field reads.
    virtual KAVROLog getLogFromJSON(std::string_view json) = 0;
    virtual std::string extractAsText(std::string_view json, std::string_view field) = 0;
    virtual std::int64_t extractCreateTimestamp(std::string_view json) = 0;
    // A read met a store it cannot read in order: the file log's warning, and the consistency
    // flag cleared.
    virtual void sequenceBroken() = 0;
};

}  // namespace mervane::logs
