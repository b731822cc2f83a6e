#pragma once

// The persistence context of one transaction (unit of work): one object per stored row, the
// state of every loaded entity as read, and the changes to write.
//
//  - persist() inserts at once (a later query of the same transaction must find the row);
//  - changes of loaded entities are found by comparing with their state as read and written by
//    flush(), which runs at the latest before the commit;
//  - remove() deletes at once, after the entity's owned collections;
//  - rows of the certificate-like entities with a version column are updated and deleted only
//    while the version still matches, else OptimisticLockException (cause: the stale-object
//    error) is raised and the transaction is marked for rollback;
//  - queries return the managed object of a row that is already loaded, unchanged.
//
// A manager also exists without a transaction (reads only, on a borrowed connection); its
// entities are detached when it ends. Collections loaded lazily after their manager has ended
// are read on a fresh connection of the same database.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/entity_meta.hpp"
#include "db/transaction.hpp"

namespace mervane::db {

// WHERE/ORDER/LIMIT of a query over one entity table (alias "e"). Texts are the program's
// own; every value is bound through `params` (positional ?N in the text).
struct QuerySpec {
    std::string joins;  // e.g. "JOIN MANIFEST_DATA m ON m.F_CERTIFICATE_ID = e.F_ID"
    std::string where;  // empty: no condition
    std::vector<Value> params;
    std::string orderBy;  // e.g. "e.F_CREATE_TIMESTAMP ASC"
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    // Reads the rows in row order only (the table's own b-tree, no index), for a query that
    // bounds the row ids itself.
    bool rowOrderOnly = false;
    // The index the query must read (empty: the planner's choice), for a query whose order or
    // memory depends on it: preparing fails instead of sorting when the index cannot serve.
    std::string indexedBy;
};

class EntityManager : public TransactionResource {
public:
    // The manager of a transaction (the form Transaction::resource<EntityManager>() uses).
    explicit EntityManager(Transaction& transaction);
    // A read-only manager without transaction, with the clock and the bindings of the composition
    // (none: empty).
    EntityManager(std::shared_ptr<Database> database, Connection& connection,
                  const common::control::Clock& clock,
                  std::shared_ptr<const EntityBindings> bindings = nullptr);
    ~EntityManager() override;
    EntityManager(const EntityManager&) = delete;
    EntityManager& operator=(const EntityManager&) = delete;

    static EntityManager& of(Transaction& transaction) { return transaction.resource<EntityManager>(); }

    Connection& connection();
    Transaction* transaction() const noexcept { return transaction_; }
    const std::shared_ptr<Database>& database() const noexcept { return database_; }
    // The composition's binding of type T (EntityBindings), or null.
    template <class T>
    const T* binding() const {
        return bindings_->find<T>();
    }
    const std::shared_ptr<const EntityBindings>& bindings() const noexcept { return bindings_; }
    // The composition's clock: the audit columns' time and that of the rows' loading hooks.
    const common::control::Clock& clock() const noexcept { return clock_; }

    void persist(const EntityPtr& entity, const EntityMeta& meta);
    // Copies the state of `entity` onto the managed object of its row (loading it first) and
    // returns that object; a new entity is stored as a copy. The argument stays as it was.
    EntityPtr merge(const EntityPtr& entity, const EntityMeta& meta);
    void remove(const EntityPtr& entity, const EntityMeta& meta);
    // remove() for a large tree (a backend CA with ten thousand certificates below it): the same
    // rows go after the same checks, but each table's rows are deleted a few hundred per
    // statement instead of one, and the owned collections are walked before any row goes.
    void removeBulk(const EntityPtr& entity, const EntityMeta& meta);
    EntityPtr find(const EntityMeta& meta, const std::string& id);
    // Like find(), but fails with EntityNotFoundException when the row does not exist.
    EntityPtr getReference(const EntityMeta& meta, const std::string& id);
    void refresh(const EntityPtr& entity, const EntityMeta& meta);
    void detach(const AbstractEntity& entity);
    void clear();
    bool contains(const AbstractEntity& entity) const;
    void flush();
    // Writes the pending changes of one loaded row (its columns and its owned lists) and no
    // other: for a bulk statement that touches that row's elements only, where comparing every
    // entity of the transaction would cost as much as the transaction holds. Nothing when the
    // row is not loaded.
    void flush(const EntityMeta& meta, const std::string& id);

    EntityList query(const EntityMeta& meta, const QuerySpec& spec);
    // The statement of query(), bound and not yet run, and the entity of its current row: for a
    // caller that reads the rows one at a time (RowCursor).
    Statement prepareQuery(const EntityMeta& meta, const QuerySpec& spec);
    EntityPtr read(const EntityMeta& meta, Statement& row);
    std::optional<EntityPtr> querySingle(const EntityMeta& meta, const QuerySpec& spec);
    // Runs a statement of the program's own text with bound values and returns its rows, for
    // projections and counts. `read` is called once per row.
    void select(std::string_view sql, const std::vector<Value>& params,
                const std::function<void(Statement&)>& read);
    std::int64_t count(std::string_view sql, const std::vector<Value>& params);
    // A bulk UPDATE or DELETE; loaded entities are not touched. Pending changes are written
    // first unless `flushFirst` is false. Returns the rows changed.
    int execute(std::string_view sql, const std::vector<Value>& params, bool flushFirst = true);

    // Tells whether this manager still exists: lazy loaders installed by other features use it
    // to read through the manager while it lives and on a fresh connection after.
    std::weak_ptr<EntityManager*> lifeToken() const noexcept { return self_; }

    // Treats an object loaded elsewhere as the managed object of its row.
    void adopt(const EntityPtr& entity, const EntityMeta& meta);

    // For a read-only manager that reads a large result a batch at a time (RowCursor): from now
    // on it remembers the rows read() gives, the entities find() returns (the rows' references)
    // and what loading each entity found in turn (its own references, the rows its hooks read).
    void keepReferences();
    // Lets go of the rows read() gave and of every entity that no find() since the last call
    // reached, directly or through what the found ones found when they were loaded: the next
    // batch's rows resolve the same owner and issuer from the identity map without a query,
    // and the manager holds at most one batch and what that batch referenced, not the store.
    // Keeping them is safe because such a manager has no transaction: it writes nothing, keeps
    // no state to compare, and its connection reads one snapshot while the cursor's statement
    // is open, so a kept entity is what a fresh lookup would read. Without keepReferences(),
    // clear().
    void releaseRows();

    // The elements of an owned collection of `owner`, loaded and recorded for change tracking.
    EntityList loadCollection(AbstractEntity& owner, const EntityMeta& ownerMeta,
                              const OwnedCollection& collection);
    // A tree of one entity type (a collection whose elements are of the owner's type) read with
    // one query instead of one per owner: `below` selects the rows under `roots`. Each root and
    // each row read that `whole` says the query holds every element of gets its elements in row
    // order, or none; lists loaded before stay, other owners keep loading their own. For a walk
    // over a whole store.
    void loadTree(const EntityMeta& meta, std::string_view collection, const EntityList& roots,
                  const QuerySpec& below, const std::function<bool(const AbstractEntity&)>& whole);

    // TransactionResource
    void beforeCommit(Transaction&) override { flush(); }
    void afterCompletion(bool committed) noexcept override;

    // Throws ValueTooLongException / ConstraintViolationException for values the column refuses.
    static void checkValue(const EntityMeta& meta, const Column& column, const Value& value);
    static std::string selectList(const EntityMeta& meta, std::string_view alias);

private:
    struct Managed {
        EntityPtr entity;
        const EntityMeta* meta;
        std::vector<Value> state;                                     // column values as last read or written
        std::map<std::string, std::vector<std::string>> collections;  // element ids per loaded collection
        bool removed = false;
        bool removing = false;  // its delete is under way: nothing of it is written any more
        // With keepReferences(): given by read() as a row, and what loading it found.
        bool row = false;
        std::vector<std::weak_ptr<AbstractEntity>> found = {};
    };
    using Key = std::pair<const EntityMeta*, std::string>;
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return std::hash<const void*>()(k.first) ^ std::hash<std::string>()(k.second);
        }
    };

    Connection& writeConnection();
    Managed* managed(const AbstractEntity& e);
    bool wasRemoved(const AbstractEntity& e) const;
    const Managed* managed(const AbstractEntity& e) const;
    EntityPtr materialize(const EntityMeta& meta, Statement& row, int firstColumn);
    std::vector<Value> readState(const EntityMeta& meta, const AbstractEntity& e) const;
    void insert(const EntityPtr& entity, const EntityMeta& meta);
    void flushEntity(Managed& m);
    void flushCollections(Managed& m);
    void cascadePersist(Managed& m);
    void installLoaders(const EntityPtr& entity, const EntityMeta& meta);
    std::vector<std::string> elementIds(const EntityList& list) const;
    void copyState(const AbstractEntity& from, AbstractEntity& to, const EntityMeta& meta);
    void link(const OwnedCollection& c, const EntityMeta& element, const std::string& ownerId,
              const std::string& elementId, std::size_t position);
    void unlink(const OwnedCollection& c, const EntityMeta& element, const std::string& ownerId,
                const std::string& elementId);
    void removeRow(const EntityMeta& meta, const std::string& id, const Value& version, bool checkVersion);
    // The elements remove() takes with an entity's collection (join rows already deleted).
    EntityList ownedElements(const EntityPtr& entity, const EntityMeta& root, const OwnedCollection& c);
    // Its row is gone: the entity counts as removed, and lists that still hold it skip it.
    void forgetRemoved(const AbstractEntity& entity);
    struct RemovedRow {
        EntityPtr entity;
        const EntityMeta* meta;
    };
    struct BulkRemoval;
    void collectRemoval(const EntityPtr& entity, BulkRemoval& removal);
    // Rows of one table, with removeRow()'s check for each.
    void removeRows(const std::vector<RemovedRow>& rows);
    void markForRollback() noexcept;
    // With keepReferences(): the entity of `slot` was found while another one was loading.
    void noteFound(std::size_t slot);

    Transaction* transaction_ = nullptr;
    std::shared_ptr<Database> database_;
    const common::control::Clock& clock_;
    std::shared_ptr<const EntityBindings> bindings_;
    Connection* connection_ = nullptr;
    std::unordered_map<Key, std::size_t, KeyHash> index_;
    std::unordered_map<const AbstractEntity*, std::size_t> byObject_;
    std::deque<Managed> managed_;           // stable addresses while hooks add entities
    std::shared_ptr<EntityManager*> self_;  // lets lazy loaders know whether this manager still exists
    bool flushing_ = false;
    bool keepReferences_ = false;
    std::vector<std::size_t> loading_;     // slots being materialised, the innermost last
    std::vector<std::size_t> referenced_;  // slots find() returned since releaseRows()
};

// A value too long for its column. The message names the internal column (for the log); the
// attribute and the limit are what a client may be told.
class ValueTooLongException : public ConstraintViolationException {
public:
    ValueTooLongException(const std::string& message, int code, std::string attribute, std::size_t maxLength)
        : ConstraintViolationException(message, code),
          attribute_(std::move(attribute)),
          maxLength_(maxLength) {}

    const std::string& attribute() const noexcept { return attribute_; }
    std::size_t maxLength() const noexcept { return maxLength_; }

private:
    std::string attribute_;
    std::size_t maxLength_;
};

}  // namespace mervane::db
