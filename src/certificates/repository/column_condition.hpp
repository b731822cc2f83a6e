#pragma once

// A condition of the certificate table's filters on one column, in a form that code tests a
// stored value against, beside the SQL text the same condition is built as. A row passes when
// any of the alternatives holds for the column's value; without alternatives no row passes.
// Each alternative means what its SQL means:
//   Null      column IS NULL
//   Equal     column = value (a NULL value: no row)
//   Contains  lower(column) LIKE '%' || needle || '%'
//   AtLeast   column >= low
//   AtMost    column <= high
//   Between   column BETWEEN low AND high

#include <string>
#include <vector>

#include "db/database.hpp"

namespace mervane::certificates::repository {

struct ColumnCondition {
    enum class Test { Null, Equal, Contains, AtLeast, AtMost, Between };
    struct Alternative {
        Test test = Test::Null;
        db::Value low;       // Equal: the value; AtLeast, Between: the lower bound
        db::Value high;      // AtMost, Between: the upper bound
        std::string needle;  // Contains: the text between the pattern's '%'
    };
    std::string column;
    std::vector<Alternative> anyOf;
};

}  // namespace mervane::certificates::repository
