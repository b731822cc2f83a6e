/*
 * Turns a map of parsed table filters into SQL conditions with numbered bound values, then uses
 * them to read a page of certificates or to count the matches; further methods read single columns
 * of one user's certificates. FilterConditions records a condition both as SQL text and as a
 * column test, so a count can be answered by a statement or by the in-memory table copy. When
 * pages and count select the same rows, countFilter leaves PageMarks behind, and filterRows uses
 * them to fetch a page by row ids instead of stepping over an offset. Kept counts and marks carry
 * the change generation they were computed under and are ignored once the database reports another
 * one; a page without usable marks is read by offset.
 */
#include "certificates/repository/table_query.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "certificates/entity/key_usage.hpp"
#include "certificates/repository/certificate_store_queries.hpp"

namespace mervane::certificates::repository {

using db::Value;

// Folds A to Z alone and ignores the locale. Bytes of multi-byte characters lie outside that range
// and pass through unchanged, so the length in bytes stays the same.
std::string toLowerUs(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string toUpperUs(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Although const, this also notes the column in the mutable columns_, which countFilter later
// hands to the table copy as the set a query reads. The lookup comes first, so an unknown key
// throws before anything is noted.
std::string FilterConditions::attribute(const std::string& key) const {
    const std::string& column = meta_.column(key).name;
    columns_.insert(column);
    return "e." + column;
}

// The number is the size after the push, so the first value is ?1 and the numbering follows
// params_ exactly. Because the marks are numbered, their order in the SQL text need not match the
// order of binding, but removing or reordering entries of params_ would break conditions already
// built.
std::string FilterConditions::mark(Value value) {
    params_.push_back(std::move(value));
    return "?" + std::to_string(params_.size());
}

// Expects text that is already folded. The limit counts the two added percent signs, so the
// longest accepted text has 49998 bytes.
std::string FilterConditions::pattern(const std::string& folded) {
    std::string p = "%" + folded + "%";
    // The database refuses longer patterns at run time; refuse them as an argument instead.
    if (p.size() > kMaxPatternLength) throw db::IllegalArgumentException("A filter text is too long");
    return p;
}

// Both sides are folded, the column in SQL and the operand here: "AbC" on e.name gives
// "lower(e.name) LIKE ?1" with "%abc%" bound. This binds a value and returns text; the condition
// joins the conjunction only through add.
std::string FilterConditions::getLikeLower(const std::string& text, const std::string& attribute) {
    return "lower(" + attribute + ") LIKE " + mark(Value(pattern(toLowerUs(text))));
}

std::string FilterConditions::getLikeUpper(const std::string& text, const std::string& attribute) {
    return "upper(" + attribute + ") LIKE " + mark(Value(pattern(toUpperUs(text))));
}

std::string FilterConditions::likePair(const std::string& text, const std::string& attribute) {
    // lower() and upper() fold ASCII letters alone, like the operand's folding, and LIKE compares
    // case-sensitively here: the upper-case comparison holds exactly when the lower-case one does,
    // so one of them is the whole condition.
    return getLikeLower(text, attribute);
}

// Builds the list condition and binds its items in list order. NULL needs its own test because IN
// never matches it: the items a, absent, b, absent give "(x IS NULL OR x IN (?1, ?2, ?3))", where
// ?3 is bound as NULL.
std::string FilterConditions::getInListPredicate(const TextList& values, const std::string& attribute) {
    auto firstAbsent =
        std::find_if(values.begin(), values.end(), [](const auto& v) { return !v.has_value(); });
    if (firstAbsent == values.end()) {
        // An empty IN matches no row.
        if (values.empty()) return "0 = 1";
        std::string list;
        for (const auto& v : values) list += (list.empty() ? "" : ", ") + mark(Value(*v));
        return attribute + " IN (" + list + ")";
    }
    std::string list;
    for (auto it = values.begin(); it != values.end(); ++it) {
        // Only the first absent item is dropped, since IS NULL stands for it; later ones are still
        // bound and so count towards the limit of bound values.
        if (it == firstAbsent) continue;
        list += (list.empty() ? "" : ", ") + (*it ? mark(Value(**it)) : mark(Value()));
    }
    if (list.empty()) return attribute + " IS NULL";
    // The parentheses matter: where() joins conditions with AND, which binds tighter than OR.
    return "(" + attribute + " IS NULL OR " + attribute + " IN (" + list + "))";
}

// Appends to both lists together so that entry i of one describes the same condition as entry i of
// the other. countFilter may answer from either form, so a change to the SQL of a condition needs
// the same change in its alternatives.
void FilterConditions::add(std::string condition, const std::string& key,
                           std::vector<ColumnCondition::Alternative> anyOf) {
    conditions_.push_back(std::move(condition));
    columnConditions_.push_back({meta_.column(key).name, std::move(anyOf)});
}

// The list condition's alternatives: an absent item asks for NULL (the further absent items in
// the IN list match no row), each present item for itself.
std::vector<ColumnCondition::Alternative> FilterConditions::listAlternatives(const TextList& values) {
    std::vector<ColumnCondition::Alternative> anyOf;
    bool absent = false;
    for (const auto& v : values) {
        if (v) {
            anyOf.push_back({ColumnCondition::Test::Equal, Value(*v), {}, {}});
        } else if (!absent) {
            absent = true;
            anyOf.push_back({ColumnCondition::Test::Null, {}, {}, {}});
        }
    }
    return anyOf;
}

// Acts only when the operand holds a user. A null pointer binds NULL, and "= NULL" is true for no
// row; a user without an id is compared with the empty text instead.
void FilterConditions::determineUserFilter(const std::string& key, const FilterObject& filter) {
    if (auto user = std::get_if<entity::UserPtr>(&filter.getValue())) {
        std::string column = attribute(key);
        Value id = *user ? Value(userIdOf(*user).value_or(std::string())) : Value();
        // Takes its copy of the id before the next statement moves the id into params_; the other
        // order would leave a moved-from value in the column test.
        ColumnCondition::Alternative equal{ColumnCondition::Test::Equal, id, {}, {}};
        add(column + " = " + mark(std::move(id)), key, {std::move(equal)});
    }
}

void FilterConditions::determineCertificateTypeFilter(const std::string& key, const FilterObject& filter) {
    if (auto type = std::get_if<entity::CertificateType>(&filter.getValue())) {
        std::string column = attribute(key);
        Value name(std::string(entity::name(*type)));
        ColumnCondition::Alternative equal{ColumnCondition::Test::Equal, name, {}, {}};
        add(column + " = " + mark(std::move(name)), key, {std::move(equal)});
    }
}

void FilterConditions::determineCertificateFilter(const std::string& key, const FilterObject& filter) {
    if (auto certificate = std::get_if<entity::CertificatePtr>(&filter.getValue())) {
        std::string column = attribute(key);
        // A null certificate and one that has no entity id yet both bind NULL, so the comparison
        // matches no row.
        Value id =
            *certificate && (*certificate)->getEntityId() ? Value(*(*certificate)->getEntityId()) : Value();
        ColumnCondition::Alternative equal{ColumnCondition::Test::Equal, id, {}, {}};
        add(column + " = " + mark(std::move(id)), key, {std::move(equal)});
    }
}

void FilterConditions::determineListFilter(const std::string& key, const FilterObject& filter) {
    const TextList* list = filter.list();
    if (list == nullptr) return;
    // The extended filter is tested first and applies whether or not it is a match filter. A plain
    // list that is a match filter falls through both branches and adds nothing.
    if (auto extended = dynamic_cast<const ExtendedFilterObject*>(&filter)) {
        std::string column = attribute(key);
        // Binding the search text in its own statement fixes its number ahead of the list items.
        // Within one concatenation the order of the two calls would be left to the compiler.
        std::string likes = likePair(extended->getSearchText(), column);
        auto anyOf = listAlternatives(*list);
        anyOf.push_back({ColumnCondition::Test::Contains, {}, {}, toLowerUs(extended->getSearchText())});
        add("(" + likes + " OR " + getInListPredicate(*list, column) + ")", key, std::move(anyOf));
    } else if (!filter.isMatch()) {
        std::string column = attribute(key);
        add(getInListPredicate(*list, column), key, listAlternatives(*list));
    }
}

void FilterConditions::determineDateFilter(const std::string& key, const FilterObject& filter) {
    const DateFilter* dates = filter.dates();
    // A range open at both ends adds no condition, so rows without a date stay in the result,
    // whereas any bound excludes them because a comparison with NULL is not true.
    if (dates == nullptr || (!dates->start && !dates->end)) return;
    std::string column = attribute(key);
    const Value start = dates->start ? Value(db::toMillis(*dates->start)) : Value();
    const Value end = dates->end ? Value(db::toMillis(*dates->end)) : Value();
    if (dates->start && dates->end) {
        // Marked in a separate statement so that start is bound before end, giving the same
        // parameter order, and thus the same cache key, each time.
        std::string low = mark(start);
        add(column + " BETWEEN " + low + " AND " + mark(end), key,
            {{ColumnCondition::Test::Between, start, end, {}}});
    } else if (dates->start) {
        add(column + " >= " + mark(start), key, {{ColumnCondition::Test::AtLeast, start, {}, {}}});
    } else {
        add(column + " <= " + mark(end), key, {{ColumnCondition::Test::AtMost, {}, end, {}}});
    }
}

// Shared by page and count; forCount changes the result for an empty text alone. The determine
// methods are called in turn, and each checks the operand's type itself and adds nothing when it
// is not its own.
void FilterConditions::evaluate(const std::string& key, const FilterObject& filter, bool forCount) {
    if (const std::string* text = filter.text()) {
        std::string column = attribute(key);
        if (text->empty() && !forCount) {
            add(column + " = " + mark(Value(std::string())), key,
                {{ColumnCondition::Test::Equal, Value(std::string()), {}, {}}});
        } else {
            // In a count, an empty text becomes the pattern "%%", which matches every value except
            // NULL, while a page looks for rows whose value is the empty text.
            add("(" + likePair(*text, column) + ")", key,
                {{ColumnCondition::Test::Contains, {}, {}, toLowerUs(*text)}});
        }
    }
    determineUserFilter(key, filter);
    determineCertificateTypeFilter(key, filter);
    determineCertificateFilter(key, filter);
    determineListFilter(key, filter);
    determineDateFilter(key, filter);
}

void FilterConditions::evaluateFilters(const std::string& key, const FilterObject& filter) {
    evaluate(key, filter, false);
}

void FilterConditions::evaluateFiltersOnCount(const std::string& key, const FilterObject& filter) {
    evaluate(key, filter, true);
}

// Entries without a filter object are skipped, so their keys are not looked up either.
void FilterConditions::evaluateAll(const FilterMap& filters, bool forCount) {
    for (const auto& [key, filter] : filters) {
        if (!filter) continue;
        evaluate(key, *filter, forCount);
    }
}

// mark does not check the number of values, so this has to run after the last condition is added
// and before the statement is built.
void FilterConditions::checkBindable() const {
    if (params_.size() > kMaxBoundValues)
        throw db::IllegalArgumentException("A filter holds too many values");
}

std::string FilterConditions::where() const {
    std::string out;
    for (const auto& c : conditions_) out += (out.empty() ? "" : " AND ") + c;
    return out;
}

// ---------------------------------------------------------------- CertificateStoreQueries

namespace {

// The text that tells a query and its values apart, as key of what is kept about them.
std::string keyOf(const std::string& sql, const std::vector<Value>& params) {
    std::string key = sql;
    for (const auto& value : params) {
        key += '\x1f';
        if (const auto* number = std::get_if<std::int64_t>(&value)) key += "i" + std::to_string(*number);
        if (const auto* text = std::get_if<std::string>(&value)) key += "t" + *text;
        if (std::holds_alternative<std::monostate>(value)) key += "n";
        if (const auto* real = std::get_if<double>(&value)) key += "d" + std::to_string(*real);
        if (const auto* bytes = std::get_if<db::Bytes>(&value))
            key += "b" + std::string(bytes->begin(), bytes->end());
    }
    return key;
}

// The marks of the pages of one filter over one kind of certificate (all kinds: "*").
std::string marksKey(const FilterConditions& conditions, const std::optional<std::string>& kind) {
    return keyOf(conditions.where(), conditions.params()) + '\x1e' + kind.value_or("*");
}

}  // namespace

// Returns the row ids at positions from to from + size - 1, cut off at count; an out-of-range
// start or a size below 1 gives an empty list. It jumps to the nearest mark at or before from,
// then adds up stored differences, so at most kMarkSpacing - 1 steps are decoded before the page
// begins.
std::vector<std::int64_t> CertificateStoreQueries::PageMarks::rowIds(std::int64_t from,
                                                                     std::int64_t size) const {
    std::vector<std::int64_t> ids;
    if (from < 0 || from >= count || size <= 0) return ids;
    // Entry k holds the row id at position k * kMarkSpacing and the offset in steps of that row's
    // own difference. The range check above guarantees that the entry exists.
    const auto& [first, at] = marks[static_cast<std::size_t>(from / kMarkSpacing)];
    std::int64_t position = from / kMarkSpacing * kMarkSpacing;
    std::int64_t rowId = first;
    std::size_t byte = at;
    // The mark's own step leads to the mark itself.
    auto next = [&] {
        std::uint64_t step = 0;
        int shift = 0;
        while (byte < steps.size()) {
            const auto c = static_cast<unsigned char>(steps[byte++]);
            // A difference is stored seven bits at a time, lowest first, with the high bit set
            // while more follow. The bytes 0xA7 0x02 decode to 39 + 2 * 128 = 295.
            step |= static_cast<std::uint64_t>(c & 0x7f) << shift;
            shift += 7;
            if ((c & 0x80) == 0) break;
        }
        return static_cast<std::int64_t>(step);
    };
    // Skips the difference that led to the marked row; its id is already in rowId, so adding it
    // would count it twice.
    next();
    while (position < from) {
        rowId += next();
        ++position;
    }
    const std::int64_t end = std::min(count, from + size);
    for (;;) {
        ids.push_back(rowId);
        // The end is tested before the next difference is decoded, so the last row of the list
        // does not read past steps.
        if (++position >= end) break;
        rowId += next();
    }
    return ids;
}

// A page size below 1 turns paging off and returns all matching rows, whatever the page number.
// Pages count from 0.
db::EntityList CertificateStoreQueries::filterRows(db::EntityManager& em, const db::EntityMeta& meta,
                                                   const FilterMap& filters, std::int32_t page,
                                                   std::int32_t pageSize) {
    FilterConditions conditions(meta);
    conditions.evaluateAll(filters, false);
    conditions.checkBindable();
    db::QuerySpec spec;
    spec.where = conditions.where();
    spec.params = conditions.params();
    // The database's own order, pinned so that consecutive pages neither repeat nor skip rows.
    spec.orderBy = "e.rowid ASC";
    if (pageSize >= 1) {
        if (page < 0) throw db::IllegalArgumentException("Negative page number " + std::to_string(page));
        // Widened before multiplying: page 3000000 of 1000 rows starts at 3000000000, which does
        // not fit 32 bits.
        const std::int64_t offset = static_cast<std::int64_t>(page) * pageSize;
        spec.offset = offset;
        spec.limit = pageSize;
        // A transaction that has written sees its own rows, so it takes no marks. A page of more
        // rows than a statement binds values steps over the rows before it.
        if (pageSize <= 256 &&
            conditions.params().size() + static_cast<std::size_t>(pageSize) <=
                FilterConditions::kMaxBoundValues &&
            !em.connection().inTransaction()) {
            // Three outcomes: unset means no current marks and leads to the offset query, an empty
            // list means the page lies past the last match, and anything else names the page's
            // rows. The lock covers only the lookup, not the query.
            std::optional<std::vector<std::int64_t>> rowIds;
            {
                std::lock_guard lock(marksMutex_);
                auto it = marks_.find(marksKey(conditions, meta.discriminatorFilter()));
                if (it != marks_.end() && it->second.generation == em.database()->changeGeneration())
                    rowIds = it->second.rowIds(offset, pageSize);
            }
            if (rowIds && rowIds->empty()) return {};
            if (rowIds) {
                std::string list;
                for (const auto rowId : *rowIds) {
                    spec.params.emplace_back(rowId);
                    // Numbering continues after the filter's values: with two of them bound, the
                    // first row id becomes ?3.
                    list += (list.empty() ? "?" : ", ?") + std::to_string(spec.params.size());
                }
                const std::string rows = "e.rowid IN (" + list + ")";
                spec.where = spec.where.empty() ? rows : "(" + spec.where + ") AND " + rows;
                // The id list is already the page, so an offset left in place would skip its rows
                // a second time.
                spec.offset.reset();
                // The rows by their ids, not through an index of the filter.
                spec.rowOrderOnly = true;
            }
        }
    }
    return em.query(meta, spec);
}

// Counts the matches over all kinds of certificate, trying the cheapest source first: a kept
// count, then the column tests of the table copy, then SQL on the copy, then SQL on the store.
std::int64_t CertificateStoreQueries::countFilter(const FilterMap& filters) {
    return run(db::Propagation::Mandatory, [&](db::EntityManager& em) {
        const db::EntityMeta& meta = certificatesMeta();
        FilterConditions conditions(meta);
        conditions.evaluateAll(filters, true);
        conditions.checkBindable();
        // The identifier is never null, so counting rows counts it, and an index that answers the
        // filter answers the count without reading the rows.
        std::string sql = "SELECT count(*) FROM " + meta.table() + " e";
        const std::string where = conditions.where();
        if (!where.empty()) sql += " WHERE " + where;
        // The same count beside every page of one filter: kept until a row of the database
        // changes. A transaction that has written sees its own rows, so it neither takes nor keeps one.
        const std::string key = keyOf(sql, conditions.params());
        // Read before counting. If a row changes meanwhile, the result is kept under the older
        // generation and later lookups ignore it.
        const std::uint64_t generation = em.database()->changeGeneration();
        const bool keep = !em.connection().inTransaction();
        if (keep) {
            std::lock_guard lock(countsMutex_);
            if (auto it = counts_.find(key); it != counts_.end() && it->second.first == generation)
                return it->second.second;
        }
        // The pages select what the count does unless an empty text tells them apart: then the
        // count also marks the positions of the pages' rows, of all kinds and of each kind.
        FilterConditions pages(meta);
        pages.evaluateAll(filters, false);
        // With a filter on the empty text, the page asks for "= ''" and the count for LIKE "%%",
        // so the keys differ and no marks are made; they would list rows the pages do not show.
        const bool mark = keep && keyOf(pages.where(), pages.params()) == keyOf(where, conditions.params());
        // Outside a transaction that has written, the copy of the table in memory answers for the
        // store when it holds every column the query reads.
        const auto kindColumn = meta.discriminatorColumn();
        std::set<std::string> columns = conditions.columns();
        // The marking query below selects the kind next to the row id, so the copy must hold that
        // column as well.
        if (kindColumn) columns.insert(*kindColumn);
        auto read = [&](const std::string& query, const std::function<void(db::Statement&)>& row) {
            const bool copied =
                keep && tableCopy_.query(em.connection(), em.database()->options().connection, columns,
                                         [&](db::Connection& copy) {
                                             auto st = copy.prepare(query);
                                             for (std::size_t i = 0; i < conditions.params().size(); ++i)
                                                 st.bind(static_cast<int>(i + 1), conditions.params()[i]);
                                             while (st.step()) row(st);
                                         });
            if (!copied) em.select(query, conditions.params(), row);
        };
        // Fastest of all, the copy's columns test the conditions in code where they answer exactly.
        auto matched = [&](const std::function<void(std::int64_t, std::optional<std::string_view>)>& row) {
            // A false result sends the caller to SQL. That fallback appends to the same row id
            // lists, so this relies on a false result meaning that no row was delivered.
            return keep && tableCopy_.match(em.connection(), em.database()->options().connection,
                                            conditions.columnConditions(), kindColumn, row);
        };
        std::int64_t count = 0;
        if (!mark) {
            if (!matched([&](std::int64_t, std::optional<std::string_view>) { ++count; }))
                read(sql, [&](db::Statement& st) { count = st.getInt64(0); });
        } else {
            std::vector<std::int64_t> all;
            std::map<std::string, std::vector<std::int64_t>, std::less<>> byKind;
            std::string lastKind;
            // Points into byKind and stays valid while further kinds are added, because inserting
            // into a std::map does not move its elements.
            std::vector<std::int64_t>* sameKind = nullptr;
            auto found = [&](std::int64_t rowId, std::optional<std::string_view> kind) {
                // Rows without a kind go into the overall list only, so the lists by kind may add
                // up to less than the total.
                all.push_back(rowId);
                if (kind) {
                    // Rows of one kind come together from the user's index: look the kind up
                    // only when it changes.
                    if (sameKind == nullptr || *kind != lastKind) {
                        lastKind = *kind;
                        sameKind = &byKind[lastKind];
                    }
                    sameKind->push_back(rowId);
                }
            };
            if (!matched(found)) {
                std::string select = "SELECT e.rowid" + (kindColumn ? ", e." + *kindColumn : std::string()) +
                                     " FROM " + meta.table() + " e";
                // Reuses the text of the count's conditions, so the parameter numbers still fit
                // conditions.params(), which read binds.
                if (!where.empty()) select += " WHERE " + where;
                read(select, [&](db::Statement& st) {
                    found(st.getInt64(0),
                          kindColumn && !st.isNull(1) ? std::optional(st.getTextView(1)) : std::nullopt);
                });
            }
            count = static_cast<std::int64_t>(all.size());
            // Sorts the given list in place, then packs it for PageMarks::rowIds, which must be
            // changed together with this. The first difference is taken from 0 and so is the row
            // id itself: ids 5 and 300 are stored as 5 and 295, in the bytes 0x05 and 0xA7 0x02.
            auto marksOf = [&](std::vector<std::int64_t>& rowIds) {
                // In the order the index found them; the pages' order is the row order.
                if (!std::is_sorted(rowIds.begin(), rowIds.end())) std::sort(rowIds.begin(), rowIds.end());
                PageMarks marks;
                marks.generation = generation;
                marks.count = static_cast<std::int64_t>(rowIds.size());
                std::int64_t previous = 0;
                for (std::size_t i = 0; i < rowIds.size(); ++i) {
                    // Recorded before the row's difference is appended, so the offset points at
                    // that difference, as rowIds expects.
                    if (i % kMarkSpacing == 0) marks.marks.emplace_back(rowIds[i], marks.steps.size());
                    // Row ids are positive and ascending: each step is a positive difference.
                    auto step = static_cast<std::uint64_t>(rowIds[i] - previous);
                    previous = rowIds[i];
                    do {
                        const auto low = static_cast<char>(step & 0x7f);
                        step >>= 7;
                        marks.steps.push_back(step != 0 ? static_cast<char>(low | 0x80) : low);
                    } while (step != 0);
                }
                return marks;
            };
            std::lock_guard lock(marksMutex_);
            // Dropping everything keeps the map small without tracking use; pages that lose their
            // marks are read by offset. The size is checked once per count, so the entries by kind
            // can take the map somewhat past 64.
            if (marks_.size() >= 64) marks_.clear();
            marks_[marksKey(pages, std::nullopt)] = marksOf(all);
            // A kind without matching rows gets no entry, so its pages still run a query, which
            // finds nothing.
            for (auto& [kind, rowIds] : byKind) marks_[marksKey(pages, kind)] = marksOf(rowIds);
        }
        if (keep) {
            // The lock on the marks ended with the branch above, so the two mutexes are not held
            // together.
            std::lock_guard lock(countsMutex_);
            if (counts_.size() >= 64) counts_.clear();
            counts_[key] = {generation, count};
        }
        return count;
    });
}

// Reads one column of a user's certificates, NULLs included, in row id order. Calls for different
// columns therefore line up by position as long as no row changes in between. A null user binds
// NULL and yields no values.
std::vector<Value> CertificateStoreQueries::columnValues(db::EntityManager& em, const db::EntityMeta& meta,
                                                         const UserPtr& user, const std::string& column) {
    const std::string selected = "e." + meta.column(column).name;
    std::vector<Value> params{user ? Value(userIdOf(user).value_or(std::string())) : Value()};
    std::string sql =
        "SELECT " + selected + " FROM " + meta.table() + " e WHERE e." + meta.column("user").name + " = ?1";
    // A mapping limited to one kind adds that kind as ?2; such a mapping must also name its
    // discriminator column, which is dereferenced without a check.
    if (meta.discriminatorFilter()) {
        params.emplace_back(*meta.discriminatorFilter());
        sql += " AND e." + *meta.discriminatorColumn() + " = ?2";
    }
    sql += " ORDER BY e.rowid ASC";
    std::vector<Value> values;
    em.select(sql, params, [&](db::Statement& st) { values.push_back(st.getValue(0)); });
    return values;
}

// Gives one entry per value, as typeColumn and bitsColumn do, so that positions still match those
// of other columns read for the same user.
std::vector<std::optional<std::string>> CertificateStoreQueries::textColumn(
    const std::vector<Value>& values) {
    std::vector<std::optional<std::string>> out;
    out.reserve(values.size());
    for (const auto& v : values) out.push_back(db::EntityMetaBuilder<entity::Certificate>::toText(v));
    return out;
}

std::vector<std::optional<entity::CertificateType>> CertificateStoreQueries::typeColumn(
    const std::vector<Value>& values) {
    std::vector<std::optional<entity::CertificateType>> out;
    out.reserve(values.size());
    for (const auto& v : values) {
        auto text = db::EntityMetaBuilder<entity::Certificate>::toText(v);
        // A value without text stays absent rather than being looked up as a type name.
        out.push_back(text ? entity::certificateTypeFromName(*text) : std::nullopt);
    }
    return out;
}

std::vector<std::optional<std::vector<bool>>> CertificateStoreQueries::bitsColumn(
    const std::vector<Value>& values) {
    std::vector<std::optional<std::vector<bool>>> out;
    out.reserve(values.size());
    for (const auto& v : values) {
        auto bytes = db::EntityMetaBuilder<entity::Certificate>::toBlob(v);
        // A missing value stays absent, distinct from a stored one, which is decoded whatever its
        // length.
        out.push_back(bytes ? std::optional<std::vector<bool>>(entity::decodeKeyUsage(*bytes))
                            : std::nullopt);
    }
    return out;
}

const db::EntityMeta& CertificateStoreQueries::certificatesMeta() {
    return db::entityMeta<entity::Certificate>();
}

}  // namespace mervane::certificates::repository
