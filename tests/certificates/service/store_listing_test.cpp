/*
 * Checks what the listing service answers about one user's certificates, from summaries, pages,
 * counts and type lookups to table filters, filter options and the details panel, and how the
 * database plans the large reads. The base fixture stores a tree for each of two users and adds
 * ECU certificates and a CSR to the first; the tests then compare answers and log records with
 * that known content. Expected counts build on one set of seven subjects, plus one where the CSR
 * belongs in the answer. The plan test records the SQL of real reads and explains it once
 * recording has stopped.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "certificates/entity/certificate_state.hpp"
#include "certificates/repository/entity_mappings.hpp"
#include "db/abstract_repository.hpp"
#include "service_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

using common::control::InvalidInputException;
using common::control::KAVROCertificateException;
using entity::CertificateType;

// The current (default) user's store: a root, a backend and a diagnostic certificate under it,
// ECU certificates of every colour under the backend and a CSR; another user's store beside it.
class StoreListingTest : public ServiceFixture {
protected:
    // The base SetUp runs first because the users, the repository and the transactions used here
    // come from it. `own` has to be filled before the first ecu() call, which takes its issuer
    // from own.backend and its parent row from own.backendId.
    void SetUp() override {
        ServiceFixture::SetUp();
        own = storeTree(defaultUser, "Own");
        other = storeTree(userNamed("bob"), "Bob");
        // Share of the validity left: about 99 % green, 30 % yellow, 10 % red, 0 % (ended) warn.
        ecu("CN=Green ECU", -1, 365, 0x11);
        ecu("CN=Yellow ECU", -70, 30, 0x12);
        ecu("CN=Red ECU", -90, 10, 0x13);
        ecu("CN=Warn ECU", -100, -1, 0x14);
        // The CSR is a forged diagnostic certificate whose record gets its state overwritten
        // before it is created. Its validity is left at the role's default, so the colour filter
        // counts it as green along with the tree's own certificates.
        auto csrOptions = forge::forRole(forge::Role::DIAGNOSTIC, &own.backend);
        csrOptions.subject = "CN=Own CSR";
        csrOptions.serial = {0x21};
        transactions->run([&] {
            auto record = forge::toRecord(forge::forgeX509(csrOptions));
            record->setUser(defaultUser);
            record->store.storedState = entity::CertificateState::SIGNING_REQUEST;
            // The parent is looked up inside the transaction that creates the record. The result
            // is dereferenced unchecked, which holds because storeTree() has already stored the
            // backend.
            record->setParent(*certificates->repository.findCertificate(own.backendId));
            certificates->repository.create(record);
            return 0;
        });
    }

    // The day offsets decide the colour: -70 and 30 leave 30 of 100 days, -1 and 365 leave 365 of
    // 366, and a negative end such as -1 is a certificate that ended yesterday. The callers pass
    // different serials, as the certificates share one issuer.
    void ecu(const std::string& subject, int fromDays, int toDays, std::uint8_t serial) {
        auto options = forge::forRole(forge::Role::ECU, &own.backend);
        options.subject = subject;
        options.serial = {serial};
        options.notBefore = forge::daysFromNow(fromDays);
        options.notAfter = forge::daysFromNow(toDays);
        store(forge::forgeX509(options), defaultUser, own.backendId);
    }

    // A set drops order and repeats, so comparisons through it say which certificates came back
    // and not in what sequence. A row without a subject shows up as an empty string instead of
    // being skipped, and so makes a comparison fail.
    static std::set<std::string> subjects(const std::vector<MervaneCertificatePtr>& rows) {
        std::set<std::string> found;
        for (const auto& row : rows) found.insert(row->x509.subject.value_or(""));
        return found;
    }

    // Three certificates of the tree and four ECU certificates make seven. The CSR is left out on
    // purpose: answers that include it are expected to have size() + 1, that is eight rows. Adding
    // a certificate in SetUp means adding its subject here.
    const std::set<std::string> ownIssued = {"CN=Own Root",   "CN=Own Backend", "CN=Own Diag", "CN=Green ECU",
                                             "CN=Yellow ECU", "CN=Red ECU",     "CN=Warn ECU"};
    Tree own, other;
};

// The whole-store reads oldest first walk an index in the answer's order: a temporary sort would hold every
// row of the answer, all columns, in memory (the engine's temporary store stays in memory, so
// that no decrypted row reaches the disk), 130 MB over a store of 100,000 certificates.
class WholeStoreReadPlanTest : public StoreListingTest {
protected:
    // The observer goes into the options before the base SetUp runs, since that is where the store
    // is built. It takes the lock because statements may be reported from the several threads that
    // read the summaries.
    void SetUp() override {
        databaseOptions.connection.statementObserver = [this](std::string_view sql) {
            std::lock_guard lock(mutex);
            // The set keeps one copy of a statement however often it runs, so the counts in the
            // test are counts of different SQL texts and not of executions.
            if (recording) statements.insert(std::string(sql));
        };
        StoreListingTest::SetUp();
    }
    // Changing the flag under the observer's lock means a statement being noted on another thread
    // is either fully recorded or not at all.
    void record(bool on) {
        std::lock_guard lock(mutex);
        recording = on;
    }
    // In SQLite's EXPLAIN QUERY PLAN answer, column 3 holds the readable detail of a plan step.
    // The steps are joined into one text that the tests search. The statement's parameters can
    // stay unbound, as the query itself is not run.
    std::string planOf(const std::string& sql) {
        auto lease = database->acquire();
        auto explain = lease->prepare("EXPLAIN QUERY PLAN " + sql);
        std::string details;
        while (explain.step()) details += explain.getText(3) + "; ";
        return details;
    }

    std::mutex mutex;
    bool recording = false;
    std::set<std::string> statements;
};

TEST_F(WholeStoreReadPlanTest, TheRowsOfEveryWholeStoreAnswerComeInIndexOrderWithoutASort) {
    record(true);
    std::size_t rows = 0;
    // The maker writes no text and just reports the batch size: this test needs the statements to
    // run and the rows to be counted, not their JSON.
    auto summaries = service->listing.writeCertificateSummaries(true, [] {
        return db::ParallelRows::Maker([](db::EntityList& batch, std::string&) { return batch.size(); });
    });
    while (auto piece = summaries->next()) rows += piece->rows;
    // The three readers signal their end differently: the summaries by an empty optional-like
    // piece, this one by an empty batch, and the table by a piece of zero rows. Each is drained to
    // its end so that the statements behind later rows are recorded too.
    auto all = service->listing.readCertificatesCurrentUser();
    for (auto batch = all(); !batch.empty(); batch = all()) rows += batch.size();
    auto table = service->listing.writeCertificateTable("ECU Certificate folder", [] {
        return service::TableRowWriter(
            [](const service::CertificateTableRow&, std::string& out) { out += "{}"; });
    });
    for (auto piece = table(); piece.rows != 0; piece = table()) rows += piece.rows;
    // Recording stops before planOf() is used, otherwise its EXPLAIN statements would join the set
    // that the loops below walk and match the same search texts.
    record(false);
    // With seven entries in ownIssued the reads must give more than 14 rows together. This rules
    // out that the plans below belong to reads that found nothing.
    ASSERT_GT(rows, 2 * ownIssued.size()) << "the reads gave the store's rows";

    std::size_t ordered = 0;
    for (const auto& sql : statements) {
        // The reads of whole rows oldest first (the lookups of single rows aside).
        if (sql.rfind("SELECT ", 0) != 0 || sql.find(" FROM R_CERTIFICATE e") == std::string::npos ||
            sql.find(" ORDER BY " + db::wholeStoreCreationOrder(
                                        db::entityMeta<entity::MervaneCertificate>())) == std::string::npos)
            continue;
        // The matches are counted because a changed SQL text would otherwise slip past the filter
        // above, and the plan check would pass without having looked at a single statement.
        ++ordered;
        EXPECT_EQ(planOf(sql).find("TEMP B-TREE"), std::string::npos) << sql << "\n" << planOf(sql);
    }
    // The user's whole store, the ids of the summaries' rows (from the index alone) and the
    // table's rows other than ECU certificates.
    EXPECT_EQ(ordered, 3u);

    // The table's ECU certificates by subject: the engine sorts no more than the rows of equal
    // subject and time, and places them in their folders from the index alone; the rows
    // themselves are then fetched one by one by row id, in that order.
    std::size_t bySubject = 0, covered = 0, byRowId = 0;
    for (const auto& sql : statements) {
        if (sql.find("e.rowid = ?1") != std::string::npos) {
            ++byRowId;
            EXPECT_NE(planOf(sql).find("USING INTEGER PRIMARY KEY"), std::string::npos) << sql;
        }
        if (sql.find("ORDER BY COALESCE(e.F_SUBJECT, '')") == std::string::npos) continue;
        ++bySubject;
        const std::string plan = planOf(sql);
        // SQLite names a full sort "TEMP B-TREE FOR ORDER BY". When the index already gives the
        // leading terms, it words the step differently, for the last term or the right part of the
        // ORDER BY, so that smaller sort passes this check.
        EXPECT_EQ(plan.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << sql << "\n" << plan;
        // A covering index holds each column the query needs, so SQLite does not visit the table's
        // rows for it.
        if (plan.find("COVERING INDEX R_CERTIFICATE_TABLE_ECU_ORDER_INDEX") != std::string::npos) ++covered;
    }
    EXPECT_EQ(bySubject, 1u) << "the placing of the ECU rows";
    EXPECT_EQ(covered, 1u) << "the placing reads no row of the table";
    EXPECT_EQ(byRowId, 1u) << "the ECU rows by id";
}

// The whole-store answer's rows are read on several connections, by id from the index of the
// user's rows; the state is checked as each row is read, so a CSR among them is left out unless
// every state was asked for.
TEST_F(StoreListingTest, TheSummaryRowsWrittenOnSeveralThreadsAreTheListsRowsInItsOrder) {
    // With true the list has eight rows, with false the CSR drops out and seven remain. Running
    // both shows that the threaded reader leaves out the same row as the plain list.
    for (const bool includeAll : {true, false}) {
        std::string expected;
        for (const auto& summary : service->listing.listCertificateSummary(includeAll))
            expected += summary.toJson().dump() + ";";
        auto rows = service->listing.writeCertificateSummaries(includeAll, [] {
            // The maker builds the same JSON and the same ";" after a row as the expected text.
            // The cast to a reference throws if a row is of another type, so a wrong row cannot
            // pass as an empty summary.
            return db::ParallelRows::Maker([](db::EntityList& batch, std::string& text) {
                for (const auto& row : batch)
                    text += entity::MervaneCertificateSummary(dynamic_cast<const entity::Certificate&>(*row))
                                .toJson()
                                .dump() +
                            ";";
                return batch.size();
            });
        });
        // Pieces are appended in the order next() hands them out, with no sorting here. Equal
        // texts therefore prove the order across threads as well as the content.
        std::string written;
        while (auto piece = rows->next()) written += piece->text;
        EXPECT_EQ(written, expected) << "every state: " << includeAll;
    }
}

TEST_F(StoreListingTest, SummaryListsTheUsersStoreInEveryStateOnlyWhenAskedTo) {
    EXPECT_EQ(service->listing.listCertificateSummary(true).size(), ownIssued.size() + 1) << "the CSR too";
    EXPECT_EQ(service->listing.listCertificateSummary(false).size(), ownIssued.size());
    // The two list calls above write one such record apiece. The ASSERT also guards the indexing
    // that follows, which would be out of range on an empty result.
    ASSERT_EQ(logger.withCode("000448").size(), 2u);
    EXPECT_EQ(logger.withCode("000448")[0].message, "returnCertificateList");
    EXPECT_EQ(logger.withCode("000448")[0].className, "MervaneCertificatesService");
    // Pages count from zero: the eight rows at three to a page make page 0 with 3, page 1 with 3
    // and page 2 with the remaining 2.
    EXPECT_EQ(service->listing.listPaginatedCertificateSummary(true, db::PageRequest{1, 3}).size(), 3u);
    EXPECT_EQ(service->listing.listPaginatedCertificateSummary(true, db::PageRequest{2, 3}).size(), 2u);
}

TEST_F(StoreListingTest, CountsAndTheParentLookupStayInTheUsersStore) {
    repository::FilterMap filters;
    EXPECT_EQ(service->listing.countCertificatesCurrentUser(filters),
              static_cast<std::int64_t>(ownIssued.size() + 1));
    // The count call writes the user restriction into the caller's own map, so a map that was
    // passed in empty comes back with a "user" entry.
    EXPECT_EQ(filters.count("user"), 1u);
    EXPECT_EQ(service->listing.countRootCertificatesCurrentUser(), 1);

    // The lookup goes from a certificate to its parent: the diagnostic certificate answers with
    // the backend. A missing parent and a certificate of another user both give an empty list, not
    // an exception.
    auto parents = service->listing.getCertificates(own.diagId);
    ASSERT_EQ(parents.size(), 1u);
    EXPECT_EQ(parents[0]->getEntityId(), own.backendId);
    EXPECT_TRUE(service->listing.getCertificates(own.rootId).empty()) << "a root has no parent";
    EXPECT_TRUE(service->listing.getCertificates(other.diagId).empty()) << "another user's certificate";
}

TEST_F(StoreListingTest, RootsAndBackendsByType) {
    // `context` is the text expected between the brackets of the start record. An absent list is
    // logged as "ALL" and an empty one as "[]", although both select the same eight rows.
    struct Case {
        const char* why;
        std::optional<std::vector<CertificateType>> types;
        std::string context;
        std::size_t rows;
    };
    const std::vector<Case> cases = {
        {"no types: the whole store", std::nullopt, "ALL", ownIssued.size() + 1},
        {"an empty list selects all as well", std::vector<CertificateType>{}, "[]", ownIssued.size() + 1},
        {"roots only", std::vector<CertificateType>{CertificateType::ROOT_CA_CERTIFICATE},
         "[ROOT_CA_CERTIFICATE]", 1},
        {"roots and backends",
         std::vector<CertificateType>{CertificateType::ROOT_CA_CERTIFICATE,
                                      CertificateType::BACKEND_CA_CERTIFICATE},
         "[ROOT_CA_CERTIFICATE, BACKEND_CA_CERTIFICATE]", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logger.clear();
        const auto results = service->listing.getCertificatesByTypeCurrentUser(c.types);
        EXPECT_EQ(results.size(), c.rows);
        ASSERT_EQ(logger.withCode("000619").size(), 1u);
        EXPECT_EQ(logger.withCode("000619")[0].message, "getRootAndBackendCertsStart[" + c.context + "]");
        EXPECT_EQ(logger.withCode("000620").size(), c.rows);
        // The result knows two types, and whatever is not a root is reported as "BACKEND". Over
        // the whole store that is one root and seven others, with the diagnostic and ECU
        // certificates and the CSR among the seven.
        std::size_t roots = 0;
        for (const auto& r : results) {
            if (r.getType() == std::optional<std::string>("ROOT"))
                ++roots;
            else
                EXPECT_EQ(r.getType(), std::optional<std::string>("BACKEND"));
        }
        EXPECT_EQ(roots, 1u);
    }
}

// These are free functions over a parameter map, so no store is needed. Exactly two values are
// joined with "/"; one or three values leave just the first, and none leaves the map without an
// entry.
TEST(StoreListingDates, TwoValuesMakeARangeOthersTheFirstValue) {
    struct Case {
        const char* why;
        std::optional<std::vector<std::string>> values;
        std::optional<std::string> entry;
    };
    const std::vector<Case> cases = {
        {"none", std::nullopt, std::nullopt},
        {"an empty list", std::vector<std::string>{}, std::nullopt},
        {"one", std::vector<std::string>{"2024-01-01"}, "2024-01-01"},
        {"two", std::vector<std::string>{"2024-01-01", "2024-12-31"}, "2024-01-01/2024-12-31"},
        {"three keep the first", std::vector<std::string>{"2024-01-01", "2024-06-30", "2024-12-31"},
         "2024-01-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        repository::FilterParameters from, to;
        filterValidFrom(from, c.values);
        filterValidTo(to, c.values);
        // Returns nothing for a missing key, which keeps "no entry was written" apart from "an
        // empty entry was written".
        auto entry = [](const repository::FilterParameters& p,
                        const char* key) -> std::optional<std::string> {
            auto it = p.find(key);
            if (it == p.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(entry(from, "validFrom"), c.entry);
        EXPECT_EQ(entry(to, "validTo"), c.entry);
        // Either function must write its own key alone; a swapped key would make this sum greater
        // than zero.
        EXPECT_EQ(from.count("validTo") + to.count("validFrom"), 0u);
    }
}

TEST_F(StoreListingTest, TheTableFiltersByColumnOrByColourAlone) {
    using Parameters = repository::FilterParameters;
    struct Case {
        const char* why;
        Parameters parameters;
        std::set<std::string> rows;
    };
    const std::set<std::string> all = [&] {
        auto s = ownIssued;
        s.insert("CN=Own CSR");
        return s;
    }();
    // A colour filter takes precedence over column filters. In the case with both, the yellow ECU
    // and the subject "Own Diag" have no row in common, so applying both would give nothing, yet
    // the yellow ECU is expected.
    const std::vector<Case> cases = {
        {"no filter: the whole store", {}, all},
        {"a column filter", {{"subject", "match=/Own Diag/"}}, {"CN=Own Diag"}},
        {"a colour filter alone", {{"validityStrengthColor", "yellow"}}, {"CN=Yellow ECU"}},
        {"two colours named in one text",
         {{"validityStrengthColor", "green,yellow"}},
         {"CN=Own Root", "CN=Own Backend", "CN=Own Diag", "CN=Own CSR", "CN=Green ECU", "CN=Yellow ECU"}},
        {"the table's colour filter", {{"validityStrengthColor", "match=/yellow/"}}, {"CN=Yellow ECU"}},
        {"a column filter beside the colour filter changes nothing",
         {{"validityStrengthColor", "match=/yellow/"}, {"subject", "match=/Own Diag/"}},
         {"CN=Yellow ECU"}},
        {"red keeps no ended certificate", {{"validityStrengthColor", "red"}}, {"CN=Red ECU"}},
        {"ended ones are warn", {{"validityStrengthColor", "warn"}}, {"CN=Warn ECU"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(
            subjects(service->listing.getFilteredCertificates(c.parameters, std::nullopt, std::nullopt)),
            c.rows);
    }
    // The "in=" form needs its bracketed list; a malformed filter is raised as an error and does
    // not count as a filter without matches.
    EXPECT_THROW(
        service->listing.getFilteredCertificates({{"subject", "in=nobrackets"}}, std::nullopt, std::nullopt),
        KAVROCertificateException);
}

TEST_F(StoreListingTest, HasChildrenIsMarkedOnlyWithoutAColourFilter) {
    // Returns a null pointer when the backend is not among the rows, so callers assert on it
    // before they ask for its children.
    auto backendRow = [](const std::vector<MervaneCertificatePtr>& rows) {
        for (const auto& row : rows)
            if (row->x509.subject == std::optional<std::string>("CN=Own Backend")) return row;
        return MervaneCertificatePtr();
    };
    const auto plain = backendRow(service->listing.getFilteredCertificates({}, std::nullopt, std::nullopt));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->hasChildren());
    // The backend is green and still has its children in the store; the flag is false here because
    // the colour path does not set it.
    const auto coloured = backendRow(service->listing.getFilteredCertificates(
        {{"validityStrengthColor", "green"}}, std::nullopt, std::nullopt));
    ASSERT_TRUE(coloured);
    EXPECT_FALSE(coloured->hasChildren());
}

TEST_F(StoreListingTest, FilterOptionsByExactColumnName) {
    // The loaded record is changed inside the transaction and needs no save call. The stored code
    // "0" gives the status column a value whose label is known.
    transactions->run([&] {
        auto diag = *certificates->repository.findCertificate<entity::MervaneCertificate>(own.diagId);
        diag->workstation.storedStatus = "0";
        return 0;
    });
    EXPECT_EQ(service->listing.getColumnFilterOptions(std::string("pkirole")),
              (std::set<std::string>{"Root CA Certificate", "Backend CA Certificate",
                                     "Diagnostic Authentication Certificate", "ECU Certificate"}));
    const auto status = service->listing.getColumnFilterOptions(std::string("status"));
    EXPECT_EQ(status.count("CREATED"), 1u) << "a status code becomes its label";
    EXPECT_EQ(status.count("0"), 0u);
    const auto subjectsOffered = service->listing.getColumnFilterOptions(std::string("subject"));
    EXPECT_EQ(subjectsOffered.count("CN=Own Diag"), 1u);
    EXPECT_EQ(subjectsOffered.count("CN=Bob Diag"), 0u) << "another user's values are not offered";
    const auto usages = service->listing.getColumnFilterOptions(std::string("keyUsageText"));
    EXPECT_FALSE(usages.empty());
    for (const auto& usage : usages) EXPECT_NE(usage, "");

    // Two of these differ from accepted names in case alone: "pkirole" and "subject" work above,
    // "PKIROLE" and "Subject" do not. An unknown name and an absent one end in the same message.
    for (const std::optional<std::string>& column :
         {std::optional<std::string>("PKIROLE"), std::optional<std::string>("Subject"),
          std::optional<std::string>("owner"), std::optional<std::string>()}) {
        try {
            service->listing.getColumnFilterOptions(column);
            ADD_FAILURE() << column.value_or("(absent)");
        } catch (const KAVROCertificateException& e) {
            EXPECT_EQ(e.getMessage(), "Invalid column");
        }
    }
}

TEST_F(StoreListingTest, TheDetailsPanelGetsTheColourOfTheUsersOwnCertificate) {
    const auto details = service->listing.getCertificateForDetailPanel(own.rootId);
    EXPECT_EQ(details->display.validityStrengthColor, std::optional<std::string>("green"));
    // A well-formed identifier of another user's certificate fails in the lookup, while text that
    // is no UUID is refused as invalid input, with a different exception type.
    EXPECT_THROW(service->listing.getCertificateForDetailPanel(other.rootId), KAVROCertificateException);
    EXPECT_THROW(service->listing.getCertificateForDetailPanel(std::string("not-a-uuid")),
                 InvalidInputException);
}

}  // namespace
}  // namespace mervane::certificates::service::testing
