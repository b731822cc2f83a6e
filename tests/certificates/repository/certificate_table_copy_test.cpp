// The in-memory copy that the certificate table's counts read: after every kind of writer, the
// counts and the pages found through the copy's positions are those of the file itself.

#include "certificates/repository/certificate_table_copy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/table_query.hpp"
#include "repository_fixture.hpp"

namespace mervane::certificates::repository::testing {
namespace {

FilterObjectPtr text(std::string t) { return std::make_shared<FilterObject>(true, std::move(t)); }
FilterObjectPtr list(TextList l) { return std::make_shared<FilterObject>(false, std::move(l)); }

class CertificateTableCopyTest : public RepositoryFixture {
protected:
    FilterMap owned(FilterMap filters) {
        filters["user"] = std::make_shared<FilterObject>(true, alice);
        return filters;
    }
    std::vector<FilterMap> filters() {
        return {owned({}),
                owned({{"subject", text("ecu")}}),
                owned({{"status", list({"1", "3"})}}),
                owned({{"subject", text("ECU 1")}, {"status", list({"1"})}}),
                {}};
    }
    std::int64_t counted(const FilterMap& filters) {
        return transactions->run([&] { return storeQueries->countFilter(filters); });
    }
    // The same count straight from the file, on a connection of its own.
    std::int64_t inFile(const FilterMap& filters) {
        FilterConditions conditions(db::entityMeta<entity::Certificate>());
        conditions.evaluateAll(filters, true);
        std::string query = "SELECT count(*) FROM R_CERTIFICATE e";
        if (!conditions.where().empty()) query += " WHERE " + conditions.where();
        return std::stoll(column(query, conditions.params()).value());
    }
    // Every page of 2 of the filter, in order, as subjects.
    std::vector<std::string> paged(const FilterMap& filters) {
        std::vector<std::string> all;
        for (std::int32_t page = 0;; ++page) {
            auto rows = transactions->run(
                [&] { return storeQueries->filter<entity::MervaneCertificate>(filters, page, 2); });
            if (rows.empty()) return all;
            for (const auto& s : subjects(rows)) all.push_back(s);
        }
    }
    std::vector<std::string> unpaged(const FilterMap& filters) {
        return subjects(transactions->run(
            [&] { return storeQueries->filter<entity::MervaneCertificate>(filters, 0, 0); }));
    }
    void expectCountsOfTheFile(const std::string& after) {
        for (const auto& f : filters()) {
            EXPECT_EQ(counted(f), inFile(f)) << "after " << after;
            EXPECT_EQ(paged(f), unpaged(f)) << "after " << after;
        }
    }
    MervaneCertificatePtr stored(const std::string& subject, const std::string& status = "1") {
        auto c = certificate(alice, CertificateType::ECU_CERTIFICATE, subject);
        c->workstation.storedStatus = status;
        return store(c);
    }
};

TEST_F(CertificateTableCopyTest, CountsFollowEveryWriterOfTheTable) {
    std::vector<MervaneCertificatePtr> rows;
    for (int i = 0; i < 7; ++i) rows.push_back(stored("ECU " + std::to_string(i), std::to_string(i % 4)));
    store(certificate(bob, CertificateType::ECU_CERTIFICATE, "ECU 1 of bob"));
    expectCountsOfTheFile("the first rows");
    EXPECT_GT(storeQueries->tableCopyMemory(), 0) << "the counts did not use the copy";

    // Each writer the store has: the repository's create, update and delete, statements of other
    // code on the table, a transaction that rolls back, and several changes of one row at once.
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Step> steps{
        {"a new row", [&] { rows.push_back(stored("ECU 10", "1")); }},
        {"a changed subject",
         [&] {
             rows[0]->x509.subject = "renamed";
             transactions->run([&] { repository->update(rows[0]); });
         }},
        {"a deleted row", [&] { transactions->run([&] { repository->deleteUnManagedEntity(rows[1]); }); }},
        {"a statement of other code",
         [&] { sql("UPDATE R_CERTIFICATE SET F_STATUS = '3' WHERE F_SUBJECT = 'ECU 2'"); }},
        {"a deletion by statement", [&] { sql("DELETE FROM R_CERTIFICATE WHERE F_SUBJECT = 'ECU 3'"); }},
        {"a transaction rolled back",
         [&] {
             EXPECT_THROW(transactions->run([&] {
                 repository->create(certificate(alice, CertificateType::ECU_CERTIFICATE, "ECU 1 lost"));
                 rows[5]->x509.subject = "ECU 1 renamed and lost";
                 repository->update(rows[5]);
                 throw std::runtime_error("roll back");
             }),
                          std::runtime_error);
         }},
        {"many changes of one row in one transaction",
         [&] {
             transactions->run([&] {
                 for (const char* subject : {"ECU 1a", "x", "ECU 1b"}) {
                     rows[4]->x509.subject = subject;
                     repository->update(rows[4]);
                 }
             });
         }},
        {"a row of another owner moved to this one",
         [&] {
             sql("UPDATE R_CERTIFICATE SET F_USER_ID = ?1 WHERE F_SUBJECT = 'ECU 1 of bob'", {id(alice)});
         }},
    };
    for (const auto& step : steps) {
        step.run();
        expectCountsOfTheFile(step.what);
    }
}

TEST_F(CertificateTableCopyTest, ACountLeavesTheChangeGenerationAsItWas) {
    // Otherwise no count or page position would be kept between two pages.
    stored("ECU 1");
    counted(owned({}));
    const auto generation = database->changeGeneration();
    counted(owned({{"subject", text("ECU")}}));
    EXPECT_EQ(database->changeGeneration(), generation);
}

TEST_F(CertificateTableCopyTest, AChangeLogThatNoLongerReachesBackFillsTheCopyAgain) {
    stored("ECU 1");
    expectCountsOfTheFile("the first row");
    stored("ECU 2");
    stored("ECU 3", "3");
    // As when the log has dropped more changes than it keeps since the copy's last use.
    sql("DELETE FROM R_CERTIFICATE_CHANGE WHERE F_SEQ < (SELECT max(F_SEQ) FROM R_CERTIFICATE_CHANGE)");
    expectCountsOfTheFile("changes the log no longer holds");
}

TEST_F(CertificateTableCopyTest, AStoreWithoutTheTriggersIsCountedFromTheFile) {
    sql("DROP TRIGGER R_CERTIFICATE_CHANGE_UPDATE");
    stored("ECU 1");
    expectCountsOfTheFile("the first row");
    EXPECT_EQ(storeQueries->tableCopyMemory(), 0);
    sql("UPDATE R_CERTIFICATE SET F_SUBJECT = 'other'");
    expectCountsOfTheFile("a change no trigger logged");
}

TEST_F(CertificateTableCopyTest, TheLogKeepsTheLatestChangesInCommitOrder) {
    auto first = stored("ECU 1");
    stored("ECU 2");
    transactions->run([&] { repository->deleteUnManagedEntity(first); });
    const auto rowIds = [&] {
        std::vector<std::string> ids;
        auto c = database->acquire();
        auto st = c->prepare("SELECT F_ROW_ID FROM R_CERTIFICATE_CHANGE ORDER BY F_SEQ");
        while (st.step()) ids.push_back(st.getText(0));
        return ids;
    }();
    ASSERT_EQ(rowIds.size(), 3u);
    EXPECT_EQ(rowIds[0], rowIds[2]) << "the deletion logged another row";
    EXPECT_NE(rowIds[0], rowIds[1]);
}

TEST_F(CertificateTableCopyTest, AFillAtStartAnswersLikeTheFile) {
    for (int i = 0; i < 5; ++i) stored("ECU " + std::to_string(i), std::to_string(i % 2));
    storeQueries->prepareTableCopy(database);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (storeQueries->tableCopyMemory() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(storeQueries->tableCopyMemory(), 0);
    expectCountsOfTheFile("the fill at start");
    stored("ECU 9");
    expectCountsOfTheFile("a row after the fill");
}

TEST_F(CertificateTableCopyTest, CountsThatCodeCannotAnswerReadTheCopysTableFilledWhenFirstNeeded) {
    // A searched text with a wildcard is left to SQL: the copy fills its table for it, in the
    // snapshot the columns describe, and keeps it in step with every writer after that.
    for (int i = 0; i < 7; ++i) stored("ECU_" + std::to_string(i), std::to_string(i % 4));
    stored("ECU 1x");
    const std::vector<FilterMap> wildcards{owned({{"subject", text("ecu_1")}}),
                                           owned({{"subject", text("u%1")}, {"status", list({"1", "3"})}})};
    expectCountsOfTheFile("the first rows");
    const auto columnsOnly = storeQueries->tableCopyMemory();
    for (const auto& f : wildcards) EXPECT_EQ(counted(f), inFile(f)) << "the first count left to SQL";
    EXPECT_GT(storeQueries->tableCopyMemory(), columnsOnly) << "the copy filled no table";

    stored("ECU_10", "1");
    sql("UPDATE R_CERTIFICATE SET F_STATUS = '3' WHERE F_SUBJECT = 'ECU_1'");
    sql("DELETE FROM R_CERTIFICATE WHERE F_SUBJECT = 'ECU 1x'");
    for (const auto& f : wildcards) EXPECT_EQ(counted(f), inFile(f)) << "after the writers";
    expectCountsOfTheFile("after the writers");
}

TEST_F(CertificateTableCopyTest, TheTableGoesWhenNoCountHasUsedItForAWhile) {
    for (int i = 0; i < 5; ++i) stored("ECU " + std::to_string(i));
    mervane::testing::ManualClock tableClock;
    CertificateTableCopy copy(db::entityMeta<entity::Certificate>().table(), tableClock);
    auto connection = database->acquire();
    const auto& options = database->options().connection;
    auto rowsOfTheTable = [&] {
        std::int64_t rows = -1;
        const bool ran = copy.query(*connection, options, {"F_SUBJECT"}, [&](db::Connection& table) {
            auto st = table.prepare("SELECT count(*) FROM R_CERTIFICATE WHERE F_SUBJECT LIKE 'ECU%'");
            st.step();
            rows = st.getInt64(0);
        });
        return ran ? rows : -1;
    };
    auto countInCode = [&] {
        EXPECT_TRUE(copy.match(*connection, options, {}, std::nullopt,
                               [](std::int64_t, std::optional<std::string_view>) {}));
    };
    countInCode();
    EXPECT_FALSE(copy.holdsTable()) << "counts in code need no table";
    EXPECT_EQ(rowsOfTheTable(), 5);
    EXPECT_TRUE(copy.holdsTable());

    tableClock.advance(CertificateTableCopy::kSqlKeptFor - std::chrono::minutes(1));
    countInCode();
    EXPECT_TRUE(copy.holdsTable()) << "dropped before its time";
    EXPECT_EQ(rowsOfTheTable(), 5);
    tableClock.advance(CertificateTableCopy::kSqlKeptFor + std::chrono::minutes(1));
    countInCode();
    EXPECT_FALSE(copy.holdsTable()) << "kept though no count used it";

    stored("ECU 5");
    EXPECT_EQ(rowsOfTheTable(), 6) << "filled again, in the newest snapshot";
}

}  // namespace
}  // namespace mervane::certificates::repository::testing
