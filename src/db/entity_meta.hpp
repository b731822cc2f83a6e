#pragma once

// How an entity class maps to its table: columns with their attribute names, kinds and maximum
// lengths (SQLite does not enforce VARCHAR sizes; the entity manager does, on every write),
// single-table inheritance by a discriminator, the optimistic-locking version and the owned
// one-to-many collections. Each entity feature builds one EntityMeta per class with
// EntityMetaBuilder and publishes it through a specialisation of entityMeta<E>().

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "db/abstract_entity.hpp"
#include "db/database.hpp"

namespace mervane::db {

class EntityManager;

enum class ColumnKind { Text, Integer, Boolean, Timestamp, Blob };

struct Column {
    std::string attribute;  // field name used by attribute maps ("authorityKeyIdentifier")
    std::string name;       // column name ("F_AUTHORITY_KEY_IDENTIFIER")
    ColumnKind kind = ColumnKind::Text;
    std::optional<std::size_t> maxLength;  // characters of a text, bytes of a blob
    bool nullable = true;
    bool updatable = true;
    // Value of the column for an entity (references give the referenced entity's id).
    std::function<Value(const AbstractEntity&)> read;
    // Sets the field from a stored value (references are resolved through the manager); the
    // value is the column's own, a text or blob is moved into the field instead of copied.
    std::function<void(EntityManager&, AbstractEntity&, Value&&)> write;
};

using EntityPtr = std::shared_ptr<AbstractEntity>;
using EntityList = std::vector<EntityPtr>;

class EntityMeta;

// A one-to-many collection owned by the entity: element rows point at the owner through a
// foreign-key column of their own table, or are linked by a join table. Storing and merging
// the owner cascades to the elements, deleting it as `cascadeRemove` says.
struct JoinTable {
    std::string table;
    std::string ownerColumn;
    std::string elementColumn;
};

struct OwnedCollection {
    std::string name;
    std::function<const EntityMeta&()> element;
    std::string foreignKeyColumn;
    std::optional<std::string> orderColumn;
    // Elements linked through a join table instead of a foreign key of their own.
    std::optional<JoinTable> joinTable;
    // Deleting the owner deletes the elements (else only the links go).
    bool cascadeRemove = true;
    // An element taken out of the list is deleted (else its foreign key is cleared).
    bool orphanRemoval = true;
    // The element class maps the foreign key itself (its back reference); otherwise the
    // manager writes the column.
    bool mappedByElement = false;
    // The current list, or nothing while it has not been loaded or set.
    std::function<std::optional<EntityList>(AbstractEntity&)> get;
    std::function<void(AbstractEntity&, EntityList)> set;
    // Installs a lazy loader that the entity runs on first access of the list.
    std::function<void(AbstractEntity&, std::function<EntityList()>)> installLoader;
};

class EntityMeta {
public:
    EntityMeta(std::string entityName, std::string table)
        : entityName_(std::move(entityName)), table_(std::move(table)) {}

    const std::string& entityName() const noexcept { return entityName_; }
    const std::string& table() const noexcept { return table_; }
    const std::vector<Column>& columns() const noexcept { return columns_; }
    const std::vector<OwnedCollection>& collections() const noexcept { return collections_; }

    // Throws IllegalArgumentException when the class maps no such attribute.
    const Column& column(std::string_view attribute) const;
    const Column* findColumn(std::string_view attribute) const noexcept;
    const Column& idColumn() const { return column("entityId"); }
    const Column* versionColumn() const noexcept { return version_ ? &columns_[*version_] : nullptr; }

    // Single-table inheritance: the discriminator column, and for the meta of a subclass the
    // value its rows carry (queries over the subclass keep only those rows).
    const std::optional<std::string>& discriminatorColumn() const noexcept { return discriminatorColumn_; }
    const std::optional<std::string>& discriminatorFilter() const noexcept { return discriminatorFilter_; }
    // The meta of the hierarchy's root (identity is per root: one row, one object).
    const EntityMeta& root() const noexcept { return root_ != nullptr ? *root_ : *this; }

    EntityPtr create(const std::optional<std::string>& discriminator) const {
        return factory_(discriminator);
    }
    std::optional<std::string> discriminatorOf(const AbstractEntity& e) const {
        return discriminatorOf_ ? std::optional<std::string>(discriminatorOf_(e)) : std::nullopt;
    }
    bool accepts(const AbstractEntity& e) const { return !instanceOf_ || instanceOf_(e); }

    // Run after a row has become an entity (transient fields, caches).
    std::function<void(EntityManager&, AbstractEntity&)> afterLoad;
    // Run before an entity is deleted, after its collections (dependent rows the schema keeps
    // elsewhere).
    std::function<void(EntityManager&, AbstractEntity&)> beforeRemove;

    // For the builder.
    void addColumn(Column c);
    void addCollection(OwnedCollection c) { collections_.push_back(std::move(c)); }
    void setVersionAttribute(std::string_view attribute);
    void setDiscriminator(std::string column, std::function<std::string(const AbstractEntity&)> of) {
        discriminatorColumn_ = std::move(column);
        discriminatorOf_ = std::move(of);
    }
    void setFactory(std::function<EntityPtr(const std::optional<std::string>&)> f) {
        factory_ = std::move(f);
    }
    void setInstanceCheck(std::function<bool(const AbstractEntity&)> f) { instanceOf_ = std::move(f); }
    // A subclass meta: same table and columns, rows limited to `discriminatorValue`.
    EntityMeta subclass(std::string entityName, std::string discriminatorValue,
                        std::function<bool(const AbstractEntity&)> instanceOf) const;

private:
    std::string entityName_;
    std::string table_;
    std::vector<Column> columns_;
    std::vector<OwnedCollection> collections_;
    std::optional<std::size_t> version_;
    std::optional<std::string> discriminatorColumn_;
    std::optional<std::string> discriminatorFilter_;
    std::function<std::string(const AbstractEntity&)> discriminatorOf_;
    std::function<EntityPtr(const std::optional<std::string>&)> factory_;
    std::function<bool(const AbstractEntity&)> instanceOf_;
    const EntityMeta* root_ = nullptr;
};

// The meta of an entity class; each mapping specialises it:
//   template <> const db::EntityMeta& db::entityMeta<Certificate>();
template <class E>
const EntityMeta& entityMeta();

// Typed construction of an EntityMeta. The five base columns (F_ID and the audit columns) are
// added first.
template <class E>
class EntityMetaBuilder {
public:
    EntityMetaBuilder(std::string entityName, std::string table)
        : meta_(std::move(entityName), std::move(table)) {
        text(
            "entityId", "F_ID", 36, [](const E& e) { return e.getEntityId(); },
            [](E& e, std::optional<std::string> v) { e.setEntityId(std::move(v)); });
        meta_.addColumn(base(
            "createTimestamp", "F_CREATE_TIMESTAMP", ColumnKind::Timestamp, std::nullopt,
            [](const AbstractEntity& e) { return timestampValue(e.getCreateTimestamp()); },
            [](AbstractEntity& e, const Value& v) { e.setCreateTimestamp(toTimestamp(v)); }));
        meta_.addColumn(base(
            "createUser", "F_CREATE_USER", ColumnKind::Text, 50,
            [](const AbstractEntity& e) { return textValue(e.getCreateUser()); },
            [](AbstractEntity& e, const Value& v) { e.setCreateUser(toText(v)); }));
        meta_.addColumn(base(
            "updateTimestamp", "F_UPDATE_TIMESTAMP", ColumnKind::Timestamp, std::nullopt,
            [](const AbstractEntity& e) { return timestampValue(e.getUpdateTimestamp()); },
            [](AbstractEntity& e, const Value& v) { e.setUpdateTimestamp(toTimestamp(v)); }));
        meta_.addColumn(base(
            "updateUser", "F_UPDATE_USER", ColumnKind::Text, 50,
            [](const AbstractEntity& e) { return textValue(e.getUpdateUser()); },
            [](AbstractEntity& e, const Value& v) { e.setUpdateUser(toText(v)); }));
        meta_.setFactory([](const std::optional<std::string>&) -> EntityPtr {
            if constexpr (std::is_abstract_v<E>) {
                throw IllegalArgumentException("no stored class for this row");
            } else {
                return std::make_shared<E>();
            }
        });
        meta_.setInstanceCheck([](const AbstractEntity& e) { return dynamic_cast<const E*>(&e) != nullptr; });
    }

    template <class Get, class Set>
    EntityMetaBuilder& text(std::string attribute, std::string column, std::optional<std::size_t> maxLength,
                            Get get, Set set, bool nullable = true) {
        return add(
            std::move(attribute), std::move(column), ColumnKind::Text, maxLength, nullable,
            [get](const E& e) { return textValue(get(e)); },
            [set](E& e, Value&& v) { set(e, toText(std::move(v))); });
    }
    template <class Get, class Set>
    EntityMetaBuilder& integer(std::string attribute, std::string column, Get get, Set set) {
        return add(
            std::move(attribute), std::move(column), ColumnKind::Integer, std::nullopt, true,
            [get](const E& e) { return integerValue(get(e)); },
            [set](E& e, const Value& v) { set(e, toInteger(v)); });
    }
    template <class Get, class Set>
    EntityMetaBuilder& boolean(std::string attribute, std::string column, Get get, Set set) {
        return add(
            std::move(attribute), std::move(column), ColumnKind::Boolean, std::nullopt, true,
            [get](const E& e) { return booleanValue(get(e)); },
            [set](E& e, const Value& v) { set(e, toBoolean(v)); });
    }
    template <class Get, class Set>
    EntityMetaBuilder& timestamp(std::string attribute, std::string column, Get get, Set set) {
        return add(
            std::move(attribute), std::move(column), ColumnKind::Timestamp, std::nullopt, true,
            [get](const E& e) { return timestampValue(get(e)); },
            [set](E& e, const Value& v) { set(e, toTimestamp(v)); });
    }
    template <class Get, class Set>
    EntityMetaBuilder& blob(std::string attribute, std::string column, std::optional<std::size_t> maxLength,
                            Get get, Set set) {
        return add(
            std::move(attribute), std::move(column), ColumnKind::Blob, maxLength, true,
            [get](const E& e) { return blobValue(get(e)); },
            [set](E& e, Value&& v) { set(e, toBlob(std::move(v))); });
    }
    // A many-to-one reference stored as the referenced entity's id. `resolve` turns a stored
    // id back into the referenced object (through the manager, so one row stays one object).
    template <class Get, class Set>
    EntityMetaBuilder& reference(std::string attribute, std::string column,
                                 std::optional<std::size_t> maxLength, Get idOf, Set resolve) {
        Column c;
        c.attribute = std::move(attribute);
        c.name = std::move(column);
        c.kind = ColumnKind::Text;
        c.maxLength = maxLength;
        c.read = [idOf](const AbstractEntity& e) { return textValue(idOf(dynamic_cast<const E&>(e))); };
        c.write = [resolve](EntityManager& em, AbstractEntity& e, Value&& v) {
            resolve(em, dynamic_cast<E&>(e), toText(std::move(v)));
        };
        meta_.addColumn(std::move(c));
        return *this;
    }
    EntityMetaBuilder& notUpdatable() {
        lastColumn().updatable = false;
        return *this;
    }
    EntityMetaBuilder& version(std::string_view attribute) {
        meta_.setVersionAttribute(attribute);
        return *this;
    }
    EntityMetaBuilder& collection(OwnedCollection c) {
        meta_.addCollection(std::move(c));
        return *this;
    }
    EntityMetaBuilder& discriminator(std::string column, std::function<std::string(const E&)> of,
                                     std::function<EntityPtr(const std::optional<std::string>&)> factory) {
        meta_.setDiscriminator(std::move(column),
                               [of](const AbstractEntity& e) { return of(dynamic_cast<const E&>(e)); });
        meta_.setFactory(std::move(factory));
        return *this;
    }
    EntityMeta& meta() { return meta_; }
    EntityMeta build() { return std::move(meta_); }

    static Value textValue(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }
    static Value textValue(const std::string& v) { return Value(v); }
    template <class I>
    static Value integerValue(const std::optional<I>& v) {
        return v ? Value(static_cast<std::int64_t>(*v)) : Value();
    }
    static Value booleanValue(const std::optional<bool>& v) {
        return v ? Value(std::int64_t{*v ? 1 : 0}) : Value();
    }
    static Value booleanValue(bool v) { return Value(std::int64_t{v ? 1 : 0}); }
    static Value timestampValue(const std::optional<Timestamp>& v) {
        return v ? Value(toMillis(*v)) : Value();
    }
    static Value blobValue(const std::optional<Bytes>& v) { return v ? Value(*v) : Value(); }

    static std::optional<std::string> toText(const Value& v) { return toText(Value(v)); }
    static std::optional<std::string> toText(Value&& v) {
        if (auto s = std::get_if<std::string>(&v)) return std::move(*s);
        if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
        return std::nullopt;
    }
    static std::optional<std::int64_t> toInteger(const Value& v) {
        if (auto i = std::get_if<std::int64_t>(&v)) return *i;
        if (auto d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
        return std::nullopt;
    }
    static std::optional<bool> toBoolean(const Value& v) {
        auto i = toInteger(v);
        return i ? std::optional<bool>(*i != 0) : std::nullopt;
    }
    static std::optional<Timestamp> toTimestamp(const Value& v) {
        auto i = toInteger(v);
        return i ? std::optional<Timestamp>(fromMillis(*i)) : std::nullopt;
    }
    static std::optional<Bytes> toBlob(const Value& v) { return toBlob(Value(v)); }
    static std::optional<Bytes> toBlob(Value&& v) {
        if (auto b = std::get_if<Bytes>(&v)) return std::move(*b);
        if (auto s = std::get_if<std::string>(&v)) return Bytes(s->begin(), s->end());
        return std::nullopt;
    }

private:
    template <class Read, class Write>
    EntityMetaBuilder& add(std::string attribute, std::string column, ColumnKind kind,
                           std::optional<std::size_t> maxLength, bool nullable, Read read, Write write) {
        Column c;
        c.attribute = std::move(attribute);
        c.name = std::move(column);
        c.kind = kind;
        c.maxLength = maxLength;
        c.nullable = nullable;
        c.read = [read](const AbstractEntity& e) { return read(dynamic_cast<const E&>(e)); };
        c.write = [write](EntityManager&, AbstractEntity& e, Value&& v) {
            write(dynamic_cast<E&>(e), std::move(v));
        };
        meta_.addColumn(std::move(c));
        return *this;
    }
    template <class Read, class Write>
    static Column base(std::string attribute, std::string column, ColumnKind kind,
                       std::optional<std::size_t> maxLength, Read read, Write write) {
        Column c;
        c.attribute = std::move(attribute);
        c.name = std::move(column);
        c.kind = kind;
        c.maxLength = maxLength;
        c.read = read;
        c.write = [write](EntityManager&, AbstractEntity& e, Value&& v) { write(e, std::move(v)); };
        return c;
    }
    Column& lastColumn();

    EntityMeta meta_;
};

template <class E>
Column& EntityMetaBuilder<E>::lastColumn() {
    return const_cast<Column&>(meta_.columns().back());
}

}  // namespace mervane::db
