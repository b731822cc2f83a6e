#include "db/row_cursor.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "testing/db_fixtures.hpp"

namespace mervane::db {
namespace {

using namespace std::chrono_literals;
using Text = std::optional<std::string>;

// The shape of a certificate store: rows with an owner (whose load reads its notes, as a user's
// reads its configurations) and an issuer of the same table, which has an issuer in turn.
class Note : public AbstractEntity {
public:
    Text text;
};
using NotePtr = std::shared_ptr<Note>;

class Owner : public AbstractEntity {
public:
    Text label;
    std::vector<NotePtr> notes;
};
using OwnerPtr = std::shared_ptr<Owner>;

class Row : public AbstractEntity {
public:
    Text name;
    Text ownerId;
    Text parentId;
    OwnerPtr owner;
    std::shared_ptr<Row> parent;
};
using RowPtr = std::shared_ptr<Row>;

}  // namespace

template <>
const EntityMeta& entityMeta<Note>() {
    static const EntityMeta meta = [] {
        EntityMetaBuilder<Note> b("Note", "T_NOTE");
        b.text(
            "text", "F_TEXT", 20, [](const Note& n) { return n.text; },
            [](Note& n, Text v) { n.text = std::move(v); });
        return b.build();
    }();
    return meta;
}

template <>
const EntityMeta& entityMeta<Owner>() {
    static const EntityMeta meta = [] {
        EntityMetaBuilder<Owner> b("Owner", "T_OWNER");
        b.text(
            "label", "F_LABEL", 20, [](const Owner& o) { return o.label; },
            [](Owner& o, Text v) { o.label = std::move(v); });
        EntityMeta built = b.build();
        built.afterLoad = [](EntityManager& em, AbstractEntity& e) {
            auto& owner = dynamic_cast<Owner&>(e);
            QuerySpec spec;
            spec.where = "e.F_OWNER = ?1";
            spec.params = {Value(owner.getEntityId().value())};
            spec.orderBy = "e.F_TEXT ASC";
            owner.notes.clear();
            for (auto& n : em.query(entityMeta<Note>(), spec))
                owner.notes.push_back(std::dynamic_pointer_cast<Note>(n));
        };
        return built;
    }();
    return meta;
}

template <>
const EntityMeta& entityMeta<Row>() {
    static const EntityMeta meta = [] {
        EntityMetaBuilder<Row> b("Row", "T_ROW");
        b.text(
             "name", "F_NAME", 20, [](const Row& r) { return r.name; },
             [](Row& r, Text v) { r.name = std::move(v); })
            .reference(
                "owner", "F_OWNER", 36, [](const Row& r) { return r.ownerId; },
                [](EntityManager& em, Row& r, Text id) {
                    r.owner =
                        id ? std::dynamic_pointer_cast<Owner>(em.find(entityMeta<Owner>(), *id)) : nullptr;
                    r.ownerId = std::move(id);
                })
            .reference(
                "parent", "F_PARENT", 36, [](const Row& r) { return r.parentId; },
                [](EntityManager& em, Row& r, Text id) {
                    r.parent = id ? std::dynamic_pointer_cast<Row>(em.find(entityMeta<Row>(), *id)) : nullptr;
                    r.parentId = std::move(id);
                });
        return b.build();
    }();
    return meta;
}

namespace {

// What an answer would write of a row: its own columns, its owner's with the notes, and its
// issuers up to the root.
std::string described(const Row& row) {
    std::string text = row.name.value_or("?") + " owner=" + row.ownerId.value_or("-");
    if (row.owner) {
        text += "(" + row.owner->label.value_or("?");
        for (const auto& n : row.owner->notes) text += " " + n->text.value_or("?");
        text += ")";
    }
    text += " issuers=" + row.parentId.value_or("-");
    for (const Row* p = row.parent.get(); p != nullptr; p = p->parent.get())
        text += " " + p->name.value_or("?");
    return text;
}

class RowCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Database::Options options;
        options.connection.busyTimeout = 500ms;
        options.connection.statementObserver = [this](std::string_view sql) {
            std::lock_guard lock(statementsLock);
            statements.emplace_back(sql);
        };
        database = Database::open(dir.path() / "cursor.mv.db", testing::randomDatabaseKey(), options);
        const std::string base =
            "F_ID VARCHAR(36) NOT NULL PRIMARY KEY, F_CREATE_TIMESTAMP TIMESTAMP, F_CREATE_USER VARCHAR(50),"
            " F_UPDATE_TIMESTAMP TIMESTAMP, F_UPDATE_USER VARCHAR(50), ";
        database->acquire()->executeScript(
            "CREATE TABLE T_OWNER (" + base + "F_LABEL VARCHAR(20));" + "CREATE TABLE T_NOTE (" + base +
            "F_TEXT VARCHAR(20), F_OWNER VARCHAR(36));" + "CREATE TABLE T_ROW (" + base +
            "F_NAME VARCHAR(20), F_OWNER VARCHAR(36), F_PARENT VARCHAR(36));");
        transactions = std::make_unique<TransactionManager>(database, clock);
    }

    void owner(const std::string& id, const std::vector<std::string>& notes = {}) {
        insert("INSERT INTO T_OWNER (F_ID, F_LABEL) VALUES (?1, ?2)", {Value(id), Value("label of " + id)});
        for (const auto& n : notes)
            insert("INSERT INTO T_NOTE (F_ID, F_TEXT, F_OWNER) VALUES (?1, ?2, ?3)",
                   {Value(id + "/" + n), Value(n), Value(id)});
    }
    void row(const std::string& id, Text ownerId, Text parentId) {
        const auto value = [](const Text& t) { return t ? Value(*t) : Value(); };
        insert("INSERT INTO T_ROW (F_ID, F_NAME, F_OWNER, F_PARENT) VALUES (?1, ?1, ?2, ?3)",
               {Value(id), value(ownerId), value(parentId)});
    }
    void insert(const std::string& sql, const std::vector<Value>& values) {
        auto c = database->acquire();
        auto st = c->prepare(sql);
        for (std::size_t i = 0; i < values.size(); ++i) st.bind(static_cast<int>(i + 1), values[i]);
        st.execute();
    }

    // The rows named "leaf-..." in name order.
    RowCursor leaves() {
        QuerySpec spec;
        spec.where = "e.F_NAME LIKE 'leaf-%'";
        spec.orderBy = "e.F_NAME ASC";
        return RowCursor(*transactions, entityMeta<Row>(), spec);
    }
    static std::vector<RowPtr> typed(const EntityList& list) {
        std::vector<RowPtr> rows;
        for (const auto& e : list) rows.push_back(std::dynamic_pointer_cast<Row>(e));
        return rows;
    }
    static std::string leaf(int i) { return "leaf-" + std::string(i < 10 ? "0" : "") + std::to_string(i); }

    // The statements prepared so far whose text holds `part`.
    int prepared(const std::string& part) {
        std::lock_guard lock(statementsLock);
        int n = 0;
        for (const auto& s : statements) n += s.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

    testing::TemporaryDirectory dir;
    common::control::SystemClock clock;
    std::shared_ptr<Database> database;
    std::unique_ptr<TransactionManager> transactions;
    std::mutex statementsLock;
    std::vector<std::string> statements;
};

TEST_F(RowCursorTest, TheOwnerAndIssuersEveryBatchReferencesAreLookedUpOnce) {
    owner("owner", {"a", "b"});
    row("root", "owner", std::nullopt);
    row("issuer", "owner", "root");
    // Five batches of eight; one leaf of the last batch is issued by the root itself, which
    // only the issuer's own load found, four batches before.
    for (int i = 0; i < 40; ++i) row(leaf(i), "owner", i == 35 ? "root" : "issuer");

    auto cursor = leaves();
    std::vector<RowPtr> all;
    for (auto batch = cursor.next(8); !batch.empty(); batch = cursor.next(8))
        for (auto& r : typed(batch)) all.push_back(std::move(r));

    ASSERT_EQ(all.size(), 40u);
    EXPECT_EQ(prepared("FROM T_OWNER e WHERE (e.F_ID = ?1)"), 1);
    EXPECT_EQ(prepared("FROM T_NOTE e WHERE (e.F_OWNER = ?1)"), 1);
    // The issuer and the root, once each.
    EXPECT_EQ(prepared("FROM T_ROW e WHERE (e.F_ID = ?1)"), 2);
    // One object each across the batches, as within one.
    for (const auto& r : all) {
        EXPECT_EQ(r->owner.get(), all.front()->owner.get()) << *r->name;
        const Row* root = *r->name == leaf(35) ? r->parent.get() : r->parent->parent.get();
        EXPECT_EQ(root, all.front()->parent->parent.get()) << *r->name;
    }
    EXPECT_EQ(all.front()->owner->notes.size(), 2u);
}

TEST_F(RowCursorTest, WhatOnlyAnEarlierBatchReferencedIsLetGoAndRowsAreNeverKept) {
    owner("first", {"x", "y"});
    owner("later");
    for (int i = 0; i < 24; ++i) row("issuer-" + std::to_string(i), std::nullopt, std::nullopt);
    // The first batch's leaves belong to "first", the others to "later"; each has an issuer of
    // its own (a store where no two rows share one), but the second leaf's is the first leaf.
    for (int i = 0; i < 24; ++i)
        row(leaf(i), i < 8 ? "first" : "later", i == 1 ? leaf(0) : "issuer-" + std::to_string(i));
    const auto weakly = [](const auto& objects) {
        std::vector<std::weak_ptr<AbstractEntity>> weak;
        for (const auto& o : objects) weak.push_back(o);
        return weak;
    };
    const auto expired = [](const std::vector<std::weak_ptr<AbstractEntity>>& weak) {
        int n = 0;
        for (const auto& w : weak) n += w.expired() ? 1 : 0;
        return n;
    };

    auto cursor = leaves();
    auto batch = typed(cursor.next(8));
    ASSERT_EQ(batch.size(), 8u);
    ASSERT_EQ(batch[1]->parent, batch[0]);
    std::vector<RowPtr> firstIssuers;
    for (const auto& r : batch)
        if (r != batch[1]) firstIssuers.push_back(r->parent);
    const auto firstRows = weakly(batch);
    const auto firstReferenced = weakly(firstIssuers);
    const auto first = weakly(std::vector<EntityPtr>{batch[0]->owner});
    const auto firstNotes = weakly(batch[0]->owner->notes);
    ASSERT_EQ(firstNotes.size(), 2u);
    batch.clear();
    firstIssuers.clear();

    // The rows go at once, the first leaf too although the second referenced it; what they
    // referenced is kept for this batch.
    batch = typed(cursor.next(8));
    ASSERT_EQ(batch.size(), 8u);
    EXPECT_EQ(expired(firstRows), 8);
    EXPECT_EQ(expired(firstReferenced), 0);
    EXPECT_EQ(expired(first), 0);
    std::vector<RowPtr> secondIssuers;
    for (const auto& r : batch) secondIssuers.push_back(r->parent);
    const auto secondReferenced = weakly(secondIssuers);
    const auto later = weakly(std::vector<EntityPtr>{batch[0]->owner});
    batch.clear();
    secondIssuers.clear();

    // Not referenced again: let go with what they found. Only the batch before's stay.
    batch = typed(cursor.next(8));
    ASSERT_EQ(batch.size(), 8u);
    EXPECT_EQ(expired(firstReferenced), 7);
    EXPECT_EQ(expired(first), 1);
    EXPECT_EQ(expired(firstNotes), 2);
    EXPECT_EQ(expired(secondReferenced), 0);
    EXPECT_EQ(expired(later), 0);
    batch.clear();

    // The end lets go of everything.
    EXPECT_TRUE(cursor.next(8).empty());
    EXPECT_EQ(expired(secondReferenced), 8);
    EXPECT_EQ(expired(later), 1);
}

struct BatchCase {
    const char* name;
    std::size_t batch;
};

class RowCursorBatchTest : public RowCursorTest, public ::testing::WithParamInterface<BatchCase> {};

// Kept references change how often a row is looked up, never what a row reads: the same text
// as one manager reading every row at once, whatever the batch.
TEST_P(RowCursorBatchTest, ReadsWhatOneReadOfEveryRowReads) {
    owner("o0");
    owner("o1", {"n"});
    owner("o2", {"m", "n"});
    row("root", "o1", std::nullopt);
    row("issuer", "o2", "root");
    for (int i = 0; i < 30; ++i) {
        Text ownerId = i % 4 == 3 ? Text() : Text("o" + std::to_string(i % 4));
        Text parentId;
        switch (i % 5) {
            case 0:
                parentId = "issuer";
                break;
            case 1:
                parentId = "root";
                break;
            case 2:
                parentId = i >= 7 ? Text(leaf(i - 7)) : Text();
                break;  // a row of an earlier batch
            case 3:
                parentId = "no such row";
                break;
            default:
                break;
        }
        row(leaf(i), ownerId, parentId);
    }
    std::vector<std::string> expected;
    {
        auto lease = database->acquire();
        EntityManager once(database, *lease, clock);
        QuerySpec spec;
        spec.where = "e.F_NAME LIKE 'leaf-%'";
        spec.orderBy = "e.F_NAME ASC";
        for (const auto& r : typed(once.query(entityMeta<Row>(), spec))) expected.push_back(described(*r));
    }

    std::vector<std::string> read;
    auto cursor = leaves();
    for (auto batch = cursor.next(GetParam().batch); !batch.empty(); batch = cursor.next(GetParam().batch))
        for (const auto& r : typed(batch)) read.push_back(described(*r));
    EXPECT_EQ(read, expected);
}

INSTANTIATE_TEST_SUITE_P(Batches, RowCursorBatchTest,
                         ::testing::Values(BatchCase{"one", 1}, BatchCase{"three", 3}, BatchCase{"seven", 7},
                                           BatchCase{"all", 64}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mervane::db
