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

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
    struct Column {
        std::string name;
        Affinity affinity;
        std::vector<Stored> stored;
        // An integer's value, or a text's place in `text` (offset in the high 32 bits, length
        // in the low 32).
        std::vector<std::uint64_t> cells;
        std::string text;
        std::size_t liveText = 0;  // the bytes of `text` that cells still point at
    };

    static Affinity affinityOf(const std::string& declared);
    void set(Column& column, std::size_t at, const db::Value& value);
    void clear(Column& column, std::size_t at);
    static std::string_view textAt(const Column& column, std::size_t at) noexcept;
    void compactText(Column& column);
    void compactRows();
    const Column* find(const std::string& name) const;

    std::vector<Column> columns_;
    std::vector<std::int64_t> rowIds_;
    std::vector<bool> present_;
    std::size_t removed_ = 0;
};

}  // namespace mervane::certificates::repository
