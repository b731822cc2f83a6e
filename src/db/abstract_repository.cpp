/*
 * Turns attribute maps into SQL conditions with numbered placeholders and builds the clauses for
 * creation order. Each value goes into the caller's params while its placeholder goes into the
 * text, so the two must be used together. The text expects the entity's table under the alias e.
 */
#include "db/abstract_repository.hpp"

namespace mervane::db {

namespace {
// The number is the size after the push: with two values already present, the next one is ?3.
// Conditions can thus follow others that share the same vector.
std::string mark(std::vector<Value>& params, Value v) {
    params.push_back(std::move(v));
    return "?" + std::to_string(params.size());
}
}  // namespace

// Replacing an operand keeps the attribute's first position, so each attribute yields one
// condition.
AttributeMap& AttributeMap::put(std::string attribute, Operand operand) {
    for (auto& [name, op] : entries_) {
        if (name == attribute) {
            op = std::move(operand);
            return *this;
        }
    }
    entries_.emplace_back(std::move(attribute), std::move(operand));
    return *this;
}

std::string escapeLike(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The escape character is escaped as well. The text 50%_a becomes 50\%\_a, which matches
        // literally only with the ESCAPE clause that EscapedLike adds.
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string attributeConditions(const EntityMeta& meta, const AttributeMap& map, std::vector<Value>& params,
                                bool equalityOnly) {
    std::string where;
    for (const auto& [attribute, operand] : map.entries()) {
        const Column& column = meta.column(attribute);
        std::string col = "e." + column.name;
        std::string condition = std::visit(
            [&](const auto& op) -> std::string {
                using T = std::decay_t<decltype(op)>;
                // Plain text is a LIKE pattern in which % and _ act as wildcards, unless
                // equalityOnly asks for an exact comparison.
                if constexpr (std::is_same_v<T, std::string>) {
                    return col + (equalityOnly ? " = " : " LIKE ") + mark(params, Value(op));
                } else if constexpr (std::is_same_v<T, Equals>) {
                    return col + " = " + mark(params, op.value);
                } else if constexpr (std::is_same_v<T, Literal>) {
                    return col + " = " + mark(params, Value(op.text));
                } else if constexpr (std::is_same_v<T, EscapedLike>) {
                    if (equalityOnly)
                        throw IllegalArgumentException("a count compares " + attribute + " by equality only");
                    return col + " LIKE " + mark(params, Value(op.pattern)) + " ESCAPE '\\'";
                } else if constexpr (std::is_same_v<T, Null>) {
                    return col + " IS NULL";
                } else if constexpr (std::is_same_v<T, EmptyPredicate>) {
                    if (equalityOnly)
                        throw IllegalArgumentException("a count compares " + attribute + " by equality only");
                    return col + (op.empty ? " = " : " <> ") + mark(params, Value(std::string()));
                } else {
                    if (equalityOnly)
                        throw IllegalArgumentException("a count compares " + attribute + " by equality only");
                    // Answered before the list is built, so no parameter is added and the
                    // condition holds for no row.
                    if (op.values.empty()) return "0 = 1";
                    std::string list;
                    for (const auto& v : op.values) list += (list.empty() ? "" : ", ") + mark(params, v);
                    return col + " IN (" + list + ")";
                }
            },
            operand);
        where += (where.empty() ? "" : " AND ") + condition;
    }
    // An empty map gives empty text, so the caller must then leave out the WHERE keyword.
    return where;
}

std::string creationOrder(const EntityMeta& meta) {
    // The rowid settles ties between rows created in the same instant and keeps their order
    // stable.
    return "e." + meta.column("createTimestamp").name + " ASC, e.rowid ASC";
}

std::string wholeStoreCreationOrder(const EntityMeta& meta) {
    // COALESCE(x, NULL) is x, in value, type and order.
    return "COALESCE(e." + meta.column("createTimestamp").name + ", NULL) ASC, e.rowid ASC";
}

}  // namespace mervane::db
