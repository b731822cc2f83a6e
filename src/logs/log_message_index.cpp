/*
 * Keeps a searchable copy of the log messages in memory and answers text searches and sorted pages
 * from it. A build fills it: beginBuild gives a ticket, the caller reads a snapshot of the store,
 * and finishBuild takes the records in; later commits come through append. Commits wait in
 * pending_ until a thread holding mutex_ exclusively merges them, while searches share that lock.
 * Where both locks are needed, mutex_ is taken before pendingMutex_. When the copy cannot vouch
 * for an answer it returns nothing, and the caller needs another source.
 */
#include "logs/log_message_index.hpp"

#include <algorithm>
#include <limits>

#include "common/control/ascii.hpp"

namespace mervane::logs {

namespace {

namespace ascii = common::control::ascii;

unsigned char lowerByte(unsigned char c) {
    return static_cast<unsigned char>(ascii::toLower(static_cast<char>(c)));
}

// The level-map text of a message: what follows its first comma, or all of it.
std::string_view actualOf(std::string_view message) {
    const auto comma = message.find(',');
    // "a,b,c" gives "b,c"; a space after the comma stays part of the text.
    return comma == std::string_view::npos ? message : message.substr(comma + 1);
}

}  // namespace

// Turns a page request into a range of the ascending order. For a descending page the range is
// counted from the end: total 10, offset 2, limit 3 gives first 5, count 3, which the caller then
// reverses.
PageWindow pageWindow(std::int64_t total, std::int64_t offset, std::int64_t limit, bool descending) {
    if (offset < 0) {
        // A negative offset uses up part of the limit: offset -5 with limit 20 leaves 15 rows from
        // the start.
        limit = std::max<std::int64_t>(0, limit + offset);
        offset = 0;
    }
    limit = std::min(limit, std::max<std::int64_t>(0, total - offset));
    // An offset at or past the total ends here, so a window that is not empty lies wholly inside
    // the total.
    if (limit <= 0) return {};
    return {descending ? total - offset - limit : offset, limit};
}

// ------------------------------------------------------------------------- MessageMatcher

MessageMatcher::MessageMatcher(std::string_view needle)
    : ascii_(isAscii(needle)), pattern_(UserPattern::compile(needle, true)) {
    folded_ = ascii::lowerCase(needle);
    const auto m = static_cast<std::uint32_t>(folded_.size());
    // How far the search window may move, by the byte under its last position. A byte that does
    // not occur in the needle before its last place allows a jump of the full length.
    shift_.fill(m == 0 ? 1 : m);
    // The last byte is left out, since its distance would be 0 and the search would stand still.
    // For "error" the table holds e 4, r 2, o 1 and 5 for the rest. Later occurrences overwrite
    // earlier ones, which keeps the smallest jump, so no match is passed over.
    for (std::uint32_t i = 0; i + 1 < m; ++i) {
        const auto c = static_cast<unsigned char>(folded_[i]);
        shift_[c] = m - 1 - i;
        shift_[static_cast<unsigned char>(ascii::toUpper(folded_[i]))] = m - 1 - i;
    }
}

bool MessageMatcher::isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool MessageMatcher::contains(std::string_view text, bool textIsAscii) const {
    // Folding byte by byte only knows ASCII letters, so a non-ASCII needle or text goes to the
    // compiled pattern.
    if (!ascii_ || !textIsAscii) return pattern_.find(text);
    return containsFolded(text);
}

bool MessageMatcher::containsFolded(std::string_view text) const {
    const std::size_t m = folded_.size();
    if (m == 0) return true;
    if (text.size() < m) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const auto* needle = reinterpret_cast<const unsigned char*>(folded_.data());
    const unsigned char lastOfNeedle = needle[m - 1];
    const std::size_t last = text.size() - m;
    // Searching "my error" for "error": at 0 the r fits but the byte before it does not, so the
    // window moves by 2; the o there moves it by 1, and at 3 all five bytes agree.
    for (std::size_t at = 0; at <= last;) {
        const unsigned char under = bytes[at + m - 1];
        if (lowerByte(under) == lastOfNeedle) {
            std::size_t i = m - 1;
            while (i > 0 && lowerByte(bytes[at + i - 1]) == needle[i - 1]) --i;
            if (i == 0) return true;
        }
        at += shift_[under];
    }
    return false;
}

// ------------------------------------------------------------------------- LogMessageIndex

std::uint16_t LogMessageIndex::typeIndex(const std::string& type) {
    // listed_ runs parallel to types_ and both grow only here, so one index serves both.
    const auto it = std::find(types_.begin(), types_.end(), type);
    if (it != types_.end()) return static_cast<std::uint16_t>(it - types_.begin());
    types_.push_back(type);
    listed_.push_back(std::find(listedTypes_.begin(), listedTypes_.end(), type) != listedTypes_.end());
    return static_cast<std::uint16_t>(types_.size() - 1);
}

void LogMessageIndex::add(Record& record) {
    // Ids must rise strictly, because forEachMatch finds its end by binary search. Once entries
    // exist, a repeated or lower id makes the copy invalid.
    if (record.id <= upToId_ && !entries_.empty()) {
        // Not an append: the copy no longer knows the store, so it answers nothing.
        valid_ = false;
        return;
    }
    // Entries hold the type as 16 bits. A known type still passes when the table is full; a new
    // one would not fit.
    if (types_.size() >= 0xffff && std::find(types_.begin(), types_.end(), record.type) == types_.end()) {
        valid_ = false;
        return;
    }
    const std::size_t length = record.message.size();
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        valid_ = false;
        return;
    }
    // A message is never split across chunks, so it can be read as one view. Chunks are reserved
    // up front and not grown beyond that, so stored text is not moved; a message longer than
    // kChunkBytes gets a chunk of its own size.
    if (chunks_.empty() || chunks_.back().size() + length > chunks_.back().capacity()) {
        chunks_.emplace_back();
        chunks_.back().reserve(std::max(kChunkBytes, length));
    }
    auto& chunk = chunks_.back();
    // Built before the text is appended, because the chunk's present size is the message's offset.
    Entry entry{record.id,
                record.created,
                static_cast<std::uint32_t>(chunks_.size() - 1),
                static_cast<std::uint32_t>(chunk.size()),
                static_cast<std::uint32_t>(length),
                typeIndex(record.type),
                record.valid,
                MessageMatcher::isAscii(record.message)};
    chunk += record.message;
    entries_.push_back(entry);
    upToId_ = record.id;
}

// The caller must hold mutex_ exclusively. During a build nothing is taken over: the waiting
// commits belong to finishBuild. An invalid copy just drops them, as the next build reads them
// from the store.
void LogMessageIndex::mergePending() {
    std::lock_guard pending(pendingMutex_);
    if (building_) return;
    if (valid_) {
        for (auto& appended : pending_) {
            // A commit that the build's snapshot already showed (its writer was slow to hand it on).
            if (appended.version <= builtAt_) continue;
            for (auto& record : appended.records) add(record);
            version_ = std::max(version_, appended.version);
        }
    }
    pending_.clear();
}

void LogMessageIndex::invalidate() {
    std::unique_lock lock(mutex_);
    std::lock_guard pending(pendingMutex_);
    // The new epoch and the cleared flag make a build under way fail in finishBuild, so its older
    // snapshot cannot bring the copy back.
    ++epoch_;
    building_ = false;
    pending_.clear();
    valid_ = false;
    entries_ = {};
    chunks_ = {};
}

// To be called before the snapshot is read: the commits waiting so far are dropped and must be in
// that snapshot, while those arriving afterwards are kept for finishBuild. The existing copy goes
// on answering meanwhile. A second call makes the first ticket worthless.
std::uint64_t LogMessageIndex::beginBuild() {
    std::unique_lock lock(mutex_);
    std::lock_guard pending(pendingMutex_);
    building_ = true;
    pending_.clear();
    return ++epoch_;
}

bool LogMessageIndex::finishBuild(std::uint64_t ticket, std::vector<Record> records, std::int64_t version,
                                  std::int64_t newestId) {
    std::unique_lock lock(mutex_);
    std::lock_guard pending(pendingMutex_);
    if (!building_ || ticket != epoch_) return false;
    building_ = false;
    entries_ = {};
    chunks_ = {};
    types_.clear();
    listed_.clear();
    upToId_ = 0;
    valid_ = true;
    for (auto& record : records) {
        add(record);
        record = {};
    }
    // Coverage reaches the snapshot's newest id even if the last record handed in has a lower one.
    // This stands before the pending commits, whose ids add checks against it.
    upToId_ = std::max(upToId_, newestId);
    builtAt_ = version;
    version_ = version;
    // What was committed after the snapshot; the earlier commits are in it.
    for (auto& appended : pending_) {
        if (appended.version <= version) continue;
        for (auto& record : appended.records) add(record);
        version_ = std::max(version_, appended.version);
    }
    pending_.clear();
    // False when one of the adds above gave up, even though the ticket was good.
    return valid_;
}

// Waits for pendingMutex_ only, and lets go of it before trying mutex_; holding it there would
// reverse the lock order of the other methods.
void LogMessageIndex::append(std::vector<Record> records, std::int64_t version) {
    {
        std::lock_guard pending(pendingMutex_);
        pending_.push_back({std::move(records), version});
    }
    // A search under way keeps them waiting; the next append or search takes them in.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) mergePending();
}

// The caller holds mutex_, shared or exclusive, for as long as it uses the views handed to visit.
// Type names are compared once per type rather than per entry, and the text search comes last,
// after the cheaper filters. A null matcher accepts all texts.
template <class Visit>
void LogMessageIndex::forEachMatch(const Query& query, const MessageMatcher* matcher, std::int64_t upToId,
                                   bool listedOnly, Visit visit) const {
    std::vector<bool> allowed(types_.size(), true);
    for (std::size_t t = 0; t < types_.size(); ++t) {
        if ((listedOnly || query.listedOnly) && !listed_[t]) allowed[t] = false;
        if (query.types &&
            std::find(query.types->begin(), query.types->end(), types_[t]) == query.types->end())
            allowed[t] = false;
    }
    const auto end = std::upper_bound(entries_.begin(), entries_.end(), upToId,
                                      [](std::int64_t id, const Entry& entry) { return id < entry.id; });
    for (auto it = entries_.begin(); it != end; ++it) {
        const Entry& entry = *it;
        if (!allowed[entry.type]) continue;
        if (query.createdFrom && entry.created < *query.createdFrom) continue;
        if (query.createdTo && entry.created > *query.createdTo) continue;
        if (query.valid && entry.valid != *query.valid) continue;
        const std::string_view message(chunks_[entry.chunk].data() + entry.offset, entry.length);
        if (matcher && !matcher->contains(message, entry.ascii)) continue;
        visit(entry, message);
    }
}

std::optional<LogMessageIndex::Found> LogMessageIndex::find(const Query& query, std::int64_t version,
                                                            std::int64_t newestId, bool withActual) {
    {
        // Merging needs the exclusive lock, the search only the shared one. Between the two the
        // copy may be invalidated, so validity is tested again below.
        std::unique_lock lock(mutex_);
        mergePending();
    }
    const MessageMatcher matcher(query.text);
    std::shared_lock lock(mutex_);
    // Built after that snapshot: records it shows may be gone from the copy.
    if (!valid_ || builtAt_ > version) return std::nullopt;
    Found found;
    // Tells how far the answer reaches: with the copy at id 90 and a newest id of 100, records 91
    // to 100 are not covered.
    found.upToId = std::min(upToId_, newestId);
    forEachMatch(query, &matcher, newestId, false, [&](const Entry& entry, std::string_view message) {
        found.matches.emplace_back(
            withActual && listed_[entry.type] ? std::string(actualOf(message)) : std::string(), entry.id);
    });
    return found;
}

std::optional<std::int64_t> LogMessageIndex::coveredUpTo(std::int64_t version, std::int64_t newestId) {
    {
        std::unique_lock lock(mutex_);
        mergePending();
    }
    std::shared_lock lock(mutex_);
    if (!valid_ || builtAt_ > version) return std::nullopt;
    return std::min(upToId_, newestId);
}

std::optional<LogMessageIndex::Ordered> LogMessageIndex::inTextOrder(
    const Query& query, std::int64_t version, std::int64_t upToId,
    std::vector<std::pair<std::string, std::int64_t>> newer, bool descending, std::int64_t offset,
    std::int64_t limit) {
    std::optional<MessageMatcher> matcher;
    if (!query.text.empty()) matcher.emplace(query.text);
    std::shared_lock lock(mutex_);
    // Pending commits are not merged here; a copy that ends before upToId gives no answer. Entries
    // above upToId are left out, so they cannot appear a second time beside the same records in
    // newer.
    if (!valid_ || builtAt_ > version || upToId_ < upToId) return std::nullopt;
    // Only the page is sorted: the keys before it and after it are merely put on their side.
    struct Key {
        std::string_view text;
        std::int64_t id;
        bool operator<(const Key& other) const {
            const int order = text.compare(other.text);
            return order < 0 || (order == 0 && id < other.id);
        }
    };
    std::vector<Key> keys;
    keys.reserve(entries_.size() + newer.size());
    forEachMatch(query, matcher ? &*matcher : nullptr, upToId, true,
                 [&](const Entry& entry, std::string_view message) {
                     keys.push_back({actualOf(message), entry.id});
                 });
    // Bound by reference, since the keys are views: they point into newer and the chunks, which
    // the parameter and the shared lock keep in place. These records are taken as they are,
    // without the query's filters.
    for (const auto& [text, id] : newer) keys.push_back({text, id});
    Ordered ordered;
    ordered.count = static_cast<std::int64_t>(keys.size());
    const auto window = pageWindow(ordered.count, offset, limit, descending);
    if (window.count == 0) return ordered;
    const auto first = keys.begin() + window.first;
    const auto last = first + window.count;
    // Puts the smaller keys before the page, so the partial sort need only order the page out of
    // what follows. Equal texts are ordered by id, which keeps pages from overlapping.
    std::nth_element(keys.begin(), first, keys.end());
    std::partial_sort(first, last, keys.end());
    ordered.ids.reserve(static_cast<std::size_t>(window.count));
    for (auto it = first; it != last; ++it) ordered.ids.push_back(it->id);
    if (descending) std::reverse(ordered.ids.begin(), ordered.ids.end());
    return ordered;
}

bool LogMessageIndex::ready() const {
    std::shared_lock lock(mutex_);
    return valid_;
}

std::size_t LogMessageIndex::memoryBytes() const {
    std::shared_lock lock(mutex_);
    // Chunks count with their reserved capacity, not the bytes in use; pending commits and type
    // names are not included.
    std::size_t bytes = entries_.size() * sizeof(Entry);
    for (const auto& chunk : chunks_) bytes += chunk.capacity();
    return bytes;
}

}  // namespace mervane::logs
