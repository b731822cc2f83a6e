/*
 * Cuts a list of row ids into batches, has one thread per snapshot connection fetch and format
 * every n-th batch, and hands the pieces back in order. The threads leave finished batches in
 * made_ and next() takes them out by the counter given_, both under mutex_. The one condition
 * variable changed_ serves both directions: next() waits for its batch, and a thread waits until
 * its batch is close enough to given_. The first exception of a thread ends the others at their
 * next wait and reaches the caller through next().
 */
#include "db/parallel_rows.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace mervane::db {

namespace {

// Ten rows with size 4 and a cut at 6 give {0, 4, 6, 10}: the step from 4 to 8 is shortened to the
// cut. Cuts at 0, repeated or past the end change nothing. No rows give {0}, hence zero batches.
std::vector<std::size_t> batchStarts(std::size_t rows, const ParallelRows::Batches& batches) {
    const std::size_t size = std::max<std::size_t>(batches.size, 1);
    std::vector<std::size_t> cuts = batches.cuts;
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::size_t> starts;
    auto cut = cuts.begin();
    for (std::size_t at = 0; at < rows;) {
        starts.push_back(at);
        while (cut != cuts.end() && *cut <= at) ++cut;
        at = std::min(at + size, rows);
        if (cut != cuts.end() && *cut < at) at = *cut;
    }
    starts.push_back(rows);
    return starts;
}

}  // namespace

ParallelRows::ParallelRows(ReadSnapshot snapshot, const common::control::Clock& clock,
                           std::shared_ptr<const EntityBindings> bindings, const EntityMeta& meta,
                           const QuerySpec& condition, std::vector<std::int64_t> ids, const Batches& batches,
                           const std::function<Maker()>& makers)
    : byId_(condition),
      snapshot_(std::move(snapshot)),
      clock_(clock),
      bindings_(std::move(bindings)),
      meta_(meta),
      ids_(std::move(ids)),
      starts_(batchStarts(ids_.size(), batches)),
      ahead_(2 * snapshot_.size()) {
    // The id takes the next free number, ?3 after two condition parameters, and make() binds a new
    // value there for each id.
    byId_.params.emplace_back(std::int64_t{0});
    const std::string id = "e.rowid = ?" + std::to_string(byId_.params.size());
    byId_.where = byId_.where.empty() ? id : id + " AND (" + byId_.where + ")";
    // Each run looks up a single id, so an offset kept from the condition would skip that very
    // row.
    byId_.orderBy.clear();
    byId_.limit.reset();
    byId_.offset.reset();
    byId_.indexedBy.clear();
    byId_.rowOrderOnly = false;
    try {
        for (std::size_t t = 0; t < snapshot_.size(); ++t)
            threads_.emplace_back(&ParallelRows::make, this, t, makers());
    } catch (...) {
        {
            // The destructor does not run when a constructor throws, so threads already started
            // must be stopped and joined here.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        threads_.clear();
        throw;
    }
}

ParallelRows::~ParallelRows() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    threads_.clear();
}

std::optional<RowPiece> ParallelRows::next() {
    std::unique_lock lock(mutex_);
    const std::size_t batches = starts_.size() - 1;
    // A failure wins over batches already made, and failure_ stays set, so later calls throw it
    // again.
    changed_.wait(lock, [&] { return failure_ || given_ == batches || made_.count(given_) != 0; });
    if (failure_) std::rethrow_exception(failure_);
    if (given_ == batches) return std::nullopt;
    auto found = made_.find(given_);
    RowPiece piece = std::move(found->second);
    made_.erase(found);
    ++given_;
    lock.unlock();
    changed_.notify_all();
    return piece;
}

void ParallelRows::make(std::size_t thread, Maker maker) {
    try {
        EntityManager manager(snapshot_.database(), snapshot_.connection(thread), clock_, bindings_);
        manager.keepReferences();
        Statement row = manager.prepareQuery(meta_, byId_);
        const int idParameter = static_cast<int>(byId_.params.size());
        const std::size_t batches = starts_.size() - 1;
        for (std::size_t batch = thread; batch < batches; batch += snapshot_.size()) {
            {
                std::unique_lock lock(mutex_);
                // With four connections ahead_ is 8: thread 0 makes batches 0 and 4, then holds
                // batch 8 until batch 0 was given. Batch given_ itself passes this test, so next()
                // cannot wait for a thread that waits for it.
                changed_.wait(lock, [&] { return stopping_ || failure_ || batch < given_ + ahead_; });
                if (stopping_ || failure_) return;
            }
            manager.releaseRows();
            EntityList rows;
            for (std::size_t at = starts_[batch]; at < starts_[batch + 1]; ++at) {
                row.reset();
                row.bind(idParameter, ids_[at]);
                // An id whose row fails the condition yields no step, so a piece can hold fewer
                // rows than its batch has ids.
                if (row.step()) rows.push_back(manager.read(meta_, row));
            }
            row.reset();
            RowPiece piece{starts_[batch], 0, {}};
            piece.rows = maker(rows, piece.text);
            rows.clear();
            {
                std::lock_guard lock(mutex_);
                made_.emplace(batch, std::move(piece));
            }
            changed_.notify_all();
        }
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
        changed_.notify_all();
    }
}

}  // namespace mervane::db
