// The certificate table's filtered, paged query over a store of 100,000 certificates of one
// user (beside 10,000 of another): for each filter its first, middle and last page and its count
// (the first count of the filter, and the count kept for its later pages), each beside its
// target. The parse of the table's filter parameters is included, as a request pays it. Beside
// them, without a target, the counts that code cannot answer (a wildcard in the searched text):
// the first fills the copy's table, the later ones read it.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/certificate_store_queries.hpp"
#include "certificates/repository/filter.hpp"
#include "certificates/repository/table_query.hpp"
#include "db/migration.hpp"
#include "users/user_mappings.hpp"

namespace {

using namespace mervane;
using certificates::entity::CertificateState;
using certificates::entity::CertificateType;
using certificates::entity::MervaneCertificate;
using certificates::repository::CertificateRepository;
using certificates::repository::CertificateStoreQueries;
using certificates::repository::Filter;
using certificates::repository::FilterMap;
using certificates::repository::FilterObject;
using certificates::repository::FilterParameters;

constexpr int kRows = 100000;
constexpr int kOtherRows = 10000;
constexpr int kPageSize = 25;

constexpr double kPageMilliseconds = 10;
constexpr double kCountMilliseconds = 20;

struct Store {
    bench::BenchDirectory directory{"filter"};
    std::filesystem::path dir = directory.path();
    common::control::SystemClock clock;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    std::unique_ptr<CertificateRepository> repository;
    std::unique_ptr<CertificateStoreQueries> storeQueries;
    std::shared_ptr<users::User> owner;

    Store() {
        std::random_device rd;
        database = db::Database::open(dir / "bench.mv.db", "bench key " + std::to_string(rd()));
        {
            auto c = database->acquire();
            db::MigrationRunner().migrate(*c, clock);
        }
        transactions = std::make_unique<db::TransactionManager>(database, clock);
        users::bindCertificateOwners(*transactions);
        repository = std::make_unique<CertificateRepository>(*transactions);
        storeQueries = std::make_unique<CertificateStoreQueries>(*transactions);
        owner = user("owner");
        auto other = user("other");
        transactions->run([&] {
            for (int i = 0; i < kRows; ++i) repository->create(make(owner, i));
            for (int i = 0; i < kOtherRows; ++i) repository->create(make(other, i));
        });
        // As the server does once the store is open: the copy the counts read is filled on a
        // thread of its own; the benchmark waits for it, a request would read the file meanwhile.
        const auto started = std::chrono::steady_clock::now();
        storeQueries->prepareTableCopy(database);
        while (storeQueries->tableCopyMemory() == 0 && bench::secondsSince(started) < 120)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bench::note("certificate table copy over 110000, filled in", bench::secondsSince(started) * 1000,
                    "ms");
        bench::note("certificate table copy over 110000, memory",
                    static_cast<double>(storeQueries->tableCopyMemory()) / (1024 * 1024), "MiB");
    }
    ~Store() {
        storeQueries.reset();
        repository.reset();
        transactions.reset();
        database->close();
        database.reset();
    }

    std::shared_ptr<users::User> user(const std::string& name) {
        auto u = std::make_shared<users::User>();
        u->setUserName(name);
        transactions->run([&] {
            db::EntityManager::of(*transactions->current()).persist(u, db::entityMeta<users::User>());
        });
        return u;
    }

    static std::shared_ptr<MervaneCertificate> make(const std::shared_ptr<users::User>& owner, int i) {
        static const CertificateType types[] = {
            CertificateType::ECU_CERTIFICATE, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE,
            CertificateType::TIME_CERTIFICATE, CertificateType::BACKEND_CA_CERTIFICATE};
        auto c = std::make_shared<MervaneCertificate>();
        c->setUser(owner);
        c->x509.subject = (i % 2    ? "CN=ECU "
                           : i % 10 ? "CN=Diag "
                                    : "CN=Diag 1\xc3\xa4 ") +
                          std::to_string(i);
        c->store.storedType = types[i % 4];
        c->store.storedState = CertificateState::ISSUED;
        c->x509.serialNo = "0A-" + std::to_string(i);
        c->x509.issuer = "CN=Backend " + std::to_string(i % 7);
        c->x509.storedAuthorityKeyIdentifier = "AA-BB-CC-DD";
        c->x509.storedSubjectKeyIdentifier = "SK-" + std::to_string(i);
        c->extensions.targetECU =
            i % 3 ? std::optional<std::string>("ECU" + std::to_string(i % 50)) : std::nullopt;
        c->x509.validFrom = db::fromMillis(1'700'000'000'000 + static_cast<std::int64_t>(i) * 60'000);
        c->x509.validTo = db::fromMillis(1'900'000'000'000);
        c->workstation.storedStatus = std::to_string(i % 6);
        return c;
    }
};

Store& store() {
    static Store s;
    return s;
}

// The filters a request of the certificate table sends, plus the owner entry the store
// service adds.
FilterMap requestFilters(const FilterParameters& parameters) {
    FilterMap filters = Filter().getFilters(parameters);
    filters["user"] = std::make_shared<FilterObject>(true, certificates::entity::UserPtr(store().owner));
    return filters;
}

const FilterParameters kTextAndList{{"subject", "match=/ecu 1/i"}, {"status", "in=(1,3,5)"}};
// A word with an umlaut, as German subjects have: its characters are read as UTF-8.
const FilterParameters kNonAsciiText{{"subject", "match=/diag 1\xc3\xa4/i"}};
const FilterParameters kDateAndList{
    {"validFrom", "gte=2023-11-20T00:00:00.000Z/lte=2024-01-31T00:00:00.000Z"},
    {"targetECU", "in=(ECU1,ECU2,ECU7)"}};

double milliseconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return bench::secondsSince(start) * 1000;
}

void pagesAndCount(benchmark::State& state, const char* name, const FilterParameters& parameters) {
    Store& s = store();
    std::int64_t total = 0;
    double first = 0, middle = 0, last = 0, firstCount = 0, keptCount = 0;
    auto page = [&](std::int32_t number) {
        return milliseconds([&] {
            auto rows = s.transactions->run(db::Propagation::Required, [&] {
                return s.storeQueries->filter<MervaneCertificate>(requestFilters(parameters), number,
                                                                  kPageSize);
            });
            benchmark::DoNotOptimize(rows);
        });
    };
    auto count = [&] {
        return milliseconds([&] {
            total =
                s.transactions->run([&] { return s.storeQueries->countFilter(requestFilters(parameters)); });
        });
    };
    // What the engine alone spends on the first count: the same conditions in one count(*) on a
    // connection of its own (the repository's count also keeps every match's position).
    auto sqlCount = [&] {
        return milliseconds([&] {
            const auto& meta = db::entityMeta<certificates::entity::Certificate>();
            certificates::repository::FilterConditions conditions(meta);
            conditions.evaluateAll(requestFilters(parameters), true);
            std::string sql = "SELECT count(*) FROM " + meta.table() + " e";
            if (!conditions.where().empty()) sql += " WHERE " + conditions.where();
            auto connection = s.database->acquire();
            auto statement = connection->prepare(sql);
            for (std::size_t i = 0; i < conditions.params().size(); ++i)
                statement.bind(static_cast<int>(i + 1), conditions.params()[i]);
            statement.step();
            benchmark::DoNotOptimize(statement.getInt64(0));
        });
    };
    double engineCount = 0;
    for (auto _ : state) {
        // A row changes first, so that no count of an earlier run is kept.
        s.transactions->run([&] { s.repository->create(Store::make(s.owner, kRows + 1)); });
        firstCount = count();
        const auto pages =
            static_cast<std::int32_t>(std::max<std::int64_t>(1, (total + kPageSize - 1) / kPageSize));
        first = page(0);
        middle = page(pages / 2);
        last = page(pages - 1);
        keptCount = count();
        engineCount = sqlCount();
        state.SetIterationTime((first + middle + last + firstCount + keptCount) / 1000);
    }
    state.counters["matches"] = static_cast<double>(total);
    for (auto [where, ms] : {std::pair{"first page", first}, {"middle page", middle}, {"last page", last}}) {
        bench::report(std::string("certificate table over 100000, ") + name + ", " + where, ms, "ms", "<= 10",
                      ms <= kPageMilliseconds);
    }
    bench::report(std::string("certificate table over 100000, ") + name + ", count (first)", firstCount, "ms",
                  "<= 20", firstCount <= kCountMilliseconds);
    bench::report(std::string("certificate table over 100000, ") + name + ", count (kept)", keptCount, "ms",
                  "<= 20", keptCount <= kCountMilliseconds);
    bench::note(std::string("certificate table over 100000, ") + name + ", count (engine alone)", engineCount,
                "ms");
}

// Counts left to SQL: after a change of a row each, so that none is kept.
void BM_TextWithWildcard(benchmark::State& state) {
    Store& s = store();
    const std::vector<FilterParameters> texts{
        {{"subject", "match=/ecu_1/i"}}, {{"subject", "match=/diag_2/i"}}, {{"subject", "match=/c%3/i"}}};
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            s.transactions->run([&] { s.repository->create(Store::make(s.owner, kRows + 2)); });
            times.push_back(milliseconds([&] {
                benchmark::DoNotOptimize(s.transactions->run(
                    [&] { return s.storeQueries->countFilter(requestFilters(texts[i])); }));
            }));
        }
        state.SetIterationTime(times.front() / 1000);
    }
    bench::note("certificate table over 100000, text with a wildcard, count (first, fills the table)",
                times[0], "ms");
    bench::note("certificate table over 100000, text with a wildcard, count (next)", times[1], "ms");
    bench::note("certificate table over 100000, text with a wildcard, count (next again)", times[2], "ms");
    bench::note("certificate table copy with its table, memory",
                static_cast<double>(s.storeQueries->tableCopyMemory()) / (1024 * 1024), "MiB");
}

void BM_OwnerOnly(benchmark::State& state) { pagesAndCount(state, "owner only", {}); }
BENCHMARK(BM_OwnerOnly)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TextAndList(benchmark::State& state) {
    pagesAndCount(state, "subject text and status list", kTextAndList);
}
BENCHMARK(BM_TextAndList)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DateAndList(benchmark::State& state) {
    pagesAndCount(state, "valid-from range and target list", kDateAndList);
}
BENCHMARK(BM_DateAndList)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NonAsciiText(benchmark::State& state) {
    pagesAndCount(state, "subject text with a non-ASCII letter", kNonAsciiText);
}
BENCHMARK(BM_NonAsciiText)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_TextWithWildcard)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
