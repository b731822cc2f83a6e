// removeBulk() deletes a tree a few hundred rows per statement. The fixture is a tree of one
// table with foreign keys on (every row refers to its parent) and a second table of notes that
// refer to the nodes, larger than one statement's share, so that a wrong order of statements
// fails on a foreign key and a lost row shows in the counts.

#include <gtest/gtest.h>

#include "db/abstract_repository.hpp"
#include "testing/db_fixtures.hpp"

namespace mervane::db {
namespace {

class Note : public AbstractEntity {
public:
    std::optional<std::string> text;
};
using NotePtr = std::shared_ptr<Note>;

class Node : public AbstractEntity {
public:
    std::optional<std::string> label;
    std::optional<std::int64_t> version;
    std::weak_ptr<Node> parent;

    template <class T>
    struct Lazy {
        std::optional<std::vector<std::shared_ptr<T>>> list;
        std::function<std::vector<std::shared_ptr<T>>()> loader;
        std::vector<std::shared_ptr<T>>& get() {
            if (!list) list = loader ? loader() : std::vector<std::shared_ptr<T>>{};
            return *list;
        }
    };
    Lazy<Node> children;
    Lazy<Note> notes;
};
using NodePtr = std::shared_ptr<Node>;

template <class T, class Owner>
OwnedCollection lazyCollection(std::string name, std::string foreignKey, Node::Lazy<T> Owner::*member) {
    OwnedCollection c;
    c.name = std::move(name);
    c.element = []() -> const EntityMeta& { return entityMeta<T>(); };
    c.foreignKeyColumn = std::move(foreignKey);
    c.get = [member](AbstractEntity& e) -> std::optional<EntityList> {
        auto& lazy = dynamic_cast<Owner&>(e).*member;
        if (!lazy.list) return std::nullopt;
        return EntityList(lazy.list->begin(), lazy.list->end());
    };
    c.set = [member](AbstractEntity& e, EntityList list) {
        auto& lazy = dynamic_cast<Owner&>(e).*member;
        lazy.list.emplace();
        for (auto& x : list) lazy.list->push_back(std::dynamic_pointer_cast<T>(x));
    };
    c.installLoader = [member](AbstractEntity& e, std::function<EntityList()> load) {
        (dynamic_cast<Owner&>(e).*member).loader = [load] {
            std::vector<std::shared_ptr<T>> out;
            for (auto& x : load()) out.push_back(std::dynamic_pointer_cast<T>(x));
            return out;
        };
    };
    return c;
}

// Rows the hook of each removed node saw, by label.
std::vector<std::string>& hookCalls() {
    static std::vector<std::string> calls;
    return calls;
}

}  // namespace

template <>
const EntityMeta& entityMeta<Note>() {
    static const EntityMeta meta = [] {
        EntityMetaBuilder<Note> b("Note", "T_NOTE");
        b.text(
            "text", "F_TEXT", 20, [](const Note& n) { return n.text; },
            [](Note& n, std::optional<std::string> v) { n.text = std::move(v); });
        return b.build();
    }();
    return meta;
}

template <>
const EntityMeta& entityMeta<Node>() {
    static const EntityMeta meta = [] {
        using S = std::optional<std::string>;
        EntityMetaBuilder<Node> b("Node", "T_NODE");
        b.text(
             "label", "F_LABEL", 20, [](const Node& n) { return n.label; },
             [](Node& n, S v) { n.label = std::move(v); })
            .reference(
                "parent", "PARENT_FK", 36,
                [](const Node& n) -> S {
                    if (auto p = n.parent.lock()) return p->getEntityId();
                    return std::nullopt;
                },
                [](EntityManager& em, Node& n, S id) {
                    n.parent.reset();
                    if (id) n.parent = std::dynamic_pointer_cast<Node>(em.find(entityMeta<Node>(), *id));
                })
            .integer(
                "version", "F_VERSION", [](const Node& n) { return n.version; },
                [](Node& n, std::optional<std::int64_t> v) { n.version = v; })
            .version("version");
        auto children = lazyCollection<Node>("children", "PARENT_FK", &Node::children);
        children.mappedByElement = true;
        b.collection(std::move(children));
        b.collection(lazyCollection<Note>("notes", "NODE_FK", &Node::notes));
        EntityMeta built = b.build();
        built.beforeRemove = [](EntityManager&, AbstractEntity& e) {
            hookCalls().push_back(dynamic_cast<Node&>(e).label.value_or("?"));
        };
        return built;
    }();
    return meta;
}

namespace {

class NodeRepository : public AbstractRepository<Node> {
public:
    using AbstractRepository<Node>::AbstractRepository;
};

constexpr int kBranches = 2;
constexpr int kLeavesPerBranch = 600;  // more than one statement takes

class BulkRemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        hookCalls().clear();
        database = Database::open(dir.path() / "tree.mv.db", testing::randomDatabaseKey());
        database->acquire()->executeScript(
            "CREATE TABLE T_NODE (F_ID VARCHAR(36) NOT NULL PRIMARY KEY, F_CREATE_TIMESTAMP TIMESTAMP,"
            " F_CREATE_USER VARCHAR(50), F_UPDATE_TIMESTAMP TIMESTAMP, F_UPDATE_USER VARCHAR(50),"
            " F_LABEL VARCHAR(20), PARENT_FK VARCHAR(36) REFERENCES T_NODE (F_ID), F_VERSION BIGINT);"
            "CREATE TABLE T_NOTE (F_ID VARCHAR(36) NOT NULL PRIMARY KEY, F_CREATE_TIMESTAMP TIMESTAMP,"
            " F_CREATE_USER VARCHAR(50), F_UPDATE_TIMESTAMP TIMESTAMP, F_UPDATE_USER VARCHAR(50),"
            " F_TEXT VARCHAR(20), NODE_FK VARCHAR(36) REFERENCES T_NODE (F_ID));"
            "CREATE TABLE T_KEEP (NODE_FK VARCHAR(36) REFERENCES T_NODE (F_ID));");
        // A root kept, a top below it with two branches, each with its leaves and a note per leaf;
        // stored by one script, so that only the removal goes through the entity manager.
        std::string nodes = "('root', 'root', NULL, 0), ('top', 'top', 'root', 0)";
        std::string notes;
        for (int b = 0; b < kBranches; ++b) {
            const std::string branch = "branch" + std::to_string(b);
            nodes += ", ('" + branch + "', '" + branch + "', 'top', 0)";
            for (int l = 0; l < kLeavesPerBranch; ++l) {
                const std::string leaf = "leaf" + std::to_string(b) + "." + std::to_string(l);
                nodes += ", ('" + leaf + "', '" + leaf + "', '" + branch + "', 0)";
                notes +=
                    std::string(notes.empty() ? "" : ", ") + "('note " + leaf + "', 'note', '" + leaf + "')";
            }
        }
        database->acquire()->executeScript(
            "INSERT INTO T_NODE (F_ID, F_LABEL, PARENT_FK, F_VERSION) VALUES " + nodes +
            "; INSERT INTO T_NOTE (F_ID, F_TEXT, NODE_FK) VALUES " + notes + ";");
        transactions = std::make_unique<TransactionManager>(database, clock);
        repository = std::make_unique<NodeRepository>(*transactions);
    }

    std::int64_t count(const std::string& sql) {
        auto c = database->acquire();
        auto st = c->prepare(sql);
        st.step();
        return st.getInt64(0);
    }

    testing::TemporaryDirectory dir;
    common::control::SystemClock clock;
    std::shared_ptr<Database> database;
    std::unique_ptr<TransactionManager> transactions;
    std::unique_ptr<NodeRepository> repository;
};

TEST_F(BulkRemovalTest, TheWholeSubtreeGoesWithItsOwnedRowsAndEveryHookRuns) {
    const int below = kBranches * (1 + kLeavesPerBranch);
    ASSERT_EQ(count("SELECT count(*) FROM T_NODE"), 2 + below);
    hookCalls().clear();
    transactions->run([&] {
        auto loaded = repository->find("top").value();
        auto& em = EntityManager::of(*transactions->current());
        auto cacheSize = [&] {
            std::int64_t size = 0;
            em.select("PRAGMA cache_size", {}, [&](Statement& st) { size = st.getInt64(0); });
            return size;
        };
        const auto configured = cacheSize();
        em.removeBulk(loaded, entityMeta<Node>());
        // A removal this large reads with a larger page cache, but only while it runs.
        EXPECT_EQ(cacheSize(), configured);
        EXPECT_FALSE(em.contains(*loaded));
        // The rest of the transaction no longer finds the rows, and its queries agree.
        EXPECT_FALSE(repository->find("top").has_value());
        EXPECT_EQ(repository->findAll().size(), 1u);
    });
    EXPECT_EQ(count("SELECT count(*) FROM T_NODE"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM T_NOTE"), 0);
    // Children first, as remove() runs them.
    ASSERT_EQ(hookCalls().size(), static_cast<std::size_t>(below + 1));
    EXPECT_EQ(hookCalls().back(), "top");
    EXPECT_EQ(hookCalls().front(), "leaf0.0");
}

TEST_F(BulkRemovalTest, ALoadedListThatStillHoldsTheRemovedTopDoesNotStoreItAgain) {
    transactions->run([&] {
        auto loadedRoot = repository->find("root").value();
        ASSERT_EQ(loadedRoot->children.get().size(), 1u);
        repository->deleteManagedEntity(loadedRoot->children.get().front());
        // The parent's list is left as it was: the commit must not insert the row again.
    });
    EXPECT_EQ(count("SELECT count(*) FROM T_NODE"), 1);
}

TEST_F(BulkRemovalTest, ARowChangedSinceItWasReadFailsTheRemovalAndNothingGoes) {
    EXPECT_THROW(transactions->run([&] {
        auto loaded = repository->find("top").value();
        for (const auto& branch : loaded->children.get()) branch->children.get();
        // A change of a leaf after it was read, which its version shows.
        EntityManager::of(*transactions->current())
            .execute("UPDATE T_NODE SET F_VERSION = 7 WHERE F_LABEL = 'leaf1.599'", {});
        repository->deleteManagedEntity(loaded);
    }),
                 OptimisticLockException);
    EXPECT_EQ(count("SELECT count(*) FROM T_NODE"), 2 + kBranches * (1 + kLeavesPerBranch));
    EXPECT_EQ(count("SELECT count(*) FROM T_NOTE"), kBranches * kLeavesPerBranch);
}

TEST_F(BulkRemovalTest, ARowOutsideTheTreeThatRefersToItRefusesTheRemoval) {
    database->acquire()->execute(
        "INSERT INTO T_KEEP (NODE_FK) SELECT F_ID FROM T_NODE WHERE F_LABEL = 'branch1'");
    EXPECT_THROW(transactions->run([&] { repository->deleteManagedEntity(repository->find("top").value()); }),
                 ConstraintViolationException);
    EXPECT_EQ(count("SELECT count(*) FROM T_NODE"), 2 + kBranches * (1 + kLeavesPerBranch));
}

}  // namespace
}  // namespace mervane::db
