#pragma once

// The projection of the audit records inside the log store file: one row per key of "d" with the
// fields that the filters and sorts of the logs table need, in indexed columns (table log_record:
// id, type, created, message, actual = the level-map text of a record of the level list, valid =
// the outcome of its checksum test, regular = 0 for a text that is no record). The writer brings
// it up to date in the commit of every change; triggers on the store's entries mark the ids that
// anybody else changes (table log_stale), and the next opening rewrites their rows.

#include <string_view>

namespace mervane::db {
class Connection;
}

namespace mervane::logs::projection {

// Tables, indexes and triggers; builds the projection of a store that has none yet and rewrites
// the rows of the marked ids. Runs inside the transaction that opens the store.
void prepareStore(db::Connection& connection);
// Rewrites the rows of the ids marked since (inside the writer's change).
void refresh(db::Connection& connection);
// log_contains(message, text): the message holds the text, ignoring case (the store's rule for
// the message filter), on a reader connection.
void prepareReader(db::Connection& connection);
// True when every key of "d" is an id and every stored text a record, so that the projection
// answers what reading the records one by one would.
bool serves(db::Connection& connection);

}  // namespace mervane::logs::projection
