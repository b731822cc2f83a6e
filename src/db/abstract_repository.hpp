#pragma once

// Base of the repositories over stored entities. Every public operation is a transaction
// boundary with the attribute noted beside it; "default" is the class-wide rule: a transaction
// must already be active on the calling thread (TransactionRequiredException otherwise), and an
// error leaving the operation marks it for rollback.
//
// Attribute maps: attribute name (of the queried class, not a column) to operand:
//   text            attribute LIKE text (the text is the pattern: "%" and "_" are wildcards)
//   Literal         the text itself, no wildcards (literal()): attribute = text, the rows a LIKE
//                   of the fully escaped text finds. Equality, because the engine's LIKE
//                   optimisation does not search an index when the pattern has an ESCAPE clause.
//   EscapedLike     attribute LIKE pattern ESCAPE '\' (escapeLike() marks the literal parts of a
//                   pattern built around wildcards)
//   EmptyPredicate  attribute = '' (empty true) or attribute <> '' (empty false)
//   InPredicate     attribute IN (values); an empty list matches nothing
//   Equals          attribute = value (numbers, booleans as 0/1, enumeration names, ids of
//                   referenced entities, timestamps)
//   Null            attribute IS NULL
// combined with AND and ordered by creation time (ties in insertion order).

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "db/entity_manager.hpp"
#include "db/row_cursor.hpp"

namespace mervane::db {

struct Equals {
    Value value;
};
struct Null {};
// A text meant literally, for values that come from outside: they never widen a match.
struct Literal {
    std::string text;
};
// A LIKE pattern in which a backslash escapes the next character.
struct EscapedLike {
    std::string pattern;
};

// The text with "%", "_" and the backslash escaped, so that as an EscapedLike pattern it matches only
// itself: values that come from outside never widen a match.
std::string escapeLike(std::string_view text);

using Operand = std::variant<std::string, EmptyPredicate, InPredicate, Equals, Null, Literal, EscapedLike>;

class AttributeMap {
public:
    AttributeMap() = default;

    AttributeMap& like(std::string attribute, std::string pattern) {
        return put(std::move(attribute), std::move(pattern));
    }
    AttributeMap& add(std::string attribute, std::string text) {
        return put(std::move(attribute), std::move(text));
    }
    AttributeMap& add(std::string attribute, const char* text) {
        return put(std::move(attribute), std::string(text));
    }
    AttributeMap& add(std::string attribute, EmptyPredicate p) { return put(std::move(attribute), p); }
    AttributeMap& add(std::string attribute, InPredicate p) {
        return put(std::move(attribute), std::move(p));
    }
    AttributeMap& add(std::string attribute, Null) { return put(std::move(attribute), Null{}); }
    AttributeMap& add(std::string attribute, EscapedLike p) {
        return put(std::move(attribute), std::move(p));
    }
    // The attribute is the text, matched literally (case-sensitive, no wildcards).
    AttributeMap& literal(std::string attribute, std::string_view text) {
        return put(std::move(attribute), Literal{std::string(text)});
    }
    AttributeMap& equal(std::string attribute, Value value) {
        return put(std::move(attribute), Equals{std::move(value)});
    }
    AttributeMap& equal(std::string attribute, bool value) {
        return put(std::move(attribute), Equals{Value(std::int64_t{value ? 1 : 0})});
    }
    AttributeMap& equal(std::string attribute, const char* value) {
        return put(std::move(attribute), Equals{Value(std::string(value))});
    }

    // Every entry of the other map, replacing an entry of the same name in place.
    AttributeMap& merge(const AttributeMap& other) {
        for (const auto& [name, operand] : other.entries()) put(name, operand);
        return *this;
    }

    // In insertion order; a name given again replaces its operand in place.
    const std::vector<std::pair<std::string, Operand>>& entries() const noexcept { return entries_; }
    bool empty() const noexcept { return entries_.empty(); }

private:
    // Out of line: inlined into its many callers, GCC 12 takes the moved operand's vector for
    // possibly uninitialised in optimised builds (a false warning).
    AttributeMap& put(std::string attribute, Operand operand);
    std::vector<std::pair<std::string, Operand>> entries_;
};

struct PageRequest {
    std::int32_t page = 0;  // from 0
    std::int32_t size = 1;  // 1 or more
    std::int64_t offset() const noexcept { return static_cast<std::int64_t>(page) * size; }
};

// Named query parameters: a single value or a list (for IN).
using NamedParameter = std::variant<Value, std::vector<Value>>;
using NamedParameters = std::map<std::string, NamedParameter>;

// Builds the WHERE text of an attribute map over `meta` (alias "e"), appending to `params`.
// Throws IllegalArgumentException for an attribute the class does not map.
std::string attributeConditions(const EntityMeta& meta, const AttributeMap& map, std::vector<Value>& params,
                                bool equalityOnly = false);
// The database engine binds at most 999 values to one statement: an IN list longer than this
// is queried in pieces of this many values.
inline constexpr std::size_t MAX_IN_LIST_VALUES = 500;
// Appends the values to `params` and returns their placeholders "?a, ?b, ..." (for IN lists).
// The caller keeps the list within the engine's limit: `forEachPiece` cuts a longer one.
template <class Container>
std::string bindList(std::vector<Value>& params, const Container& values) {
    std::string marks;
    for (const auto& v : values) {
        params.emplace_back(v);
        marks += (marks.empty() ? "?" : ", ?") + std::to_string(params.size());
    }
    return marks;
}

// Calls `work` with consecutive pieces of `values` (a vector of their type) of at most
// MAX_IN_LIST_VALUES each, in order; not at all for an empty container.
template <class Container, class F>
void forEachPiece(const Container& values, F&& work) {
    using Element = std::decay_t<decltype(*std::begin(values))>;
    std::vector<Element> piece;
    piece.reserve(std::min<std::size_t>(MAX_IN_LIST_VALUES, std::size(values)));
    for (const auto& v : values) {
        piece.push_back(v);
        if (piece.size() == MAX_IN_LIST_VALUES) {
            work(std::as_const(piece));
            piece.clear();
        }
    }
    if (!piece.empty()) work(std::as_const(piece));
}

// ORDER BY of the attribute-map queries.
std::string creationOrder(const EntityMeta& meta);
// The same order as the whole-store reads write it: the form an index of the creation time
// must have to serve them (see R_CERTIFICATE_USER_CREATION_INDEX). Lookups keep the plain form,
// so that such an index never takes them off the index of their keys.
std::string wholeStoreCreationOrder(const EntityMeta& meta);

// Runs `work` with the entity manager of a scope of the given kind; without a transaction
// (supports) a read-only manager on a borrowed connection. What a repository's operations and
// the query pieces beside it run in.
template <class F>
auto runInScope(TransactionManager& transactions, Propagation propagation, F&& work)
    -> std::invoke_result_t<F&, EntityManager&> {
    using R = std::invoke_result_t<F&, EntityManager&>;
    TransactionScope scope(transactions, propagation);
    auto finish = [&](EntityManager& em) -> R {
        if constexpr (std::is_void_v<R>) {
            work(em);
            scope.commit();
        } else {
            R result = work(em);
            scope.commit();
            return result;
        }
    };
    if (Transaction* tx = scope.transaction()) return finish(EntityManager::of(*tx));
    ConnectionLease lease = transactions.lease();
    EntityManager em(transactions.databasePtr(), *lease, transactions.clock(), transactions.bindings());
    return finish(em);
}

// The rows that are entities of T, in their order.
template <class T>
std::vector<std::shared_ptr<T>> typedRows(const EntityList& rows) {
    std::vector<std::shared_ptr<T>> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        if (auto t = std::dynamic_pointer_cast<T>(r)) out.push_back(std::move(t));
    }
    return out;
}

// A query over one entity class that is built but not yet run (`getTypedQuery`).
template <class T>
class TypedQuery {
public:
    TypedQuery(TransactionManager& tm, QuerySpec spec) : tm_(&tm), spec_(std::move(spec)) {}
    TypedQuery& setFirstResult(std::int64_t first) {
        spec_.offset = first;
        return *this;
    }
    TypedQuery& setMaxResults(std::int64_t max) {
        spec_.limit = max;
        return *this;
    }
    // Runs in the calling thread's transaction (required).
    std::vector<std::shared_ptr<T>> getResultList() const {
        Transaction& tx = tm_->requireCurrent("query");
        auto rows = EntityManager::of(tx).query(entityMeta<T>(), spec_);
        std::vector<std::shared_ptr<T>> typed;
        typed.reserve(rows.size());
        for (auto& r : rows) typed.push_back(std::dynamic_pointer_cast<T>(r));
        return typed;
    }
    const QuerySpec& spec() const noexcept { return spec_; }

private:
    TransactionManager* tm_;
    QuerySpec spec_;
};

template <class E>
class AbstractRepository {
public:
    using Ptr = std::shared_ptr<E>;

    explicit AbstractRepository(TransactionManager& transactions) : transactions_(transactions) {}
    virtual ~AbstractRepository() = default;

    TransactionManager& transactionManager() const noexcept { return transactions_; }

    // default: detaches every loaded entity.
    virtual void clearContext() {
        run(Propagation::Mandatory, [](EntityManager& em) { em.clear(); });
    }

    // supports: the number of entities of T whose attributes equal the map's values (every
    // operand compared by equality, texts too).
    template <class T = E>
    std::int64_t countWithQuery(const AttributeMap& map) {
        return run(Propagation::Supports, [&](EntityManager& em) {
            const EntityMeta& meta = entityMeta<T>();
            std::vector<Value> params;
            std::string where = attributeConditions(meta, map, params, true);
            std::string sql = "SELECT count(e." + meta.idColumn().name + ") FROM " + meta.table() + " e";
            if (meta.discriminatorFilter()) {
                params.emplace_back(*meta.discriminatorFilter());
                where = (where.empty() ? "" : "(" + where + ") AND ") + "e." + *meta.discriminatorColumn() +
                        " = ?" + std::to_string(params.size());
            }
            if (!where.empty()) sql += " WHERE " + where;
            return em.count(sql, params);
        });
    }

    // required: stores the new entity (its row is written at once) and reloads it, so that
    // column defaults show; returns it. Other pending changes are left to the next flush: a
    // full flush per stored row would make bulk imports quadratic.
    virtual Ptr create(const Ptr& entity) {
        return run(Propagation::Required, [&](EntityManager& em) {
            const EntityMeta& meta = metaOf(*entity);
            em.persist(entity, meta);
            em.refresh(entity, meta);
            return entity;
        });
    }

    // required: merges the entity's state; returns the managed copy (the argument stays as it is).
    virtual Ptr update(const Ptr& entity) {
        return run(Propagation::Required, [&](EntityManager& em) {
            return std::dynamic_pointer_cast<E>(em.merge(entity, metaOf(*entity)));
        });
    }

    // default: one bulk delete of the row of T with this id; no hook runs, nothing is loaded,
    // and the rows that the entity's collections own are not touched.
    template <class T = E>
    void deleteById(const std::string& entityId) {
        run(Propagation::Mandatory, [&](EntityManager& em) {
            const EntityMeta& meta = entityMeta<T>();
            std::vector<Value> params{Value(entityId)};
            std::string sql = "DELETE FROM " + meta.table() + " WHERE " + meta.idColumn().name + " = ?1";
            if (meta.discriminatorFilter()) {
                params.emplace_back(*meta.discriminatorFilter());
                sql += " AND " + *meta.discriminatorColumn() + " = ?2";
            }
            em.execute(sql, params);
        });
    }

    // default: removes a loaded entity with everything it owns (a tree of any size).
    virtual void deleteManagedEntity(const Ptr& entity) {
        run(Propagation::Mandatory, [&](EntityManager& em) { em.removeBulk(entity, metaOf(*entity)); });
    }

    // default: removes the row of a detached entity (EntityNotFoundException when it is gone).
    virtual void deleteUnManagedEntity(const Ptr& entity) {
        run(Propagation::Mandatory, [&](EntityManager& em) {
            const EntityMeta& meta = metaOf(*entity);
            auto id = entity->getEntityId();
            if (!id) throw EntityNotFoundException("entity without identifier");
            em.remove(em.getReference(meta, *id), meta);
        });
    }

    // supports: later changes of the entity are not written.
    virtual void detach(const Ptr& entity) {
        run(Propagation::Supports, [&](EntityManager& em) { em.detach(*entity); });
    }

    // default
    template <class T = E>
    std::optional<std::shared_ptr<T>> find(const std::string& entityId) {
        return run(Propagation::Mandatory, [&](EntityManager& em) { return findIn<T>(em, entityId); });
    }

    // default: every entity of T, in database order.
    template <class T = E>
    std::vector<std::shared_ptr<T>> findAll() {
        return run(Propagation::Mandatory,
                   [&](EntityManager& em) { return typed<T>(em.query(entityMeta<T>(), {})); });
    }

    // default: the entities of T whose id is in the list, in database order (none for no ids).
    template <class T = E>
    std::vector<std::shared_ptr<T>> findMultiple(const std::vector<std::string>& entityIds) {
        return run(Propagation::Mandatory, [&](EntityManager& em) {
            if (entityIds.empty()) return std::vector<std::shared_ptr<T>>{};
            const EntityMeta& meta = entityMeta<T>();
            QuerySpec spec;
            InPredicate in;
            for (const auto& id : entityIds) in.values.emplace_back(id);
            spec.where = attributeConditions(meta, AttributeMap().add("entityId", in), spec.params);
            return typed<T>(em.query(meta, spec));
        });
    }

    // default: runs a named query of this repository with the parameters bound; at most `limit`
    // rows when it is 1 or more.
    virtual std::vector<Ptr> findWithNamedQuery(const std::string& name, const NamedParameters& parameters,
                                                std::int32_t limit) {
        return run(Propagation::Mandatory, [&](EntityManager& em) {
            auto it = namedQueries_.find(name);
            if (it == namedQueries_.end())
                throw IllegalArgumentException("No query defined for that name [" + name + "]");
            auto rows =
                it->second(em, parameters, limit >= 1 ? std::optional<std::int64_t>(limit) : std::nullopt);
            return typed<E>(rows);
        });
    }

    // supports, but builds its query under the default rule: fails without a transaction.
    template <class T = E>
    std::vector<std::shared_ptr<T>> findWithPageableQuery(const AttributeMap& map, std::int32_t limit,
                                                          const std::optional<PageRequest>& page) {
        return run(Propagation::Supports, [&](EntityManager&) {
            TypedQuery<T> query = getTypedQuery<T>(map);
            if (page) {
                query.setFirstResult(page->offset());
                query.setMaxResults(page->size);
            } else if (limit >= 1) {
                query.setMaxResults(limit);
            }
            return query.getResultList();
        });
    }

    // The rows of an attribute map's query in the same order, read a batch at a time outside
    // any unit of work (reads need none): for answers over a whole store.
    template <class T = E>
    RowCursor cursor(const AttributeMap& map) {
        const EntityMeta& meta = entityMeta<T>();
        QuerySpec spec;
        spec.where = attributeConditions(meta, map, spec.params);
        spec.orderBy = wholeStoreCreationOrder(meta);
        return RowCursor(transactions_, meta, spec);
    }

    // default: the query of an attribute map, not yet run.
    template <class T = E>
    TypedQuery<T> getTypedQuery(const AttributeMap& map) {
        return run(Propagation::Mandatory, [&](EntityManager&) {
            const EntityMeta& meta = entityMeta<T>();
            QuerySpec spec;
            spec.where = attributeConditions(meta, map, spec.params);
            spec.orderBy = creationOrder(meta);
            return TypedQuery<T>(transactions_, std::move(spec));
        });
    }

    // required: all matches when limit <= 0, else at most `limit`, oldest first.
    template <class T = E>
    std::vector<std::shared_ptr<T>> findWithQuery(const AttributeMap& map, std::int32_t limit) {
        return run(Propagation::Required,
                   [&](EntityManager&) { return findWithPageableQuery<T>(map, limit, std::nullopt); });
    }

    // supports (query built under the default rule): skips `firstResult` rows, returns at most
    // `maxResults`.
    template <class T = E>
    std::vector<std::shared_ptr<T>> findWithQuery(const AttributeMap& map, std::int32_t maxResults,
                                                  std::int32_t firstResult) {
        return run(Propagation::Supports, [&](EntityManager&) {
            TypedQuery<T> query = getTypedQuery<T>(map);
            query.setFirstResult(firstResult);
            query.setMaxResults(maxResults);
            return query.getResultList();
        });
    }

    // default: writes pending changes now.
    virtual void flush() {
        run(Propagation::Mandatory, [](EntityManager& em) { em.flush(); });
    }

    // default: reloads the entity, dropping its unwritten changes.
    virtual void refresh(const Ptr& entity) {
        run(Propagation::Mandatory, [&](EntityManager& em) { em.refresh(entity, metaOf(*entity)); });
    }

protected:
    using NamedQuery =
        std::function<EntityList(EntityManager&, const NamedParameters&, std::optional<std::int64_t> limit)>;
    void registerNamedQuery(std::string name, NamedQuery query) {
        namedQueries_[std::move(name)] = std::move(query);
    }

    // Runs `work` with the entity manager of a scope of the given kind (runInScope).
    template <class F>
    auto run(Propagation propagation, F&& work) -> std::invoke_result_t<F&, EntityManager&> {
        return runInScope(transactions_, propagation, work);
    }

    template <class T>
    static std::vector<std::shared_ptr<T>> typed(const EntityList& rows) {
        return typedRows<T>(rows);
    }

    template <class T>
    static std::optional<std::shared_ptr<T>> findIn(EntityManager& em, const std::string& id) {
        auto found = std::dynamic_pointer_cast<T>(em.find(entityMeta<T>(), id));
        if (!found) return std::nullopt;
        return found;
    }

    // The meta of an entity's own class (a subclass meta when the repository maps several).
    virtual const EntityMeta& metaOf(const E&) const { return entityMeta<E>(); }

private:
    TransactionManager& transactions_;
    std::map<std::string, NamedQuery> namedQueries_;
};

}  // namespace mervane::db
