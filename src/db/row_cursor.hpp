#pragma once

// The rows of one query read a batch at a time, for answers over a whole store: each row is
// materialised by a read-only entity manager of the cursor's own, outside any unit of work, and the
// rows of a batch are let go when the next batch is read. What the rows referenced (their owner,
// their issuer and its issuer) stays until a batch comes that references it no more
// (EntityManager::releaseRows), so the same few owners and issuers are not looked up again for
// every batch; the manager writes nothing and every batch reads the same snapshot, so a kept entity
// is what a new lookup would read. The query's one statement runs on a connection the cursor leases
// for its life, so every batch comes from the snapshot of its first read however long the answer
// takes to write.
//
//   RowCursor rows(transactions, entityMeta<MervaneCertificate>(), spec);
//   for (auto batch = rows.next(256); !batch.empty(); batch = rows.next(256)) write(batch);

#include <cstddef>
#include <memory>
#include <optional>

#include "db/database.hpp"
#include "db/entity_manager.hpp"

namespace mervane::db {

class TransactionManager;

class RowCursor {
public:
    RowCursor(TransactionManager& transactions, const EntityMeta& meta, const QuerySpec& spec);
    RowCursor(RowCursor&&) noexcept;
    RowCursor& operator=(RowCursor&&) = delete;
    RowCursor(const RowCursor&) = delete;
    RowCursor& operator=(const RowCursor&) = delete;
    ~RowCursor();

    // The next rows in the query's order, at most `batch`; empty once every row was read (the
    // connection then goes back to the pool). The rows of the batch before are detached; what
    // they referenced stays managed for this batch, and is let go at the next call unless this
    // batch's rows reference it again (rows of different batches may then share an issuer
    // object, as rows of one batch do).
    EntityList next(std::size_t batch);

private:
    const EntityMeta* meta_;
    ConnectionLease lease_;
    std::unique_ptr<EntityManager> manager_;
    std::optional<Statement> statement_;
};

}  // namespace mervane::db
