/*
 * Maps rows of SQLite tables to shared entity objects and writes their changes back, guided by
 * EntityMeta descriptions of columns and collections. Reading goes through prepareQuery() and
 * materialize(), which hand out one object per root type and id, found through index_ and
 * byObject_, both pointing at slots in managed_. persist() and the remove methods write at once,
 * while changed columns and lists wait until flush() compares them with the state and element ids
 * recorded in the slot. Writing needs a transaction and goes through writeConnection(); a failure
 * in a storing, flushing, merging or removing method marks that transaction for rollback. Lazy
 * collections load through closures that can outlive the manager and then read on a connection of
 * their own.
 */
#include "db/entity_manager.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>

namespace mervane::db {

namespace {

// The audit stamp of the transaction's manager; a blank one without a transaction (where the
// write that follows fails anyway).
std::shared_ptr<const AuditStamp> auditStampOf(const Transaction* transaction) {
    if (transaction != nullptr) return transaction->manager().auditStamp();
    return std::make_shared<const AuditStamp>();
}

// The stale exception is thrown first so that it is the current exception inside the handler;
// std::current_exception() and std::throw_with_nested() both pick it up from there.
[[noreturn]] void throwStale(const std::string& message) {
    try {
        throw StaleObjectStateException(message);
    } catch (...) {
        // Both cause links: ours and the standard nested one that the error mapping walks.
        std::throw_with_nested(OptimisticLockException(message, std::current_exception()));
    }
}

// Counts code points by leaving out UTF-8 continuation bytes, whose top two bits are 10. For "é",
// the bytes C3 A9, C3 counts and A9 does not, which gives 1.
std::size_t characters(const std::string& utf8) {
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

// Numbers start at 1, as bind indexes do in SQLite, so a caller can append a value to its
// parameter list and use the new size as the number.
std::string placeholder(std::size_t n) { return "?" + std::to_string(n); }

}  // namespace

// self_ is a shared cell holding this manager's address. Lazy loaders keep a weak pointer to the
// cell instead of a bare pointer to the manager, so they can tell whether it still exists.
EntityManager::EntityManager(Transaction& transaction)
    : transaction_(&transaction),
      database_(transaction.manager().databasePtr()),
      clock_(transaction.manager().clock()),
      bindings_(transaction.manager().bindings()),
      self_(std::make_shared<EntityManager*>(this)) {}

// A manager without a transaction can only read: writeConnection() throws, flush() returns at once
// and materialize() records no state to compare with. The connection is borrowed and must outlive
// the manager.
EntityManager::EntityManager(std::shared_ptr<Database> database, Connection& connection,
                             const common::control::Clock& clock,
                             std::shared_ptr<const EntityBindings> bindings)
    : database_(std::move(database)),
      clock_(clock),
      bindings_(bindings ? std::move(bindings) : std::make_shared<const EntityBindings>()),
      connection_(&connection),
      self_(std::make_shared<EntityManager*>(this)) {}

// Emptying the cell makes a loader that still gets hold of the token see null, and it then takes
// its path for an ended manager instead of calling into a destroyed object.
EntityManager::~EntityManager() { *self_ = nullptr; }

Connection& EntityManager::connection() {
    return transaction_ != nullptr ? transaction_->connection() : *connection_;
}

// Write statements get their connection here, so that beginWrite() has run before any of them is
// prepared. It is called anew for each write.
Connection& EntityManager::writeConnection() {
    if (transaction_ == nullptr) throw TransactionRequiredException("writing needs an active transaction");
    transaction_->beginWrite();
    return transaction_->connection();
}

void EntityManager::markForRollback() noexcept {
    if (transaction_ != nullptr) transaction_->setRollbackOnly();
}

// A deleted entity keeps its slot with the removed mark and counts as unmanaged here. Slots are
// not erased one by one, because index_ and byObject_ store positions in managed_.
EntityManager::Managed* EntityManager::managed(const AbstractEntity& e) {
    auto it = byObject_.find(&e);
    if (it == byObject_.end()) return nullptr;
    Managed& m = managed_[it->second];
    return m.removed ? nullptr : &m;
}

const EntityManager::Managed* EntityManager::managed(const AbstractEntity& e) const {
    return const_cast<EntityManager*>(this)->managed(e);
}

bool EntityManager::contains(const AbstractEntity& entity) const { return managed(entity) != nullptr; }

// Registers an object without a query and takes its present values as the stored state. An entity
// without an id, or one already known, is left as it is.
void EntityManager::adopt(const EntityPtr& entity, const EntityMeta& meta) {
    auto id = entity->getEntityId();
    if (!id || byObject_.count(entity.get()) != 0) return;
    std::size_t slot = managed_.size();
    managed_.push_back(Managed{entity, &meta.root(), readState(meta.root(), *entity), {}, false});
    index_[Key{&meta.root(), *id}] = slot;
    byObject_[entity.get()] = slot;
}

// Tells a deleted entity from one never seen, since managed() returns null for both. A detached
// entity is not reported, because detach() also erases its byObject_ entry.
bool EntityManager::wasRemoved(const AbstractEntity& e) const {
    auto it = byObject_.find(&e);
    return it != byObject_.end() && managed_[it->second].removed;
}

// The order is a contract with the readers: column i of the metadata is at result position i, and
// the discriminator, if there is one, follows the last column.
std::string EntityManager::selectList(const EntityMeta& meta, std::string_view alias) {
    std::string list;
    for (const auto& c : meta.columns()) {
        if (!list.empty()) list += ", ";
        list += std::string(alias) + "." + c.name;
    }
    if (meta.discriminatorColumn()) list += ", " + std::string(alias) + "." + *meta.discriminatorColumn();
    return list;
}

// Text is measured in characters and a blob in bytes; null and numbers keep length 0 and pass.
// With a limit of 3, "äöü" passes although it takes 6 bytes.
void EntityManager::checkValue(const EntityMeta& meta, const Column& column, const Value& value) {
    if (!column.maxLength) return;
    std::size_t length = 0;
    if (auto s = std::get_if<std::string>(&value))
        length = characters(*s);
    else if (auto b = std::get_if<Bytes>(&value))
        length = b->size();
    if (length > *column.maxLength) {
        throw ValueTooLongException("Value too long for column " + meta.table() + "." + column.name + " (" +
                                        std::to_string(length) + " > " + std::to_string(*column.maxLength) +
                                        ")",
                                    SQLITE_CONSTRAINT, column.attribute, *column.maxLength);
    }
}

std::vector<Value> EntityManager::readState(const EntityMeta& meta, const AbstractEntity& e) const {
    std::vector<Value> state;
    state.reserve(meta.columns().size());
    for (const auto& c : meta.columns()) state.push_back(c.read(e));
    return state;
}

// Turns the current row into the one object for its id. The columns must stand in selectList()
// order from position `first` on.
EntityPtr EntityManager::materialize(const EntityMeta& meta, Statement& row, int first) {
    const auto& columns = meta.columns();
    // The id is taken from the first selected column, so the metadata has to list the id column
    // first.
    std::string id = row.getText(first);
    Key key{&meta.root(), id};
    // A known entity is returned as it stands and the row's other values are ignored, so changes
    // not yet flushed survive a query. refresh() is the way to take over the stored values.
    if (auto it = index_.find(key); it != index_.end()) {
        noteFound(it->second);
        return managed_[it->second].entity;
    }
    std::optional<std::string> discriminator;
    if (meta.discriminatorColumn())
        discriminator = row.getOptionalText(first + static_cast<int>(columns.size()));
    EntityPtr entity = meta.root().create(discriminator);
    // Registered before its references are resolved, so that a cycle meets this object.
    std::size_t slot = managed_.size();
    managed_.push_back(Managed{entity, &meta.root(), {}, {}, false});
    index_[key] = slot;
    byObject_[entity.get()] = slot;
    noteFound(slot);
    // What resolving its references and its hooks find is kept with it.
    struct Loading {
        std::vector<std::size_t>* stack;
        // Runs on an exception as well; otherwise loading_ would keep naming this slot and later
        // finds would be credited to the wrong entity.
        ~Loading() {
            if (stack != nullptr) stack->pop_back();
        }
    } loading{keepReferences_ ? &loading_ : nullptr};
    if (keepReferences_) loading_.push_back(slot);
    std::vector<Value> values;
    values.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i)
        values.push_back(row.getValue(first + static_cast<int>(i)));
    // Writing a reference column can load other entities through this manager and so enter
    // materialize() again before this call is done.
    for (std::size_t i = 0; i < columns.size(); ++i) columns[i].write(*this, *entity, std::move(values[i]));
    // The state a flush compares with; a read-only manager never flushes, and a whole-store
    // answer would copy every column of every row once more for nothing.
    if (transaction_ != nullptr) managed_[slot].state = readState(meta.root(), *entity);
    // The loaders go in before the hook runs, so afterLoad can already read the lazy collections.
    installLoaders(entity, meta.root());
    if (meta.root().afterLoad) meta.root().afterLoad(*this, *entity);
    return entity;
}

// Credits a found entity to the one being loaded, the top of loading_. Nothing is noted outside a
// load or for a reference to itself. releaseRows() follows these notes later.
void EntityManager::noteFound(std::size_t slot) {
    if (!keepReferences_ || loading_.empty() || loading_.back() == slot) return;
    managed_[loading_.back()].found.push_back(managed_[slot].entity);
}

EntityList EntityManager::query(const EntityMeta& meta, const QuerySpec& spec) {
    auto st = prepareQuery(meta, spec);
    EntityList result;
    while (st.step()) result.push_back(materialize(meta, st, 0));
    return result;
}

// For callers that step a statement from prepareQuery() themselves. While references are kept, the
// entity is marked as a row, which releaseRows() drops even if something else refers to it.
EntityPtr EntityManager::read(const EntityMeta& meta, Statement& row) {
    EntityPtr entity = materialize(meta, row, 0);
    if (keepReferences_) managed_[byObject_.at(entity.get())].row = true;
    return entity;
}

// The caller's parameters keep the numbers ?1 onwards and the generated ones follow. With two of
// its own, a discriminator filter, a limit and an offset become ?3, ?4 and ?5. Fragments in the
// spec refer to the table as e.
Statement EntityManager::prepareQuery(const EntityMeta& meta, const QuerySpec& spec) {
    std::string sql = "SELECT " + selectList(meta, "e") + " FROM " + meta.table() + " e";
    // NOT INDEXED and INDEXED BY exclude each other in SQLite's grammar, so a spec may ask for
    // only one of them.
    if (spec.rowOrderOnly) sql += " NOT INDEXED";
    if (!spec.indexedBy.empty()) sql += " INDEXED BY " + spec.indexedBy;
    if (!spec.joins.empty()) sql += " " + spec.joins;
    std::vector<Value> params = spec.params;
    std::vector<std::string> conditions;
    // The parentheses keep an OR in the caller's condition from escaping the discriminator test
    // joined to it with AND.
    if (!spec.where.empty()) conditions.push_back("(" + spec.where + ")");
    if (meta.discriminatorFilter()) {
        params.emplace_back(*meta.discriminatorFilter());
        conditions.push_back("e." + *meta.discriminatorColumn() + " = " + placeholder(params.size()));
    }
    for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    if (!spec.orderBy.empty()) sql += " ORDER BY " + spec.orderBy;
    if (spec.limit || spec.offset) {
        // SQLite accepts OFFSET only after LIMIT, and a negative limit means no limit. An offset
        // alone therefore becomes LIMIT -1 OFFSET n.
        params.emplace_back(spec.limit.value_or(-1));
        sql += " LIMIT " + placeholder(params.size());
        if (spec.offset) {
            params.emplace_back(*spec.offset);
            sql += " OFFSET " + placeholder(params.size());
        }
    }
    auto st = connection().prepare(sql);
    for (std::size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
    return st;
}

std::optional<EntityPtr> EntityManager::querySingle(const EntityMeta& meta, const QuerySpec& spec) {
    QuerySpec two = spec;
    // Two rows are enough to prove that a result is not unique, whatever limit the spec had. Rows
    // are counted, not entities: a join that yields the same entity twice throws too.
    two.limit = 2;
    auto rows = query(meta, two);
    if (rows.size() > 1) throw NonUniqueResultException("query did not return a unique result");
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

// Hands raw rows to the callback, past the managed entities. Nothing is flushed first, so pending
// changes do not show in the result.
void EntityManager::select(std::string_view sql, const std::vector<Value>& params,
                           const std::function<void(Statement&)>& read) {
    auto st = connection().prepare(sql);
    for (std::size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
    while (st.step()) read(st);
}

// Gives 0 when the statement returns no row; with several rows the last one counts.
std::int64_t EntityManager::count(std::string_view sql, const std::vector<Value>& params) {
    std::int64_t n = 0;
    select(sql, params, [&](Statement& st) { n = st.getInt64(0); });
    return n;
}

// Runs a statement directly on the tables, so objects already loaded do not learn of its changes.
// With flushFirst their pending changes are written before, and the statement then works on
// current rows.
int EntityManager::execute(std::string_view sql, const std::vector<Value>& params, bool flushFirst) {
    if (flushFirst) flush();
    auto st = writeConnection().prepare(sql);
    for (std::size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
    return st.execute();
}

// Answers from index_ without touching the database when the id is known, and queries otherwise.
// Null means no such row, or a row of another type.
EntityPtr EntityManager::find(const EntityMeta& meta, const std::string& id) {
    if (auto it = index_.find(Key{&meta.root(), id}); it != index_.end()) {
        Managed& m = managed_[it->second];
        // Types under one root share the key, so a hit can be of a type the caller did not ask
        // for; that counts as not found.
        if (m.removed || !meta.accepts(*m.entity)) return nullptr;
        if (keepReferences_) {
            noteFound(it->second);
            // Entities asked for by id become the starting points from which releaseRows() decides
            // what to keep.
            referenced_.push_back(it->second);
        }
        return m.entity;
    }
    QuerySpec spec;
    spec.where = "e." + meta.idColumn().name + " = ?1";
    spec.params = {Value(id)};
    auto rows = query(meta, spec);
    if (rows.empty()) return nullptr;
    if (keepReferences_) referenced_.push_back(byObject_.at(rows.front().get()));
    return rows.front();
}

// Loads the entity at once rather than handing out a placeholder, so a missing row shows here and
// not at first use.
EntityPtr EntityManager::getReference(const EntityMeta& meta, const std::string& id) {
    auto entity = find(meta, id);
    if (!entity) throw EntityNotFoundException("Unable to find " + meta.entityName() + " with id " + id);
    return entity;
}

void EntityManager::insert(const EntityPtr& entity, const EntityMeta& meta) {
    const auto& columns = meta.columns();
    std::vector<Value> values = readState(meta, *entity);
    // Lengths are checked before writeConnection() is asked for, so a value that is too long fails
    // before this insert begins a write.
    for (std::size_t i = 0; i < columns.size(); ++i) checkValue(meta, columns[i], values[i]);
    std::string names;
    std::string marks;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i != 0) {
            names += ", ";
            marks += ", ";
        }
        names += columns[i].name;
        marks += placeholder(i + 1);
    }
    if (meta.discriminatorColumn()) {
        names += ", " + *meta.discriminatorColumn();
        marks += ", " + placeholder(columns.size() + 1);
        // Bound after the columns, hence the number columns.size() + 1. A type without a
        // discriminator value makes value() throw.
        values.emplace_back(meta.discriminatorOf(*entity).value());
    }
    auto st =
        writeConnection().prepare("INSERT INTO " + meta.table() + " (" + names + ") VALUES (" + marks + ")");
    for (std::size_t i = 0; i < values.size(); ++i) st.bind(static_cast<int>(i + 1), values[i]);
    st.execute();
}

// Writes the row immediately rather than at the next flush, then stores or links the elements of
// its collections.
void EntityManager::persist(const EntityPtr& entity, const EntityMeta& meta) {
    if (!entity) throw IllegalArgumentException("cannot store an absent entity");
    const EntityMeta& root = meta.root();
    if (!meta.accepts(*entity)) throw IllegalArgumentException("not an entity of " + meta.entityName());
    // For a managed entity only the collections are followed; its changed columns wait for
    // flushEntity().
    if (Managed* m = managed(*entity)) {
        cascadePersist(*m);
        return;
    }
    try {
        // The hook runs before the id and the columns are read, so whatever it sets becomes part
        // of the inserted row.
        entity->onPrePersist(*auditStampOf(transaction_), clock_.wallMillis());
        // An unset version starts at 0, and the first update then moves it to 1. A version already
        // present is kept.
        if (const Column* v = root.versionColumn();
            v != nullptr && std::holds_alternative<std::monostate>(v->read(*entity))) {
            v->write(*this, *entity, Value(std::int64_t{0}));
        }
        std::string id = entity->getEntityId().value();
        // count() comes first because index_[...] would create an entry for an unknown key,
        // pointing at slot 0.
        if (index_.count(Key{&root, id}) != 0 && !managed_[index_[Key{&root, id}]].removed) {
            throw ConstraintViolationException(
                "another object of " + root.entityName() + " " + id + " is managed",
                SQLITE_CONSTRAINT_PRIMARYKEY);
        }
        insert(entity, root);
        std::size_t slot = managed_.size();
        // Registered only after the INSERT succeeded, with the state read after it, so the next
        // flush sees no change. An entity stored again after its removal gets a fresh slot, and
        // byObject_ then points there.
        managed_.push_back(Managed{entity, &root, readState(root, *entity), {}, false});
        index_[Key{&root, id}] = slot;
        byObject_[entity.get()] = slot;
        // Last, because the elements' rows may refer to the owner's row, and cascadePersist()
        // records the element ids in the owner's slot.
        cascadePersist(managed_[slot]);
    } catch (...) {
        markForRollback();
        throw;
    }
}

// Stores new elements and writes missing links, but cuts none: elements that left a list are dealt
// with in flushCollections().
void EntityManager::cascadePersist(Managed& m) {
    EntityPtr owner = m.entity;
    const EntityMeta* meta = m.meta;
    for (const auto& c : meta->collections()) {
        auto list = c.get(*owner);
        if (!list) {
            // Nothing set: the list loads on first access (a new row has no elements).
            c.installLoader(*owner,
                            [token = std::weak_ptr<EntityManager*>(self_), owner = owner.get(), meta, &c] {
                                // The loader keeps the address of the collection's description and
                                // a bare owner pointer, so the metadata has to outlive the
                                // entities.
                                if (auto t = token.lock(); t && *t)
                                    return (*t)->loadCollection(*owner, *meta, c);
                                return EntityList{};
                            });
            continue;
        }
        const EntityMeta& element = c.element();
        // The slot is looked up again for each collection, since storing elements runs hooks and
        // can change what is managed.
        Managed* current = managed(*owner);
        std::vector<std::string> known = current != nullptr && current->collections.count(c.name) != 0
                                             ? current->collections[c.name]
                                             : std::vector<std::string>{};
        for (std::size_t i = 0; i < list->size(); ++i) {
            const EntityPtr& e = (*list)[i];
            if (!e || wasRemoved(*e)) continue;
            bool isNew = managed(*e) == nullptr;
            if (isNew) persist(e, element);
            std::string id = e->getEntityId().value();
            // A join table has no position, so membership is enough. With a foreign key the place
            // counts too: for known [a, b, c] and list [a, c, b], a is left alone while c and b
            // are linked again at 1 and 2.
            bool linked = c.joinTable ? std::find(known.begin(), known.end(), id) != known.end()
                                      : !isNew && i < known.size() && known[i] == id;
            if (!linked) link(c, element, *owner->getEntityId(), id, i);
        }
        if (Managed* again = managed(*owner)) again->collections[c.name] = elementIds(*list);
    }
}

// Absent elements and those without an id are left out, so a recorded index can be lower than the
// one in the list. For [null, a] the record is [a]; the next comparison finds nothing at index 1
// and links a again.
std::vector<std::string> EntityManager::elementIds(const EntityList& list) const {
    std::vector<std::string> ids;
    for (const auto& e : list) {
        if (e && e->getEntityId()) ids.push_back(*e->getEntityId());
    }
    return ids;
}

// Gives each collection a loader that first tries the manager it came from. The owner is held only
// by a weak and a bare pointer, since a shared one kept inside the owner would never let it go.
void EntityManager::installLoaders(const EntityPtr& entity, const EntityMeta& meta) {
    for (const auto& c : meta.collections()) {
        c.installLoader(*entity,
                        [token = std::weak_ptr<EntityManager*>(self_),
                         database = std::weak_ptr<Database>(database_), clock = &clock_, bindings = bindings_,
                         owner = entity.get(), weakOwner = std::weak_ptr<AbstractEntity>(entity),
                         metaPtr = &meta, collection = &c]() -> EntityList {
                            if (auto t = token.lock(); t && *t)
                                return (*t)->loadCollection(*owner, *metaPtr, *collection);
                            // The manager that loaded the owner has ended: read on a fresh connection.
                            if (auto db = database.lock()) {
                                // The lease has to stay alive while the reader uses its
                                // connection, so it is declared first and released last.
                                auto lease = db->acquire();
                                EntityManager reader(db, *lease, *clock, bindings);
                                // The elements' back references then resolve to this very owner.
                                if (auto strong = weakOwner.lock()) reader.adopt(strong, *metaPtr);
                                // The reader ends with this return, so the elements' own lazy
                                // collections take this same path and read on a fresh connection
                                // in turn.
                                return reader.loadCollection(*owner, *metaPtr, *collection);
                            }
                            throw PersistenceException("collection " + collection->name +
                                                       " read after its database was closed");
                        });
    }
}

// Reads the elements and records their ids in the owner's slot; later flushes compare the list
// with that record. Putting the list into the owner is left to the caller.
EntityList EntityManager::loadCollection(AbstractEntity& owner, const EntityMeta& ownerMeta,
                                         const OwnedCollection& c) {
    auto id = owner.getEntityId();
    // Without an id no row can refer to the owner, so the list is empty and no query is needed.
    if (!id) return {};
    const EntityMeta& element = c.element();
    QuerySpec spec;
    // No order is asked for here, in keeping with links that are compared by membership and not by
    // position.
    if (c.joinTable) {
        spec.joins = "JOIN " + c.joinTable->table + " j ON j." + c.joinTable->elementColumn + " = e." +
                     element.idColumn().name;
        spec.where = "j." + c.joinTable->ownerColumn + " = ?1";
    } else {
        spec.where = "e." + c.foreignKeyColumn + " = ?1";
        if (c.orderColumn) spec.orderBy = "e." + *c.orderColumn + " ASC";
    }
    spec.params = {Value(*id)};
    auto list = query(element, spec);
    if (Managed* m = managed(owner)) m->collections[c.name] = elementIds(list);
    (void)ownerMeta;
    return list;
}

// Fills the child lists of a whole tree from one query. With root a and rows b and c under a and d
// under b, a gets [b, c], b gets [d], and c and d get empty lists. `whole` says for which entities
// the query covered all children.
void EntityManager::loadTree(const EntityMeta& meta, std::string_view collection, const EntityList& roots,
                             const QuerySpec& below,
                             const std::function<bool(const AbstractEntity&)>& whole) {
    const OwnedCollection* c = nullptr;
    for (const auto& candidate : meta.root().collections())
        if (candidate.name == collection) c = &candidate;
    // Works only where a type contains elements of its own root through a foreign key, since the
    // rows found have to serve as owners as well.
    if (c == nullptr || c->joinTable || &c->element().root() != &meta.root())
        throw PersistenceException("no tree collection " + std::string(collection) + " in " + meta.table());
    const Column* owner = nullptr;
    for (const auto& column : c->element().columns())
        if (column.name == c->foreignKeyColumn) owner = &column;
    if (owner == nullptr)
        throw PersistenceException("no column " + c->foreignKeyColumn + " in " + meta.table());
    QuerySpec spec = below;
    // The order a list of its own would come in.
    if (c->orderColumn) spec.orderBy = "e." + *c->orderColumn + " ASC";
    const EntityList rows = query(c->element(), spec);
    std::unordered_map<std::string, EntityList> byOwner;
    for (const auto& row : rows) {
        // The parent is read from the object, not from the result row. An entity already managed
        // and moved in memory is thus grouped under its new parent.
        const Value id = owner->read(*row);
        if (const auto* text = std::get_if<std::string>(&id)) byOwner[*text].push_back(row);
    }
    const auto fill = [&](const EntityPtr& e) {
        // A list already set is kept, so a change made to it is not lost. Where `whole` says no,
        // the lazy loader stays and reads the full list on access.
        if (!e || !e->getEntityId() || !whole(*e) || c->get(*e)) return;
        const auto found = byOwner.find(*e->getEntityId());
        EntityList list = found == byOwner.end() ? EntityList{} : found->second;
        // Recorded as loadCollection() would do it; without the record, flushCollections() would
        // ignore changes to this list.
        if (Managed* m = managed(*e)) m->collections[c->name] = elementIds(list);
        c->set(*e, std::move(list));
    };
    for (const auto& root : roots) fill(root);
    for (const auto& row : rows) fill(row);
}

void EntityManager::flush() {
    // Hooks and cascades may call flush() again while it runs; the flag turns such a call into a
    // no-op instead of a recursion.
    if (transaction_ == nullptr || flushing_) return;
    flushing_ = true;
    try {
        // Counts by index and asks for the size each time, because storing new elements appends
        // slots during the loop. Those are visited as well.
        for (std::size_t i = 0; i < managed_.size(); ++i) {
            // An entity under removal is passed over: its row is about to be deleted, and an
            // UPDATE would raise the version for nothing.
            if (managed_[i].removed || managed_[i].removing) continue;
            flushEntity(managed_[i]);
            if (!managed_[i].removed) flushCollections(managed_[i]);
        }
    } catch (...) {
        flushing_ = false;
        markForRollback();
        throw;
    }
    flushing_ = false;
}

// Writes the changes of one entity and its lists. An id that is not managed is ignored, as nothing
// of it can be pending.
void EntityManager::flush(const EntityMeta& meta, const std::string& id) {
    if (transaction_ == nullptr || flushing_) return;
    const auto it = index_.find(Key{&meta.root(), id});
    if (it == index_.end()) return;
    const std::size_t slot = it->second;
    if (managed_[slot].removed || managed_[slot].removing) return;
    flushing_ = true;
    try {
        flushEntity(managed_[slot]);
        if (!managed_[slot].removed) flushCollections(managed_[slot]);
    } catch (...) {
        flushing_ = false;
        markForRollback();
        throw;
    }
    flushing_ = false;
}

// Writes the updatable columns that differ from the recorded state, in one UPDATE that also checks
// and raises the version.
void EntityManager::flushEntity(Managed& m) {
    const EntityMeta& meta = *m.meta;
    const auto& columns = meta.columns();
    std::vector<Value> current = readState(meta, *m.entity);
    bool changed = false;
    for (std::size_t i = 0; i < columns.size() && !changed; ++i) {
        if (columns[i].updatable && current[i] != m.state[i]) changed = true;
    }
    if (!changed) return;
    EntityPtr entity = m.entity;  // `m` may move when the hooks add entities
    std::vector<Value> before = m.state;
    // The hook runs only when something really changed. The state is then read again, so that
    // columns set by the hook go into the same UPDATE.
    entity->onPreUpdate(*auditStampOf(transaction_), clock_.wallMillis());
    current = readState(meta, *entity);
    const Column* version = meta.versionColumn();
    std::string sets;
    std::vector<Value> params;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        // The version is left to the step below; listing it here as well would set the same column
        // twice.
        if (!c.updatable || &c == version || current[i] == before[i]) continue;
        checkValue(meta, c, current[i]);
        params.push_back(current[i]);
        sets += (sets.empty() ? "" : ", ") + c.name + " = " + placeholder(params.size());
    }
    Value expected;
    Value next;
    if (version != nullptr) {
        expected = version->read(*entity);
        auto v = std::get_if<std::int64_t>(&expected);
        // The expected version is the one the object carries, so 4 leads to SET 5 WHERE version IS
        // 4. A null version is followed by 1.
        next = Value(v != nullptr ? *v + 1 : std::int64_t{1});
        params.push_back(next);
        sets += (sets.empty() ? "" : ", ") + version->name + " = " + placeholder(params.size());
    }
    // Reached with nothing to set when the hook undid the change and the type has no version
    // column.
    if (sets.empty()) return;
    // Parameters follow the order of the text: new values, id, expected version. One changed
    // column gives SET with ?1 and the version ?2, then WHERE with the id ?3 and the version ?4.
    params.emplace_back(entity->getEntityId().value());
    std::string sql = "UPDATE " + meta.table() + " SET " + sets + " WHERE " + meta.idColumn().name + " = " +
                      placeholder(params.size());
    if (version != nullptr) {
        params.push_back(expected);
        // IS instead of =, because a comparison with NULL by = is never true and a row without a
        // version could not be updated.
        sql += " AND " + version->name + " IS " + placeholder(params.size());
    }
    auto st = writeConnection().prepare(sql);
    for (std::size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
    if (st.execute() == 0) {
        throwStale("Row was updated or deleted by another transaction: " + meta.entityName() + " #" +
                   *entity->getEntityId());
    }
    // The object takes the new version only after the UPDATE hit its row, so a failed one leaves
    // it at the version it had.
    if (version != nullptr) version->write(*this, *entity, Value(next));
    if (Managed* again = managed(*entity)) again->state = readState(meta, *entity);
}

// Brings the database in line with each tracked list: new elements are stored, moved or added ones
// linked, and then the missing ones cut off or deleted.
void EntityManager::flushCollections(Managed& start) {
    EntityPtr owner = start.entity;
    const EntityMeta* meta = start.meta;
    for (const auto& c : meta->collections()) {
        Managed* m = managed(*owner);
        if (m == nullptr) return;
        // Only lists that were loaded (or stored) here are tracked; an untouched lazy list has
        // nothing to write.
        if (m->collections.count(c.name) == 0) continue;
        std::vector<std::string> before = m->collections[c.name];
        auto list = c.get(*owner);
        if (!list) continue;
        const EntityMeta& element = c.element();
        for (std::size_t i = 0; i < list->size(); ++i) {
            const EntityPtr& e = (*list)[i];
            if (!e || wasRemoved(*e)) continue;
            bool isNew = managed(*e) == nullptr;
            if (isNew) persist(e, element);
            std::string id = e->getEntityId().value();
            // The same rule as in cascadePersist(): membership for a join table, id and position
            // for a foreign key.
            bool linked = c.joinTable ? std::find(before.begin(), before.end(), id) != before.end()
                                      : !isNew && i < before.size() && before[i] == id;
            if (!linked) link(c, element, *owner->getEntityId(), id, i);
        }
        std::vector<std::string> now = elementIds(*list);
        std::set<std::string> kept(now.begin(), now.end());
        // For before [a, b, c] and a list [a, c], only b is missing. With orphanRemoval it is
        // deleted; without it, its row stays and loses its link.
        for (const auto& id : before) {
            if (kept.count(id) != 0) continue;
            // A join-table entry has to go even if the orphan is deleted next, as it refers to
            // that row. A foreign key lies in the orphan's own row and disappears with it.
            if (c.joinTable || !c.orphanRemoval) unlink(c, element, *owner->getEntityId(), id);
            if (c.orphanRemoval) {
                if (auto orphan = find(element, id)) remove(orphan, element);
            }
        }
        if (Managed* again = managed(*owner)) again->collections[c.name] = now;
    }
}

void EntityManager::link(const OwnedCollection& c, const EntityMeta& element, const std::string& ownerId,
                         const std::string& elementId, std::size_t position) {
    std::string sql;
    std::vector<Value> params{Value(ownerId), Value(elementId)};
    if (c.joinTable) {
        sql = "INSERT INTO " + c.joinTable->table + " (" + c.joinTable->ownerColumn + ", " +
              c.joinTable->elementColumn + ") VALUES (?1, ?2)";
    } else if (!c.mappedByElement) {
        sql = "UPDATE " + element.table() + " SET " + c.foreignKeyColumn + " = ?1" +
              (c.orderColumn ? ", " + *c.orderColumn + " = ?3" : std::string()) + " WHERE " +
              element.idColumn().name + " = ?2";
        // Added only if the statement contains ?3; SQLite rejects a bind index that the statement
        // does not have.
        if (c.orderColumn) params.emplace_back(static_cast<std::int64_t>(position));
    } else {
        return;  // the element's own reference is the link
    }
    auto st = writeConnection().prepare(sql);
    for (std::size_t k = 0; k < params.size(); ++k) st.bind(static_cast<int>(k + 1), params[k]);
    st.execute();
}

void EntityManager::unlink(const OwnedCollection& c, const EntityMeta& element, const std::string& ownerId,
                           const std::string& elementId) {
    std::string sql;
    if (c.joinTable) {
        sql = "DELETE FROM " + c.joinTable->table + " WHERE " + c.joinTable->ownerColumn + " = ?1 AND " +
              c.joinTable->elementColumn + " = ?2";
    } else {
        // The owner is part of the condition, so an element that has meanwhile been linked to
        // another owner keeps its new link.
        sql = "UPDATE " + element.table() + " SET " + c.foreignKeyColumn + " = NULL" +
              (c.orderColumn ? ", " + *c.orderColumn + " = NULL" : std::string()) + " WHERE " +
              c.foreignKeyColumn + " = ?1 AND " + element.idColumn().name + " = ?2";
    }
    auto st = writeConnection().prepare(sql);
    st.bind(1, ownerId);
    st.bind(2, elementId);
    st.execute();
}

// Deletes one row and takes a count of zero as a sign that someone else was faster: the row is
// gone or, with checkVersion, has another version.
void EntityManager::removeRow(const EntityMeta& meta, const std::string& id, const Value& version,
                              bool checkVersion) {
    const Column* v = meta.versionColumn();
    std::string sql = "DELETE FROM " + meta.table() + " WHERE " + meta.idColumn().name + " = ?1";
    if (checkVersion && v != nullptr) sql += " AND " + v->name + " IS ?2";
    auto st = writeConnection().prepare(sql);
    st.bind(1, id);
    if (checkVersion && v != nullptr) st.bind(2, version);
    if (st.execute() == 0)
        throwStale("Row was updated or deleted by another transaction: " + meta.entityName() + " #" + id);
}

// Collects what has to be handled before the owner's row can go: the current list plus the
// recorded elements no longer in it. With [a, b] recorded and [b, c] in the list, the result is b,
// c, a.
EntityList EntityManager::ownedElements(const EntityPtr& entity, const EntityMeta& root,
                                        const OwnedCollection& c) {
    auto list = c.get(*entity);
    // An unset list is read from the database, which also records its ids in the slot.
    EntityList elements = list ? *list : loadCollection(*entity, root, c);
    // Rows stored but not in an unloaded/replaced list go as well.
    Managed* again = managed(*entity);
    if (again != nullptr && again->collections.count(c.name) != 0) {
        // A set: a backend may hold ten thousand children.
        std::set<std::string> listed;
        for (const auto& e : elements) {
            if (!e) continue;
            if (auto id = e->getEntityId()) listed.insert(std::move(*id));
        }
        for (const auto& id : again->collections[c.name]) {
            if (listed.count(id) != 0) continue;
            if (auto stored = find(c.element(), id)) elements.push_back(stored);
        }
    }
    if (c.joinTable) {
        // Entries in the join table refer to the owner, so they go before its row does. No flush
        // is wanted in the middle of a removal.
        execute("DELETE FROM " + c.joinTable->table + " WHERE " + c.joinTable->ownerColumn + " = ?1",
                {Value(entity->getEntityId().value())}, false);
    }
    return elements;
}

// Works from the leaves up: owned elements first, then the hook, the entity's own row, and last
// the bookkeeping. Each row costs a statement of its own; removeBulk() groups them.
void EntityManager::remove(const EntityPtr& entity, const EntityMeta& meta) {
    if (!entity) throw IllegalArgumentException("cannot delete an absent entity");
    Managed* m = managed(*entity);
    if (m == nullptr) throw IllegalArgumentException("Removing a detached instance " + meta.entityName());
    // Set before anything is deleted, so that a flush started by a hook on the way does not update
    // this entity.
    m->removing = true;
    try {
        const EntityMeta& root = *m->meta;
        for (const auto& c : root.collections()) {
            for (const auto& e : ownedElements(entity, root, c)) {
                // An element may already have been deleted on another path, for example when it is
                // listed twice.
                if (!e || managed(*e) == nullptr) continue;
                if (c.cascadeRemove)
                    remove(e, c.element());
                else if (!c.joinTable)
                    unlink(c, c.element(), *entity->getEntityId(), *e->getEntityId());
            }
        }
        // The hook runs while the entity's row still exists but its cascaded elements are already
        // gone.
        if (root.beforeRemove) root.beforeRemove(*this, *entity);
        const Column* v = root.versionColumn();
        removeRow(root, entity->getEntityId().value(), v != nullptr ? v->read(*entity) : Value(), true);
        forgetRemoved(*entity);
    } catch (...) {
        markForRollback();
        throw;
    }
}

// The object stays in byObject_ so that wasRemoved() recognises it and lists still holding it skip
// it. Its key leaves index_, which frees the id for another object.
void EntityManager::forgetRemoved(const AbstractEntity& entity) {
    auto it = byObject_.find(&entity);
    if (it == byObject_.end() || managed_[it->second].removed) return;
    Managed& m = managed_[it->second];
    m.removed = true;
    index_.erase(Key{m.meta, *entity.getEntityId()});
}

// What one removeBulk() deletes: the rows of each table, each after the rows that refer to it,
// and which tables hold rows that refer to rows of which other tables.
struct EntityManager::BulkRemoval {
    std::vector<RemovedRow> rows;
    std::set<const AbstractEntity*> seen;
    std::vector<std::string> tables;                          // in order of first appearance
    std::set<std::pair<std::string, std::string>> referrers;  // (referring table, referred table)
};

// Walks like remove() and already unlinks elements, clears join tables and runs the hooks, but
// only lists the rows to delete. Owned elements are listed before their owner, and their rows are
// still there when its hook runs.
void EntityManager::collectRemoval(const EntityPtr& entity, BulkRemoval& removal) {
    Managed* m = managed(*entity);
    // `seen` ends the walk at an entity reached a second time, by two paths or in a cycle, so its
    // row is listed once.
    if (m == nullptr || !removal.seen.insert(entity.get()).second) return;
    m->removing = true;
    const EntityMeta& root = *m->meta;
    for (const auto& c : root.collections()) {
        for (const auto& e : ownedElements(entity, root, c)) {
            if (!e || managed(*e) == nullptr) continue;
            if (c.cascadeRemove) {
                collectRemoval(e, removal);
                // A table referring to itself gets no edge, as it could never come free in
                // referrersFirst(). The order of the rows within the table covers that case.
                if (c.element().root().table() != root.table())
                    removal.referrers.emplace(c.element().root().table(), root.table());
            } else if (!c.joinTable) {
                unlink(c, c.element(), *entity->getEntityId(), *e->getEntityId());
            }
        }
    }
    if (root.beforeRemove) root.beforeRemove(*this, *entity);
    if (std::find(removal.tables.begin(), removal.tables.end(), root.table()) == removal.tables.end())
        removal.tables.push_back(root.table());
    removal.rows.push_back({entity, &root});
}

namespace {

// The SQL "IS" of two stored values: equal, or both NULL.
bool sameStored(const Value& a, const Value& b) {
    const auto* ai = std::get_if<std::int64_t>(&a);
    const auto* bd = std::get_if<double>(&b);
    // Variants of different types never compare equal, so integer 3 and real 3.0 have to be
    // compared as numbers, as SQL does.
    if (ai != nullptr && bd != nullptr) return static_cast<double>(*ai) == *bd;
    const auto* ad = std::get_if<double>(&a);
    const auto* bi = std::get_if<std::int64_t>(&b);
    if (ad != nullptr && bi != nullptr) return *ad == static_cast<double>(*bi);
    return a == b;
}

// For 3 it gives "?1, ?2, ?3", the inside of an IN list.
std::string placeholders(std::size_t count) {
    std::string marks;
    for (std::size_t i = 1; i <= count; ++i) marks += (i == 1 ? "?" : ", ?") + std::to_string(i);
    return marks;
}

// Bound values per statement, well below the engine's limit of 999.
constexpr std::size_t kBulkChunk = 500;

// The tables in an order where each comes after every table whose rows refer to it (Kahn's
// order, stable); none when rows of two tables refer to each other.
std::optional<std::vector<std::string>> referrersFirst(
    std::vector<std::string> tables, std::set<std::pair<std::string, std::string>> referrers) {
    std::vector<std::string> order;
    while (!tables.empty()) {
        // A table is free once no remaining edge points to it. With the tables parent and child
        // and the edge (child, parent), child goes first; that drops the edge, and parent follows.
        auto next = std::find_if(tables.begin(), tables.end(), [&](const std::string& table) {
            return std::none_of(referrers.begin(), referrers.end(),
                                [&](const auto& edge) { return edge.second == table; });
        });
        if (next == tables.end()) return std::nullopt;
        order.push_back(*next);
        for (auto it = referrers.begin(); it != referrers.end();)
            it = it->first == *next ? referrers.erase(it) : std::next(it);
        // Erased last, since the loop above still reads the name through `next`.
        tables.erase(next);
    }
    return order;
}

// Each statement of a large removal deletes hundreds of rows whose entries lie all over a dozen
// indexes, and the connection's page cache of a few MiB would read and decrypt most of those
// pages again for every statement. While the statements run, the cache may hold 32 MiB; then it
// is as configured again and gives back what it no longer needs.
class RoomyPageCache {
public:
    static constexpr std::int64_t kKib = 32 * 1024;
    explicit RoomyPageCache(Connection& connection) : connection_(connection) {
        auto st = connection_.prepare("PRAGMA cache_size");
        if (st.step()) before_ = st.getInt64(0);
        // Negative: KiB; positive: pages of at least 1 KiB.
        const std::int64_t kib = before_ < 0 ? -before_ : before_;
        // A setting of -2000 means 2000 KiB, below 32768, and is raised. One of 100000 pages
        // counts as at least 100000 KiB and is left alone.
        if (kib < kKib) {
            connection_.execute("PRAGMA cache_size=-" + std::to_string(kKib));
            enlarged_ = true;
        }
    }
    ~RoomyPageCache() {
        if (!enlarged_) return;
        try {
            // before_ is written back with its sign, which tells SQLite whether the number means
            // KiB or pages.
            connection_.execute("PRAGMA cache_size=" + std::to_string(before_));
        } catch (...) {
            // The transaction fails or ends anyway; the connection keeps the larger cache.
        }
        connection_.releaseCache();
    }
    // A copy would set the cache size back a second time, perhaps while the statements still run.
    RoomyPageCache(const RoomyPageCache&) = delete;
    RoomyPageCache& operator=(const RoomyPageCache&) = delete;

private:
    Connection& connection_;
    std::int64_t before_ = 0;
    bool enlarged_ = false;
};

}  // namespace

// Deletes one chunk with a single statement. The rows must not be empty and must share one table,
// because the first one supplies the metadata for all.
void EntityManager::removeRows(const std::vector<RemovedRow>& rows) {
    const EntityMeta& meta = *rows.front().meta;
    const Column* v = meta.versionColumn();
    std::vector<Value> ids;
    for (const auto& row : rows) ids.emplace_back(row.entity->getEntityId().value());
    const std::string marks = placeholders(ids.size());
    const std::string& idColumn = meta.idColumn().name;

    // The check removeRow() makes per row: each row still there, at the version it was read at.
    std::unordered_map<std::string, Value> stored;
    // The write begins before the check, so the versions are read and the rows deleted within the
    // same write transaction.
    auto& connection = writeConnection();
    {
        auto st = connection.prepare("SELECT " + idColumn + (v != nullptr ? ", " + v->name : std::string()) +
                                     " FROM " + meta.table() + " WHERE " + idColumn + " IN (" + marks + ")");
        for (std::size_t k = 0; k < ids.size(); ++k) st.bind(static_cast<int>(k + 1), ids[k]);
        while (st.step()) stored.emplace(st.getText(0), v != nullptr ? st.getValue(1) : Value());
    }
    for (const auto& row : rows) {
        const std::string id = row.entity->getEntityId().value();
        auto it = stored.find(id);
        // A missing id means the row was deleted, a different version that it was changed. Either
        // one stops the whole chunk before anything in it is deleted.
        if (it == stored.end() || (v != nullptr && !sameStored(it->second, v->read(*row.entity))))
            throwStale("Row was updated or deleted by another transaction: " + row.meta->entityName() + " #" +
                       id);
    }
    auto st =
        connection.prepare("DELETE FROM " + meta.table() + " WHERE " + idColumn + " IN (" + marks + ")");
    for (std::size_t k = 0; k < ids.size(); ++k) st.bind(static_cast<int>(k + 1), ids[k]);
    st.execute();
}

// Has the same preconditions as remove(), but first gathers everything below the entity and then
// deletes table by table in chunks.
void EntityManager::removeBulk(const EntityPtr& entity, const EntityMeta& meta) {
    if (!entity) throw IllegalArgumentException("cannot delete an absent entity");
    if (managed(*entity) == nullptr)
        throw IllegalArgumentException("Removing a detached instance " + meta.entityName());
    try {
        BulkRemoval removal;
        collectRemoval(entity, removal);
        const auto order = referrersFirst(removal.tables, removal.referrers);
        if (!order) {
            // No table order works: one row at a time, in the order remove() takes.
            for (const auto& row : removal.rows) {
                const Column* v = row.meta->versionColumn();
                removeRow(*row.meta, row.entity->getEntityId().value(),
                          v != nullptr ? v->read(*row.entity) : Value(), true);
            }
        } else {
            std::optional<RoomyPageCache> roomy;
            // A single chunk fits into one round of statements and does not need it. The larger
            // cache ends with this block, also when a statement throws.
            if (removal.rows.size() > kBulkChunk) roomy.emplace(writeConnection());
            // Within a table the rows keep their order (children before their owners), so each
            // statement's foreign-key check finds nothing left that refers to its rows.
            for (const auto& table : *order) {
                std::vector<RemovedRow> chunk;
                for (const auto& row : removal.rows) {
                    if (row.meta->table() != table) continue;
                    chunk.push_back(row);
                    // 1200 rows of one table are deleted as 500, 500 and 200; the remainder goes
                    // after the loop.
                    if (chunk.size() == kBulkChunk) {
                        removeRows(chunk);
                        chunk.clear();
                    }
                }
                if (!chunk.empty()) removeRows(chunk);
            }
        }
        // Only when all rows are gone, so the entities count as managed for as long as their rows
        // are being deleted.
        for (const auto& row : removal.rows) forgetRemoved(*row.entity);
    } catch (...) {
        markForRollback();
        throw;
    }
}

// Copies the id and version columns too, since it goes through all columns. Collections are not
// part of it.
void EntityManager::copyState(const AbstractEntity& from, AbstractEntity& to, const EntityMeta& meta) {
    for (const auto& c : meta.columns()) c.write(*this, to, c.read(from));
}

// Copies a detached entity onto the managed one with its id, or onto a new one, and returns that.
// The argument itself stays unmanaged, so callers go on with the result.
EntityPtr EntityManager::merge(const EntityPtr& entity, const EntityMeta& meta) {
    if (!entity) throw IllegalArgumentException("cannot merge an absent entity");
    if (managed(*entity) != nullptr) return entity;
    const EntityMeta& root = meta.root();
    try {
        EntityPtr target;
        if (auto id = entity->getEntityId()) target = find(meta, *id);
        bool isNew = !target;
        if (isNew) {
            target = root.create(root.discriminatorOf(*entity));
            copyState(*entity, *target, root);
        } else {
            // The detached version comes along and becomes the one flushEntity() expects. If the
            // row is at 7 and the copy carries 5, the UPDATE asks for 5, matches nothing and is
            // reported as stale.
            copyState(*entity, *target, root);
        }
        for (const auto& c : root.collections()) {
            auto list = c.get(*entity);
            // An unset list means it was not loaded in the detached object, not that it is empty,
            // so the target's list is left alone.
            if (!list) continue;
            EntityList merged;
            for (const auto& e : *list) {
                if (e) merged.push_back(merge(e, c.element()));
            }
            if (!isNew) {
                // The stored ids must be on record before the list is replaced. With [a, b] stored
                // and [b] merged, the flush finds a missing only through that record.
                if (Managed* m = managed(*target); m != nullptr && m->collections.count(c.name) == 0) {
                    loadCollection(*target, root, c);
                }
            }
            c.set(*target, std::move(merged));
        }
        // Called after the lists are set, so that the cascade sees them. Their elements have been
        // through merge() and are managed, which leaves only the links to write.
        if (isNew) persist(target, meta);
        return target;
    } catch (...) {
        markForRollback();
        throw;
    }
}

// Overwrites the object with the stored row and drops changes not yet flushed. It reads the row
// itself, because query() would return the managed object untouched.
void EntityManager::refresh(const EntityPtr& entity, const EntityMeta& meta) {
    if (!entity) throw IllegalArgumentException("cannot refresh an absent entity");
    Managed* m = managed(*entity);
    if (m == nullptr) throw IllegalArgumentException("Entity not managed: " + meta.entityName());
    const EntityMeta& root = *m->meta;
    std::string sql = "SELECT " + selectList(root, "e") + " FROM " + root.table() + " e WHERE e." +
                      root.idColumn().name + " = ?1";
    auto st = connection().prepare(sql);
    st.bind(1, entity->getEntityId().value());
    if (!st.step())
        throw EntityNotFoundException("No row with the given identifier exists: " + *entity->getEntityId());
    std::vector<Value> values;
    for (std::size_t i = 0; i < root.columns().size(); ++i)
        values.push_back(st.getValue(static_cast<int>(i)));
    // Columns that did not change keep their objects (a referenced parent stays the same object).
    for (std::size_t i = 0; i < root.columns().size(); ++i) {
        const Column& c = root.columns()[i];
        if (c.read(*entity) != values[i]) c.write(*this, *entity, std::move(values[i]));
    }
    if (Managed* again = managed(*entity)) {
        again->state = readState(root, *entity);
        // The names are copied first, since loadCollection() writes to the same map. Lists that
        // were never loaded are not read here.
        std::vector<std::string> loaded;
        for (const auto& [name, ids] : again->collections) loaded.push_back(name);
        for (const auto& c : root.collections()) {
            if (std::find(loaded.begin(), loaded.end(), c.name) != loaded.end())
                c.set(*entity, loadCollection(*entity, root, c));
        }
    }
    if (root.afterLoad) root.afterLoad(*this, *entity);
}

// Changes not yet flushed are no longer written. The slot stays, marked removed, to keep the other
// positions valid, and it holds the entity until clear().
void EntityManager::detach(const AbstractEntity& entity) {
    auto it = byObject_.find(&entity);
    if (it == byObject_.end()) return;
    Managed& m = managed_[it->second];
    if (!m.removed && m.entity->getEntityId()) index_.erase(Key{m.meta, *m.entity->getEntityId()});
    m.removed = true;
    byObject_.erase(it);
}

// Forgets everything, including unwritten changes. Entities held elsewhere live on, and their lazy
// lists still load through this manager.
void EntityManager::clear() {
    index_.clear();
    byObject_.clear();
    managed_.clear();
    referenced_.clear();
}

// Has to be switched on before the first read, because what an entity found is noted only while it
// is being loaded.
void EntityManager::keepReferences() { keepReferences_ = true; }

// Drops the rows handed out by read() and keeps what was looked up by id, together with everything
// that led to. It must not run during a load, as loading_ holds positions that change here.
void EntityManager::releaseRows() {
    if (!keepReferences_) {
        clear();
        return;
    }
    // Everything the found ones found, rows among them: a row found as another row's issuer
    // goes, but what it references stays.
    std::vector<bool> reached(managed_.size(), false);
    // Takes the starting points away, so a kept entity goes at the next call unless it is looked
    // up or reached again by then.
    std::vector<std::size_t> pending = std::move(referenced_);
    while (!pending.empty()) {
        const std::size_t slot = pending.back();
        pending.pop_back();
        // Entities can refer to each other in a circle; each slot is followed only once, so the
        // walk ends.
        if (reached[slot]) continue;
        reached[slot] = true;
        for (const auto& weak : managed_[slot].found) {
            const EntityPtr entity = weak.lock();
            if (!entity) continue;
            if (auto it = byObject_.find(entity.get()); it != byObject_.end()) pending.push_back(it->second);
        }
    }
    std::deque<Managed> kept;
    for (std::size_t slot = 0; slot < managed_.size(); ++slot) {
        Managed& m = managed_[slot];
        // A row that was reached still goes, but what it found has been reached through it and
        // stays. If row r found k, and r was looked up by id, only k is kept.
        if (reached[slot] && !m.row && !m.removed) kept.push_back(std::move(m));
    }
    clear();
    managed_ = std::move(kept);
    // Positions are given anew: slots 2 and 5 become 0 and 1. The found notes stay valid because
    // they point to entities and not to slots.
    for (std::size_t slot = 0; slot < managed_.size(); ++slot) {
        const Managed& m = managed_[slot];
        index_[Key{m.meta, m.entity->getEntityId().value()}] = slot;
        byObject_[m.entity.get()] = slot;
    }
}

// The end of a transaction changes nothing here: the entities stay tracked until clear() or the
// end of the manager.
void EntityManager::afterCompletion(bool) noexcept {}

}  // namespace mervane::db
