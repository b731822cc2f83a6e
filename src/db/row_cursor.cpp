/*
 * Steps one prepared query a batch at a time on a leased connection, through an entity manager
 * that lives as long as the statement does.
 */
#include "db/row_cursor.hpp"

#include "db/transaction.hpp"

namespace mervane::db {

RowCursor::RowCursor(TransactionManager& transactions, const EntityMeta& meta, const QuerySpec& spec)
    : meta_(&meta), lease_(transactions.lease()) {
    manager_ = std::make_unique<EntityManager>(transactions.databasePtr(), *lease_, transactions.clock(),
                                               transactions.bindings());
    manager_->keepReferences();
    statement_.emplace(manager_->prepareQuery(meta, spec));
}

RowCursor::RowCursor(RowCursor&&) noexcept = default;

RowCursor::~RowCursor() {
    // The statement goes before the manager and the connection it runs on.
    statement_.reset();
    manager_.reset();
}

EntityList RowCursor::next(std::size_t batch) {
    EntityList rows;
    if (!statement_) return rows;
    manager_->releaseRows();
    while (rows.size() < batch && statement_->step()) rows.push_back(manager_->read(*meta_, *statement_));
    // A short batch means the query is exhausted. With 512 rows read by 256, the third call comes
    // back empty and frees the connection; later calls stop at the missing statement.
    if (rows.size() < batch) {
        statement_.reset();
        manager_.reset();
        lease_ = ConnectionLease();
    }
    return rows;
}

}  // namespace mervane::db
