#pragma once

// The rows of a whole-store answer fetched and made into the answer's text on several
// connections at once. An answer in the order of an index (the certificate table's ECU
// certificates by subject) makes the engine fetch its rows from all over the file, each over
// pages it decrypts and checks one by one, so one connection reading them takes about twice a
// scan of the whole table; connections read in parallel.
// The caller reads the row ids in the answer's order on the snapshot's first connection; each
// connection then has a thread that fetches the rows of every n-th batch by id (through a
// read-only entity manager of its own, as RowCursor reads them) and makes them into text with a
// maker of its own. The batches are given in order; a thread makes no batch more than two rounds
// ahead of the one given last, so the answer holds a few batches whatever the store's size.
//
//   ReadSnapshot snapshot(transactions, 4);
//   std::vector<std::int64_t> ids = idsInOrder(snapshot.connection(0));
//   ParallelRows rows(std::move(snapshot), bindings, meta, {}, std::move(ids), {32, {}}, makers);
//   for (auto piece = rows.next(); piece; piece = rows.next()) write(piece->text);

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/entity_bindings.hpp"
#include "db/entity_manager.hpp"
#include "db/entity_meta.hpp"
#include "db/read_snapshot.hpp"

namespace mervane::db {

// One batch made: the position of its first row in the order, the rows the maker wrote and
// their text.
struct RowPiece {
    std::size_t first = 0;
    std::size_t rows = 0;
    std::string text;
};

class ParallelRows {
public:
    // Writes a batch's rows (in order) to `text`, returns how many rows it wrote. Runs on the
    // thread of one connection; every thread has a maker of its own.
    using Maker = std::function<std::size_t(EntityList& rows, std::string& text)>;

    struct Batches {
        // Rows a batch holds at most.
        std::size_t size = 32;
        // Positions in the order where a batch must begin (so that the caller can put other rows
        // there).
        std::vector<std::size_t> cuts;
    };

    // Starts the threads at once. `ids` are the ids of the candidate rows in the answer's order,
    // read in `snapshot`; a row is given when it meets `condition` (its where and params only; an
    // empty one: every row), so the ids may come from an index that holds fewer columns than the
    // condition reads.
    ParallelRows(ReadSnapshot snapshot, const common::control::Clock& clock,
                 std::shared_ptr<const EntityBindings> bindings, const EntityMeta& meta,
                 const QuerySpec& condition, std::vector<std::int64_t> ids, const Batches& batches,
                 const std::function<Maker()>& makers);
    // Stops the threads and waits for each to finish its batch.
    ~ParallelRows();
    ParallelRows(const ParallelRows&) = delete;
    ParallelRows& operator=(const ParallelRows&) = delete;

    // The next batch in order, waiting for it; nullopt once every batch was given. A failure of
    // any thread is thrown here.
    std::optional<RowPiece> next();

private:
    void make(std::size_t thread, Maker maker);

    // The condition's statement with the row id as its last parameter.
    QuerySpec byId_;
    ReadSnapshot snapshot_;
    const common::control::Clock& clock_;
    std::shared_ptr<const EntityBindings> bindings_;
    const EntityMeta& meta_;
    const std::vector<std::int64_t> ids_;
    // Where each batch begins, and the end of the last.
    std::vector<std::size_t> starts_;
    std::size_t ahead_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::size_t, RowPiece> made_;
    std::size_t given_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
    // Last: the threads go before what they use.
    std::vector<std::jthread> threads_;
};

}  // namespace mervane::db
