#pragma once

// The conditions of the certificate table queries, built from a map of parsed filters.
//
// Safety: the SQL text holds only the program's own words and the column names of the entity
// mapping. Every filter key is looked up in that mapping (an unknown key fails with
// db::IllegalArgumentException before any query runs), and every operand, pattern and bound
// travels as a bound value.
//
// What an entry contributes, by the kind of its operand:
//   text ""         filter: attribute = ''; count: the LIKE pair with "%%" (attribute present)
//   text T          lower(attribute) LIKE '%t%' OR upper(attribute) LIKE '%T%'
//   user, certificate, CertificateType
//                   attribute = the entity's id (the type's name)
//   ExtendedFilterObject (list L, search text S)
//                   the LIKE pair of S OR the list condition of L
//   list L (not a match filter)
//                   the list condition: IN L; with an absent item "IS NULL OR IN (the rest)";
//                   only absent items: IS NULL; no items at all: no row
//   DateFilter      BETWEEN start AND end / >= start / <= end (inclusive)
//   anything else   nothing (and the key is not looked up)
// The entries' conditions are joined with AND. "%" and "_" in a text act as wildcards. A text
// longer than a pattern may be, or more values than one statement can bind, is refused with
// db::IllegalArgumentException.

#include <set>
#include <string>
#include <vector>

#include "certificates/repository/column_condition.hpp"
#include "certificates/repository/filter.hpp"
#include "db/entity_meta.hpp"

namespace mervane::certificates::repository {

class FilterConditions {
public:
    // Limits of the database engine, checked before a query runs so that an oversized filter
    // is an argument error: the length of a LIKE pattern in bytes, and the bound values of one
    // statement (some are reserved for the query's own paging and kind).
    static constexpr std::size_t kMaxPatternLength = 50000;
    static constexpr std::size_t kMaxBoundValues = 990;

    explicit FilterConditions(const db::EntityMeta& meta) : meta_(meta) {}

    // One entry, as `filter` evaluates it.
    void evaluateFilters(const std::string& key, const FilterObject& filter);
    // One entry, as `countFilter` evaluates it (an empty text only asks for a present value).
    void evaluateFiltersOnCount(const std::string& key, const FilterObject& filter);
    void evaluateAll(const FilterMap& filters, bool forCount);

    void determineUserFilter(const std::string& key, const FilterObject& filter);
    void determineCertificateTypeFilter(const std::string& key, const FilterObject& filter);
    void determineCertificateFilter(const std::string& key, const FilterObject& filter);
    void determineListFilter(const std::string& key, const FilterObject& filter);
    void determineDateFilter(const std::string& key, const FilterObject& filter);

    // Conditions on an attribute expression (a column of the mapping); the values are bound.
    std::string getInListPredicate(const TextList& values, const std::string& attribute);
    std::string getLikeLower(const std::string& text, const std::string& attribute);
    std::string getLikeUpper(const std::string& text, const std::string& attribute);

    // The attribute expression of a key: "e." and its mapped column. Throws
    // db::IllegalArgumentException for a key that the entity does not map.
    std::string attribute(const std::string& key) const;

    // Throws db::IllegalArgumentException when the conditions bind more values than a
    // statement can hold.
    void checkBindable() const;

    // The conjunction of the collected conditions; empty without any.
    std::string where() const;
    const std::vector<std::string>& conditions() const noexcept { return conditions_; }
    // The same conditions, one per entry of `conditions()`, as tests of a column's values.
    const std::vector<ColumnCondition>& columnConditions() const noexcept { return columnConditions_; }
    // The columns the conditions read.
    const std::set<std::string>& columns() const noexcept { return columns_; }
    std::vector<db::Value>& params() noexcept { return params_; }
    const std::vector<db::Value>& params() const noexcept { return params_; }

private:
    std::string mark(db::Value value);
    static std::string pattern(const std::string& folded);
    std::string likePair(const std::string& text, const std::string& attribute);
    void evaluate(const std::string& key, const FilterObject& filter, bool forCount);
    void add(std::string condition, const std::string& key, std::vector<ColumnCondition::Alternative> anyOf);
    static std::vector<ColumnCondition::Alternative> listAlternatives(const TextList& values);

    const db::EntityMeta& meta_;
    std::vector<std::string> conditions_;
    std::vector<ColumnCondition> columnConditions_;
    std::vector<db::Value> params_;
    mutable std::set<std::string> columns_;
};

}  // namespace mervane::certificates::repository
