#pragma once

// The rows of a table held again as columns, in ascending row id order, so that a count tests
// the filter's conditions in code instead of running SQL row by row.
//
// Values keep their storage class (NULL, integer, text; a real or a blob is held as "other"
// without its value). A condition is tested in code only where the engine's answer is known
// exactly for the column's affinity and the value's storage class:
//   - Equal to a text on a column of text affinity: byte equality (the columns have no
//     collation of their own, so BINARY); NULL never;
//   - Contains: lower() folds the ASCII letters alone, and LIKE reads the text up to its first
//     NUL, character by character as the engine reads UTF-8 (invalid sequences included), so a
//     needle without the wildcards '%' and '_' and without upper-case ASCII letters matches
//     where its characters follow one another in the text with its ASCII letters folded (the
//     answer is the same whether LIKE is case-sensitive or not); NULL never;
//   - AtLeast, AtMost, Between with integer bounds on a column of integer or numeric affinity:
//     integer comparison; NULL never;
//   - Null: the NULL storage class.
// Anything else (a needle with a wildcard or a NUL, a bound of another type, a stored
// real, blob or a text where a number is compared) is not tested here: `match` says so and the
// caller asks SQL.
//
// Most columns of a store hold few distinct values (the owner, the issuer, the kind, the state,
// a NULL in every row), so a column keeps each distinct value once and a small code per row (one
// byte while it has at most 256 values), and a condition is tested once per distinct value. A
// column that turns out to hold mostly distinct values (identifiers, subjects, serial numbers)
// keeps its values row by row instead: beyond 4096 values and one for every fourth row.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "certificates/repository/column_condition.hpp"
#include "db/database.hpp"

namespace mervane::certificates::repository {

class TableColumns {
public:
    // The columns by name and declared type, in the order `put` gives their values.
    explicit TableColumns(const std::vector<std::pair<std::string, std::string>>& declared);

    // Adds the row or replaces the one with its row id.
    void put(std::int64_t rowId, const std::vector<db::Value>& values);
    // Removes the row (nothing when there is none).
    void remove(std::int64_t rowId);
    // After the rows of a fill: gives back what the growing columns reserved beyond an eighth
    // more rows, so that the next rows are added without moving every column.
    void settle();

    // Calls `row` for each row that passes every condition, in ascending row id order, with the
    // value of `kindColumn` (nullopt for a NULL). Returns false, without calling `row`, when a
    // condition or a stored value it meets is not one this tests exactly (see above).
    bool match(
        const std::vector<ColumnCondition>& conditions, const std::optional<std::string>& kindColumn,
        const std::function<void(std::int64_t rowId, std::optional<std::string_view> kind)>& row) const;

    std::size_t size() const noexcept { return rowIds_.size() - removed_; }
    // Memory the columns hold, in bytes.
    std::size_t bytes() const noexcept;

private:
    enum class Affinity { Integer, Text, None, Real, Numeric };
    enum class Stored : std::uint8_t { Null, Integer, Text, Other };
    // One stored value: its storage class and an integer's value, or a text's place in the
    // column's `text` (offset in the high 32 bits, length in the low 32).
    struct Cell {
        Stored stored = Stored::Null;
        std::uint64_t cell = 0;
    };
    // The codes of a column's rows, each in as few bytes as the largest code needs (1, 2 or 4).
    class Codes {
    public:
        std::uint32_t operator[](std::size_t at) const noexcept {
            const unsigned char* p = bytes_.data() + at * width_;
            switch (width_) {
                case 1:
                    return p[0];
                case 2:
                    return static_cast<std::uint32_t>(p[0] | p[1] << 8);
                default:
                    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            }
        }
        void set(std::size_t at, std::uint32_t code);
        void insert(std::size_t at, std::uint32_t code);
        void push_back(std::uint32_t code) { insert(size(), code); }
        std::size_t size() const noexcept { return bytes_.size() / width_; }
        void reserve(std::size_t count) { bytes_.reserve(count * width_); }
        void shrink(std::size_t spare);
        std::size_t capacity() const noexcept { return bytes_.capacity(); }

    private:
        void widen(std::uint32_t code);
        std::size_t width_ = 1;
        std::vector<unsigned char> bytes_;
    };
    struct Column {
        std::string name;
        Affinity affinity = Affinity::None;
        // Each distinct value once (the first a NULL), with a code per row; without it, `stored`
        // and `cells` hold each row's value.
        bool dictionary = true;
        std::vector<Cell> values;
        std::unordered_map<std::string, std::uint32_t> codeOf;  // a value's key: its code
        Codes codes;
        std::vector<Stored> stored;
        std::vector<std::uint64_t> cells;
        std::string text;
        std::size_t liveText = 0;  // the bytes of `text` that the rows still point at (row by row)
    };

    static Affinity affinityOf(const std::string& declared);
    static Column newColumn(std::string name, Affinity affinity);
    void set(Column& column, std::size_t at, const db::Value& value);
    void clear(Column& column, std::size_t at);
    // The code of the value in a column of distinct values, added when it is new.
    static std::uint32_t codeFor(Column& column, const db::Value& value);
    // Turns a column of distinct values into one of values row by row.
    static void keepRowByRow(Column& column);
    static Cell cellAt(const Column& column, std::size_t at) noexcept {
        return column.dictionary ? column.values[column.codes[at]]
                                 : Cell{column.stored[at], column.cells[at]};
    }
    static std::string_view textOf(const Column& column, const Cell& cell) noexcept {
        return std::string_view(column.text).substr(cell.cell >> 32, cell.cell & 0xffffffffu);
    }
    static std::string_view textAt(const Column& column, std::size_t at) noexcept {
        return textOf(column, cellAt(column, at));
    }
    static Cell appendText(Column& column, std::string_view text);
    void compactText(Column& column);
    void compactRows();
    const Column* find(const std::string& name) const;

    std::vector<Column> columns_;
    std::vector<std::int64_t> rowIds_;
    std::vector<bool> present_;
    std::size_t removed_ = 0;
};

}  // namespace mervane::certificates::repository
