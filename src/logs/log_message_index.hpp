#pragma once

// The message filter of the logs table in memory. A text that no count has met yet must be
// looked for in every record's message; in the store that means decrypting every page of the
// projection (about 200 ms for 100,000 records), while a copy of the messages with the other
// filtered fields is searched in a few milliseconds. The copy costs the message bytes plus about
// 40 bytes a record: some 20 MB for 100,000 records of 150-character messages.
//
//   LogMessageIndex index;
//   index.beginBuild(); ...; index.finishBuild(epoch, records, view.version(), newestId);
//   index.append(written, version);            // by the writer, after each commit
//   auto found = index.find(query, view.version(), newestId, false);
//
// The copy stays exact for the snapshots of the store: the writer appends the records of every
// commit with the store's version after it, and any other change of the records (truncation)
// drops the copy before it commits; it is then built again from a snapshot. A query names the
// snapshot it reads (its version and newest id) and gets no answer when the copy does not
// describe that snapshot; records newer than the copy's last one are left to the caller.

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logs/log_user_pattern.hpp"

namespace mervane::logs {

// The message filter's test: the text contains the needle, ignoring case as the pattern engine
// does. Between texts of ASCII characters alone that is ASCII case folding, done here without the
// engine; any other text goes to the engine (which also folds, for example, the Kelvin sign to k).
class MessageMatcher {
public:
    explicit MessageMatcher(std::string_view needle);
    // May throw std::invalid_argument where the engine reaches its limits.
    bool contains(std::string_view text) const { return contains(text, isAscii(text)); }
    bool contains(std::string_view text, bool textIsAscii) const;

    static bool isAscii(std::string_view text);

private:
    bool containsFolded(std::string_view text) const;

    bool ascii_;
    std::string folded_;
    // Shift of the quick search by the folded byte under the needle's last position.
    std::array<std::uint32_t, 256> shift_{};
    UserPattern pattern_;
};

// A page of an order of `total` items as positions of the ascending order: the page at `offset`
// of `limit` items in that order, or (descending) in its exact reverse; cut to the items there are.
struct PageWindow {
    std::int64_t first = 0;
    std::int64_t count = 0;
};
PageWindow pageWindow(std::int64_t total, std::int64_t offset, std::int64_t limit, bool descending);

class LogMessageIndex {
public:
    struct Record {
        std::int64_t id = 0;
        std::string type;
        std::int64_t created = 0;
        std::string message;
        bool valid = false;
    };
    // The conditions of one filter of the logs table with a message text.
    struct Query {
        std::string text;
        // One of these types; absent: any type.
        std::optional<std::vector<std::string>> types;
        std::optional<std::int64_t> createdFrom;
        std::optional<std::int64_t> createdTo;
        std::optional<bool> valid;
        // Only records of the level list (those with a level-map text).
        bool listedOnly = false;
    };
    struct Found {
        // (level-map text when asked for and the record has one, id) in ascending ids.
        std::vector<std::pair<std::string, std::int64_t>> matches;
        // The copy holds the snapshot's records up to this id; the newer ones are the caller's.
        std::int64_t upToId = 0;
    };

    struct Ordered {
        // Every match: the copy's and the newer ones.
        std::int64_t count = 0;
        // The page's ids, in the order asked for.
        std::vector<std::int64_t> ids;
    };

    explicit LogMessageIndex(std::vector<std::string> listedTypes) : listedTypes_(std::move(listedTypes)) {}

    // Drops the copy (before a change other than an append commits); a build under way is void.
    void invalidate();
    // Starts a build: appends from now on are kept for it. Returns the build's ticket.
    std::uint64_t beginBuild();
    // Installs the records (ascending ids) of the snapshot of that version whose newest id is
    // `newestId`, and the appends made since beginBuild() beyond it. False when the copy was
    // dropped meanwhile (the build is void then).
    bool finishBuild(std::uint64_t ticket, std::vector<Record> records, std::int64_t version,
                     std::int64_t newestId);
    // The records of a commit (ascending ids above every earlier one) and the store's version
    // after it.
    void append(std::vector<Record> records, std::int64_t version);

    // The matches among the records of the snapshot of that version (ids up to `newestId`), or
    // nothing when the copy does not describe it. Throws what the matcher throws.
    std::optional<Found> find(const Query& query, std::int64_t version, std::int64_t newestId,
                              bool withActual);

    // The copy's last id within the snapshot of that version whose newest id is `newestId`, or
    // nothing when the copy does not describe it.
    std::optional<std::int64_t> coveredUpTo(std::int64_t version, std::int64_t newestId);
    // The matches of the query among the records of the level list, those up to `upToId` from the
    // copy and `newer` from the caller (level-map text and id, each a match, ids above `upToId`),
    // ordered by level-map text, equal texts by id (descending: the exact reverse), and the page
    // at `offset` of `limit` ids in that order. An empty text matches every message. Nothing when
    // the copy no longer holds that snapshot's records up to `upToId`. Throws what the matcher
    // throws.
    std::optional<Ordered> inTextOrder(const Query& query, std::int64_t version, std::int64_t upToId,
                                       std::vector<std::pair<std::string, std::int64_t>> newer,
                                       bool descending, std::int64_t offset, std::int64_t limit);

    bool ready() const;
    // Bytes held for the copy (texts and entries).
    std::size_t memoryBytes() const;

private:
    struct Entry {
        std::int64_t id;
        std::int64_t created;
        std::uint32_t chunk;
        std::uint32_t offset;
        std::uint32_t length;
        std::uint16_t type;
        bool valid;
        bool ascii;
    };
    // Texts go into chunks of this size (a longer one into a chunk of its own), so that growing
    // never holds twice the texts as one buffer that doubles would.
    static constexpr std::size_t kChunkBytes = 1 << 20;
    struct Appended {
        std::vector<Record> records;
        std::int64_t version;
    };
    std::uint16_t typeIndex(const std::string& type);
    // Calls visit(entry, message) for each record up to `upToId` that the query's conditions
    // let through, in ascending ids; the text test only with a matcher, the level list also when
    // `listedOnly`. The shared lock held.
    template <class Visit>
    void forEachMatch(const Query& query, const MessageMatcher* matcher, std::int64_t upToId, bool listedOnly,
                      Visit visit) const;
    // The exclusive lock held.
    void add(Record& record);
    void mergePending();

    const std::vector<std::string> listedTypes_;
    mutable std::shared_mutex mutex_;
    std::deque<Entry> entries_;
    std::deque<std::string> chunks_;
    std::vector<std::string> types_;
    std::vector<bool> listed_;
    bool valid_ = false;
    std::int64_t builtAt_ = 0;
    std::int64_t version_ = 0;
    std::int64_t upToId_ = 0;

    // Appends wait here while a search holds the copy, and while a build runs.
    std::mutex pendingMutex_;
    std::vector<Appended> pending_;
    bool building_ = false;
    std::uint64_t epoch_ = 0;
};

}  // namespace mervane::logs
