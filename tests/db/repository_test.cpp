/*
 * Runs AbstractRepository, with its transaction manager and entity mapping, against a real
 * database file. Two small entities, Item and Part, are described by entityMeta specializations
 * whose callbacks move field values and collections between objects and rows. The fixture opens a
 * new database, creates the tables that match this mapping, then builds the transaction manager
 * and the repository on top of it. A typical test stores items in one transaction, reads or
 * changes them in another, and checks the outcome with plain SQL on a separately acquired
 * connection, which sees committed data only.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "db/abstract_repository.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/manual_clock.hpp"

namespace mervane::db {
namespace {

using namespace std::chrono_literals;

// Serves as the element of both Item collections. It has no field pointing back to an item: the
// link is held in the ITEM_FK column for parts and in T_ITEM_TAGS for tagged.
class Part : public AbstractEntity {
public:
    std::optional<std::string> label;
};
using PartPtr = std::shared_ptr<Part>;

// Optional fields keep a NULL column apart from an empty string or a zero. Both collections load
// on first access, so each has three states: not loaded, loaded but empty, and loaded with
// elements.
class Item : public AbstractEntity {
public:
    std::optional<std::string> name;
    std::optional<std::string> code;
    std::optional<std::int64_t> amount;
    // Not optional like its neighbours: the mapping's setter turns a NULL column into false, so a
    // loaded item no longer shows which of the two was stored.
    bool flag = false;
    // Empty until the item is created, then 0. A written change raises it by one, and an update
    // that carries an older number is refused.
    std::optional<std::int64_t> version;

    // The first call runs the loader, or starts an empty list if none is installed. Later calls
    // return the same vector, so edits made through the reference stay in the item. Calling this
    // counts as loading the collection, even when the result is empty.
    std::vector<PartPtr>& parts() {
        if (!parts_) parts_ = loader_ ? loader_() : std::vector<PartPtr>{};
        return *parts_;
    }
    // Without a value the collection has not been loaded, which is not the same as an empty list.
    // Code that must not trigger a load has to read this field and not call parts().
    std::optional<std::vector<PartPtr>> parts_;
    // Filled by the mapping's installLoader. It stays empty in an item built by hand, so parts()
    // tests it first; calling an empty std::function throws std::bad_function_call.
    std::function<std::vector<PartPtr>()> loader_;
    // Linked through a join table; deleting the item keeps them.
    std::optional<std::vector<PartPtr>> tagged_;
    std::function<std::vector<PartPtr>()> taggedLoader_;
    std::vector<PartPtr>& tagged() {
        if (!tagged_) tagged_ = taggedLoader_ ? taggedLoader_() : std::vector<PartPtr>{};
        return *tagged_;
    }
};
using ItemPtr = std::shared_ptr<Item>;

}  // namespace

// A specialization must stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed before it and opened again afterwards. It also has to be declared before
// code that would instantiate entityMeta<Part>, such as the Item mapping below.
template <>
const EntityMeta& entityMeta<Part>() {
    // The lambda runs once, on the first call, even if several threads arrive together. The
    // returned reference stays valid until the program ends.
    static const EntityMeta meta = [] {
        EntityMetaBuilder<Part> b("Part", "T_PART");
        b.text(
            "label", "F_LABEL", 10, [](const Part& p) { return p.label; },
            [](Part& p, std::optional<std::string> v) { p.label = std::move(v); });
        return b.build();
    }();
    return meta;
}

template <>
const EntityMeta& entityMeta<Item>() {
    static const EntityMeta meta = [] {
        EntityMetaBuilder<Item> b("Item", "T_ITEM");
        // The number after the column is the longest text accepted, the same as the VARCHAR length
        // in SetUp. With 20 for the name, one of 21 characters fails with ValueTooLongException.
        b.text(
             "name", "F_NAME", 20, [](const Item& i) { return i.name; },
             [](Item& i, std::optional<std::string> v) { i.name = std::move(v); })
            .text(
                "code", "F_CODE", 20, [](const Item& i) { return i.code; },
                [](Item& i, std::optional<std::string> v) { i.code = std::move(v); })
            .integer(
                "amount", "F_AMOUNT", [](const Item& i) { return i.amount; },
                [](Item& i, std::optional<std::int64_t> v) { i.amount = v; })
            .boolean(
                "flag", "F_FLAG", [](const Item& i) { return i.flag; },
                [](Item& i, std::optional<bool> v) { i.flag = v.value_or(false); })
            .integer(
                "version", "F_VERSION", [](const Item& i) { return i.version; },
                [](Item& i, std::optional<std::int64_t> v) { i.version = v; })
            .version("version");
        // The elements belong to the item through a foreign key and keep their position in a
        // column. Of the labels p0, p1, p2, the last is stored with PART_ORDER 2.
        OwnedCollection parts;
        parts.name = "parts";
        parts.element = []() -> const EntityMeta& { return entityMeta<Part>(); };
        parts.foreignKeyColumn = "ITEM_FK";
        parts.orderColumn = "PART_ORDER";
        // Looks at parts_ and not at parts(), because the latter would run the loader just to
        // answer whether the collection was loaded.
        parts.get = [](AbstractEntity& e) -> std::optional<EntityList> {
            auto& item = dynamic_cast<Item&>(e);
            if (!item.parts_) return std::nullopt;
            return EntityList(item.parts_->begin(), item.parts_->end());
        };
        // Starts from an empty list even if one was there before, so the item ends up with exactly
        // the given elements in the given order.
        parts.set = [](AbstractEntity& e, EntityList list) {
            auto& item = dynamic_cast<Item&>(e);
            item.parts_.emplace();
            for (auto& p : list) item.parts_->push_back(std::dynamic_pointer_cast<Part>(p));
        };
        // Stores the callable without reading anything; the rows are fetched when parts() is first
        // called. By then this function has returned, so load is captured by value. A list that is
        // already in parts_ is kept, and the new loader is not used for it.
        parts.installLoader = [](AbstractEntity& e, std::function<EntityList()> load) {
            auto& item = dynamic_cast<Item&>(e);
            item.loader_ = [load] {
                std::vector<PartPtr> out;
                for (auto& p : load()) out.push_back(std::dynamic_pointer_cast<Part>(p));
                return out;
            };
        };
        b.collection(std::move(parts));
        OwnedCollection tagged;
        tagged.name = "tagged";
        tagged.element = []() -> const EntityMeta& { return entityMeta<Part>(); };
        // The link is a row of its own with both identifiers. No order column is set for this
        // collection, so code should not count on the position of its elements.
        tagged.joinTable = JoinTable{"T_ITEM_TAGS", "ITEM_ID", "PART_ID"};
        // With both switches off, taking a part out of the list or deleting the item removes link
        // rows and leaves the T_PART rows in place.
        tagged.orphanRemoval = false;
        tagged.cascadeRemove = false;
        tagged.get = [](AbstractEntity& e) -> std::optional<EntityList> {
            auto& item = dynamic_cast<Item&>(e);
            if (!item.tagged_) return std::nullopt;
            return EntityList(item.tagged_->begin(), item.tagged_->end());
        };
        tagged.set = [](AbstractEntity& e, EntityList list) {
            auto& item = dynamic_cast<Item&>(e);
            item.tagged_.emplace();
            for (auto& p : list) item.tagged_->push_back(std::dynamic_pointer_cast<Part>(p));
        };
        tagged.installLoader = [](AbstractEntity& e, std::function<EntityList()> load) {
            dynamic_cast<Item&>(e).taggedLoader_ = [load] {
                std::vector<PartPtr> out;
                for (auto& p : load()) out.push_back(std::dynamic_pointer_cast<Part>(p));
                return out;
            };
        };
        b.collection(std::move(tagged));
        return b.build();
    }();
    return meta;
}

namespace {

class ItemRepository : public AbstractRepository<Item> {
public:
    explicit ItemRepository(TransactionManager& tm) : AbstractRepository<Item>(tm) {
        // The query is registered in the constructor, so it can be called by name on any instance.
        // The condition uses the column name, unlike AttributeMap, which takes the mapped
        // attribute name.
        registerNamedQuery(
            "byName", [](EntityManager& em, const NamedParameters& p, std::optional<std::int64_t> limit) {
                QuerySpec spec;
                spec.where = "e.F_NAME = ?1";
                // The name travels as a bound parameter and not as part of the SQL text. The entry
                // must hold a single Value: std::get throws std::bad_variant_access for another
                // alternative.
                spec.params = {std::get<Value>(p.at("name"))};
                spec.limit = limit;
                return em.query(entityMeta<Item>(), spec);
            });
    }
};

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// directory and empty tables, and no test depends on rows left by another.
class RepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Database::Options options;
        options.connection.busyTimeout = 500ms;
        database = Database::open(dir.path() / "repo.mv.db", testing::randomDatabaseKey(), options);
        auto c = database->acquire();
        // The columns must agree with the entityMeta definitions above. The default on F_CODE
        // shows whether a NULL was written explicitly or the column was left out of the insert.
        // UNIQUE on PART_ID means that a part can be tagged by one item at most.
        c->executeScript(
            "CREATE TABLE T_ITEM (F_ID VARCHAR(36) NOT NULL PRIMARY KEY, F_CREATE_TIMESTAMP TIMESTAMP,"
            " F_CREATE_USER VARCHAR(50), F_UPDATE_TIMESTAMP TIMESTAMP, F_UPDATE_USER VARCHAR(50), F_NAME "
            "VARCHAR(20),"
            " F_CODE VARCHAR(20) DEFAULT 'fromdb', F_AMOUNT INTEGER, F_FLAG BOOLEAN, F_VERSION BIGINT);"
            "CREATE TABLE T_PART (F_ID VARCHAR(36) NOT NULL PRIMARY KEY, F_CREATE_TIMESTAMP TIMESTAMP,"
            " F_CREATE_USER VARCHAR(50), F_UPDATE_TIMESTAMP TIMESTAMP, F_UPDATE_USER VARCHAR(50), F_LABEL "
            "VARCHAR(10),"
            " ITEM_FK VARCHAR(36) REFERENCES T_ITEM (F_ID), PART_ORDER INTEGER);"
            "CREATE TABLE T_ITEM_TAGS (ITEM_ID VARCHAR(36) NOT NULL REFERENCES T_ITEM (F_ID),"
            " PART_ID VARCHAR(36) NOT NULL UNIQUE REFERENCES T_PART (F_ID));");
        // The order matters: the manager needs the open database, and the repository takes a
        // reference to the manager.
        transactions = std::make_unique<TransactionManager>(database, clock);
        repository = std::make_unique<ItemRepository>(*transactions);
        transactions->setAuditStamp(AuditStamp{[] { return std::optional<std::string>("tester"); }});
    }

    // Builds an item in memory only; nothing is written until it is passed to the repository.
    // Without a second argument the code is null, not empty text.
    ItemPtr item(std::string name, std::optional<std::string> code = std::nullopt) {
        auto i = std::make_shared<Item>();
        i->name = std::move(name);
        i->code = std::move(code);
        return i;
    }
    // Creates the item in a transaction of its own. On return the row is committed and the object
    // is detached, so later changes to it are not written unless it is passed to update. The
    // lambda moves both arguments out, so it must run only once.
    ItemPtr store(std::string name, std::optional<std::string> code = std::nullopt) {
        return transactions->run([&] { return repository->create(item(std::move(name), std::move(code))); });
    }
    // A null name shows up as "?", which keeps it apart from an empty one in a failed comparison.
    std::vector<std::string> names(const std::vector<ItemPtr>& items) {
        std::vector<std::string> out;
        for (auto& i : items) out.push_back(i->name.value_or("?"));
        return out;
    }
    // Returns the first column of the first row as text, so a number is compared as "42". The
    // connection is acquired separately and does not see uncommitted changes. No row and a NULL
    // value both give nullopt, so a test that expects NULL must know by other means that the row
    // exists.
    std::optional<std::string> column(const std::string& sql) {
        auto c = database->acquire();
        auto st = c->prepare(sql);
        if (!st.step()) return std::nullopt;
        return st.getOptionalText(0);
    }

    // Members are destroyed in reverse order: the repository goes before the manager it refers to,
    // and the fixture gives up its database handle before the directory is removed.
    testing::TemporaryDirectory dir;
    // The time of the audit columns.
    testing::ManualClock clock;
    std::shared_ptr<Database> database;
    std::unique_ptr<TransactionManager> transactions;
    std::unique_ptr<ItemRepository> repository;
};

// The passed object itself is filled in: identifier, creator, creation time and version 0 appear
// on it, while the update columns stay NULL until a later change.
TEST_F(RepositoryTest, CreateStoresTheSameObjectWithIdentifierAuditAndDatabaseDefaults) {
    auto i = item("first");
    i->code.reset();
    auto created = transactions->run([&] { return repository->create(i); });
    EXPECT_EQ(created.get(), i.get());
    ASSERT_TRUE(i->getEntityId());
    EXPECT_EQ(i->getEntityId()->size(), 36u);
    EXPECT_EQ(i->getCreateUser(), "tester");
    EXPECT_EQ(i->getCreateTimestamp(), clock.wallMillis());
    EXPECT_EQ(i->version, 0);
    EXPECT_EQ(column("SELECT F_UPDATE_USER FROM T_ITEM"), std::nullopt);
    EXPECT_EQ(column("SELECT F_CREATE_USER FROM T_ITEM"), "tester");
    EXPECT_EQ(column("SELECT F_CREATE_TIMESTAMP FROM T_ITEM"), std::to_string(clock.epochMillis()));
}

TEST_F(RepositoryTest, ChangesOfLoadedEntitiesAreWrittenAtCommitWithUpdateAuditAndVersion) {
    auto stored = store("one");
    std::string id = *stored->getEntityId();
    // Moves the time on, so the update timestamp checked below cannot be the creation time carried
    // over.
    clock.advance(std::chrono::seconds(5));
    transactions->run([&] {
        auto loaded = repository->find(id).value();
        EXPECT_NE(loaded.get(), stored.get());
        loaded->amount = 42;
        // Not yet written: another connection still sees the old row.
        EXPECT_EQ(column("SELECT F_AMOUNT FROM T_ITEM"), std::nullopt);
    });
    EXPECT_EQ(column("SELECT F_AMOUNT FROM T_ITEM"), "42");
    EXPECT_EQ(column("SELECT F_UPDATE_USER FROM T_ITEM"), "tester");
    EXPECT_EQ(column("SELECT F_UPDATE_TIMESTAMP FROM T_ITEM"), std::to_string(clock.epochMillis()));
    // The version was 0 after create, and one written change makes it 1.
    EXPECT_EQ(column("SELECT F_VERSION FROM T_ITEM"), "1");
    // An unchanged entity writes nothing.
    transactions->run([&] { repository->find(id).value(); });
    EXPECT_EQ(column("SELECT F_VERSION FROM T_ITEM"), "1");
}

TEST_F(RepositoryTest, OneRowIsOneObjectPerTransaction) {
    auto stored = store("one");
    transactions->run([&] {
        // The same row is reached by identifier and by a query on its name. Both must give one
        // object, or two diverging copies could be written at commit.
        auto a = repository->find(*stored->getEntityId()).value();
        auto b = repository->findWithQuery(AttributeMap().add("name", "one"), 0).at(0);
        EXPECT_EQ(a.get(), b.get());
    });
}

TEST_F(RepositoryTest, TwoTransactionsChangingOneRowGiveOneStaleStateError) {
    auto stored = store("shared");
    std::string id = *stored->getEntityId();
    // Holds both transactions until each has read version 0. Without it, one could commit before
    // the other loads; the second would then read version 1, and both would succeed.
    std::promise<void> bothLoaded;
    std::shared_future<void> ready = bothLoaded.get_future().share();
    std::atomic<int> loaded{0};
    auto change = [&](std::int64_t amount) -> bool {
        try {
            transactions->run([&] {
                auto mine = repository->find(id).value();
                // The atomic increment returns 2 to exactly one thread, so the promise is set
                // once. A second set_value would throw std::future_error.
                if (++loaded == 2) bothLoaded.set_value();
                ready.wait();
                mine->amount = amount;
            });
            return true;
        } catch (const OptimisticLockException& e) {
            EXPECT_TRUE(e.hasCause());
            EXPECT_THROW(std::rethrow_exception(e.cause()), StaleObjectStateException);
            return false;
        }
    };
    auto a = std::async(std::launch::async, change, 1);
    auto b = std::async(std::launch::async, change, 2);
    // A wait longer than ten seconds fails the test. Futures from std::async still wait for their
    // thread when destroyed, so the locals captured by reference outlive both threads.
    ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
    // Either thread may win, so only the sum is checked. The final version of 1 confirms that a
    // single update was written.
    int successes = (a.get() ? 1 : 0) + (b.get() ? 1 : 0);
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(column("SELECT F_VERSION FROM T_ITEM"), "1");
}

TEST_F(RepositoryTest, StaleDetachedUpdateIsRefused) {
    auto stored = store("v");
    // The copy leaves its transaction with version 0, and the next transaction raises the row to
    // 1. When update brings back version 0, it is refused, and the amount stays 1 instead of
    // becoming 2.
    auto copy = transactions->run([&] { return repository->find(*stored->getEntityId()).value(); });
    transactions->run([&] { repository->find(*stored->getEntityId()).value()->amount = 1; });
    copy->amount = 2;
    try {
        transactions->run([&] { repository->update(copy); });
        ADD_FAILURE() << "expected a stale-state error";
    } catch (const OptimisticLockException&) {
        // The error mapping finds the conflict as the direct cause.
        auto error = std::current_exception();
        EXPECT_TRUE(common::control::KAVROException::hasCause<StaleObjectStateException>(error));
        auto cause = common::control::KAVROException::causeOf(error);
        EXPECT_THROW(std::rethrow_exception(cause), StaleObjectStateException);
    }
    EXPECT_EQ(column("SELECT F_AMOUNT FROM T_ITEM"), "1");
}

TEST_F(RepositoryTest, UpdateOfADetachedEntityReturnsTheManagedCopy) {
    auto stored = store("before");
    stored->name = "after";
    transactions->run([&] {
        // The state of the detached object is taken over at this call. Later changes reach the row
        // only if they are made on the returned object.
        auto managedCopy = repository->update(stored);
        EXPECT_NE(managedCopy.get(), stored.get());
        EXPECT_EQ(managedCopy->name, "after");
        stored->name = "ignored";  // the argument is not managed
    });
    EXPECT_EQ(column("SELECT F_NAME FROM T_ITEM"), "after");
}

TEST_F(RepositoryTest, LikeOperandsAreCaseSensitivePatternsAndCountsCompareExactly) {
    store("AB-01");
    store("AB-02");
    store("ab-03");
    store("a_c");
    store("abc");
    transactions->run([&] {
        EXPECT_EQ(names(repository->findWithQuery(AttributeMap().add("name", "AB-%"), 0)),
                  (std::vector<std::string>{"AB-01", "AB-02"}));
        // As a pattern, "_" stands for any one character, so abc is found too. The count further
        // down compares the same text exactly and finds 1 row.
        EXPECT_EQ(names(repository->findWithQuery(AttributeMap().add("name", "a_c"), 0)),
                  (std::vector<std::string>{"a_c", "abc"}));
        EXPECT_EQ(repository->countWithQuery(AttributeMap().add("name", "a_c")), 1);
        EXPECT_EQ(repository->countWithQuery(AttributeMap()), 5);
    });
}

TEST_F(RepositoryTest, LiteralOperandsMatchOnlyThemselves) {
    for (const char* name : {"a_c", "abc", "a%c", "a\\c", "A_C", "a\\%c"}) store(name);
    // Each text must find the name spelled the same way and nothing else. As a pattern, a%c would
    // match all the stored names except A_C; "%" and "_" find nothing because no item has such a
    // name.
    const struct {
        const char* text;
        std::vector<std::string> found;
    } cases[] = {
        {"a_c", {"a_c"}}, {"a%c", {"a%c"}}, {"a\\c", {"a\\c"}}, {"a\\%c", {"a\\%c"}},
        {"%", {}},        {"_", {}},        {"a", {}},          {"", {}},
    };
    transactions->run([&] {
        for (const auto& c : cases)
            EXPECT_EQ(names(repository->findWithQuery(AttributeMap().literal("name", c.text), 0)), c.found)
                << c.text;
        // The wildcards around an escaped part stay wildcards.
        EXPECT_EQ(names(repository->findWithQuery(
                      AttributeMap().add("name", EscapedLike{"%" + escapeLike("\\") + "%"}), 0)),
                  (std::vector<std::string>{"a\\c", "a\\%c"}));
    });
    EXPECT_EQ(repository->countWithQuery(AttributeMap().literal("name", "a_c")), 1);
    // A count does not accept this pattern operand; it throws instead of comparing the text as it
    // stands.
    EXPECT_THROW(repository->countWithQuery(AttributeMap().add("name", EscapedLike{"a%"})),
                 IllegalArgumentException);
    // The percent sign, the underscore and the backslash each get a backslash in front; other
    // characters stay as they are.
    EXPECT_EQ(escapeLike("50%_off\\"), "50\\%\\_off\\\\");
}

TEST_F(RepositoryTest, EmptyAndInPredicatesAndNullHandling) {
    store("empty", "");
    store("set", "x");
    store("null", std::nullopt);
    transactions->run([&] {
        // The database default does not apply: the column was written as NULL.
        EXPECT_EQ(names(repository->findWithQuery(AttributeMap().add("code", EmptyPredicate{}), 0)),
                  std::vector<std::string>{"set"});
        // The flag turns the test round: by default the predicate finds non-empty text, with true
        // it finds empty text. The NULL row matches neither form and needs Null{}.
        EXPECT_EQ(names(repository->findWithQuery(AttributeMap().add("code", EmptyPredicate{true}), 0)),
                  std::vector<std::string>{"empty"});
        EXPECT_EQ(names(repository->findWithQuery(AttributeMap().add("code", Null{}), 0)),
                  std::vector<std::string>{"null"});
        InPredicate in{{Value(std::string("set")), Value(std::string("null"))}};
        EXPECT_EQ(names(repository->findWithQuery(AttributeMap().add("name", in), 0)),
                  (std::vector<std::string>{"set", "null"}));
        // An empty list of values matches no row; it is not treated as a missing condition, which
        // would return all three.
        EXPECT_TRUE(repository->findWithQuery(AttributeMap().add("name", InPredicate{}), 0).empty());
        EXPECT_TRUE(repository->findMultiple({}).empty());
    });
}

TEST_F(RepositoryTest, LimitsPagesAndOrderByCreation) {
    // Creation order and name order differ here: sorted by name, n10 would follow n1. The expected
    // lists below therefore show that rows come back as they were created.
    for (int i = 0; i < 25; ++i) store("n" + std::to_string(i));
    transactions->run([&] {
        EXPECT_EQ(repository->findWithQuery(AttributeMap(), 0).size(), 25u);
        EXPECT_EQ(names(repository->findWithQuery(AttributeMap(), 5)),
                  (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4"}));
        // Pages count from zero, so page 2 of size 10 starts at row 20 and holds the five that are
        // left. The separate limit of 3 does not shorten the page.
        auto page = repository->findWithPageableQuery(AttributeMap(), 3, PageRequest{2, 10});
        EXPECT_EQ(names(page), (std::vector<std::string>{"n20", "n21", "n22", "n23", "n24"}));
        EXPECT_EQ(names(repository->findWithQuery(AttributeMap(), 2, 3)),
                  (std::vector<std::string>{"n3", "n4"}));
        auto query = repository->getTypedQuery(AttributeMap().add("name", "n1%"));
        // The pattern n1% matches n1 and n10 to n19. Skipping the first leaves n10 and n11 as the
        // next two.
        query.setFirstResult(1).setMaxResults(2);
        EXPECT_EQ(names(query.getResultList()), (std::vector<std::string>{"n10", "n11"}));
    });
}

TEST_F(RepositoryTest, TransactionAttributesOfTheOperations) {
    auto stored = store("x");
    std::string id = *stored->getEntityId();
    EXPECT_THROW(repository->find(id), TransactionRequiredException);
    EXPECT_THROW(repository->flush(), TransactionRequiredException);
    EXPECT_THROW(repository->deleteById(id), TransactionRequiredException);
    // The overload with an offset needs a transaction from the caller, while the one with just a
    // limit opens its own.
    EXPECT_THROW(repository->findWithQuery(AttributeMap(), 10, 0), TransactionRequiredException);
    EXPECT_THROW(repository->findWithPageableQuery(AttributeMap(), 0, std::nullopt),
                 TransactionRequiredException);
    // required: opens its own transaction
    EXPECT_EQ(repository->findWithQuery(AttributeMap(), 0).size(), 1u);
    // supports: runs without one
    EXPECT_EQ(repository->countWithQuery(AttributeMap()), 1);
    EXPECT_NO_THROW(repository->create(item("own transaction")));
    EXPECT_EQ(column("SELECT count(*) FROM T_ITEM"), "2");
}

TEST_F(RepositoryTest, UnknownAttributeFailsWhenTheQueryIsBuilt) {
    TransactionScope scope(*transactions);
    // Conditions take the mapped attribute name, here "name"; the column name F_NAME is unknown to
    // them. The failure also marks the surrounding transaction for rollback, although the
    // exception is caught.
    EXPECT_THROW(repository->findWithQuery(AttributeMap().add("F_NAME", "x"), 0), IllegalArgumentException);
    EXPECT_TRUE(scope.transaction()->isRollbackOnly());
}

TEST_F(RepositoryTest, OutsideTextNeverBecomesSql) {
    store("o'brien");
    // These stand in for the attribute name, not the value. NAME fails because case counts. The
    // length 6 keeps the part after the null character; without it the string would end at "name",
    // which is a valid attribute.
    const std::vector<std::string> hostileNames{
        "name; DROP TABLE T_ITEM", "e.F_NAME",         "name OR 1=1", "", "NAME",
        std::string("name\0x", 6), "createTimestamp--"};
    for (const auto& attribute : hostileNames) {
        // A new scope per round keeps the rollback mark left by one failure out of the next round.
        TransactionScope scope(*transactions);
        EXPECT_THROW(repository->findWithQuery(AttributeMap().add(attribute, "x"), 0),
                     IllegalArgumentException)
            << attribute;
        EXPECT_THROW(repository->countWithQuery(AttributeMap().equal(attribute, Value(std::int64_t{1}))),
                     IllegalArgumentException)
            << attribute;
    }
    transactions->run([&] {
        // Values travel bound: quotes and SQL in them are plain text.
        EXPECT_EQ(repository->findWithQuery(AttributeMap().add("name", "o'brien"), 0).size(), 1u);
        EXPECT_TRUE(repository->findWithQuery(AttributeMap().add("name", "x' OR '1'='1"), 0).empty());
        InPredicate in{
            {Value(std::string("') OR 1=1 --")), Value(std::int64_t{7}), Value(Bytes{0x00, 0x27})}};
        EXPECT_TRUE(repository->findWithQuery(AttributeMap().add("name", in), 0).empty());
    });
    EXPECT_EQ(column("SELECT count(*) FROM T_ITEM"), "1");
}

TEST_F(RepositoryTest, ErrorInsideAnOperationMarksTheCallersTransactionForRollback) {
    TransactionScope scope(*transactions);
    repository->create(item("kept if all ok"));
    auto tooLong = item(std::string(21, 'x'));
    EXPECT_THROW(repository->create(tooLong), ValueTooLongException);
    // The mark covers the whole transaction, not just the failed call. The commit throws, and the
    // first item, valid in itself, is lost as well, so the count is 0.
    EXPECT_TRUE(scope.transaction()->isRollbackOnly());
    EXPECT_THROW(scope.commit(), RollbackException);
    EXPECT_EQ(column("SELECT count(*) FROM T_ITEM"), "0");
}

TEST_F(RepositoryTest, UncommittedRowsAreNotSeenByOtherTransactions) {
    TransactionScope scope(*transactions);
    repository->create(item("pending"));
    // The query has to run on another thread, where it does not join the transaction open on this
    // one but opens its own.
    auto other =
        std::async(std::launch::async, [&] { return repository->findWithQuery(AttributeMap(), 0).size(); });
    EXPECT_EQ(other.get(), 0u);
    scope.commit();
    EXPECT_EQ(repository->findWithQuery(AttributeMap(), 0).size(), 1u);
}

TEST_F(RepositoryTest, DeleteForms) {
    auto a = store("a");
    auto b = store("b");
    auto c = store("c");
    transactions->run([&] {
        repository->deleteById(*a->getEntityId());
        // Deleting by an unknown identifier is silently accepted, whereas deleteUnManagedEntity
        // throws for an entity whose row is gone, as the last line shows.
        repository->deleteById("no such id");
        repository->deleteManagedEntity(repository->find(*b->getEntityId()).value());
        repository->deleteUnManagedEntity(c);
    });
    EXPECT_EQ(column("SELECT count(*) FROM T_ITEM"), "0");
    EXPECT_THROW(transactions->run([&] { repository->deleteUnManagedEntity(c); }), EntityNotFoundException);
}

TEST_F(RepositoryTest, OwnedCollectionKeepsOrderCascadesAndRemovesOrphans) {
    auto i = item("with parts");
    for (const char* label : {"p0", "p1", "p2"}) {
        auto p = std::make_shared<Part>();
        p->label = label;
        i->parts().push_back(p);
    }
    transactions->run([&] { repository->create(i); });
    EXPECT_EQ(column("SELECT count(*) FROM T_PART WHERE ITEM_FK IS NOT NULL"), "3");
    EXPECT_EQ(column("SELECT F_LABEL FROM T_PART WHERE PART_ORDER = 2"), "p2");
    transactions->run([&] {
        auto loaded = repository->find(*i->getEntityId()).value();
        auto& parts = loaded->parts();
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[1]->label, "p1");
        // The list belongs to a managed item, so the edits are found at commit without a call to
        // update. Dropping p0 deletes its row and p3 is inserted, which leaves three rows with
        // their positions renumbered to p1, p2, p3.
        parts.erase(parts.begin());  // orphan
        auto extra = std::make_shared<Part>();
        extra->label = "p3";
        parts.push_back(extra);
    });
    EXPECT_EQ(column("SELECT count(*) FROM T_PART"), "3");
    EXPECT_EQ(column("SELECT group_concat(F_LABEL) FROM (SELECT F_LABEL FROM T_PART ORDER BY PART_ORDER)"),
              "p1,p2,p3");
    transactions->run([&] { repository->deleteManagedEntity(repository->find(*i->getEntityId()).value()); });
    EXPECT_EQ(column("SELECT count(*) FROM T_PART"), "0");
}

TEST_F(RepositoryTest, JoinTableCollectionLinksAndUnlinksWithoutDeletingElements) {
    auto i = item("tagged");
    for (const char* label : {"t1", "t2"}) {
        auto p = std::make_shared<Part>();
        p->label = label;
        i->tagged().push_back(p);
    }
    transactions->run([&] { repository->create(i); });
    EXPECT_EQ(column("SELECT count(*) FROM T_ITEM_TAGS"), "2");
    transactions->run([&] {
        auto loaded = repository->find(*i->getEntityId()).value();
        auto& tags = loaded->tagged();
        ASSERT_EQ(tags.size(), 2u);
        // The element is found by its label because this collection has no stored order.
        tags.erase(
            std::remove_if(tags.begin(), tags.end(), [](const PartPtr& p) { return p->label == "t1"; }),
            tags.end());
    });
    EXPECT_EQ(column("SELECT count(*) FROM T_ITEM_TAGS"), "1");
    EXPECT_EQ(column("SELECT count(*) FROM T_PART"), "2");
    // T_ITEM_TAGS references T_ITEM, so the remaining link has to go together with the item. Both
    // parts survive, including the one unlinked earlier.
    transactions->run([&] { repository->deleteManagedEntity(repository->find(*i->getEntityId()).value()); });
    EXPECT_EQ(column("SELECT count(*) FROM T_ITEM_TAGS"), "0");
    EXPECT_EQ(column("SELECT count(*) FROM T_ITEM"), "0");
    EXPECT_EQ(column("SELECT count(*) FROM T_PART"), "2");
}

TEST_F(RepositoryTest, LazyCollectionOfADetachedEntityStillLoads) {
    auto i = item("detached");
    auto p = std::make_shared<Part>();
    p->label = "only";
    i->parts().push_back(p);
    transactions->run([&] { repository->create(i); });
    auto detached = transactions->run([&] { return repository->find(*i->getEntityId()).value(); });
    // Nothing touched the collection inside the transaction, so the loader runs here for the first
    // time. It must work without the transaction that loaded the item.
    ASSERT_EQ(detached->parts().size(), 1u);
    EXPECT_EQ(detached->parts()[0]->label, "only");
}

TEST_F(RepositoryTest, NamedQueryAppliesItsLimit) {
    store("twin");
    store("twin");
    TransactionScope scope(*transactions);
    NamedParameters p{{"name", Value(std::string("twin"))}};
    EXPECT_EQ(repository->findWithNamedQuery("byName", p, 1).size(), 1u);
    // A limit of -1 means no limit, so both rows are returned.
    EXPECT_EQ(repository->findWithNamedQuery("byName", p, -1).size(), 2u);
    EXPECT_THROW(repository->findWithNamedQuery("unknown", p, 0), IllegalArgumentException);
}

TEST_F(RepositoryTest, DetachedEntityChangesAreNotWritten) {
    auto stored = store("d");
    transactions->run([&] {
        auto loaded = repository->find(*stored->getEntityId()).value();
        repository->detach(loaded);
        // The object was loaded in this very transaction, but after detach its changes are no
        // longer collected at commit, so the amount stays NULL.
        loaded->amount = 5;
    });
    EXPECT_EQ(column("SELECT F_AMOUNT FROM T_ITEM"), std::nullopt);
}

TEST_F(RepositoryTest, RefreshDropsUnwrittenChanges) {
    auto stored = store("r");
    transactions->run([&] {
        auto loaded = repository->find(*stored->getEntityId()).value();
        loaded->name = "changed";
        // Reads the row again into the same object and overwrites the changed name. At commit the
        // object equals the row, and "r" remains stored.
        repository->refresh(loaded);
        EXPECT_EQ(loaded->name, "r");
    });
    EXPECT_EQ(column("SELECT F_NAME FROM T_ITEM"), "r");
}

}  // namespace
}  // namespace mervane::db
