/*
 * Keeps a table's rows as parallel columns sorted by row id and answers filters over them without
 * SQL, or reports that it can't. Written values pass through `put` and `set`, which store either a
 * code into the column's distinct values or a cell of the row's own; text bytes go into one string
 * per column. Removed rows keep their position, marked absent, until `compactRows` closes the
 * gaps. `match` turns the conditions into tests, scans the present rows and calls back only once
 * the whole scan has been decided. A position means the same row in `rowIds_`, `present_` and
 * every column, so inserts and compactions must change them together.
 */
#include "certificates/repository/table_columns.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

namespace mervane::certificates::repository {

namespace {

// Unknown means that the value held here can't settle the condition. It must not be treated as No,
// because the row might pass in SQL.
enum class Answer { No, Yes, Unknown };

// How the engine reads one character of UTF-8 text, invalid sequences included: a lead byte takes
// every continuation byte after it, a byte of another kind stands alone, and what decodes to an
// overlong form, a surrogate or U+FFFE/U+FFFF reads as U+FFFD. `end` stands for the NUL.
std::uint32_t readCharacter(const unsigned char*& at, const unsigned char* end) noexcept {
    static constexpr unsigned char kLeadBits[64] = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
        0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00};
    // The caller must ensure `at < end`. At least one byte is consumed on every call, so loops
    // over a text end even on invalid bytes.
    std::uint32_t c = *at++;
    if (c >= 0xc0) {
        // For the bytes C3 A9 the lead gives 3 and the continuation 0x29, so c becomes (3 << 6) +
        // 0x29 = 0xE9.
        c = kLeadBits[c - 0xc0];
        while (at < end && (*at & 0xc0) == 0x80) c = (c << 6) + (0x3fu & *at++);
        // The bytes C0 80 decode to 0, which is below 0x80, and so become U+FFFD instead of a NUL.
        // A stand-alone byte 0x80 skips this branch and stays 0x80.
        if (c < 0x80 || (c & 0xFFFFF800u) == 0xD800 || (c & 0xFFFFFFFEu) == 0xFFFE) c = 0xFFFD;
    }
    return c;
}

// lower() folds the ASCII letters alone; every other character stays as it is.
std::uint32_t folded(std::uint32_t c) noexcept { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// The byte version for the ASCII search. Bytes of multi-byte characters lie outside 'A' to 'Z' and
// pass through unchanged.
char folded(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// LIKE reads the text up to its first NUL.
std::string_view likeText(std::string_view text) noexcept {
    // "ab", a NUL and "cd" are searched as "ab" alone.
    if (const auto end = text.find('\0'); end != std::string_view::npos) return text.substr(0, end);
    return text;
}

// A needle whose LIKE the code answers exactly, as the characters the engine reads from it:
// nullopt for one with a wildcard, a NUL (it would end the pattern) or an upper-case ASCII
// letter (LIKE's own folding, where it is on, would then matter), and for one that starts with
// U+0080 (which the engine looks for byte by byte).
std::optional<std::vector<std::uint32_t>> needleCharacters(std::string_view needle) {
    // The searches fold only the text and not the needle, so an upper-case letter let through here
    // could not match.
    for (const char c : needle)
        if (c == 0 || c == '%' || c == '_' || (c >= 'A' && c <= 'Z')) return std::nullopt;
    std::vector<std::uint32_t> characters;
    const auto* at = reinterpret_cast<const unsigned char*>(needle.data());
    const auto* end = at + needle.size();
    while (at < end) characters.push_back(readCharacter(at, end));
    // This covers both ways to read U+0080: the single byte 80 and the pair C2 80. An empty needle
    // is accepted and yields an empty list, hence the check before `front()`.
    if (!characters.empty() && characters.front() == 0x80) return std::nullopt;
    return characters;
}

// True for an empty text, so an empty needle takes the ASCII path in `match`.
bool ascii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// lower(text) LIKE '%needle%' for a needle of ASCII characters: an ASCII byte always starts a
// character, so the needle's bytes are found among the text's.
bool containsAscii(std::string_view text, std::string_view needle) noexcept {
    text = likeText(text);
    if (needle.empty()) return true;
    // Without this check the subtraction for `last` would wrap around to a huge position and the
    // loop would read past the text.
    if (needle.size() > text.size()) return false;
    const char first = needle.front();
    const char firstUpper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    const std::size_t last = text.size() - needle.size();
    // For the text "ACME-Cert" and the needle "cert", `last` is 9 - 4 = 5. Position 1 matches 'C'
    // but fails on 'M'; position 5 matches all four bytes.
    for (std::size_t at = 0; at <= last; ++at) {
        if (text[at] != first && text[at] != firstUpper) continue;
        // The first byte has already matched in either case, so the comparison goes on from the
        // second.
        std::size_t i = 1;
        while (i < needle.size() && folded(text[at + i]) == needle[i]) ++i;
        if (i == needle.size()) return true;
    }
    return false;
}

// lower(text) LIKE '%needle%' for any other needle: the needle's characters follow one another
// from a character of the text, both read as the engine reads them.
bool containsCharacters(std::string_view text, const std::vector<std::uint32_t>& needle) noexcept {
    // The needle must come from `needleCharacters`: decoded by the same reader and free of
    // upper-case ASCII letters.
    text = likeText(text);
    if (needle.empty()) return true;
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = at + text.size();
    while (at < end) {
        const unsigned char* next = at;
        if (folded(readCharacter(next, end)) == needle.front()) {
            const unsigned char* rest = next;
            // If the text ends first, `i` stays short of the needle's size and the position fails.
            std::size_t i = 1;
            while (i < needle.size() && rest < end && folded(readCharacter(rest, end)) == needle[i]) ++i;
            if (i == needle.size()) return true;
        }
        // Advances by a whole decoded character, not a byte, so that a match can't start at a
        // continuation byte inside a character.
        at = next;
    }
    return false;
}

}  // namespace

namespace {

// A column keeps its values row by row once it holds more distinct values than this and more
// than one for every fourth row.
constexpr std::size_t kMostDistinct = 4096;

}  // namespace

// ------------------------------------------------------------------------- Codes

void TableColumns::Codes::widen(std::uint32_t code) {
    // Codes 0 to 255 fit in one byte, so the 257th distinct value is the first to need two. The
    // width only grows here; `compactRows` can end up with a narrower one because it builds the
    // codes anew.
    const std::size_t width = code <= 0xff ? 1 : code <= 0xffff ? 2 : 4;
    if (width <= width_) return;
    const std::size_t count = size();
    std::vector<unsigned char> wider;
    // The old capacity is counted in rows and carried over at the new width, so room reserved
    // earlier survives. At least one more row fits, since `insert` may be the caller.
    wider.reserve(std::max(bytes_.capacity() / width_, count + 1) * width);
    for (std::size_t at = 0; at < count; ++at) {
        const std::uint32_t value = (*this)[at];
        for (std::size_t b = 0; b < width; ++b) wider.push_back(static_cast<unsigned char>(value >> (8 * b)));
    }
    // `size()` and the index operator rely on `width_`, so bytes and width are swapped only after
    // every old code has been read.
    bytes_ = std::move(wider);
    width_ = width;
}

// The row must already exist. Widening comes first because the byte position depends on the final
// width.
void TableColumns::Codes::set(std::size_t at, std::uint32_t code) {
    widen(code);
    for (std::size_t b = 0; b < width_; ++b)
        bytes_[at * width_ + b] = static_cast<unsigned char>(code >> (8 * b));
}

// `at` may equal `size()`, which appends. Codes are stored low byte first, as the index operator
// reads them: 300 in two bytes is 2C 01.
void TableColumns::Codes::insert(std::size_t at, std::uint32_t code) {
    widen(code);
    unsigned char bytes[4];
    for (std::size_t b = 0; b < width_; ++b) bytes[b] = static_cast<unsigned char>(code >> (8 * b));
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(at * width_), bytes, bytes + width_);
}

void TableColumns::Codes::shrink(std::size_t spare) {
    // `spare` counts rows, not bytes, and is therefore scaled by the width.
    const std::size_t wanted = bytes_.size() + spare * width_;
    if (bytes_.capacity() <= wanted) return;
    std::vector<unsigned char> kept;
    kept.reserve(wanted);
    kept.assign(bytes_.begin(), bytes_.end());
    bytes_ = std::move(kept);
}

// ------------------------------------------------------------------------- TableColumns

TableColumns::Column TableColumns::newColumn(std::string name, Affinity affinity) {
    Column column;
    column.name = std::move(name);
    column.affinity = affinity;
    // This entry must stay first: `clear`, `put` and the NULL branch of `codeFor` use code 0
    // without looking it up.
    column.values.push_back(Cell{});  // code 0: NULL
    column.codeOf.emplace(std::string(1, '\0'), 0);
    return column;
}

// The order of the columns is fixed here, and `put` matches values to columns by position alone.
TableColumns::TableColumns(const std::vector<std::pair<std::string, std::string>>& declared) {
    columns_.reserve(declared.size());
    for (const auto& [name, type] : declared) columns_.push_back(newColumn(name, affinityOf(type)));
}

// The engine's rules for a column's affinity from its declared type, in their order.
TableColumns::Affinity TableColumns::affinityOf(const std::string& declared) {
    std::string type = declared;
    std::transform(type.begin(), type.end(), type.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    // The first hit wins, so the order matters: "FLOATING POINT" contains "INT" and is Integer,
    // "VARCHAR(20)" is Text, and "BOOLEAN" matches no word and is Numeric. The result decides
    // which conditions `match` will test at all.
    auto has = [&](const char* word) { return type.find(word) != std::string::npos; };
    if (has("INT")) return Affinity::Integer;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return Affinity::Text;
    if (has("BLOB") || type.empty()) return Affinity::None;
    if (has("REAL") || has("FLOA") || has("DOUB")) return Affinity::Real;
    return Affinity::Numeric;
}

TableColumns::Cell TableColumns::appendText(Column& column, std::string_view text) {
    // Offset and length each have 32 bits in a cell, so the column's text may not grow beyond what
    // they can address.
    constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
    if (column.text.size() + text.size() > kLimit) throw std::length_error("A copied column is too large");
    // The offset is the size before the text is added. A text of 3 bytes added after 10 gives 10
    // in the high half and 3 in the low half.
    const Cell cell{Stored::Text, static_cast<std::uint64_t>(column.text.size()) << 32 | text.size()};
    column.text += text;
    return cell;
}

std::uint32_t TableColumns::codeFor(Column& column, const db::Value& value) {
    // The key tells the storage classes apart: a NULL, an integer's eight bytes, a text's bytes;
    // reals and blobs are held as "other", without their value, so they share one code.
    std::string key;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        // The leading byte keeps the integer 7 and the text "7" apart, so they get different codes
        // and are answered separately.
        key.assign(1, '\1');
        key.append(reinterpret_cast<const char*>(number), sizeof *number);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        key.reserve(text->size() + 1);
        key.assign(1, '\2');
        key += *text;
    } else if (std::holds_alternative<std::monostate>(value)) {
        return 0;
    } else {
        key.assign(1, '\3');
    }
    if (const auto it = column.codeOf.find(key); it != column.codeOf.end()) return it->second;
    Cell cell;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        cell = Cell{Stored::Integer, static_cast<std::uint64_t>(*number)};
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        cell = appendText(column, *text);
    } else {
        cell = Cell{Stored::Other, 0};
    }
    // A code is the value's index in `values`, so values are only ever added at the end. One that
    // no row uses any longer keeps its place, and still counts towards the limit in `set`.
    const auto code = static_cast<std::uint32_t>(column.values.size());
    column.values.push_back(cell);
    column.codeOf.emplace(std::move(key), code);
    return code;
}

// Resolves each row's code to its cell while leaving `text` as it is, so the offsets stay valid.
// The change is one-way: nothing turns such a column back into one of distinct values.
void TableColumns::keepRowByRow(Column& column) {
    const std::size_t count = column.codes.size();
    column.stored.reserve(count + count / 8 + 64);
    column.cells.reserve(count + count / 8 + 64);
    // Each row counts its text in full, even a shared one, so `liveText` can exceed the size of
    // `text` until the next compaction.
    column.liveText = 0;
    for (std::size_t at = 0; at < count; ++at) {
        const Cell cell = column.values[column.codes[at]];
        column.stored.push_back(cell.stored);
        column.cells.push_back(cell.cell);
        // Rows that share a text point at the same bytes; compactText gives each its own.
        if (cell.stored == Stored::Text) column.liveText += cell.cell & 0xffffffffu;
    }
    // The dictionary is dropped only after every code has been resolved through it.
    column.dictionary = false;
    column.values = {};
    column.codeOf = {};
    column.codes = {};
}

// Makes the value NULL but leaves its text bytes in `text`; row by row they merely stop counting
// as live.
void TableColumns::clear(Column& column, std::size_t at) {
    if (column.dictionary) {
        column.codes.set(at, 0);
        return;
    }
    // The length must be taken off before the cell is overwritten, as it is stored nowhere else.
    if (column.stored[at] == Stored::Text) column.liveText -= column.cells[at] & 0xffffffffu;
    column.stored[at] = Stored::Null;
    column.cells[at] = 0;
}

void TableColumns::set(Column& column, std::size_t at, const db::Value& value) {
    if (column.dictionary) {
        column.codes.set(at, codeFor(column, value));
        // With 5000 values, 16000 rows switch the column (20000 > 16000) while 40000 rows don't.
        // Removed rows still count until `compactRows` drops them.
        if (column.values.size() > kMostDistinct && column.values.size() * 4 > rowIds_.size())
            keepRowByRow(column);
        return;
    }
    // Clearing first takes the old text out of `liveText` and marks the row NULL, so a compaction
    // below doesn't carry the old text along.
    clear(column, at);
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        column.stored[at] = Stored::Integer;
        column.cells[at] = static_cast<std::uint64_t>(*number);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
        // Dead bytes are tolerated up to the live size plus 1 MiB, which spreads the cost of
        // copying over many writes: with 3 MiB live, compaction waits until `text` passes 7 MiB.
        // The second test reclaims dead bytes before `appendText` would refuse the new text.
        if (column.text.size() > 2 * column.liveText + (std::size_t{1} << 20) ||
            column.text.size() + text->size() > kLimit)
            compactText(column);
        const Cell cell = appendText(column, *text);
        column.stored[at] = cell.stored;
        column.cells[at] = cell.cell;
        column.liveText += text->size();
    } else if (!std::holds_alternative<std::monostate>(value)) {
        // Only the class is recorded; `clear` has already left the cell at 0.
        column.stored[at] = Stored::Other;
    }
}

// Copies the rows' texts in row order into a new string and points each cell at its copy.
// Afterwards the text's size equals `liveText`.
void TableColumns::compactText(Column& column) {
    std::string text;
    text.reserve(column.liveText);
    for (std::size_t at = 0; at < column.cells.size(); ++at) {
        if (column.stored[at] != Stored::Text) continue;
        // The view points into the old string, which stays untouched until the loop ends, so
        // changing this row's cell can't disturb it.
        const std::string_view value = textOf(column, Cell{Stored::Text, column.cells[at]});
        column.cells[at] = static_cast<std::uint64_t>(text.size()) << 32 | value.size();
        text += value;
    }
    column.text = std::move(text);
}

void TableColumns::put(std::int64_t rowId, const std::vector<db::Value>& values) {
    // Checked before anything changes, so a row of the wrong width leaves the table as it was.
    if (values.size() != columns_.size()) throw std::invalid_argument("A copied row has other columns");
    const auto it = std::lower_bound(rowIds_.begin(), rowIds_.end(), rowId);
    // The position is taken as a number because the insert below invalidates the iterator. With
    // row ids 3, 7 and 9, row 8 goes to position 2.
    const auto at = static_cast<std::size_t>(it - rowIds_.begin());
    if (it == rowIds_.end() || *it != rowId) {
        // New rows take the next row id, so this is nearly always an append.
        rowIds_.insert(it, rowId);
        present_.insert(present_.begin() + static_cast<std::ptrdiff_t>(at), true);
        // Every column gets a NULL at the new position first, so the loop at the end can treat new
        // and existing rows alike.
        for (auto& column : columns_) {
            if (column.dictionary) {
                column.codes.insert(at, 0);
            } else {
                column.stored.insert(column.stored.begin() + static_cast<std::ptrdiff_t>(at), Stored::Null);
                column.cells.insert(column.cells.begin() + static_cast<std::ptrdiff_t>(at), 0);
            }
        }
    } else if (!present_[at]) {
        // A removed row whose gap is still there is revived in place. `removed_` must follow,
        // since `size()` is derived from it.
        present_[at] = true;
        --removed_;
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) set(columns_[i], at, values[i]);
}

// Only marks the row absent, which avoids shifting every column for each removal. A second removal
// of the same row does nothing, so `removed_` counts it once.
void TableColumns::remove(std::int64_t rowId) {
    const auto it = std::lower_bound(rowIds_.begin(), rowIds_.end(), rowId);
    if (it == rowIds_.end() || *it != rowId) return;
    const auto at = static_cast<std::size_t>(it - rowIds_.begin());
    if (!present_[at]) return;
    present_[at] = false;
    ++removed_;
    for (auto& column : columns_) clear(column, at);
    // Runs after the columns are cleared, because compaction changes the positions. With 3000 rows
    // it starts at the 1501st removal; small tables keep their gaps.
    if (removed_ > 1024 && removed_ > rowIds_.size() / 2) compactRows();
}

void TableColumns::compactRows() {
    // The new ids are built aside, since the columns below still need the old `rowIds_` and
    // `present_` to know which positions to keep.
    std::vector<std::int64_t> rowIds;
    rowIds.reserve(size());
    for (std::size_t at = 0; at < rowIds_.size(); ++at)
        if (present_[at]) rowIds.push_back(rowIds_[at]);
    for (auto& column : columns_) {
        if (column.dictionary) {
            // The values stay; only the removed rows' codes go.
            Codes kept;
            kept.reserve(rowIds.size());
            for (std::size_t at = 0; at < rowIds_.size(); ++at)
                if (present_[at]) kept.push_back(column.codes[at]);
            column.codes = std::move(kept);
            continue;
        }
        // A fresh column starts as one of distinct values, so the flag has to be reset along with
        // the name and affinity. `liveText` starts at 0 and is summed again.
        Column kept;
        kept.name = column.name;
        kept.affinity = column.affinity;
        kept.dictionary = false;
        kept.stored.reserve(rowIds.size());
        kept.cells.reserve(rowIds.size());
        kept.text.reserve(column.liveText);
        for (std::size_t at = 0; at < rowIds_.size(); ++at) {
            if (!present_[at]) continue;
            kept.stored.push_back(column.stored[at]);
            kept.cells.push_back(column.cells[at]);
            if (column.stored[at] == Stored::Text) {
                const std::string_view value = textOf(column, Cell{Stored::Text, column.cells[at]});
                // The offset must refer to the new string, so it is taken before the value is
                // added there.
                kept.cells.back() = static_cast<std::uint64_t>(kept.text.size()) << 32 | value.size();
                kept.text += value;
                kept.liveText += value.size();
            }
        }
        column = std::move(kept);
    }
    // From here on positions have their new meaning, and no gaps remain.
    rowIds_ = std::move(rowIds);
    present_.assign(rowIds_.size(), true);
    removed_ = 0;
}

void TableColumns::settle() {
    auto room = [](auto& items) {
        // For 800 items the limit is 800 + 100 + 64 = 964, so a capacity of 1600 is given back
        // while one of 900 is left alone.
        const std::size_t wanted = items.size() + items.size() / 8 + 64;
        if (items.capacity() <= wanted) return;
        // Reserving in a new container and swapping it in keeps the spare room, which a plain
        // `shrink_to_fit` would aim to give up.
        std::remove_reference_t<decltype(items)> kept;
        kept.reserve(wanted);
        kept.assign(items.begin(), items.end());
        items = std::move(kept);
    };
    room(rowIds_);
    for (auto& column : columns_) {
        if (column.dictionary) {
            column.codes.shrink(column.codes.size() / 8 + 64);
            room(column.values);
        } else {
            room(column.stored);
            room(column.cells);
        }
        room(column.text);
    }
}

// Names are compared exactly, case included. The pointer refers into `columns_` and holds as long
// as that vector isn't changed.
const TableColumns::Column* TableColumns::find(const std::string& name) const {
    for (const auto& column : columns_)
        if (column.name == name) return &column;
    return nullptr;
}

// A row must pass all conditions, and a condition passes when any of its alternatives does. No
// conditions at all match every present row, while a condition without alternatives matches none.
bool TableColumns::match(
    const std::vector<ColumnCondition>& conditions, const std::optional<std::string>& kindColumn,
    const std::function<void(std::int64_t rowId, std::optional<std::string_view> kind)>& row) const {
    // Each condition's alternatives, sorted by what they compare.
    struct Test {
        // The text views in a test point into `conditions`, which must therefore outlive the scan.
        const Column* column = nullptr;
        bool null = false;
        // Few values are compared one by one, more through a set.
        std::vector<std::string_view> equal;
        std::unordered_set<std::string_view> equalSet;
        std::vector<std::string_view> needles;  // of ASCII characters
        std::vector<std::vector<std::uint32_t>> characterNeedles;
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // inclusive
    };
    std::vector<Test> tests;
    tests.reserve(conditions.size());
    for (const auto& condition : conditions) {
        Test test;
        test.column = find(condition.column);
        if (test.column == nullptr) return false;
        const bool numeric =
            test.column->affinity == Affinity::Integer || test.column->affinity == Affinity::Numeric;
        auto bound = [](const db::Value& value) { return std::get_if<std::int64_t>(&value); };
        constexpr auto kLowest = std::numeric_limits<std::int64_t>::min();
        constexpr auto kHighest = std::numeric_limits<std::int64_t>::max();
        for (const auto& alternative : condition.anyOf) {
            switch (alternative.test) {
                case ColumnCondition::Test::Null:
                    test.null = true;
                    break;
                case ColumnCondition::Test::Equal: {
                    // "= NULL" holds for no row.
                    if (std::holds_alternative<std::monostate>(alternative.low)) break;
                    const auto* text = std::get_if<std::string>(&alternative.low);
                    // An integer compared for equality, or a column without text affinity, goes
                    // back to the caller before any row is read.
                    if (text == nullptr || test.column->affinity != Affinity::Text) return false;
                    test.equal.emplace_back(*text);
                    break;
                }
                case ColumnCondition::Test::Contains: {
                    // The affinity isn't checked here; a value that isn't text is dealt with when
                    // a row holding it turns up.
                    auto characters = needleCharacters(alternative.needle);
                    if (!characters) return false;
                    if (ascii(alternative.needle))
                        test.needles.emplace_back(alternative.needle);
                    else
                        test.characterNeedles.push_back(std::move(*characters));
                    break;
                }
                case ColumnCondition::Test::AtLeast:
                    if (!numeric || !bound(alternative.low)) return false;
                    // One-sided bounds become closed ranges: at least 10 is stored as 10 up to the
                    // highest integer, so a single comparison serves all three forms.
                    test.ranges.emplace_back(*bound(alternative.low), kHighest);
                    break;
                case ColumnCondition::Test::AtMost:
                    if (!numeric || !bound(alternative.high)) return false;
                    test.ranges.emplace_back(kLowest, *bound(alternative.high));
                    break;
                case ColumnCondition::Test::Between:
                    if (!numeric || !bound(alternative.low) || !bound(alternative.high)) return false;
                    test.ranges.emplace_back(*bound(alternative.low), *bound(alternative.high));
                    break;
            }
        }
        // `equal` stays filled even when the set is used, because the answers for integers and
        // other values check whether it is empty.
        if (test.equal.size() > 4) test.equalSet.insert(test.equal.begin(), test.equal.end());
        tests.push_back(std::move(test));
    }
    const Column* kind = nullptr;
    if (kindColumn) {
        kind = find(*kindColumn);
        if (kind == nullptr) return false;
    }

    // Gives Yes as soon as one alternative holds. Unknown is returned only when none holds and at
    // least one can't be judged for this storage class.
    auto answer = [](const Test& test, const Cell& cell) {
        const Column& column = *test.column;
        switch (cell.stored) {
            case Stored::Null:
                // No other alternative can hold for a NULL, so the answer is definite even with
                // ranges or needles present.
                return test.null ? Answer::Yes : Answer::No;
            case Stored::Text: {
                const std::string_view value = textOf(column, cell);
                if (test.equalSet.empty()) {
                    for (const auto text : test.equal)
                        if (value == text) return Answer::Yes;
                } else if (test.equalSet.contains(value)) {
                    return Answer::Yes;
                }
                for (const auto needle : test.needles)
                    if (containsAscii(value, needle)) return Answer::Yes;
                for (const auto& needle : test.characterNeedles)
                    if (containsCharacters(value, needle)) return Answer::Yes;
                // A text that fails the text tests could still satisfy a range under the engine's
                // ordering of mixed types, which isn't modelled here.
                return test.ranges.empty() ? Answer::No : Answer::Unknown;
            }
            case Stored::Integer: {
                const auto value = static_cast<std::int64_t>(cell.cell);
                for (const auto& [low, high] : test.ranges)
                    if (low <= value && value <= high) return Answer::Yes;
                // An integer is kept as a number only, so 12 under Contains "1" is Unknown, while
                // 12 outside a range with no text alternatives is a plain No.
                return test.equal.empty() && test.needles.empty() && test.characterNeedles.empty()
                           ? Answer::No
                           : Answer::Unknown;
            }
            case Stored::Other:
                break;
        }
        return test.equal.empty() && test.needles.empty() && test.characterNeedles.empty() &&
                       test.ranges.empty()
                   ? Answer::No
                   : Answer::Unknown;
    };
    // A column of distinct values answers each of them once.
    std::vector<std::vector<Answer>> answers(tests.size());
    for (std::size_t t = 0; t < tests.size(); ++t) {
        const Column& column = *tests[t].column;
        if (!column.dictionary) continue;
        answers[t].reserve(column.values.size());
        // Values that no present row uses are answered too. An Unknown is therefore only recorded
        // here and takes effect when a present row has that code.
        for (const auto& cell : column.values) answers[t].push_back(answer(tests[t], cell));
    }
    std::vector<std::size_t> matches;
    for (std::size_t at = 0; at < rowIds_.size(); ++at) {
        if (!present_[at]) continue;
        // A condition that fails decides the row whatever the others would answer.
        Answer passes = Answer::Yes;
        for (std::size_t t = 0; t < tests.size(); ++t) {
            const Column& column = *tests[t].column;
            const Answer a =
                column.dictionary ? answers[t][column.codes[at]] : answer(tests[t], cellAt(column, at));
            // A No also overrides an Unknown from an earlier condition, which lets more filters be
            // decided without SQL.
            if (a == Answer::No) {
                passes = Answer::No;
                break;
            }
            if (a == Answer::Unknown) passes = Answer::Unknown;
        }
        // One undecided row ends the whole match. Positions are collected in `matches` first so
        // that the callback hasn't yet seen a partial result.
        if (passes == Answer::Unknown) return false;
        if (passes == Answer::No) continue;
        if (kind != nullptr) {
            // Checked for matching rows only, so an integer or other kind in a filtered-out row
            // does no harm.
            const Stored stored = cellAt(*kind, at).stored;
            if (stored != Stored::Text && stored != Stored::Null) return false;
        }
        matches.push_back(at);
    }
    for (const auto at : matches) {
        // Without a kind column the empty cell is NULL, so the callback receives nullopt.
        const Cell cell = kind != nullptr ? cellAt(*kind, at) : Cell{};
        // The view points into the kind column's text and holds only until that text changes; a
        // callback that keeps the kind must copy it.
        row(rowIds_[at], cell.stored == Stored::Text ? std::optional<std::string_view>(textOf(*kind, cell))
                                                     : std::nullopt);
    }
    return true;
}

std::size_t TableColumns::bytes() const noexcept {
    // Counts capacities instead of sizes, so reserved but unused room is included. `present_`
    // packs eight flags into a byte.
    std::size_t total = rowIds_.capacity() * sizeof(std::int64_t) + present_.capacity() / 8;
    for (const auto& column : columns_) {
        total += column.stored.capacity() + column.cells.capacity() * sizeof(std::uint64_t) +
                 column.text.capacity() + column.codes.capacity() + column.values.capacity() * sizeof(Cell);
        // A node of the map: its key, the code, the links and the bucket that points at it.
        for (const auto& [key, code] : column.codeOf) total += key.capacity() + 64;
    }
    return total;
}

}  // namespace mervane::certificates::repository
